// The engine as its own process on a private session bus (the test runs under
// dbus-run-session): control through the client proxies, and the headless modes.
#include "EngineTestSupport.h"

#include "engine/client/EngineClient.h"

#include <QDBusConnectionInterface>
#include <QProcess>
#include <QtTest>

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

} // namespace

class TestEngineProcess : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase()
    {
        qputenv("TMPDIR", m_tmp.path().toUtf8());
        QVERIFY2(QDBusConnection::sessionBus().isConnected(), "run under dbus-run-session");
        QVERIFY(!EngineOnBus());
    }

    void controlThroughTheProxies()
    {
        EngineFixture fx;
        fx.SetBasicSettings(QStringLiteral("51"));
        // A profile that is skipped on every pass keeps the engine running until stopped.
        fx.WriteProfiles({MakeProfile("A", fx.dir.filePath("missing"), QString())});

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

    void oncePassThenExit()
    {
        EngineFixture fx;
        fx.SetBasicSettings(QStringLiteral("51")); // --once makes one pass whatever the schedule
        const QString logFile = fx.dir.filePath("agent.log");
        fx.SetSetting("UseLogFile", QStringLiteral("1"));
        fx.SetSetting("LogFileName", logFile);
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
        QVERIFY(engine.readAllStandardError().contains(
            "Error Starting Parcelon Agent: Error reading Registry"));
    }

    void runStopsOnTerminate()
    {
        EngineFixture fx;
        fx.SetBasicSettings(QStringLiteral("100"));
        const QString logFile = fx.dir.filePath("agent.log");
        fx.SetSetting("UseLogFile", QStringLiteral("1"));
        fx.SetSetting("LogFileName", logFile);
        fx.WriteProfiles({MakeProfile("A", fx.dir.filePath("missing"), QString())});

        QProcess engine;
        engine.setProcessEnvironment(ProcessEnv(fx));
        engine.start(QStringLiteral(PCN_BIN_DIR "/pcneng3"), {QStringLiteral("--run")});
        QVERIFY(engine.waitForStarted());
        QTRY_VERIFY_WITH_TIMEOUT(
            LogTexts(logFile).contains(QStringLiteral("INFORMATION: Parcelon Agent Started")),
            10000);
        QVERIFY(EngineOnBus()); // it still offers the bus interface
        engine.terminate();
        QVERIFY(engine.waitForFinished(10000));
        QCOMPARE(engine.exitCode(), 0);
        QCOMPARE(LogTexts(logFile).last(), QStringLiteral("INFORMATION: Parcelon Agent Stopped"));
    }

private:
    QTemporaryDir m_tmp;
};

QTEST_GUILESS_MAIN(TestEngineProcess)
#include "tst_engineprocess.moc"
