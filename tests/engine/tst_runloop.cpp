// Start, schedule and stop of the engine, driven tick by tick on a fixed clock.
#include "EngineTestSupport.h"

#include "engine/InboundPush.h"

#include <QtTest>

namespace
{

// What the run loop did with its watcher of new mail.
struct PushState {
    int created = 0;
    int services = 0;
    bool stopped = false;
    QList<int> pending; // handed out at the next TakeNewMail
};

class FakePush : public InboundPush
{
public:
    explicit FakePush(PushState &s) : m_s(s) {}
    void Service() override { ++m_s.services; }
    QList<int> TakeNewMail() override { return std::exchange(m_s.pending, {}); }
    void Stop() override { m_s.stopped = true; }

private:
    PushState &m_s;
};

} // namespace

class TestRunLoop : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase()
    {
        qputenv("TMPDIR", m_tmp.path().toUtf8());
        qputenv("XDG_RUNTIME_DIR", m_tmp.path().toUtf8());
    }

    void schedule_data()
    {
        QTest::addColumn<QString>("autoExit");
        QTest::addColumn<QList<qint64>>("ticks"); // ms after the start
        QTest::addColumn<QList<int>>("passes");   // passes made after each tick
        QTest::addColumn<bool>("running");        // at the end

        QTest::newRow("-1: one pass, then stop")
            << "-1" << QList<qint64>{0, 100, 200} << QList<int>{1, 1, 1} << false;
        QTest::newRow("0: one pass, then stop")
            << "0" << QList<qint64>{0, 100, 200} << QList<int>{1, 1, 1} << false;
        // Every 5 minutes, measured from the tick after the previous pass (the second
        // pass: from the tick that started the first).
        QTest::newRow("51: every 300 s")
            << "51" << QList<qint64>{0, 100, 299900, 300000, 300100, 600000, 600100}
            << QList<int>{1, 1, 1, 2, 2, 2, 3} << true;
        QTest::newRow("100: every 10 s")
            << "100" << QList<qint64>{0, 100, 9900, 10000} << QList<int>{1, 1, 1, 2} << true;
        // Unit 7 has no multiplier: the mark left by the first tick is due at once, then a
        // pass comes on every second tick.
        QTest::newRow("57: every second tick") << "57" << QList<qint64>{0, 100, 200, 300, 400, 500}
                                               << QList<int>{1, 2, 2, 3, 3, 4} << true;
    }
    void schedule()
    {
        QFETCH(QString, autoExit);
        QFETCH(QList<qint64>, ticks);
        QFETCH(QList<int>, passes);
        QFETCH(bool, running);
        EngineFixture fx;
        fx.SetBasicSettings(autoExit);
        fx.WriteProfiles({MakeProfile("A", fx.MakeDir("in"), QString())});
        Harness h(fx);

        h.engine.StartMailAgent();
        QCOMPARE(h.states, QList<int>{Running});
        QCOMPARE(h.Passes(), 0); // the start returns before the first pass
        for (int i = 0; i < ticks.size(); ++i) {
            h.TickAt(ticks[i]);
            QCOMPARE(h.Passes(), passes[i]);
        }
        QCOMPARE(h.engine.AgentState() == Running, running);
        if (!running) {
            QCOMPARE(h.states, (QList<int>{Running, NotRunning}));
            QCOMPARE(h.Log().last(), QStringLiteral("INFORMATION: Parcelon Agent Stopped"));
            QVERIFY(!h.engine.TimerActive());
        }
    }

    void startFailures_data()
    {
        QTest::addColumn<QString>("setup");
        QTest::addColumn<QStringList>("log"); // "@" stands for the profile file's path
        QTest::addColumn<QStringList>("boxes");
        QTest::addColumn<bool>("ruleLine"); // the permanent log starts with the rule

        QTest::newRow("no settings")
            << "no settings"
            << QStringList{"ERROR:\t Error Starting Parcelon Agent: Error reading Registry",
                           "INFORMATION: Parcelon Agent Stopped"}
            << QStringList{} << false;
        QTest::newRow("no profile file")
            << "no profile file"
            << QStringList{"INFORMATION: Starting Parcelon Agent",
                           "INFORMATION: Configuration File Not Found: @",
                           "INFORMATION: Parcelon Agent Stopped"}
            << QStringList{"Configuration File Not Found: @"} << true;
        QTest::newRow("unreadable profile file")
            << "unreadable profile file"
            << QStringList{"INFORMATION: Starting Parcelon Agent",
                           "INFORMATION: Reading Configuration File: \"PCN3PF.PCF\"",
                           "ERROR:\t Error reading configuration file: \"@\"",
                           "ERROR:\t Error Starting Parcelon Agent",
                           "INFORMATION: Parcelon Agent Stopped"}
            << QStringList{"Error reading configuration file: \"@\"",
                           "Error Starting Parcelon Agent"}
            << true;
        // The start succeeds; the first pass finds nothing to do and stops the engine.
        QTest::newRow("only the header")
            << "only the header"
            << QStringList{"INFORMATION: Starting Parcelon Agent",
                           "INFORMATION: Reading Configuration File: \"PCN3PF.PCF\"",
                           "INFORMATION: There are no configured profiles",
                           "INFORMATION: Configuration File OK",
                           "INFORMATION: Parcelon Agent Started",
                           "INFORMATION: There Not Exist Active Profiles",
                           "INFORMATION: There Not Exist Active Profiles",
                           "INFORMATION: Parcelon Agent Stopped"}
            << QStringList{"There are no configured profiles"} << true;
    }
    void startFailures()
    {
        QFETCH(QString, setup);
        QFETCH(QStringList, log);
        QFETCH(QStringList, boxes);
        QFETCH(bool, ruleLine);
        EngineFixture fx;
        const QString permanent = fx.dir.filePath(QStringLiteral("agent.log"));
        if (setup != QLatin1String("no settings")) {
            fx.SetBasicSettings(QStringLiteral("51"));
            fx.SetSetting("ShowErrorMsgs", QStringLiteral("1"));
            fx.SetSetting("UseLogFile", QStringLiteral("1"));
            fx.SetSetting("LogFileName", permanent);
        }
        if (setup == QLatin1String("only the header")) {
            fx.WriteProfiles({});
        } else if (setup == QLatin1String("unreadable profile file")) {
            fx.WriteProfiles({});
            // The header claims two profiles that the file does not hold.
            QFile f(fx.profileFile);
            QVERIFY(f.open(QIODevice::ReadWrite));
            f.write(QByteArray("\x03\x00\x00\x00", 4));
        }
        Harness h(fx);
        h.engine.StartMailAgent();
        h.TickAt(0);

        for (QString &line : log)
            line.replace(QLatin1Char('@'), fx.profileFile);
        for (QString &line : boxes)
            line.replace(QLatin1Char('@'), fx.profileFile);
        QCOMPARE(h.Log(), log);
        QCOMPARE(h.box.texts, boxes);
        QCOMPARE(h.states, (QList<int>{Running, NotRunning}));
        QCOMPARE(h.engine.LastStartSucceeded(), setup == QLatin1String("only the header"));
        if (ruleLine) {
            QCOMPARE(LogTexts(permanent), QStringList{ProcessingLog::RuleLine()} + log);
        } else {
            QVERIFY(!QFileInfo::exists(permanent));
        }
    }

    void internetMailDefaultsCompleted()
    {
        EngineFixture fx;
        fx.SetBasicSettings(QStringLiteral("-1"));
        ProfileRecord a = MakeProfile("A", fx.MakeDir("in"), QString());
        a.Pop3Port = 0;
        a.SmtpPort = 0;
        a.ServerTimeout = 999;
        ProfileRecord b = MakeProfile("B", fx.MakeDir("in"), QString());
        b.MailSystem = 1; // not Internet Mail: left as stored
        b.Pop3Port = 0;
        b.ServerTimeout = 0;
        ProfileRecord c = MakeProfile("C", fx.MakeDir("in"), QString());
        c.ServerTimeout = 300;
        c.SmtpPort = qint16(quint16(40000)); // a high port reads back negative; it stays
        fx.WriteProfiles({a, b, c});
        Harness h(fx);
        h.engine.StartMailAgent();
        h.TickAt(0);

        const QList<ProfileRecord> &opened = fx.transport.opened;
        QCOMPARE(opened.size(), 3);
        QCOMPARE(opened[0].Pop3Port, qint16(110));
        QCOMPARE(opened[0].SmtpPort, qint16(25));
        QCOMPARE(opened[0].ServerTimeout, qint16(30));
        QCOMPARE(opened[1].Pop3Port, qint16(0));
        QCOMPARE(opened[1].ServerTimeout, qint16(0));
        QCOMPARE(opened[2].ServerTimeout, qint16(300));
        QCOMPARE(quint16(opened[2].SmtpPort), quint16(40000));
    }

    void startAndStopRequests()
    {
        EngineFixture fx;
        fx.SetBasicSettings(QStringLiteral("51"));
        fx.WriteProfiles({MakeProfile("A", fx.MakeDir("in"), QString())});
        Harness h(fx);

        h.engine.StopMailAgent(); // ignored while not running
        h.engine.StartMailAgent();
        h.engine.StartMailAgent(); // ignored while running
        QCOMPARE(h.states, QList<int>{Running});
        QCOMPARE(h.Log().count(QStringLiteral("INFORMATION: Starting Parcelon Agent")), 1);

        h.TickAt(0);
        QCOMPARE(h.Passes(), 1);
        // A stop while waiting between passes happens at the next tick.
        h.engine.StopMailAgent();
        QCOMPARE(h.engine.AgentState(), Running);
        h.TickAt(100);
        QCOMPARE(h.states, (QList<int>{Running, NotRunning}));
        QCOMPARE(h.Passes(), 1);

        // Started again in the same form: the interval runs on from its mark, no pass at
        // once.
        h.engine.StartMailAgent();
        h.TickAt(200);
        h.TickAt(1000);
        QCOMPARE(h.Passes(), 1);
        h.TickAt(300000);
        QCOMPARE(h.Passes(), 2);
    }

    // New mail pushed between passes: a pass of that profile alone at the next tick, the
    // interval still due for every profile; the watcher stops with the engine at once. A
    // single pass has no watcher.
    void pushedMailGetsAPassOfItsOwn()
    {
        PushState push;
        InboundPushRegistry::Register(2, [&push](MailHost &, const std::vector<ProfileRecord> &) {
            ++push.created;
            return std::make_unique<FakePush>(push);
        });
        EngineFixture fx;
        fx.SetBasicSettings(QStringLiteral("51"));
        fx.WriteProfiles({MakeProfile("A", fx.MakeDir("in"), QString()),
                          MakeProfile("B", fx.MakeDir("in2"), QString())});
        {
            Harness h(fx);
            h.engine.StartMailAgent();
            QCOMPARE(push.created, 1);
            h.TickAt(0);
            QStringList &calls = fx.transport.calls;
            QCOMPARE(calls,
                     (QStringList{"open A", "get A", "close A", "open B", "get B", "close B"}));
            calls.clear();
            h.TickAt(100);
            QVERIFY(push.services > 0);
            QCOMPARE(calls, QStringList());

            push.pending = {1};
            h.TickAt(200);
            QCOMPARE(calls, (QStringList{"open B", "get B", "close B"}));
            QVERIFY(h.engine.TimerActive());
            calls.clear();
            h.TickAt(300000); // five minutes after the first pass's mark
            QCOMPARE(calls.filter(QStringLiteral("get ")), (QStringList{"get A", "get B"}));

            h.engine.StopMailAgent();
            QVERIFY(push.stopped); // at once, not at the next tick
            h.TickAt(300100);
            QCOMPARE(h.engine.AgentState(), NotRunning);

            fx.SetBasicSettings(QStringLiteral("-1"));
            h.engine.StartMailAgent();
            QCOMPARE(push.created, 1);
        }
        InboundPushRegistry::Unregister(2);
    }

    void stopDuringStartIsKept()
    {
        EngineFixture fx;
        fx.SetBasicSettings(QStringLiteral("51"));
        fx.WriteProfiles({MakeProfile("A", fx.MakeDir("in"), QString())});
        Harness h(fx);
        // A client's stop that arrives while the start reads its settings.
        QObject::connect(&h.engine, &AgentEngine::AgentStateChanged, [&h](AgentStateConsts s) {
            if (s == Running)
                h.engine.StopMailAgent();
        });
        h.engine.StartMailAgent();
        h.TickAt(0);
        QCOMPARE(h.Passes(), 0);
        QCOMPARE(h.states, (QList<int>{Running, NotRunning}));
    }

    void unloadDiscardsTheForm()
    {
        EngineFixture fx;
        fx.SetBasicSettings(QStringLiteral("51"));
        fx.WriteProfiles({MakeProfile("A", fx.MakeDir("in"), QString())});
        Harness h(fx);
        h.engine.StartMailAgent();
        h.TickAt(0);
        const QString temp = h.engine.GetTempLogFileName();
        QVERIFY(QFileInfo::exists(temp));
        h.engine.StopMailAgent();
        h.TickAt(100);

        h.engine.UnloadForm();
        QVERIFY(!h.engine.FormLoaded());
        QVERIFY(!QFileInfo::exists(temp));
        QVERIFY(h.engine.GetTempLogFileName().isEmpty());
        // A new form: the first pass comes at the first tick again.
        h.engine.StartMailAgent();
        h.TickAt(200);
        QCOMPARE(h.Passes(), 2);
    }

    // The last controller leaves while the engine runs: nobody could stop it any more, so
    // it stops before the form unloads, and no temporary log outlives the form.
    void unloadWhileRunningStops_data()
    {
        QTest::addColumn<bool>("duringStart"); // else: waiting between passes
        QTest::newRow("waiting between passes") << false;
        QTest::newRow("while the start yields") << true;
    }
    void unloadWhileRunningStops()
    {
        QFETCH(bool, duringStart);
        EngineFixture fx;
        fx.SetBasicSettings(QStringLiteral("51"));
        const QString logFile = fx.dir.filePath("agent.log");
        fx.SetSetting("UseLogFile", QStringLiteral("1"));
        fx.SetSetting("LogFileName", logFile);
        fx.WriteProfiles({MakeProfile("A", fx.MakeDir("in"), QString())});
        Harness h(fx);
        bool unloadAsked = false;
        if (duringStart) {
            h.engine.YieldHook = [&] {
                if (!unloadAsked && h.engine.AgentState() == Running) {
                    unloadAsked = true;
                    h.engine.UnloadForm();
                }
            };
        }
        int unloads = 0;
        QObject::connect(&h.engine, &AgentEngine::FormUnloaded, [&unloads] { ++unloads; });

        h.engine.StartMailAgent();
        if (!duringStart) {
            h.TickAt(0);
            QCOMPARE(h.Passes(), 1);
            h.engine.UnloadForm();
        }
        QCOMPARE(h.states, (QList<int>{Running, NotRunning}));
        QVERIFY(!h.engine.FormLoaded());
        QCOMPARE(unloads, 1);
        QVERIFY(!h.engine.TimerActive());
        QVERIFY(h.engine.GetTempLogFileName().isEmpty());
        QCOMPARE(QDir(m_tmp.path()).entryList({"TDX*.tmp"}, QDir::Files), QStringList());
        QCOMPARE(LogTexts(logFile).last(), QStringLiteral("INFORMATION: Parcelon Agent Stopped"));

        // A new start runs as after any stop.
        h.engine.YieldHook = nullptr;
        h.engine.StartMailAgent();
        QCOMPARE(h.states.last(), int(Running));
        QVERIFY(h.engine.FormLoaded() && h.engine.TimerActive());
    }

private:
    QTemporaryDir m_tmp;
};

QTEST_GUILESS_MAIN(TestRunLoop)
#include "tst_runloop.moc"
