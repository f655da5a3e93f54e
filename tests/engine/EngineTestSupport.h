#pragma once

#include "config/store/MdlRegistry.h"
#include "config/store/Mdl_FicheiroConf.h"
#include "engine/AgentEngine.h"
#include "engine/EngineMessageBox.h"
#include "engine/MailTransport.h"
#include "tests/common/ProfileBuilder.h"
#include "tests/common/TempConfig.h"
#include "tests/common/TestFiles.h"

#include <QDir>
#include <QFile>
#include <QStringList>
#include <QTest>

#include <functional>

// Boxes the engine would show, in order.
class RecordingBox : public EngineMessageBox
{
public:
    void Show(const QString &text, BoxIcon icon, const QString &) override
    {
        texts << text;
        icons << icon;
    }
    QStringList texts;
    QList<BoxIcon> icons;
};

// What the pass handed to the mail system.
struct TransportLog {
    QStringList calls; // "open A", "send <file>", "get A", "close A"
    QList<ProfileRecord> opened;
    QStringList recipients, attachments, subjects, texts;
    QList<QByteArray> identities; // MessageIdentity() during each send
    int sends = 0;
    // Result of the n-th send (from 1); true when absent.
    std::function<bool(int n, const QString &attachment)> sendResult;
    // Why the n-th send failed; Final when absent.
    std::function<SendFailure(int n)> sendFailure;
    // Runs inside each send, after it is recorded (a client call arriving meanwhile).
    std::function<void(int n)> duringSend;
    std::function<void()> duringGet;
    SessionOpenResult openResult = SessionOpenResult::Opened;
};

class RecordingTransport : public MailTransport
{
public:
    RecordingTransport(MailHost &engine, TransportLog &log) : MailTransport(engine), m_log(log) {}
    SessionOpenResult OpenSession(const ProfileRecord &p) override
    {
        m_name = p.ProfileName;
        m_log.calls << QStringLiteral("open ") + m_name;
        m_log.opened << p;
        return m_log.openResult;
    }
    void CloseSession() override { m_log.calls << QStringLiteral("close ") + m_name; }
    bool SendMail(QString &dest, QString &file, QString &subject, QString &text) override
    {
        const int n = ++m_log.sends;
        m_log.calls << QStringLiteral("send ") + QFileInfo(file).fileName();
        m_log.recipients << dest;
        m_log.attachments << file;
        m_log.subjects << subject;
        m_log.texts << text;
        m_log.identities << m_engine.MessageIdentity();
        if (m_log.duringSend)
            m_log.duringSend(n);
        m_failure = m_log.sendFailure ? m_log.sendFailure(n) : SendFailure::Final;
        return m_log.sendResult ? m_log.sendResult(n, file) : true;
    }
    SendFailure LastSendFailure() const override { return m_failure; }
    bool GetMail(const QString &, const QString &, bool, bool, const QString &) override
    {
        m_log.calls << QStringLiteral("get ") + m_name;
        if (m_log.duringGet)
            m_log.duringGet();
        return true;
    }

private:
    TransportLog &m_log;
    QString m_name;
    SendFailure m_failure = SendFailure::Final;
};

// A configuration directory of its own, the settings and the profile file in it, and the
// recording transport registered for both mail systems.
class EngineFixture
{
public:
    EngineFixture()
    {
        profileFile = dir.filePath(QStringLiteral("PCN3PF.PCF"));
        for (int system : {1, 2}) {
            MailTransportRegistry::Register(system, [this](MailHost &e) {
                return std::make_unique<RecordingTransport>(e, transport);
            });
        }
    }
    ~EngineFixture()
    {
        MailTransportRegistry::Unregister(1);
        MailTransportRegistry::Unregister(2);
    }

    void SetSetting(const char *name, const QString &value)
    {
        MdlRegistry::WriteProductValue(QStringLiteral("GlobalConfig"), QLatin1String(name), value);
    }
    // Settings of a working start: the given schedule, the profile file of this fixture.
    void SetBasicSettings(const QString &autoExit)
    {
        SetSetting("AutoExit", autoExit);
        SetSetting("ShowErrorMsgs", QStringLiteral("0"));
        SetSetting("UseLogFile", QStringLiteral("0"));
        SetSetting("ProfilesConfigFile", profileFile);
    }
    void WriteProfiles(const QList<ProfileRecord> &profiles)
    {
        QVERIFY(pcntest::writeProfileFile(profileFile, profiles));
    }
    QString MakeDir(const QString &name)
    {
        QDir(dir.path()).mkpath(name);
        return dir.filePath(name);
    }

    // Profile A (as MakeProfile makes it) with the outbound directory "out", returned, and
    // the attachment its information files name.
    QString OutboundProfile(QString &attachment);

    pcntest::TempConfig dir{QString()}; // the configuration is the directory itself
    QString profileFile;
    TransportLog transport;
};

// An enabled Internet Mail profile with the usual types.
inline ProfileRecord MakeProfile(const QString &name, const QString &inbound,
                                 const QString &outbound)
{
    ProfileRecord p =
        pcntest::ProfileBuilder(name).inbound(inbound).outbound(outbound).bracketFields();
    p.Pop3Port = 110;
    p.SmtpPort = 25;
    p.ServerTimeout = 30;
    return p;
}

// Writes a file and dates it back, so the pass takes it (it waits for younger files).
inline void WriteSettledFile(const QString &path, const QByteArray &content);

inline QString EngineFixture::OutboundProfile(QString &attachment)
{
    SetBasicSettings(QStringLiteral("-1"));
    const QString out = MakeDir(QStringLiteral("out"));
    attachment = dir.filePath(QStringLiteral("att.pdf"));
    WriteSettledFile(attachment, "%PDF");
    WriteProfiles({MakeProfile(QStringLiteral("A"), QString(), out)});
    return out;
}

inline void WriteSettledFile(const QString &path, const QByteArray &content)
{
    QVERIFY(pcntest::writeSettledFile(path, content));
}

using pcntest::readFile;

// Every file of a directory, hidden ones included, by name.
inline QStringList Entries(const QString &dir)
{
    QDir d(dir);
    d.setFilter(QDir::Files | QDir::Hidden | QDir::System);
    d.setSorting(QDir::Name);
    return d.entryList();
}

// The message texts of a log file: each line's text after "dd-mm-yyyy hh:mm:ss » ".
inline QStringList LogTexts(const QString &path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    QStringList out;
    const QString all = QString::fromUtf8(f.readAll());
    for (const QString &line : all.split(QStringLiteral("\r\n"), Qt::SkipEmptyParts))
        out << (line.mid(19, 3) == QStringLiteral(" \u00BB ") ? line.mid(22) : line);
    return out;
}

// An engine on a fixed clock whose Timer1 ticks only when the test says so.
inline const QDateTime kStart(QDate(2026, 12, 14), QTime(8, 0, 0));

struct Harness {
    Harness(EngineFixture &fx) : engine(&box), fixture(fx)
    {
        engine.SetManualTicks(true);
        engine.Now = [this] { return clock; };
        QObject::connect(&engine, &AgentEngine::AgentStateChanged,
                         [this](AgentStateConsts s) { states << int(s); });
    }
    // Runs the tick that Timer1 would run at start + ms, when the timer is on.
    void TickAt(qint64 ms)
    {
        clock = kStart.addMSecs(ms);
        if (engine.TimerActive())
            engine.TimerTick();
    }
    int Passes() const { return int(fixture.transport.calls.count(QStringLiteral("get A"))); }
    QStringList Log() const { return LogTexts(engine.GetTempLogFileName()); }

    RecordingBox box;
    AgentEngine engine;
    EngineFixture &fixture;
    QDateTime clock = kStart;
    QList<int> states;
};
