#pragma once
// What the end-to-end tests share: a private configuration directory, Internet Mail
// profiles for the local mail servers, runs of the real pcneng3 process, and the log.

#include "config/store/MdlRegistry.h"
#include "config/store/Mdl_FicheiroConf.h"
#include "tests/common/MailServers.h"
#include "tests/common/ProfileBuilder.h"
#include "tests/common/ReadOnlyDir.h"
#include "tests/common/TestFiles.h"

#include <QDateTime>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QHash>
#include <QProcess>
#include <QRandomGenerator>
#include <QStringList>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <vector>

namespace e2e
{

using pcntest::readFile;
using pcntest::ReadOnlyDir;
using pcntest::writeSettledFile;

// A port of 127.0.0.1 nobody listens on (connections are refused at once), below 32768 like
// every port a profile can hold.
inline quint16 closedPort()
{
    for (;;) {
        QTcpServer s;
        if (s.listen(QHostAddress::LocalHost,
                     quint16(QRandomGenerator::global()->bounded(20000, 32768))))
            return s.serverPort();
    }
}

inline QStringList listDir(const QString &dir)
{
    return QDir(dir).entryList(QDir::Files | QDir::NoDotAndDotDot, QDir::Name);
}

// A line of an information file as the profiles below read it: KEY=[value].
inline QByteArray infoFile(const QString &to, const QString &attachment, const QString &subject,
                           const QString &text)
{
    return ("TO=[" + to + "]\nFILE=[" + attachment + "]\nSUBJECT=[" + subject + "]\nTEXT=[" + text +
            "]\n")
        .toUtf8();
}

class Harness
{
public:
    Harness()
    {
        m_ok = m_dir.isValid();
        // PCN_E2E_KEEP=1 keeps the directory of a failing run for a look.
        m_dir.setAutoRemove(qEnvironmentVariableIntValue("PCN_E2E_KEEP") == 0);
        m_config = m_dir.filePath(QStringLiteral("config"));
        m_logFile = m_dir.filePath(QStringLiteral("parcelon.log"));
        QDir().mkpath(m_config);
    }

    QString path(const QString &rel) const { return m_dir.filePath(rel); }
    QString mkdir(const QString &rel) const
    {
        QDir().mkpath(m_dir.filePath(rel));
        return m_dir.filePath(rel);
    }
    QString configDir() const { return m_config; }
    QString logFile() const { return m_logFile; }

    // An Internet Mail profile for USER on the local servers: information files (*.INF,
    // KEY=[value] lines 1 to 4) in OUTDIR, inbound files in INDIR.
    ProfileRecord profile(const QString &name, const QString &user, const QString &inDir,
                          const QString &outDir) const
    {
        using pcntest::MailServers;
        ProfileRecord p = pcntest::ProfileBuilder(name).inbound(inDir).outbound(outDir).keyFields();
        p.SmtpServer = MailServers::host();
        p.Pop3Server = MailServers::host();
        p.MailUserName = user;
        p.MailPassword = MailServers::password(user);
        p.FromName = user;
        p.FromAddress = MailServers::address(user);
        p.SmtpAuthentication = -1;
        p.Pop3Port = qint16(MailServers::pop3Port());
        p.SmtpPort = qint16(MailServers::smtpPort());
        p.ServerTimeout = 5;
        p.CreateAttachmentFiles = true;
        return p;
    }

    // Writes the settings (one pass, then stop; a permanent log file) and the profiles.
    bool configure(const std::vector<ProfileRecord> &profiles, bool showErrorMsgs = false)
    {
        qputenv("PARCELON_CONFIG_DIR", QFile::encodeName(m_config));
        const QString g = QString::fromLatin1(MdlRegistry::SectionGlobalConfig);
        bool ok =
            MdlRegistry::WriteProductValue(g, QStringLiteral("AutoExit"), QStringLiteral("-1")) &&
            MdlRegistry::WriteProductValue(g, QStringLiteral("ShowErrorMsgs"),
                                           showErrorMsgs ? QStringLiteral("1")
                                                         : QStringLiteral("0")) &&
            MdlRegistry::WriteProductValue(g, QStringLiteral("UseLogFile"), QStringLiteral("1")) &&
            MdlRegistry::WriteProductValue(g, QStringLiteral("LogFileName"), m_logFile) &&
            MdlRegistry::WriteProductValue(g, QStringLiteral("ConfigFlag"), QStringLiteral("1"));
        return ok && pcntest::writeProfileFile(Mdl_FicheiroConf::profileFilePath(), profiles);
    }

    // Starts one pass of the real engine process (pcneng3 --once) on this configuration.
    void startOnce(QProcess &engine, bool keepStderr = false) const
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("PARCELON_CONFIG_DIR"), m_config);
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        env.remove(QStringLiteral("DISPLAY"));
        env.remove(QStringLiteral("WAYLAND_DISPLAY"));
        env.remove(QStringLiteral("PARCELON_TLS_CA_FILE"));
        for (auto it = m_engineEnv.cbegin(); it != m_engineEnv.cend(); ++it)
            env.insert(it.key(), it.value());
        engine.setProcessEnvironment(env);
        if (!keepStderr)
            engine.setProcessChannelMode(
                QProcess::ForwardedErrorChannel); // shown with the test's output
        engine.start(QStringLiteral(PCN_BIN_DIR "/pcneng3"), {QStringLiteral("--once")});
    }

    // One pass of the real engine process (pcneng3 --once). Keeps this thread's event loop
    // running meanwhile, so that a test's own servers and proxies keep working.
    int runOnce(int timeoutMs = 120000, QByteArray *stderrText = nullptr)
    {
        QProcess engine;
        QEventLoop loop;
        QObject::connect(&engine, &QProcess::finished, &loop, &QEventLoop::quit);
        QObject::connect(&engine, &QProcess::errorOccurred, &loop, &QEventLoop::quit);
        QTimer::singleShot(timeoutMs, &loop, &QEventLoop::quit);
        startOnce(engine, stderrText != nullptr);
        loop.exec();
        if (engine.state() != QProcess::NotRunning) {
            engine.kill();
            engine.waitForFinished(5000);
            return -1;
        }
        if (stderrText)
            *stderrText = engine.readAllStandardError();
        return engine.exitStatus() == QProcess::NormalExit ? engine.exitCode() : -1;
    }

    // The log's texts without their time stamps ("dd-mm-yyyy hh:mm:ss » "), in order.
    QStringList logTexts() const
    {
        QStringList out;
        const QString all = QString::fromUtf8(readFile(m_logFile));
        const QString mark = QStringLiteral(" \u00bb ");
        for (QString line : all.split(QStringLiteral("\r\n"), Qt::SkipEmptyParts)) {
            const qsizetype at = line.indexOf(mark);
            if (at >= 0 && at < 25)
                line = line.mid(at + mark.size());
            out << line;
        }
        return out;
    }
    void clearLog() const { QFile::remove(m_logFile); }

    // A variable the next runs of the engine get (an empty value removes it).
    void setEngineEnv(const QString &name, const QString &value)
    {
        if (value.isEmpty())
            m_engineEnv.remove(name);
        else
            m_engineEnv.insert(name, value);
    }

    // Lines that contain any of the texts, in log order.
    QStringList logLinesWith(const QStringList &needles) const
    {
        QStringList out;
        for (const QString &l : logTexts()) {
            for (const QString &n : needles) {
                if (l.contains(n)) {
                    out << l;
                    break;
                }
            }
        }
        return out;
    }

    bool ok() const { return m_ok; }

private:
    QTemporaryDir m_dir{QDir::tempPath() + QStringLiteral("/pcn-e2e-XXXXXX")};
    QString m_config;
    QString m_logFile;
    QHash<QString, QString> m_engineEnv;
    bool m_ok = false;
};

// Bytes that differ from message to message (I) and cover every byte value.
inline QByteArray attachmentBytes(int i, int size)
{
    QByteArray b;
    b.reserve(size);
    for (int k = 0; k < size; ++k)
        b.append(char((k * 31 + i * 7 + k / 251) & 0xff));
    return b;
}

// Message I to USER, "Subject: SUBJECT I", whose one attachment "mI.bin" (SIZE bytes of
// attachmentBytes) is filed as "mI.TXT".
inline QByteArray attachmentMessage(int i, const QString &user, const QByteArray &subject, int size)
{
    const QByteArray n = QByteArray::number(i);
    return "From: outside" + n + "@parcelon.test\r\nTo: " + user.toUtf8() +
           "@parcelon.test\r\nSubject: " + subject + " " + n +
           "\r\nMIME-Version: 1.0\r\nContent-Type: multipart/mixed; boundary=zz\r\n\r\n"
           "--zz\r\nContent-Type: text/plain\r\n\r\ntext " +
           n + "\r\n--zz\r\nContent-Type: application/octet-stream; name=\"m" + n +
           ".bin\"\r\nContent-Transfer-Encoding: base64\r\n\r\n" +
           attachmentBytes(i, size).toBase64() + "\r\n--zz--\r\n";
}

// The files attachmentMessage() I, J, ... are filed as, sorted.
inline QStringList filedNames(std::initializer_list<int> numbers)
{
    QStringList out;
    for (int i : numbers)
        out << QStringLiteral("m%1.RES").arg(i) << QStringLiteral("m%1.TXT").arg(i);
    out.sort();
    return out;
}

// The message files of the Maildir folder at ROOT, cur/ and new/.
inline QStringList maildirMessages(const QString &root)
{
    QStringList out;
    for (const char *sub : {"/cur", "/new"}) {
        for (const QString &n : QDir(root + QLatin1String(sub)).entryList(QDir::Files))
            out << root + QLatin1String(sub) + QLatin1Char('/') + n;
    }
    return out;
}

// Whether a Maildir file name carries the \Seen flag (servers keep flags in the name).
inline bool isSeen(const QString &path)
{
    const qsizetype at = path.lastIndexOf(QLatin1String(":2,"));
    return at >= 0 && path.mid(at + 3).contains(QLatin1Char('S'));
}

// The section "Message: " .. rule of a result file, as lines.
inline QStringList resultSection(const QByteArray &result, const QString &label)
{
    const QStringList lines = QString::fromUtf8(result).split(QStringLiteral("\r\n"));
    const qsizetype at = lines.indexOf(label);
    QStringList out;
    if (at < 0)
        return out;
    for (qsizetype i = at + 1; i < lines.size() && !lines.at(i).startsWith(QStringLiteral("#####"));
         ++i)
        out << lines.at(i);
    return out;
}

} // namespace e2e
