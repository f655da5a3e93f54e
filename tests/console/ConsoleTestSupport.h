#pragma once

#include "config/store/MdlRegistry.h"
#include "config/store/Mdl_FicheiroConf.h"
#include "engine/client/AgentStateConsts.h"
#include "tests/common/ProfileBuilder.h"
#include "tests/common/TempConfig.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDir>
#include <QFile>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QStringList>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <functional>

// A configuration of its own (settings file and profile file) and a temporary directory
// for the engine's log, both handed to every engine the test starts.
class ConsoleFixture
{
public:
    ConsoleFixture()
        : m_oldTmp{"TMPDIR", qgetenv("TMPDIR")}, dir(QString()),
          tmp(QDir::tempPath() + QStringLiteral("/pcn-console-tmp-XXXXXX"))
    {
        QVERIFY(dir.isValid() && tmp.isValid());
        qputenv("TMPDIR", tmp.path().toUtf8());
        profileFile = dir.filePath(QStringLiteral("PCN3PF.PCF"));
        logFile = dir.filePath(QStringLiteral("agent.log"));
    }

    void Set(const char *section, const char *name, const QString &value)
    {
        MdlRegistry::WriteProductValue(QLatin1String(section), QLatin1String(name), value);
    }
    void SetGlobal(const char *name, const QString &value) { Set("GlobalConfig", name, value); }

    // A configured system: the given schedule and one profile that every pass skips (its
    // inbound directory does not exist), so the engine runs until it is stopped.
    void Configure(const QString &autoExit)
    {
        SetGlobal("ConfigFlag", QStringLiteral("1"));
        SetGlobal("AutoExit", autoExit);
        SetGlobal("ShowErrorMsgs", QStringLiteral("0"));
        SetGlobal("UseLogFile", QStringLiteral("1"));
        SetGlobal("LogFileName", logFile);
        SetGlobal("ProfilesConfigFile", profileFile);
        ProfileRecord p = pcntest::ProfileBuilder(QStringLiteral("Orders"));
        p.ProcessInbound = true;
        p.InboundDir = dir.filePath(QStringLiteral("missing"));
        QVERIFY(pcntest::writeProfileFile(profileFile, QList<ProfileRecord>{p}));
    }

    // Lines of a log file as written, without their line ends.
    static QStringList FileLines(const QString &path)
    {
        QFile f(path);
        if (!f.open(QIODevice::ReadOnly))
            return {};
        return QString::fromUtf8(f.readAll()).split(QStringLiteral("\r\n"), Qt::SkipEmptyParts);
    }
    // The permanent log's texts after the date and time.
    QStringList LogTexts() const
    {
        QStringList out;
        for (const QString &line : FileLines(logFile))
            out << (line.mid(19, 3) == QStringLiteral(" \u00BB ") ? line.mid(22) : line);
        return out;
    }

private:
    // The next fixture makes its directories where the test began, not in this one's.
    struct Restore {
        const char *name;
        QByteArray value;
        ~Restore() { value.isNull() ? qunsetenv(name) : qputenv(name, value); }
    };
    Restore m_oldTmp;

public:
    pcntest::TempConfig dir; // the configuration is the directory itself
    QTemporaryDir tmp;
    QString profileFile;
    QString logFile;
};

inline bool EngineOnBus()
{
    return QDBusConnection::sessionBus().interface()->isServiceRegistered(
        QLatin1String(kEngineBusName));
}

inline QString EngineOwner()
{
    return QDBusConnection::sessionBus().interface()->serviceOwner(QLatin1String(kEngineBusName));
}

// Answers the modal windows that open while it lives, as a user would: each new one is
// recorded and handed to the handler, which closes it. Message boxes without a handler
// are answered with their default button.
class ModalAnswerer : public QObject
{
public:
    using Handler = std::function<void(QWidget *)>;
    explicit ModalAnswerer(Handler handler = {}) : m_handler(std::move(handler))
    {
        connect(&m_poll, &QTimer::timeout, this, &ModalAnswerer::Poll);
        m_poll.start(20);
    }

    QStringList texts;  // message box texts, in order
    QStringList titles; // window titles of everything answered, in order
    QList<QMessageBox::Icon> icons;

private:
    void Poll()
    {
        for (QWidget *w : QApplication::topLevelWidgets()) {
            if (!w->isVisible() || !w->isModal() || m_seen.contains(w))
                continue;
            m_seen << w;
            titles << w->windowTitle();
            if (auto *box = qobject_cast<QMessageBox *>(w)) {
                texts << box->text();
                icons << box->icon();
            }
            if (m_handler) {
                m_handler(w);
            } else if (auto *box = qobject_cast<QMessageBox *>(w)) {
                QAbstractButton *button = box->defaultButton();
                QTest::mouseClick(button ? button : box->buttons().first(), Qt::LeftButton);
            }
        }
    }

    Handler m_handler;
    QTimer m_poll;
    QList<QPointer<QWidget>> m_seen;
};
