// The configuration launcher against the real engine on a private session bus (the test
// runs under dbus-run-session): it refuses while the engine processes, else opens the
// configuration; and the program itself without a display or without an engine.
#include "../config/ConfigTestSupport.h"

#include "config/FrmMain.h"
#include "configapp/Launcher.h"
#include "engine/client/EngineClient.h"

#include <QDBusConnectionInterface>
#include <QProcess>
#include <QPushButton>

using namespace conftest;

namespace
{
bool EngineOnBus()
{
    return QDBusConnection::sessionBus().interface()->isServiceRegistered(
        QLatin1String(kEngineBusName));
}

// The environment of a launcher process started by the test.
QProcessEnvironment LauncherEnv(const Environment &env)
{
    QProcessEnvironment e = QProcessEnvironment::systemEnvironment();
    e.insert("PARCELON_CONFIG_DIR", env.configDir());
    e.insert("XDG_CONFIG_HOME", env.xdgConfigHome());
    return e;
}
} // namespace

class TestLauncher : public QObject
{
    Q_OBJECT

    std::unique_ptr<Environment> m_env;
    std::unique_ptr<MessageBoxes> m_boxes;

    // Settings and a profile on which the engine, once started, keeps running: one pass
    // every 5 minutes over a profile whose directory is missing.
    void configureEngine()
    {
        Environment::setGlobal("AutoExit", "51");
        Environment::setGlobal("ShowErrorMsgs", "0");
        Environment::setGlobal("UseLogFile", "0");
        m_env->writeProfiles({"A"});
        ProfileRecord p;
        QVERIFY(Mdl_FicheiroConf::ReadProfileRecord(m_env->profileFile(), p, 2));
        p.InboundDir = m_env->path() + "/missing";
        QVERIFY(Mdl_FicheiroConf::UpdateProfileRecord(m_env->profileFile(), p));
    }

private slots:
    void initTestCase()
    {
        QVERIFY2(QDBusConnection::sessionBus().isConnected(), "run under dbus-run-session");
        QVERIFY(!EngineOnBus());
    }
    void init()
    {
        m_env = std::make_unique<Environment>();
        m_boxes = std::make_unique<MessageBoxes>();
    }
    void cleanup()
    {
        // The engine ends once no client remains.
        QTRY_VERIFY_WITH_TIMEOUT(!EngineOnBus(), 15000);
        m_boxes.reset();
        m_env.reset();
    }

    void refusesWhileTheEngineRuns()
    {
        configureEngine();
        ClsStartStopEng control;
        QVERIFY2(control.isValid(), qPrintable(control.lastError()));
        ClsAgentState state;
        QVERIFY(control.StartMailAgent());
        QTRY_COMPARE(state.agentState(), Running);

        {
            WhenShown<FrmMain> refused([](FrmMain *f) { f->reject(); });
            QCOMPARE(ConfLauncher::Run(QDBusConnection::sessionBus()), 0);
            QCOMPARE(
                m_boxes->texts(),
                QStringList{"Parcelon is active. To access configuration you must stop it first"});
            QCOMPARE(m_boxes->shown().front().icon, QMessageBox::Warning);
            QTest::qWait(50);
            QVERIFY(!refused.ran());
        }

        QVERIFY(control.StopMailAgent());
        QTRY_COMPARE(state.agentState(), NotRunning);

        // Stopped: now the configuration opens, and Cancel ends the launcher unchanged.
        m_boxes->clear();
        WhenShown<FrmMain> opened([](FrmMain *f) { QTest::keyClick(f, Qt::Key_Escape); });
        QCOMPARE(ConfLauncher::Run(QDBusConnection::sessionBus()), 0);
        QVERIFY(opened.ran());
        QVERIFY(m_boxes->shown().empty());
        QCOMPARE(Environment::global("ConfigFlag"), QString());
        QCOMPARE(Environment::global("AutoExit"), QString("51"));
    }

    // The command line writes under the same rule as the dialogs: refused while the engine
    // processes, allowed once it stopped; and asking starts no engine.
    void commandLineWritesRefusedWhileTheEngineRuns()
    {
        configureEngine();
        const auto runConf = [this](const QStringList &args, QString *err) {
            QProcess p;
            p.setProcessEnvironment(LauncherEnv(*m_env));
            p.start(PCN_BIN_DIR "/pcnconf3", args);
            if (!p.waitForFinished(20000))
                return -1;
            *err = QString::fromLocal8Bit(p.readAllStandardError());
            return p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
        };
        QString err;
        QCOMPARE(runConf({"--set", "ShowErrorMsgs=1"}, &err), 0);
        QVERIFY2(!EngineOnBus(), "a write must not start an engine to ask it");
        QCOMPARE(Environment::global("ShowErrorMsgs"), QString("1"));
        Environment::setGlobal("ShowErrorMsgs", "0");

        ClsStartStopEng control;
        QVERIFY2(control.isValid(), qPrintable(control.lastError()));
        ClsAgentState state;
        QVERIFY(control.StartMailAgent());
        QTRY_COMPARE(state.agentState(), Running);
        for (const QStringList &args :
             {QStringList{"--set", "ShowErrorMsgs=1"}, QStringList{"--disable", "A"}}) {
            QCOMPARE(runConf(args, &err), 1);
            QVERIFY2(err.contains("pcnconf3: Parcelon is active. To access configuration you "
                                  "must stop it first\n"),
                     qPrintable(err));
        }
        QCOMPARE(Environment::global("ShowErrorMsgs"), QString("0"));
        // Reading stays allowed.
        QCOMPARE(runConf({"--list"}, &err), 0);

        QVERIFY(control.StopMailAgent());
        QTRY_COMPARE(state.agentState(), NotRunning);
        QCOMPARE(runConf({"--set", "ShowErrorMsgs=1"}, &err), 0);
        QCOMPARE(Environment::global("ShowErrorMsgs"), QString("1"));
    }

    // No engine yet: asking for its state starts it, as creating the object would; it is
    // idle, so the configuration opens, and the engine goes once released.
    void startsTheEngineToAsk()
    {
        QVERIFY(!EngineOnBus());
        WhenShown<FrmMain> opened(
            [](FrmMain *f) { f->findChild<QPushButton *>("cmdCancel")->click(); });
        QCOMPARE(ConfLauncher::Run(QDBusConnection::sessionBus()), 0);
        QVERIFY(opened.ran());
        QVERIFY(m_boxes->shown().empty());
    }

    void noSessionBus()
    {
        QDBusConnection none = QDBusConnection::connectToBus(
            QStringLiteral("unix:path=") + m_env->path() + "/no-bus", QStringLiteral("nobus"));
        QVERIFY(!none.isConnected());
        WhenShown<FrmMain> opened([](FrmMain *f) { f->reject(); });
        QCOMPARE(ConfLauncher::Run(none), 1);
        QDBusConnection::disconnectFromBus(QStringLiteral("nobus"));
        QCOMPARE(m_boxes->texts(),
                 QStringList{"Parcelon cannot tell whether its agent engine is processing mail, "
                             "so the configuration is not opened: there is no D-Bus session bus "
                             "(DBUS_SESSION_BUS_ADDRESS is not set, or the bus does not answer)."});
        QCOMPARE(m_boxes->shown().front().icon, QMessageBox::Critical);
        QTest::qWait(50);
        QVERIFY(!opened.ran());
    }

    // The program: without a display it says so and ends with an error status.
    void programWithoutDisplay()
    {
        QProcess p;
        QProcessEnvironment e = LauncherEnv(*m_env);
        e.remove("DISPLAY");
        e.remove("WAYLAND_DISPLAY");
        e.insert("QT_QPA_PLATFORM", "xcb");
        p.setProcessEnvironment(e);
        p.start(PCN_BIN_DIR "/pcnconf3", {});
        QVERIFY(p.waitForFinished(10000));
        QCOMPARE(p.exitStatus(), QProcess::NormalExit);
        QVERIFY(p.exitCode() != 0);
        QCOMPARE(QString::fromLocal8Bit(p.readAllStandardError()),
                 QString("pcnconf3: no display: the configuration dialogs need a graphical "
                         "session, and neither DISPLAY nor WAYLAND_DISPLAY is set.\n"));
        QVERIFY(!EngineOnBus());
    }

    // The program where no pcneng3 can be found: the message names it (on standard error
    // as in its box) and no engine is started.
    void programWithoutEngine()
    {
        const QString alone = m_env->path() + "/alone";
        QVERIFY(QDir().mkpath(alone));
        QVERIFY(QFile::copy(PCN_BIN_DIR "/pcnconf3", alone + "/pcnconf3"));
        QProcess p;
        QProcessEnvironment e = LauncherEnv(*m_env);
        e.insert("PATH", alone);
        e.insert("QT_QPA_PLATFORM", "offscreen");
        p.setProcessEnvironment(e);
        p.start(alone + "/pcnconf3", {});
        QVERIFY(p.waitForStarted());
        QByteArray err;
        QTRY_VERIFY_WITH_TIMEOUT((err += p.readAllStandardError()).contains("pcnconf3: "), 10000);
        QTRY_VERIFY((err += p.readAllStandardError()).indexOf('\n', err.indexOf("pcnconf3: ")) > 0);
        // Qt's own notes may stand around it.
        const qsizetype from = err.indexOf("pcnconf3: ");
        QCOMPARE(QString::fromLocal8Bit(err.mid(from, err.indexOf('\n', from) + 1 - from)),
                 QString("pcnconf3: Parcelon cannot tell whether its agent engine is processing "
                         "mail, so the configuration is not opened: the agent engine program "
                         "pcneng3 was found neither beside pcnconf3 nor on the PATH.\n"));
        // Its box waits for the user; nobody answers it here.
        p.kill();
        p.waitForFinished();
        QVERIFY(!EngineOnBus());
    }
};

QTEST_MAIN(TestLauncher)
#include "tst_launcher.moc"
