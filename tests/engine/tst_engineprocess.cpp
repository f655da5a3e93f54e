// The engine as its own process on a private session bus (the test runs under
// dbus-run-session): control through the client proxies, and the headless modes.
#include "EngineTestSupport.h"

#include "engine/client/EngineClient.h"

#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QElapsedTimer>
#include <QProcess>
#include <QTcpServer>

#include <QtTest>
#include <algorithm>
#include <sys/stat.h>
#include <unistd.h>

namespace
{

bool EngineOnBus()
{
    return QDBusConnection::sessionBus().interface()->isServiceRegistered(
        QLatin1String(kEngineBusName));
}

QProcessEnvironment ProcessEnv(const EngineFixture &fx, const QString &sink = {})
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("PARCELON_CONFIG_DIR"), fx.dir.path());
    env.insert(QStringLiteral("PCN_TEST_SINK"), sink);
    env.remove(QStringLiteral("DISPLAY"));
    return env;
}

// The configuration of an engine process: the settings with the given schedule, and as a
// test asks, the permanent log file and a profile that every pass skips (its inbound
// directory does not exist), so that the engine runs until it is stopped.
class ProcessFixture : public EngineFixture
{
public:
    explicit ProcessFixture(const QString &autoExit) { SetBasicSettings(autoExit); }
    // Turns the permanent log on; its path.
    QString UseLogFile()
    {
        const QString logFile = dir.filePath(QStringLiteral("agent.log"));
        SetSetting("UseLogFile", QStringLiteral("1"));
        SetSetting("LogFileName", logFile);
        return logFile;
    }
    void WriteSkippedProfile()
    {
        WriteProfiles(
            {MakeProfile(QStringLiteral("A"), dir.filePath(QStringLiteral("missing")), QString())});
    }
};

// A client on a connection of its own that leaves the bus without Release, as a client
// killed with SIGKILL does.
class VanishingClient
{
public:
    VanishingClient() { QDBusConnection::connectToBus(QDBusConnection::SessionBus, kName); }
    ~VanishingClient() { Vanish(); }
    bool Call(const char *path, const char *interface, const char *method)
    {
        const QDBusMessage reply = QDBusConnection(kName).call(
            QDBusMessage::createMethodCall(QLatin1String(kEngineBusName), QLatin1String(path),
                                           QLatin1String(interface), QLatin1String(method)));
        return reply.type() == QDBusMessage::ReplyMessage;
    }
    // Sends without waiting for the reply.
    void Send(const char *path, const char *interface, const char *method)
    {
        QDBusConnection(kName).send(
            QDBusMessage::createMethodCall(QLatin1String(kEngineBusName), QLatin1String(path),
                                           QLatin1String(interface), QLatin1String(method)));
    }
    bool StartAsController()
    {
        return Call(kStartStopEngPath, kStartStopEngInterface, "Attach") &&
               Call(kStartStopEngPath, kStartStopEngInterface, "StartMailAgent");
    }
    void Vanish() { QDBusConnection::disconnectFromBus(kName); }

private:
    const QString kName = QStringLiteral("vanishing client");
};

QStringList TempLogFiles(const QString &dir)
{
    return QDir(dir).entryList({QStringLiteral("TDX*.tmp")}, QDir::Files);
}

} // namespace

class TestEngineProcess : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase()
    {
        QVERIFY2(QDBusConnection::sessionBus().isConnected(), "run under dbus-run-session");
        QVERIFY(!EngineOnBus());
    }

    void controlThroughTheProxies()
    {
        ProcessFixture fx(QStringLiteral("51"));
        fx.WriteSkippedProfile();

        QList<int> states;
        QString tempLog;
        {
            // Creating the first proxy starts pcneng3 from beside this program.
            ClsAgentState events;
            QVERIFY2(events.isValid(), qPrintable(events.lastError()));
            QVERIFY(EngineOnBus());
            QObject::connect(&events, &ClsAgentState::AgentState,
                             [&states](AgentStateConsts &s) { states << int(s); });
            ClsStartStopEng control;
            ClsGetLog log;
            QVERIFY(control.isValid() && log.isValid());
            QCOMPARE(events.agentState(), NotRunning);
            QVERIFY(log.GetTempLogFileName().isEmpty());

            control.setModeDebug(true);
            QVERIFY(control.ModeDebug());
            QVERIFY(control.StartMailAgent());
            QTRY_COMPARE(states, QList<int>{Running});
            QCOMPARE(events.agentState(), Running);
            QTRY_VERIFY(LogTexts(log.GetTempLogFileName())
                            .contains(QStringLiteral("INFORMATION: Parcelon Agent Started")));
            tempLog = log.GetTempLogFileName();

            QVERIFY(control.StopMailAgent());
            QTRY_COMPARE(states, (QList<int>{Running, NotRunning}));
            QCOMPARE(LogTexts(tempLog).last(),
                     QStringLiteral("INFORMATION: Parcelon Agent Stopped"));

            QVERIFY(log.ClearLogFile());
            QVERIFY(log.GetTempLogFileName().isEmpty());
            QVERIFY(!QFileInfo::exists(tempLog));
        }
        // The last client is gone and the form unloaded: the engine process ends.
        QTRY_VERIFY_WITH_TIMEOUT(!EngineOnBus(), 10000);
    }

    // The controlling client dies while the engine waits between passes: the engine stops,
    // so the clients that remain see NotRunning and a new controller can start it again.
    void controllerGoneWhileWaitingStopsTheEngine()
    {
        ProcessFixture fx(QStringLiteral("51"));
        fx.WriteSkippedProfile();

        QList<int> states;
        {
            ClsAgentState events;
            QVERIFY2(events.isValid(), qPrintable(events.lastError()));
            QObject::connect(&events, &ClsAgentState::AgentState,
                             [&states](AgentStateConsts &s) { states << int(s); });
            ClsGetLog log;
            {
                VanishingClient console;
                QVERIFY(console.StartAsController());
                QTRY_VERIFY(LogTexts(log.GetTempLogFileName())
                                .contains(QStringLiteral("INFORMATION: Parcelon Agent Started")));
                QTest::qWait(500); // the first pass is over; the engine waits for the next
                QCOMPARE(states, QList<int>{Running});
            }
            QTRY_COMPARE(states, (QList<int>{Running, NotRunning}));
            QCOMPARE(events.agentState(), NotRunning);

            ClsStartStopEng control;
            QVERIFY(control.StartMailAgent());
            QTRY_COMPARE(states, (QList<int>{Running, NotRunning, Running}));
            QVERIFY(control.StopMailAgent());
            QTRY_COMPARE(states.size(), 4);
        }
        QTRY_VERIFY_WITH_TIMEOUT(!EngineOnBus(), 10000);
    }

    // The only client dies while a pass waits for its server: the pass ends, the engine
    // stops, the temporary log goes away and the process ends.
    void lastClientGoneDuringAPassEndsTheProcess()
    {
        QTcpServer mute; // accepts and never greets
        QVERIFY(mute.listen(QHostAddress::LocalHost));
        ProcessFixture fx(QStringLiteral("51"));
        const QString logFile = fx.UseLogFile();
        ProfileRecord p = MakeProfile("A", fx.MakeDir("in"), QString());
        p.Pop3Server = p.SmtpServer = QStringLiteral("127.0.0.1");
        p.Pop3Port = qint32(mute.serverPort());
        p.ServerTimeout = 2;
        fx.WriteProfiles({p});
        const QString tmp = fx.MakeDir("tmp");
        QProcessEnvironment env = ProcessEnv(fx);
        env.insert(QStringLiteral("TMPDIR"), tmp);
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), tmp);

        QProcess engine;
        engine.setProcessEnvironment(env);
        engine.start(QStringLiteral(PCN_BIN_DIR "/pcneng3"), QStringList());
        QTRY_VERIFY_WITH_TIMEOUT(EngineOnBus(), 10000);
        {
            VanishingClient console;
            QVERIFY(console.StartAsController());
            QTRY_VERIFY(
                LogTexts(logFile).contains(QStringLiteral("INFORMATION: Parcelon Agent Started")));
            QTest::qWait(1000);
            // Still inside the pass: its connection waits for the greeting.
            QVERIFY2(!LogTexts(logFile).last().startsWith(QStringLiteral("ERROR")),
                     qPrintable(LogTexts(logFile).join('\n')));
            QCOMPARE(TempLogFiles(tmp).size(), 1);
        }
        // Well before the engine's own 30 s give-up for clients that never came.
        QVERIFY(engine.waitForFinished(15000));
        QCOMPARE(engine.exitCode(), 0);
        QCOMPARE(LogTexts(logFile).last(), QStringLiteral("INFORMATION: Parcelon Agent Stopped"));
        QCOMPARE(TempLogFiles(tmp), QStringList());
    }

    // A client that attaches and leaves before the engine handles the call (it did not
    // wait for the reply) must not keep the engine alive.
    void clientGoneBeforeItsAttachIsHandled()
    {
        EngineFixture fx;
        QProcess engine;
        engine.setProcessEnvironment(ProcessEnv(fx));
        engine.start(QStringLiteral(PCN_BIN_DIR "/pcneng3"), QStringList());
        QTRY_VERIFY_WITH_TIMEOUT(EngineOnBus(), 10000);
        {
            VanishingClient client;
            client.Send(kAgentStatePath, kAgentStateInterface, "Attach");
            client.Send(kStartStopEngPath, kStartStopEngInterface, "Attach");
        }
        QVERIFY(engine.waitForFinished(15000));
        QCOMPARE(engine.exitCode(), 0);
    }

    void oncePassThenExit()
    {
        ProcessFixture fx(QStringLiteral("51")); // --once makes one pass whatever the schedule
        const QString logFile = fx.UseLogFile();
        const QString out = fx.MakeDir("out");
        const QString sink = fx.MakeDir("sink");
        const QString att = fx.dir.filePath("report.pdf");
        WriteSettledFile(att, "%PDF-1.4");
        fx.WriteProfiles({MakeProfile("A", QString(), out)});
        WriteSettledFile(out + "/ok.INF", QByteArray("<ok@example.org>\n[") + att.toUtf8() + "]\n");
        WriteSettledFile(out + "/refused.INF",
                         QByteArray("<fail@example.org>\n[") + att.toUtf8() + "]\n");
        WriteSettledFile(out + "/junk.INF", QByteArray());

        QProcess engine;
        engine.setProcessEnvironment(ProcessEnv(fx, sink));
        engine.start(QStringLiteral(PCN_BIN_DIR "/pcneng3_filedrop"), {QStringLiteral("--once")});
        QVERIFY(engine.waitForFinished(30000));
        QCOMPARE(engine.exitStatus(), QProcess::NormalExit);
        QCOMPARE(engine.exitCode(), 0);

        QStringList files = QDir(out).entryList(QDir::Files);
        files.sort();
        QCOMPARE(files, (QStringList{"junk.BAD", "ok.PRC", "refused.BAD"}));
        QCOMPARE(QDir(sink).entryList(QDir::Files), QStringList{"report.pdf"});

        const QStringList log = LogTexts(logFile);
        QCOMPARE(log.first(), ProcessingLog::RuleLine());
        const QStringList expectedInOrder{
            "INFORMATION: Starting Parcelon Agent",
            "INFORMATION: Parcelon Agent Started",
            "INFORMATION: Starting Session with the Profile: A",
            "ERROR:\t Invalid Destination Address In File: " + out + "/junk.INF",
            "INFORMATION: Changing File Name To: " + out + "/junk.BAD",
            "INFORMATION: Message Successfully Sent",
            "INFORMATION: Changing File Name To: " + out + "/refused.BAD",
            "INFORMATION: Stopping Session with the Profile: A",
            "INFORMATION: Parcelon Agent Stopped"};
        qsizetype at = 0;
        for (const QString &line : expectedInOrder) {
            at = log.indexOf(line, at);
            QVERIFY2(at >= 0, qPrintable(line + "\n--- log:\n" + log.join('\n')));
        }
        QCOMPARE(log.last(), expectedInOrder.last());
    }

    void onceReportsAFailedStart()
    {
        EngineFixture fx; // no settings at all
        QProcess engine;
        engine.setProcessEnvironment(ProcessEnv(fx));
        engine.start(QStringLiteral(PCN_BIN_DIR "/pcneng3"), {QStringLiteral("--once")});
        QVERIFY(engine.waitForFinished(30000));
        QVERIFY(engine.exitCode() != 0);
        const QByteArray err = engine.readAllStandardError();
        QVERIFY(err.contains("Error Starting Parcelon Agent: Error reading Registry"));
        // A new user at a terminal learns which file is missing and what makes it.
        QVERIFY2(err.contains("pcneng3: the settings file " +
                              QFile::encodeName(fx.dir.filePath("parcelon.ini")) +
                              " does not exist; pcnconf3 creates it (or pcnconf3 --import "
                              "FILE, without a display)\n"),
                 err.constData());
    }

    // The session's bus goes away (the user logged out): the engine, whether the bus
    // started it or it runs on its schedule, stops and ends instead of processing on.
    void endsWithItsBus_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::newRow("started by the bus") << QStringList();
        QTest::newRow("--run") << QStringList{"--run"};
    }
    void endsWithItsBus()
    {
        QFETCH(QStringList, arguments);
        ProcessFixture fx(QStringLiteral("51"));
        fx.WriteSkippedProfile();
        QProcess daemon;
        daemon.start(QStringLiteral("dbus-daemon"),
                     {"--session", "--nofork", "--print-address=1", "--nosyslog"});
        QVERIFY(daemon.waitForStarted());
        QTRY_VERIFY_WITH_TIMEOUT(daemon.canReadLine(), 10000);
        const QString address = QString::fromUtf8(daemon.readLine()).trimmed();
        QVERIFY(!address.isEmpty());

        QProcessEnvironment env = ProcessEnv(fx);
        env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), address);
        QProcess engine;
        engine.setProcessEnvironment(env);
        engine.start(QStringLiteral(PCN_BIN_DIR "/pcneng3"), arguments);
        QVERIFY(engine.waitForStarted());
        {
            QDBusConnection own = QDBusConnection::connectToBus(address, "private bus");
            QTRY_VERIFY_WITH_TIMEOUT(own.interface()->isServiceRegistered(kEngineBusName), 10000);
            if (arguments.isEmpty()) { // keep it processing, as a console would
                QDBusMessage start = QDBusMessage::createMethodCall(
                    kEngineBusName, kStartStopEngPath, kStartStopEngInterface, "StartMailAgent");
                QVERIFY(own.call(start).type() != QDBusMessage::ErrorMessage);
            }
            QTest::qWait(300);
        }
        QDBusConnection::disconnectFromBus("private bus");
        QCOMPARE(engine.state(), QProcess::Running);
        daemon.terminate();
        QVERIFY(daemon.waitForFinished(5000));
        QVERIFY2(engine.waitForFinished(5000), "the engine outlived its bus");
        QCOMPARE(engine.exitStatus(), QProcess::NormalExit);
        QCOMPARE(engine.exitCode(), 0);
    }

    // Started by a client that only asked for the state and left: the engine leaves the bus
    // after its short idle time, and a single pass asked for meanwhile waits for it instead
    // of failing.
    void onceWaitsForAnIdleEngine()
    {
        ProcessFixture fx(QStringLiteral("51"));
        const QString logFile = fx.UseLogFile();
        fx.WriteSkippedProfile();
        // Started for a client that only read its state (gdbus, a script) and never
        // attached, as the bus starts it.
        QProcess idle;
        idle.setProcessEnvironment(ProcessEnv(fx));
        idle.start(QStringLiteral(PCN_BIN_DIR "/pcneng3"), QStringList());
        QTRY_VERIFY_WITH_TIMEOUT(EngineOnBus(), 10000);
        QProcess once;
        once.setProcessEnvironment(ProcessEnv(fx));
        once.start(QStringLiteral(PCN_BIN_DIR "/pcneng3"), {QStringLiteral("--once")});
        QVERIFY(once.waitForFinished(30000));
        const QByteArray err = once.readAllStandardError();
        QCOMPARE(once.exitCode(), 0);
        QVERIFY2(err.contains("pcneng3: an idle engine holds the bus name; waiting for it to "
                              "leave"),
                 err.constData());
        QVERIFY(LogTexts(logFile).contains(QStringLiteral("INFORMATION: Parcelon Agent Stopped")));
        QVERIFY(idle.waitForFinished(1000)); // it left by itself, idle
        QCOMPARE(idle.exitCode(), 0);
        QTRY_VERIFY_WITH_TIMEOUT(!EngineOnBus(), 10000);
    }

    // As an ordinary user, who may not send ICMP echo: a refused connection is reported
    // at once (no host check that waits out the 30 s time-out), and the pass goes on.
    void refusedConnectionReportedAtOnceForAnOrdinaryUser()
    {
        QTcpServer probe; // a port that was free a moment ago refuses
        QVERIFY(probe.listen(QHostAddress::LocalHost));
        const quint16 closed = probe.serverPort();
        probe.close();
        ProcessFixture fx(QStringLiteral("51"));
        const QString logFile = fx.UseLogFile();
        ProfileRecord p = MakeProfile("A", fx.MakeDir("in"), QString());
        p.Pop3Server = p.SmtpServer = QStringLiteral("127.0.0.1");
        p.Pop3Port = qint32(closed);
        p.ServerTimeout = 30;
        fx.WriteProfiles({p});

        QProcessEnvironment env = ProcessEnv(fx);
        env.remove(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"));
        env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"),
                   QStringLiteral("unix:path=/nonexistent"));
        QString program = QStringLiteral(PCN_BIN_DIR "/pcneng3");
        QStringList arguments{QStringLiteral("--once")};
        env.insert(QStringLiteral("TMPDIR"), fx.dir.path());
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), fx.dir.path());
        if (::geteuid() == 0) {
            // The engine as the user nobody, who may read the configuration and write the log.
            for (const QString &f : QDir(fx.dir.path()).entryList(QDir::Files))
                QFile::setPermissions(fx.dir.filePath(f), QFile::Permissions(0x6666));
            QVERIFY(::chmod(QFile::encodeName(m_tmp.path()).constData(), 0711) == 0);
            QVERIFY(::chmod(QFile::encodeName(fx.dir.path()).constData(), 0777) == 0);
            QVERIFY(::chmod(QFile::encodeName(fx.dir.filePath("in")).constData(), 0777) == 0);
            arguments = QStringList{"--reuid=65534", "--regid=65534", "--clear-groups", program} +
                        arguments;
            program = QStringLiteral("setpriv");
        }
        QProcess engine;
        engine.setProcessEnvironment(env);
        QElapsedTimer clock;
        clock.start();
        engine.start(program, arguments);
        // Far below the profile's 30 s: the measured time is about a tenth of a second.
        QVERIFY(engine.waitForFinished(15000));
        qInfo("the pass with a refused connection took %lld ms", clock.elapsed());
        QVERIFY2(engine.exitCode() == 0, engine.readAllStandardError().constData());
        const QStringList log = LogTexts(logFile);
        QVERIFY2(std::any_of(log.begin(), log.end(),
                             [](const QString &l) {
                                 return l.startsWith(QStringLiteral("ERROR:\t ")) &&
                                        l.contains(
                                            QStringLiteral("Error connecting to POP3 Server"));
                             }),
                 qPrintable(log.join('\n')));
        QCOMPARE(log.last(), QStringLiteral("INFORMATION: Parcelon Agent Stopped"));
    }

    // Beside an engine that a console holds, a single pass says what to do.
    void onceBesideAHeldEngineSaysWhatToDo()
    {
        ProcessFixture fx(QStringLiteral("51"));
        fx.WriteSkippedProfile();
        {
            ClsStartStopEng control; // a console's hold, not processing
            QVERIFY2(control.isValid(), qPrintable(control.lastError()));
            QProcess once;
            once.setProcessEnvironment(ProcessEnv(fx));
            once.start(QStringLiteral(PCN_BIN_DIR "/pcneng3"), {QStringLiteral("--once")});
            QVERIFY(once.waitForFinished(40000));
            QCOMPARE(once.exitCode(), 1);
            const QByteArray err = once.readAllStandardError();
            QVERIFY2(err.contains("is owned by another engine") &&
                         err.contains("pcneng3: a client (the console pcn3?) holds that engine; "
                                      "start the pass from the console, or close the console "
                                      "first"),
                     err.constData());
        }
        QTRY_VERIFY_WITH_TIMEOUT(!EngineOnBus(), 15000);
    }

    // Also: a long-running engine runs without the allocator's per-thread cache (it pins
    // the freed blocks of every pass and the resident size creeps up), in the same process,
    // restarted once with the setting added to whatever the caller chose.
    void runStopsOnTerminate_data()
    {
        QTest::addColumn<QString>("given");   // GLIBC_TUNABLES
        QTest::addColumn<QString>("running"); // GLIBC_TUNABLES of the running engine
        QTest::newRow("none") << QString() << QStringLiteral("glibc.malloc.tcache_count=0");
        // A name the allocator does not know: it cuts a known one's value off in place, and
        // the process's environment as the system shows it would end there.
        QTest::newRow("other settings kept")
            << QStringLiteral("glibc.pcn.other=1")
            << QStringLiteral("glibc.pcn.other=1:glibc.malloc.tcache_count=0");
        QTest::newRow("caller's choice kept") << QStringLiteral("glibc.malloc.tcache_count=3")
                                              << QStringLiteral("glibc.malloc.tcache_count=3");
    }

    void runStopsOnTerminate()
    {
        QFETCH(QString, given);
        QFETCH(QString, running);
        ProcessFixture fx(QStringLiteral("100"));
        const QString logFile = fx.UseLogFile();
        fx.WriteSkippedProfile();

        QProcessEnvironment env = ProcessEnv(fx);
        env.remove(QStringLiteral("LD_PRELOAD"));
        if (given.isEmpty())
            env.remove(QStringLiteral("GLIBC_TUNABLES"));
        else
            env.insert(QStringLiteral("GLIBC_TUNABLES"), given);
        QProcess engine;
        engine.setProcessEnvironment(env);
        engine.start(QStringLiteral(PCN_BIN_DIR "/pcneng3"), {QStringLiteral("--run")});
        QVERIFY(engine.waitForStarted());
        QTRY_VERIFY_WITH_TIMEOUT(
            LogTexts(logFile).contains(QStringLiteral("INFORMATION: Parcelon Agent Started")),
            10000);
        QVERIFY(EngineOnBus()); // it still offers the bus interface
#ifdef __GLIBC__
        QFile environment(QStringLiteral("/proc/%1/environ").arg(engine.processId()));
        QVERIFY(environment.open(QIODevice::ReadOnly));
        QStringList tunables;
        for (const QByteArray &entry : environment.readAll().split('\0')) {
            if (entry.startsWith("GLIBC_TUNABLES="))
                tunables << QString::fromLocal8Bit(entry.mid(15));
        }
        QCOMPARE(tunables, QStringList{running});
        QFile name(QStringLiteral("/proc/%1/comm").arg(engine.processId()));
        QVERIFY(name.open(QIODevice::ReadOnly));
        QCOMPARE(name.readAll().trimmed(), QByteArray("pcneng3")); // for ps, pidof, the journal
#endif
        engine.terminate();
        QVERIFY(engine.waitForFinished(10000));
        QCOMPARE(engine.exitCode(), 0);
        QCOMPARE(LogTexts(logFile).last(), QStringLiteral("INFORMATION: Parcelon Agent Stopped"));
    }

    // A headless engine stopped by a client ends its process right after the stop; the
    // last AgentState(NotRunning) must still reach the clients. Repeated, since a lost
    // signal showed up about one run in seven.
    void runStoppedOverTheBusDeliversNotRunning()
    {
        ProcessFixture fx(QStringLiteral("51"));
        fx.WriteSkippedProfile();
        for (int round = 0; round < 12; ++round) {
            QProcess engine;
            engine.setProcessEnvironment(ProcessEnv(fx));
            engine.start(QStringLiteral(PCN_BIN_DIR "/pcneng3"), {QStringLiteral("--run")});
            QTRY_VERIFY_WITH_TIMEOUT(EngineOnBus(), 10000);
            QList<int> states;
            ClsAgentState events;
            QVERIFY2(events.isValid(), qPrintable(events.lastError()));
            QObject::connect(&events, &ClsAgentState::AgentState,
                             [&states](AgentStateConsts &s) { states << int(s); });
            QTRY_COMPARE(events.agentState(), Running);
            {
                ClsStartStopEng control;
                QVERIFY(control.StopMailAgent());
            }
            QVERIFY(engine.waitForFinished(10000));
            QCOMPARE(engine.exitCode(), 0);
            QTRY_VERIFY2(states.contains(NotRunning), qPrintable(QString::number(round)));
            QCOMPARE(states.last(), int(NotRunning));
        }
    }

private:
    pcntest::TempRuntimeDir m_tmp; // TMPDIR and XDG_RUNTIME_DIR of the whole test
};

QTEST_GUILESS_MAIN(TestEngineProcess)
#include "tst_engineprocess.moc"
