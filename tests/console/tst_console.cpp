// The console against the real engine on a private session bus (the test runs under
// dbus-run-session; every engine is pcneng3 from this build). Windows are found by object
// name and driven with the mouse; modal boxes and the configuration dialog are answered
// as top-level windows.
#include "ConsoleTestSupport.h"

#include "config/store/OAuthTokenStore.h"
#include "console/ConsoleSettings.h"
#include "console/FrmTandrilAgentConsole.h"
#include "console/SingleInstance.h"
#include "engine/client/EngineClient.h"
#include "support/tray/SystrayIcon.h"

#include <QDBusMessage>
#include <QLabel>
#include <QListWidget>
#include <QMenu>
#include <QMenuBar>
#include <QProcess>
#include <QSignalSpy>
#include <QSystemTrayIcon>
#include <QToolButton>
#include <QWindow>
#include <QtTest>

namespace
{

// Full path of the console executable built alongside this test. PCN_BIN_DIR is a compile-time
// string macro joined to the literal, so the path never depends on the working directory.
const QString kPcn3 = QStringLiteral(PCN_BIN_DIR "/pcn3");

// The console window with handles on what a user sees.
struct Console {
    // Default-constructs the window only. Nothing is read or shown until a test calls w.Load, so
    // each test can prepare its fixture first.
    Console() = default;
    // Looked up by object name on every call, so it always reflects the live label the window
    // holds.
    QLabel *State() const { return w.findChild<QLabel *>(QStringLiteral("LblAgentState")); }
    QString Word() const { return State()->text(); }
    // Toolbar buttons and menu items are all actions found by object name. This is why tests check
    // enabled state through Action rather than through the tool buttons.
    QAction *Action(const char *name) const { return w.findChild<QAction *>(QLatin1String(name)); }
    // Clicks the tool button whose object name is key. If no such button exists, QVERIFY2 fails
    // the test with the key as its message and returns from Click before clicking.
    void Click(const char *key) const
    {
        QToolButton *button = w.findChild<QToolButton *>(QLatin1String(key));
        QVERIFY2(button, key);
        QTest::mouseClick(button, Qt::LeftButton);
    }
    // Tooltip text as the tray wrapper reports it. It also works where no system tray is
    // available.
    QString Tip() const { return w.Systray()->TipText(); }
    // Item texts of the log list, top to bottom. The guard in the loop gives an empty list when
    // the list widget is absent.
    QStringList LogLines() const
    {
        QStringList lines;
        const auto *list = w.findChild<QListWidget *>(QStringLiteral("ListLogView"));
        for (int i = 0; list && i < list->count(); ++i)
            lines << list->item(i)->text();
        return lines;
    }
    // The underlying Qt tray icon. Tests emit its activated signal directly to stand in for mouse
    // clicks on it.
    QSystemTrayIcon *Tray() const { return w.Systray()->findChild<QSystemTrayIcon *>(); }

    // Owned by value, so the window is destroyed when the Console goes out of scope at the end of
    // each test.
    FrmTandrilAgentConsole w;
};

// Counts the stop commands that cross the bus, whoever sends them.
class StopCounter
{
public:
    // Starts dbus-monitor with two match rules: method calls named StopMailAgent and method calls
    // named PcnProbe. The probe calls the bus daemon for a method it does not have. It only serves
    // as a marker that shows up in the monitor's output.
    StopCounter()
    {
        // The rules are passed as separate arguments, so either kind of call is reported. The
        // output is only read inside Probed.
        m_monitor.start(QStringLiteral("dbus-monitor"),
                        {QStringLiteral("--session"),
                         QStringLiteral("type=method_call,member=StopMailAgent"),
                         QStringLiteral("type=method_call,member=PcnProbe")});
        // Ready once it reports a call of ours.
        QTRY_VERIFY_WITH_TIMEOUT(Probed(), 10000);
    }
    // Ends the monitor and waits for it, so no dbus-monitor process outlives the test that made
    // it.
    ~StopCounter()
    {
        m_monitor.terminate();
        m_monitor.waitForFinished();
    }
    // Returns the number of StopMailAgent calls the monitor has reported since it started, from
    // any sender on the bus.
    int Stops()
    {
        // One more probe: whatever was sent before it has been reported.
        m_seen = 0;
        // Keeps probing, with 50 ms of event processing between attempts, until Probed reports a
        // probe line.
        while (!Probed())
            QTest::qWait(50);
        // Counts over the whole accumulated output, not just the text read since the last call.
        return int(m_output.count("member=StopMailAgent"));
    }

private:
    // Sends one probe synchronously, waits up to 200 ms for monitor output, and appends all of it
    // to m_output. It returns true only if the total count of probe lines has grown since the last
    // check, and stores the new count either way. For example, with 2 probe lines in the output
    // and m_seen at 1, it returns true and m_seen becomes 2.
    bool Probed()
    {
        QDBusConnection::sessionBus().call(QDBusMessage::createMethodCall(
            QStringLiteral("org.freedesktop.DBus"), QStringLiteral("/org/freedesktop/DBus"),
            QStringLiteral("org.freedesktop.DBus"), QStringLiteral("PcnProbe")));
        m_monitor.waitForReadyRead(200);
        m_output += m_monitor.readAllStandardOutput();
        const int probes = int(m_output.count("member=PcnProbe"));
        const bool seen = probes > m_seen;
        m_seen = probes;
        return seen;
    }
    // The monitor process. It lives as long as the StopCounter.
    QProcess m_monitor;
    // Every byte the monitor has written so far. Both counts are taken over all of it.
    QByteArray m_output;
    // Number of probe lines counted at the last check. Probed compares against it.
    int m_seen = 0;
};

// Environment for a child pcn3. It starts from this process's environment, which includes the
// TMPDIR the fixture set and the private session bus address, and forces the offscreen platform so
// no display is needed.
QProcessEnvironment Pcn3Environment()
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    return env;
}

} // namespace

// Each private slot is one test. Qt Test runs init before each of them.
class TestConsole : public QObject
{
    Q_OBJECT
private slots:
    // Fails the whole run at once when no session bus is reachable, since every window test needs
    // the engine on the bus.
    void initTestCase()
    {
        QVERIFY2(QDBusConnection::sessionBus().isConnected(), "run under dbus-run-session");
    }
    // Waits up to 15 s for an engine left by the previous test to leave the bus, so each test
    // begins with no engine running.
    void init() { QTRY_VERIFY_WITH_TIMEOUT(!EngineOnBus(), 15000); }

    // ---------------------------------------------------------------- pure parts

    void geometry_data()
    {
        using G = ConsoleSettings::StoredGeometry;
        // Columns: the geometry as stored, and the window rectangle expected for a 1280x800
        // screen.
        QTest::addColumn<G>("stored");
        QTest::addColumn<QRect>("window");
        // Fallback used whenever the stored size is unusable. Its position is 0,0, whatever left
        // and top were stored.
        const QRect standard(0, 0, 700, 500);
        QTest::newRow("as stored") << G{10, 20, 640, 480} << QRect(10, 20, 640, 480);
        // Width 300 and height 150 fall back, while 400x200 is kept. So the smallest accepted
        // width lies above 300 and at most 400, and the smallest height above 150 and at most 200.
        QTest::newRow("width 300") << G{50, 60, 300, 400} << standard;
        QTest::newRow("height 150") << G{50, 60, 500, 150} << standard;
        // All four values at -1 stand for settings that were not numeric, and give the fallback.
        QTest::newRow("nothing stored (not numeric)") << G{-1, -1, -1, -1} << standard;
        QTest::newRow("negative width") << G{50, 60, -5, 400} << standard;
        QTest::newRow("smallest size kept") << G{5, 5, 400, 200} << QRect(5, 5, 400, 200);
        // A negative origin is moved to 0,0 and the size is kept.
        QTest::newRow("negative left and top") << G{-30, -40, 500, 300} << QRect(0, 0, 500, 300);
        // Left 1300 lies past the 1280-wide screen, so left goes to 0. Top 900 past height 800
        // does the same for the top.
        QTest::newRow("left beyond the screen") << G{1300, 40, 500, 300} << QRect(0, 0, 500, 300);
        QTest::newRow("top beyond the screen") << G{40, 900, 500, 300} << QRect(0, 0, 500, 300);
        // Sizes larger than the screen are cut to it: width 3000 becomes 1280 and height 2000
        // becomes 800.
        QTest::newRow("wider than the screen") << G{0, 0, 3000, 300} << QRect(0, 0, 1280, 300);
        QTest::newRow("taller than the screen") << G{0, 0, 500, 2000} << QRect(0, 0, 500, 800);
        // Values round to the nearest integer: 10.4 gives 10, 10.6 gives 11, 640.5 gives 641 and
        // 480.2 gives 480.
        QTest::newRow("fractions round") << G{10.4, 10.6, 640.5, 480.2} << QRect(10, 11, 641, 480);
    }
    void geometry()
    {
        QFETCH(ConsoleSettings::StoredGeometry, stored);
        QFETCH(QRect, window);
        // The screen size is passed in, so the result does not depend on the machine running the
        // test.
        QCOMPARE(ConsoleSettings::RestoredGeometry(stored, QSize(1280, 800)), window);
    }

    // A debug command line is exactly one argument: "debug" in any letter case after a single "-"
    // or "/". A second argument, "--debug" or a bare "DEBUG" are all rejected.
    void debugCommandLine_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<bool>("debug");
        QTest::newRow("-DEBUG") << QStringList{"-DEBUG"} << true;
        QTest::newRow("-debug") << QStringList{"-debug"} << true;
        QTest::newRow("/Debug") << QStringList{"/Debug"} << true;
        QTest::newRow("none") << QStringList{} << false;
        QTest::newRow("a further argument") << QStringList{"-debug", "x"} << false;
        QTest::newRow("--debug") << QStringList{"--debug"} << false;
        QTest::newRow("DEBUG") << QStringList{"DEBUG"} << false;
    }
    void debugCommandLine()
    {
        QFETCH(QStringList, arguments);
        QFETCH(bool, debug);
        QCOMPARE(ConsoleSettings::IsDebugCommandLine(arguments), debug);
    }

    // Across these rows, AutoInit reads true only for "1" and AutoExit only for "-1", with leading
    // blanks allowed. "51", non-numbers and absent values all read false.
    void flags_data()
    {
        QTest::addColumn<QString>("autoInit");
        QTest::addColumn<QString>("autoExit");
        QTest::addColumn<bool>("init");
        QTest::addColumn<bool>("exit");
        QTest::newRow("on") << "1"
                            << "-1" << true << true;
        QTest::newRow("off") << "0"
                             << "51" << false << false;
        QTest::newRow("blanks before") << " 1"
                                       << " -1" << true << true;
        QTest::newRow("not numbers") << "yes"
                                     << "x" << false << false;
        QTest::newRow("-1 is no AutoInit") << "-1"
                                           << "1" << false << false;
        QTest::newRow("absent") << ""
                                << "" << false << false;
    }
    void flags()
    {
        QFETCH(QString, autoInit);
        QFETCH(QString, autoExit);
        QFETCH(bool, init);
        QFETCH(bool, exit);
        // A fresh fixture per row gives each row a configuration of its own. The "absent" row
        // writes nothing at all.
        ConsoleFixture fx;
        if (!autoInit.isEmpty()) {
            fx.SetGlobal("AutoInit", autoInit);
            fx.SetGlobal("AutoExit", autoExit);
        }
        // Reads both flags from the configuration the fixture just wrote.
        const ConsoleSettings::Flags f = ConsoleSettings::ReadFlags();
        QCOMPARE(f.AutoInit, init);
        QCOMPARE(f.AutoExit, exit);
    }

    // ---------------------------------------------------------------- window

    void captionsAndTips()
    {
        // AutoExit 51 reads as off, so an engine started here runs until it is stopped.
        ConsoleFixture fx;
        fx.Configure(QStringLiteral("51"));
        Console c;
        // Loads with an empty argument list, so debug mode is off.
        QVERIFY(c.w.Load({}));
        QCOMPARE(c.w.windowTitle(), QStringLiteral("Parcelon"));
        // Each entry is an action's object name, its caption and its tooltip.
        const QList<std::tuple<const char *, QString, QString>> buttons{
            {"BT_START_AGENT", "&Start", "Start"},
            {"BT_STOP_AGENT", "S&top", "Stop"},
            {"BT_CONFIG_AGENT", "&Config", "Configuration"},
            {"BT_ABAUT", "Abaut", "Abaut..."},
            {"BT_HELP", "Help", "Help"}};
        for (const auto &[key, caption, tip] : buttons) {
            QCOMPARE(c.Action(key)->text(), caption);
            QCOMPARE(c.Action(key)->toolTip(), tip);
        }
        // Lists a menu's items in order, writing "-" for each separator so the layout can be
        // compared as one list.
        auto captions = [](const QMenu *menu) {
            QStringList out;
            for (QAction *a : menu->actions())
                out << (a->isSeparator() ? QStringLiteral("-") : a->text());
            return out;
        };
        QStringList bar;
        for (QAction *a : c.w.menuBar()->actions())
            bar << a->text();
        QCOMPARE(bar, (QStringList{"&PCN", "&Log", "&Help"}));
        const QList<QMenu *> menus = c.w.menuBar()->findChildren<QMenu *>();
        QCOMPARE(captions(c.w.findChild<QMenu *>("MenuTd_Agent")),
                 (QStringList{"&Start...", "S&top...", "&Configuration", "&Hide", "&Exit"}));
        QCOMPARE(captions(c.w.findChild<QMenu *>("MenuLog")),
                 (QStringList{"Move &Previous", "Move &Next", "&View", "-", "&Refresh",
                              "&Auto Refresh", "-", "&Clear"}));
        QCOMPARE(captions(c.w.findChild<QMenu *>("MenuHelp")),
                 (QStringList{"&Contents", "&Index", "&Abaut..."}));
        // The tray's context menu, which the window builds and owns.
        QCOMPARE(captions(c.w.MenuAgent()),
                 (QStringList{"Start...", "Stop...", "Configuration", "-", "Show", "Hide", "-",
                              "Help", "Abaut...", "-", "Exit"}));
        // While inactive, every Stop item is disabled: in the main menu, in the tray menu and on
        // the toolbar.
        QVERIFY(!c.Action("mnuStop")->isEnabled() && !c.Action("mnuTrayStop")->isEnabled());
        QVERIFY(!c.Action("BT_STOP_AGENT")->isEnabled());
        QCOMPARE(c.Word(), QStringLiteral("Inactive"));
        QCOMPARE(c.Tip(), QStringLiteral("Parcelon Is Inactive"));
        // Without a tray the icon is there all the same, only not seen.
        QVERIFY(!SystrayIcon::TrayAvailable());
        QVERIFY(c.w.Systray()->Visible());
        // The console's own directory is written when AppPath is blank.
        QCOMPARE(MdlRegistry::ReadProductValue("AppSettings", "AppPath"),
                 QCoreApplication::applicationDirPath());
        // Each test ends with Exit, so the engine is stopped and the window hidden before the
        // fixture removes its directories.
        c.Action("mnuExit")->trigger();
    }

    void startAndStopFromTheToolbar()
    {
        ConsoleFixture fx;
        fx.Configure(QStringLiteral("51"));
        // Turned on to show that, without a tray, closing still never hides the window.
        fx.SetGlobal("HideWhenMinimized", QStringLiteral("1"));
        Console c;
        QVERIFY(c.w.Load({}));
        // Counts ConsoleEnded emissions, so the test can show the console ends only on Exit.
        QSignalSpy ended(&c.w, &FrmTandrilAgentConsole::ConsoleEnded);

        // The word changes to Starting at once, and every Start, Stop and Configuration item in
        // all three places stays off until the engine reports its state.
        c.Click("BT_START_AGENT");
        QCOMPARE(c.Word(), QStringLiteral("Starting"));
        for (const char *name :
             {"BT_START_AGENT", "BT_STOP_AGENT", "BT_CONFIG_AGENT", "mnuStart", "mnuStop",
              "mnuConfig", "mnuTrayStart", "mnuTrayStop", "mnuTrayConfig"})
            QVERIFY2(!c.Action(name)->isEnabled(), name);
        // Polls with Qt Test's default timeout until the engine reports that it is running.
        QTRY_COMPARE(c.Word(), QStringLiteral("Active"));
        QCOMPARE(c.Tip(), QStringLiteral("Parcelon Is Active"));
        QVERIFY(!c.Action("BT_START_AGENT")->isEnabled() && c.Action("BT_STOP_AGENT")->isEnabled());
        QVERIFY(!c.Action("mnuTrayStart")->isEnabled() && c.Action("mnuTrayStop")->isEnabled());
        // LogTexts strips the date and time, so the engine's own line in the log file can be
        // matched exactly.
        QTRY_VERIFY(fx.LogTexts().contains(QStringLiteral("INFORMATION: Parcelon Agent Started")));
        // The list follows the engine's log by itself, without Refresh.
        QTRY_VERIFY(c.LogLines().join('\n').contains(
            QStringLiteral("INFORMATION: Parcelon Agent Started")));
        // The animation runs: the tray icon goes through its frames.
        const qint64 idle = c.w.Systray()->Icon().cacheKey();
        // A different cache key means the icon was replaced, which shows the animation advanced at
        // least one frame.
        QTRY_VERIFY(c.w.Systray()->Icon().cacheKey() != idle);

        // Stop turns the word to Stopping and disables both Start and Stop until the engine
        // reports NotRunning.
        c.Click("BT_STOP_AGENT");
        QCOMPARE(c.Word(), QStringLiteral("Stopping"));
        QVERIFY(!c.Action("BT_START_AGENT")->isEnabled() &&
                !c.Action("BT_STOP_AGENT")->isEnabled());
        QTRY_COMPARE(c.Word(), QStringLiteral("Inactive"));
        QCOMPARE(c.Tip(), QStringLiteral("Parcelon Is Inactive"));
        QVERIFY(c.Action("BT_START_AGENT")->isEnabled() && !c.Action("BT_STOP_AGENT")->isEnabled());
        QVERIFY(c.Action("BT_CONFIG_AGENT")->isEnabled() && c.Action("mnuTrayConfig")->isEnabled());
        // The permanent log's last line is the stop message, with nothing written after it.
        QCOMPARE(fx.LogTexts().last(), QStringLiteral("INFORMATION: Parcelon Agent Stopped"));
        QTRY_VERIFY(
            c.LogLines().last().endsWith(QStringLiteral("INFORMATION: Parcelon Agent Stopped")));

        // The close box only minimises. Without a tray the window is not hidden, even
        // with HideWhenMinimized on: it is the only way back.
        QVERIFY(c.w.Flags().HideWhenMinimized);
        // Closing only minimises the window. ConsoleEnded is not sent, as checked below.
        c.w.close();
        QVERIFY(c.w.isMinimized());
        // Lets any deferred hide run before visibility is checked.
        QTest::qWait(50);
        QVERIFY(c.w.isVisible());
        c.Action("mnuHide")->trigger();
        QTest::qWait(50);
        QVERIFY(c.w.isVisible() && c.w.isMinimized());
        // Neither close nor Hide has ended the console. Exit then ends it synchronously, with
        // exactly one emission.
        QCOMPARE(ended.count(), 0);
        c.Action("mnuExit")->trigger();
        QCOMPARE(ended.count(), 1);
        QVERIFY(!c.w.isVisible());
    }

    // The tray's Exit while the engine runs: the Exit items go off, one stop is sent, and
    // the console ends after the engine reported NotRunning.
    void exitWhileRunning()
    {
        ConsoleFixture fx;
        fx.Configure(QStringLiteral("51"));
        // Built before the console, because its constructor waits until the monitor reports a
        // probe, so no stop can be sent unseen.
        StopCounter stops;
        Console c;
        QVERIFY(c.w.Load({}));
        QString wordAtEnd;
        // Records the word at the moment the console ends. Reading Inactive there shows the end
        // came only after the engine reported NotRunning.
        connect(&c.w, &FrmTandrilAgentConsole::ConsoleEnded, this, [&] { wordAtEnd = c.Word(); });
        c.Click("BT_START_AGENT");
        QTRY_COMPARE(c.Word(), QStringLiteral("Active"));

        // The words shown whenever the Stop button changes.
        QStringList words;
        // Records the state word each time the Stop action changes. The first recorded word must
        // be Stopping.
        connect(c.Action("BT_STOP_AGENT"), &QAction::changed, this, [&] { words << c.Word(); });
        c.Action("mnuTrayExit")->trigger();
        QTRY_VERIFY(!c.Action("mnuTrayExit")->isEnabled());
        QVERIFY(!c.Action("mnuExit")->isEnabled());
        // The Stop action's first change after Exit happened with the word already Stopping.
        QCOMPARE(words.value(0), QStringLiteral("Stopping"));
        // The user tries again: nothing more is sent.
        c.Action("mnuTrayExit")->trigger();
        c.Action("mnuExit")->trigger();
        QTRY_COMPARE(wordAtEnd, QStringLiteral("Inactive"));
        QVERIFY(!c.w.isVisible());
        QCOMPARE(fx.LogTexts().last(), QStringLiteral("INFORMATION: Parcelon Agent Stopped"));
        // Exactly one stop reached the bus, even though Exit was triggered three times in all.
        QCOMPARE(stops.Stops(), 1);
    }

    // AutoInit on and AutoExit -1: pcn3 starts the engine, the engine makes its one pass,
    // and the console ends by itself.
    void autoInitOnePassThenTheConsoleEnds()
    {
        ConsoleFixture fx;
        // AutoExit -1 asks for one pass, after which the engine stops.
        fx.Configure(QStringLiteral("-1"));
        fx.SetGlobal("AutoInit", QStringLiteral("1"));
        QProcess pcn3;
        pcn3.setProcessEnvironment(Pcn3Environment());
        // Runs the real console with no arguments and gives it 60 s to end by itself with exit
        // code 0.
        pcn3.start(kPcn3, QStringList());
        QVERIFY(pcn3.waitForFinished(60000));
        QCOMPARE(pcn3.exitStatus(), QProcess::NormalExit);
        QCOMPARE(pcn3.exitCode(), 0);
        // One start, one pass over the profile, one stop.
        const QStringList log = fx.LogTexts();
        const QString started = QStringLiteral("INFORMATION: Parcelon Agent Started");
        const QString stopped = QStringLiteral("INFORMATION: Parcelon Agent Stopped");
        QCOMPARE(log.count(started), 1);
        QCOMPARE(log.count(stopped), 1);
        // Lines after the start line. If the log ends with [started, not-found, stopped], this
        // gives two entries: the not-found line and the stop line.
        const QStringList pass = log.mid(log.indexOf(started) + 1);
        QCOMPARE(pass.size(), 2);
        QVERIFY2(pass.first().contains(QStringLiteral("'Orders' Inbound Directory Not Found")),
                 qPrintable(log.join('\n')));
        QCOMPARE(pass.last(), stopped);
        // After the console has ended, the engine must leave the bus within 15 s.
        QTRY_VERIFY_WITH_TIMEOUT(!EngineOnBus(), 15000);
    }

    // A second pcn3 brings the first console's window forward and ends.
    void secondConsoleShowsTheFirst()
    {
        ConsoleFixture fx;
        fx.Configure(QStringLiteral("51"));
        // This test process takes the single-instance claim itself, so the pcn3 started below
        // finds it held.
        SingleInstance instance;
        QVERIFY(instance.Claim());
        Console c;
        // Wired the same way the console's own start-up would wire it, so a request shows this
        // window.
        connect(&instance, &SingleInstance::ShowRequested, &c.w,
                &FrmTandrilAgentConsole::ShowWindow);
        QVERIFY(c.w.Load({}));
        c.w.close(); // minimises
        QVERIFY(c.w.isMinimized());

        QProcess second;
        second.setProcessEnvironment(Pcn3Environment());
        // Made before the second process starts, so its request cannot be missed.
        QSignalSpy shown(&instance, &SingleInstance::ShowRequested);
        second.start(kPcn3, QStringList());
        QVERIFY(second.waitForStarted());
        // The second console must end within 20 s with a normal exit and code 0, having sent
        // exactly one show request.
        QTRY_COMPARE_WITH_TIMEOUT(second.state(), QProcess::NotRunning, 20000);
        QCOMPARE(second.exitStatus(), QProcess::NormalExit);
        QCOMPARE(second.exitCode(), 0);
        QCOMPARE(shown.count(), 1);
        // The request has restored the minimised window and left it visible.
        QVERIFY(!c.w.isMinimized() && c.w.isVisible());
        c.Action("mnuExit")->trigger();
    }

    // Nothing else holds the engine: the check starts it, and the console's own objects
    // attach to that same engine, which stays.
    void startUpKeepsTheEngineItStarted()
    {
        ConsoleFixture fx;
        fx.Configure(QStringLiteral("51"));
        QVERIFY(!EngineOnBus());
        // Each new owner of the engine's bus name, in order. An empty string means the name was
        // given up.
        QStringList owners;
        // Context object for the connection below. It is declared after owners, so it is destroyed
        // first, and the lambda that writes owners disconnects before owners goes away.
        QObject scope;
        connect(QDBusConnection::sessionBus().interface(),
                &QDBusConnectionInterface::serviceOwnerChanged, &scope,
                [&owners](const QString &name, const QString &, const QString &owner) {
                    if (name == QLatin1String(kEngineBusName))
                        owners << owner;
                });
        // Asks the bus daemon directly for NameOwnerChanged signals about the engine's name, so
        // every owner change reaches serviceOwnerChanged.
        QDBusConnection::sessionBus().interface()->call(
            QStringLiteral("AddMatch"),
            QStringLiteral("type='signal',interface='org.freedesktop.DBus',"
                           "member='NameOwnerChanged',arg0='org.parcelon.Engine3'"));
        // With no handler, any message box gets its default button, and its text is recorded for
        // the check below.
        ModalAnswerer answer;
        Console c;
        const bool loaded = c.w.Load({});
        QCOMPARE(answer.texts, QStringList()); // no "Error Loading PCNENG3.EXE"
        QVERIFY(loaded);
        const QString owner = EngineOwner();
        QVERIFY(!owner.isEmpty());
        // Time for an engine left without clients to end (it does so at once).
        QTest::qWait(1000);
        // Exactly one owner appeared: the engine started during Load, and it has not been replaced
        // since.
        QCOMPARE(owners, QStringList{owner});
        QCOMPARE(EngineOwner(), owner);
        c.Click("BT_START_AGENT");
        QTRY_COMPARE(c.Word(), QStringLiteral("Active"));
        c.Action("mnuExit")->trigger();
        QTRY_VERIFY(!c.w.isVisible());
        // After Exit the state word reads Inactive.
        QCOMPARE(c.Word(), QStringLiteral("Inactive"));
        // The engine may end once the console has let it go; no other engine took its place.
        owners.removeAll(QString());
        QCOMPARE(owners, QStringList{owner});
    }

    // Not configured: the message and the configuration dialog at start-up, and again
    // instead of a start.
    void notConfigured()
    {
        // ConfigFlag 0 marks the system as not configured. AutoInit 1 shows that start-up stops
        // before it can start the engine.
        ConsoleFixture fx;
        fx.Configure(QStringLiteral("51"));
        fx.SetGlobal("ConfigFlag", QStringLiteral("0"));
        fx.SetGlobal("AutoInit", QStringLiteral("1"));
        // Cancels the configuration dialog, found by its object name, and presses OK on every
        // message box.
        ModalAnswerer answer([](QWidget *w) {
            if (w->objectName() == QLatin1String("FrmMain"))
                QTest::mouseClick(w->findChild<QPushButton *>(QStringLiteral("cmdCancel")),
                                  Qt::LeftButton);
            else if (auto *box = qobject_cast<QMessageBox *>(w))
                QTest::mouseClick(box->button(QMessageBox::Ok), Qt::LeftButton);
        });
        Console c;
        QVERIFY(c.w.Load({}));
        // The warning box's title followed by the configuration dialog's title, in that order.
        const QStringList once{"Parcelon", "Parcelon Configuration"};
        QCOMPARE(answer.titles, once);
        QCOMPARE(answer.texts, QStringList{"You need to configure Parcelon before using it."});
        QCOMPARE(answer.icons, QList<QMessageBox::Icon>{QMessageBox::Warning});
        // Start-up ended early: AutoInit did not start the engine.
        QCOMPARE(c.Word(), QStringLiteral("Inactive"));

        c.Click("BT_START_AGENT");
        // Start repeats the same two windows instead of starting the engine, and Start stays
        // enabled.
        QCOMPARE(answer.titles, once + once);
        QCOMPARE(c.Word(), QStringLiteral("Inactive"));
        QVERIFY(c.Action("BT_START_AGENT")->isEnabled());
        c.Action("mnuExit")->trigger();
    }

    // Profiles whose OAuth sign-in is missing or was refused are named above the log, and the
    // notice follows the stored sign-ins while the console runs: the engine marks a refused
    // one there during a pass.
    void signInNeededNotice()
    {
        ConsoleFixture fx;
        fx.Configure(QStringLiteral("51"));
        // A plain profile with no OAuth sign-in. It must never be named in the notice.
        ProfileRecord password = pcntest::ProfileBuilder(QStringLiteral("Orders"));
        ProfileRecord sales = pcntest::ProfileBuilder(QStringLiteral("Sales"));
        // Device sign-in under a new token id with nothing saved for it, so this profile needs a
        // sign-in.
        sales.MailLogOn = LogOnMethod::OAuth2;
        sales.OAuthSignInMethod = OAuthSignIn::Device;
        sales.OAuthClientId = QStringLiteral("client");
        sales.OAuthTokenId = OAuthTokenStore::newTokenId();
        // Copies the Sales profile, then changes it to command sign-in with no token id. It is not
        // expected in the notice.
        ProfileRecord command = sales;
        command.ProfileName = QStringLiteral("Vault");
        command.OAuthSignInMethod = OAuthSignIn::Command;
        command.OAuthTokenCommand = QStringLiteral("cat token");
        command.OAuthTokenId.clear();
        // A disabled copy with a token id of its own and nothing saved. Disabled profiles are left
        // out of the notice.
        ProfileRecord disabled = sales;
        disabled.ProfileName = QStringLiteral("Archive");
        disabled.Enabled = false;
        disabled.OAuthTokenId = OAuthTokenStore::newTokenId();
        QVERIFY(pcntest::writeProfileFile(
            fx.profileFile, QList<ProfileRecord>{password, sales, command, disabled}));
        Console c;
        QVERIFY(c.w.Load({}));
        auto *notice = c.w.findChild<QLabel *>(QStringLiteral("LblSignInNeeded"));
        QVERIFY(notice);
        QVERIFY(notice->isVisible());
        // The text starts with Sales alone followed by a full stop, so of the four profiles only
        // Sales is named.
        QVERIFY2(notice->text().startsWith(QStringLiteral("Sign-in needed: \"Sales\".")),
                 qPrintable(notice->text()));

        QString error;
        // Saving a token for Sales while the console runs must hide the notice without a restart.
        QVERIFY2(OAuthTokenStore::save(sales.OAuthTokenId, {QStringLiteral("RT"), false}, error),
                 qPrintable(error));
        QTRY_VERIFY(!notice->isVisible());

        // Marks the stored sign-in as needed in the same way the engine does during a pass, and
        // the notice must come back naming Sales.
        ProfileTokenKeeper keeper(sales.OAuthTokenId);
        QVERIFY(keeper.markSignInNeeded(error));
        QTRY_VERIFY(notice->isVisible());
        QVERIFY(notice->text().contains(QStringLiteral("\"Sales\"")));
        c.Action("mnuExit")->trigger();
    }

    // Another client started the engine before the console: the console shows it running
    // and keeps the configuration closed; a stop from another client shows too.
    void engineStartedByAnotherClient()
    {
        ConsoleFixture fx;
        fx.Configure(QStringLiteral("51"));
        // A second client in this test process that starts the engine before any console exists.
        ClsStartStopEng other;
        ClsAgentState otherState;
        QVERIFY(other.StartMailAgent());
        QTRY_COMPARE(otherState.agentState(), Running);

        // Waits for the start line in the log before the console loads, so the check below can
        // expect it in the list at once, without polling.
        QTRY_VERIFY(fx.LogTexts().contains(QStringLiteral("INFORMATION: Parcelon Agent Started")));
        ModalAnswerer answer;
        Console c;
        QVERIFY(c.w.Load({}));
        QCOMPARE(c.Word(), QStringLiteral("Active"));
        // Joining a running engine shows what it wrote so far, at once.
        QVERIFY(c.LogLines().join('\n').contains(
            QStringLiteral("INFORMATION: Parcelon Agent Started")));
        QCOMPARE(c.Tip(), QStringLiteral("Parcelon Is Active"));
        c.Click("BT_CONFIG_AGENT");
        // With the engine running, Configuration only shows this message, and no dialog opens.
        QCOMPARE(answer.texts,
                 QStringList{"Parcelon is active. To access configuration you must stop it first"});
        QCOMPARE(answer.titles, QStringList{"Parcelon"}); // no configuration dialog

        // A stop sent by the other client is reflected in the console too.
        QVERIFY(other.StopMailAgent());
        QTRY_COMPARE(c.Word(), QStringLiteral("Inactive"));
        c.Action("mnuExit")->trigger();
    }

    // A headless engine (pcneng3 --run) ends when it is stopped; the console shows it
    // stopped and starts an engine of its own at the next start.
    void headlessEngineStoppedFromTheConsole()
    {
        ConsoleFixture fx;
        fx.Configure(QStringLiteral("51"));
        QProcess headless;
        // Starts the engine directly in its headless mode and waits up to 10 s for it to appear on
        // the bus.
        headless.start(QStringLiteral(PCN_BIN_DIR "/pcneng3"), {QStringLiteral("--run")});
        QTRY_VERIFY_WITH_TIMEOUT(EngineOnBus(), 10000);
        Console c;
        // The -debug argument puts the console in debug mode. The probe client below shows the
        // running engine took that mode too.
        QVERIFY(c.w.Load({"-debug"}));
        QTRY_COMPARE(c.Word(), QStringLiteral("Active"));
        {
            ClsStartStopEng probe;
            QVERIFY(probe.ModeDebug());
        }
        c.Click("BT_STOP_AGENT");
        QTRY_COMPARE(c.Word(), QStringLiteral("Inactive"));
        // The headless engine ends by itself after the stop, with exit code 0.
        QTRY_COMPARE_WITH_TIMEOUT(headless.state(), QProcess::NotRunning, 10000);
        QCOMPARE(headless.exitCode(), 0);

        // The headless engine has ended, so this start has to start a new engine.
        c.Click("BT_START_AGENT");
        QTRY_COMPARE(c.Word(), QStringLiteral("Active"));
        {
            ClsStartStopEng probe;
            QVERIFY(probe.ModeDebug()); // the new engine got the debug mode too
        }
        c.Click("BT_STOP_AGENT");
        QTRY_COMPARE(c.Word(), QStringLiteral("Inactive"));
        c.Action("mnuExit")->trigger();
    }

    // Settings changed in the dialog ask for a restart. The dialog belongs to the console's
    // window (no task-bar entry of its own).
    void configurationChanged()
    {
        ConsoleFixture fx;
        fx.Configure(QStringLiteral("51"));
        // Filled in by the handler. QPointer becomes null if that window is destroyed, which the
        // check below would catch.
        QPointer<QWindow> owner;
        // Presses OK in the configuration dialog after noting which window it belongs to, and
        // gives every message box its default button.
        ModalAnswerer answer([&owner](QWidget *w) {
            if (w->objectName() == QLatin1String("FrmMain")) {
                owner = w->windowHandle()->transientParent();
                QTest::mouseClick(w->findChild<QPushButton *>(QStringLiteral("cmdOK")),
                                  Qt::LeftButton);
            } else if (auto *box = qobject_cast<QMessageBox *>(w))
                QTest::mouseClick(box->defaultButton()
                                      ? static_cast<QAbstractButton *>(box->defaultButton())
                                      : box->buttons().first(),
                                  Qt::LeftButton);
        });
        Console c;
        QVERIFY(c.w.Load({}));
        QVERIFY(answer.titles.isEmpty());
        c.Action("mnuTrayConfig")->trigger(); // runs from its timer
        QTRY_VERIFY(answer.titles.contains(QStringLiteral("Parcelon Configuration")));
        // value() gives an empty string while no box has been seen yet, so the polled check waits
        // instead of failing.
        QTRY_COMPARE(answer.texts.value(answer.texts.size() - 1),
                     QStringLiteral("Parcelon need to restart before new settings take effect."));
        QVERIFY(owner);
        // The dialog's transient parent is the console window itself.
        QCOMPARE(owner.data(), c.w.windowHandle());
        c.Action("mnuExit")->trigger();
    }

    // The About box, and the tray icon while it is open.
    void aboutBoxAndTrayEvents()
    {
        ConsoleFixture fx;
        fx.Configure(QStringLiteral("51"));
        Console c;
        QVERIFY(c.w.Load({}));
        QMenu *trayMenu = c.w.MenuAgent();
        bool menuOpenedDuringAbout = false;
        QStringList about;
        // Checks the About box's labels, then emits a right click on the tray icon while the box
        // is open. Any failed check here returns from the handler only, not from the test.
        ModalAnswerer answer([&](QWidget *w) {
            QCOMPARE(w->objectName(), QStringLiteral("FrmAbout"));
            about << w->windowTitle()
                  << w->findChild<QLabel *>(QStringLiteral("LblProductName"))->text()
                  << w->findChild<QLabel *>(QStringLiteral("LblVersion"))->text();
            QVERIFY(w->findChild<QLabel *>(QStringLiteral("LblWebSite"))->text().contains("href"));
            QVERIFY(w->findChild<QLabel *>(QStringLiteral("LblSupportMail"))
                        ->text()
                        .contains("mailto:"));
            // Right click and double click on the icon do nothing now.
            emit c.Tray()->activated(QSystemTrayIcon::Context);
            menuOpenedDuringAbout = trayMenu->isVisible();
            QTest::mouseClick(w->findChild<QPushButton *>(QStringLiteral("cmdOK")), Qt::LeftButton);
        });
        c.Click("BT_ABAUT");
        // Title, product name and version as the About box showed them.
        QCOMPARE(about, (QStringList{"Abaut Parcelon V3.0", "Parcelon V3", "Version 3.0.0.0"}));
        QVERIFY(!menuOpenedDuringAbout);

        // With the box closed, a right click opens the tray menu; Show is on only while
        // the window is minimised.
        emit c.Tray()->activated(QSystemTrayIcon::Context);
        QTRY_VERIFY(trayMenu->isVisible());
        QVERIFY(!c.Action("mnuTrayShow")->isEnabled() && c.Action("mnuTrayHide")->isEnabled());
        trayMenu->hide();
        // Minimising is what switches the tray menu's Show item on and Hide off.
        c.w.close();
        QVERIFY(c.w.isMinimized());
        emit c.Tray()->activated(QSystemTrayIcon::Context);
        QTRY_VERIFY(trayMenu->isVisible());
        QVERIFY(c.Action("mnuTrayShow")->isEnabled() && !c.Action("mnuTrayHide")->isEnabled());
        trayMenu->hide();
        // A left double click shows the window.
        emit c.Tray()->activated(QSystemTrayIcon::Trigger);
        emit c.Tray()->activated(QSystemTrayIcon::DoubleClick);
        QVERIFY(!c.w.isMinimized());
        c.Action("mnuExit")->trigger();
    }

    // The window opens where it was closed, clamped to the screen.
    void geometrySavedAndRestored()
    {
        ConsoleFixture fx;
        fx.Configure(QStringLiteral("51"));
        // A stored width of 300 is below the smallest accepted size, so the whole stored geometry
        // is ignored and the window opens at 700x500 at 0,0.
        fx.Set("AppSettings", "TdConsolePosLeft", QStringLiteral("30"));
        fx.Set("AppSettings", "TdConsolePosTop", QStringLiteral("40"));
        fx.Set("AppSettings", "TdConsolePosWidth", QStringLiteral("300"));
        fx.Set("AppSettings", "TdConsolePosHeight", QStringLiteral("450"));
        {
            Console c;
            QVERIFY(c.w.Load({}));
            QCOMPARE(c.w.size(), QSize(700, 500));
            QCOMPARE(c.w.pos(), QPoint(0, 0));
            // Exit stores whatever geometry the window has at that moment.
            c.w.setGeometry(QRect(QPoint(60, 70), QSize(620, 410)));
            c.Action("mnuExit")->trigger();
        }
        auto stored = [](const char *name) {
            return MdlRegistry::ReadProductValue("AppSettings", QLatin1String(name));
        };
        // The stored position is read back rather than compared with 60,70. The second window must
        // open exactly where the stored values say.
        const QPoint at =
            QPoint(stored("TdConsolePosLeft").toInt(), stored("TdConsolePosTop").toInt());
        QCOMPARE(stored("TdConsolePosWidth"), QStringLiteral("620"));
        QCOMPARE(stored("TdConsolePosHeight"), QStringLiteral("410"));
        Console again;
        QVERIFY(again.w.Load({}));
        QCOMPARE(again.w.size(), QSize(620, 410));
        QCOMPARE(again.w.pos(), at);
        again.Action("mnuExit")->trigger();
    }
};

// Creates the application object and runs every private slot. The moc include supplies the
// meta-object code for the Q_OBJECT class declared in this file.
QTEST_MAIN(TestConsole)
#include "tst_console.moc"
