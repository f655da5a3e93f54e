/*
 * The console's main window, which starts, stops and watches the mail engine through four engine
 * proxy objects. Load must run after construction: it checks the engine, creates the proxies, adds
 * the tray icon and reads the start-up flags. The engine's state then arrives through
 * OnAgentState, which sets the commands in the toolbar, menus and tray together, the state word
 * and colour, and the animation timer. When the engine's bus name disappears, OnEngineGone
 * abandons the proxies, and StartEngine creates new ones. Closing only minimises until AllowClose
 * is set.
 */
#include "console/FrmTandrilAgentConsole.h"

#include "config/ConfHelp.h"
#include "config/TdrConf.h"
#include "config/store/OAuthTokenStore.h"
#include "console/ComponentCheck.h"
#include "console/ConsoleMessages.h"
#include "console/ConsolePictures.h"
#include "console/FrmAbout.h"
#include "console/ListLogView.h"
#include "console/LogViewer.h"
#include "console/TBarLog.h"
#include "engine/client/EngineClient.h"
#include "support/tray/SystrayIcon.h"

#include <QApplication>
#include <QCloseEvent>
#include <QCursor>
#include <QDBusConnection>
#include <QDBusServiceWatcher>
#include <QFileInfo>
#include <QFileSystemWatcher>
#include <QLabel>
#include <QMenuBar>
#include <QScreen>
#include <QShortcut>
#include <QStyle>
#include <QToolBar>
#include <QToolButton>
#include <QVBoxLayout>

namespace
{
constexpr int kAsIs = -1; // SetCommands: leave the command as it is

const char kInactive[] = "Inactive";
const char kStarting[] = "Starting";
const char kActive[] = "Active";
const char kStopping[] = "Stopping";
const char kTipInactive[] = "Parcelon Is Inactive";
const char kTipActive[] = "Parcelon Is Active";
// ImgColors
constexpr int kColourRunning = 0;
constexpr int kColourStopped = 1;
constexpr int kColourBusy = 2;

constexpr int kStatePictureSize = 22;

const char kHelpInterface[] = "Html/Interface.htm";
const char kHelpContents[] = "Html/index.htm";
// The contents page lists every topic; it serves as the index too.
const char kHelpIndex[] = "Html/index.htm";

// The object name lets BuildToolbar find the action again with findChild.
QAction *NamedAction(QWidget *owner, const char *name, const QString &text)
{
    auto *action = new QAction(text, owner);
    action->setObjectName(QLatin1String(name));
    return action;
}
} // namespace

// The order matters: BuildToolbar creates the state labels used at the end of the constructor, and
// m_logViewer must exist before BuildMenus asks it to fill the Log menu.
FrmTandrilAgentConsole::FrmTandrilAgentConsole(QWidget *parent) : QMainWindow(parent)
{
    setObjectName(QStringLiteral("FrmTandrilAgentConsole"));
    setWindowTitle(QStringLiteral("Parcelon"));
    setWindowIcon(ConsolePictures::WindowIcon());

    BuildToolbar();
    // The break puts the log toolbar on a row below the command toolbar.
    addToolBarBreak();
    m_tbarLog = new TBarLog(this);
    addToolBar(Qt::TopToolBarArea, m_tbarLog);

    // The list follows the window's size, inside a margin of its own.
    auto *central = new QWidget(this);
    auto *layout = new QVBoxLayout(central);
    layout->setContentsMargins(8, 0, 8, 8);
    LblSignInNeeded = new QLabel(central);
    LblSignInNeeded->setObjectName(QStringLiteral("LblSignInNeeded"));
    LblSignInNeeded->setWordWrap(true);
    LblSignInNeeded->setTextInteractionFlags(Qt::TextSelectableByMouse);
    LblSignInNeeded->setStyleSheet(
        QStringLiteral("QLabel { background: #fff4ce; border: 1px solid #e0c060; padding: 4px; }"));
    // Hidden until ShowSignInNeeded finds a profile that needs to sign in again.
    LblSignInNeeded->hide();
    layout->addWidget(LblSignInNeeded);
    m_listLogView = new ListLogView(central);
    layout->addWidget(m_listLogView);
    setCentralWidget(central);
    m_logViewer = new LogViewer(m_listLogView, m_tbarLog, this);

    BuildMenus();
    BuildTrayMenu();

    Timer1.setObjectName(QStringLiteral("Timer1"));
    // Repeats every 200 ms while the engine runs. With 5 frames, one turn of the animation takes
    // one second.
    Timer1.setInterval(200);
    connect(&Timer1, &QTimer::timeout, this, &FrmTandrilAgentConsole::AnimationStep);
    // Timer2 gets no handler here. It is connected just below, so that it sets AllowClose before
    // closing; otherwise closeEvent would only minimise the window.
    OneShot(Timer2, "Timer2", nullptr);
    connect(&Timer2, &QTimer::timeout, this, [this] {
        AllowClose = true;
        close();
    });
    // Each of these fires once, 100 ms after start, and runs its command. The tray menu starts
    // them instead of calling the commands directly.
    OneShot(Timer3, "Timer3", &FrmTandrilAgentConsole::ExitConsole);
    OneShot(TimerConfigure, "TimerConfigure", &FrmTandrilAgentConsole::OpenConfiguration);
    OneShot(TimerInitAgent, "TimerInitAgent", &FrmTandrilAgentConsole::StartEngine);
    OneShot(TimerStopAgent, "TimerStopAgent", &FrmTandrilAgentConsole::StopEngine);

    // F1 without shift keys, wherever the focus is.
    auto *f1 = new QShortcut(QKeySequence(Qt::Key_F1), this);
    f1->setContext(Qt::WindowShortcut);
    connect(f1, &QShortcut::activated, this, &FrmTandrilAgentConsole::ShowHelpTopic);

    // Sets m_shown to Inactive, which Load and OnEngineGone test later.
    ShowState(Shown::Inactive, kInactive, kColourStopped);
    ImgAgentStatus->setPixmap(ConsolePictures::AnimationFrame(0).pixmap(kStatePictureSize));
}

FrmTandrilAgentConsole::~FrmTandrilAgentConsole()
{
    // Runs before Qt deletes the child widgets, so m_logViewer still exists when it is told to
    // drop the log object.
    ReleaseEngineObjects();
}

QTimer *FrmTandrilAgentConsole::OneShot(QTimer &timer, const char *name,
                                        void (FrmTandrilAgentConsole::*handler)())
{
    timer.setObjectName(QLatin1String(name));
    // A 100 ms single shot. With a null handler, the caller connects the timeout itself.
    timer.setInterval(100);
    timer.setSingleShot(true);
    if (handler)
        connect(&timer, &QTimer::timeout, this, handler);
    return &timer;
}

void FrmTandrilAgentConsole::BuildToolbar()
{
    TdToolbar = addToolBar(QStringLiteral("Agent"));
    TdToolbar->setObjectName(QStringLiteral("TdToolbar"));
    TdToolbar->setMovable(false);
    TdToolbar->setFloatable(false);
    TdToolbar->setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
    TdToolbar->setIconSize(QSize(22, 22));

    struct Button {
        const char *key;
        const char *caption;
        const char *tip;
        QStyle::StandardPixmap icon;
        void (FrmTandrilAgentConsole::*command)();
    };
    const Button buttons[] = {
        {"BT_START_AGENT", "&Start", "Start", QStyle::SP_MediaPlay,
         &FrmTandrilAgentConsole::StartEngine},
        {"BT_STOP_AGENT", "S&top", "Stop", QStyle::SP_MediaStop,
         &FrmTandrilAgentConsole::StopEngine},
        {"BT_CONFIG_AGENT", "&Config", "Configuration", QStyle::SP_FileDialogDetailedView,
         &FrmTandrilAgentConsole::OpenConfiguration},
        {"BT_ABAUT", "Abaut", "Abaut...", QStyle::SP_MessageBoxInformation,
         &FrmTandrilAgentConsole::ShowAbout},
        {"BT_HELP", "Help", "Help", QStyle::SP_DialogHelpButton,
         &FrmTandrilAgentConsole::ShowHelpTopic},
    };
    // Each button gets an action named by its key, an icon from the style, a tooltip, and a
    // connection to its command.
    for (const Button &b : buttons) {
        QAction *action = NamedAction(this, b.key, QLatin1String(b.caption));
        action->setIcon(style()->standardIcon(b.icon));
        action->setToolTip(QLatin1String(b.tip));
        connect(action, &QAction::triggered, this, b.command);
        TdToolbar->addAction(action);
        // The tool button carries the same name as its action, so either one can be found by name.
        TdToolbar->widgetForAction(action)->setObjectName(QLatin1String(b.key));
    }
    // findChild filters by type, so the tool buttons that share these names are not returned.
    BT_START_AGENT = findChild<QAction *>(QStringLiteral("BT_START_AGENT"));
    BT_STOP_AGENT = findChild<QAction *>(QStringLiteral("BT_STOP_AGENT"));
    BT_CONFIG_AGENT = findChild<QAction *>(QStringLiteral("BT_CONFIG_AGENT"));
    // Stop starts disabled, because nothing is running before the first state arrives.
    BT_STOP_AGENT->setEnabled(false);

    // The state: colour, word and animation, at the toolbar's right end.
    auto *spacer = new QWidget(TdToolbar);
    // The expanding spacer pushes the state group to the right end of the toolbar.
    spacer->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    TdToolbar->addWidget(spacer);
    auto *state = new QWidget(TdToolbar);
    auto *row = new QHBoxLayout(state);
    row->setContentsMargins(8, 0, 8, 0);
    row->setSpacing(6);
    ImgColorsAgentStat = new QLabel(state);
    ImgColorsAgentStat->setObjectName(QStringLiteral("ImgColorsAgentStat"));
    LblAgentState = new QLabel(state);
    LblAgentState->setObjectName(QStringLiteral("LblAgentState"));
    // Room for the longest word, so the pictures do not move when it changes.
    LblAgentState->setMinimumWidth(
        LblAgentState->fontMetrics().horizontalAdvance(QLatin1String(kStopping)) + 4);
    ImgAgentStatus = new QLabel(state);
    ImgAgentStatus->setObjectName(QStringLiteral("ImgAgentStatus"));
    row->addWidget(ImgColorsAgentStat);
    row->addWidget(LblAgentState);
    row->addWidget(ImgAgentStatus);
    TdToolbar->addWidget(state);
}

void FrmTandrilAgentConsole::BuildMenus()
{
    // The toolbar's actions belong to the toolbar; the menus have items of their own.
    QMenu *agent = menuBar()->addMenu(QStringLiteral("&PCN"));
    agent->setObjectName(QStringLiteral("MenuTd_Agent"));
    m_mnuStart =
        agent->addAction(QStringLiteral("&Start..."), this, &FrmTandrilAgentConsole::StartEngine);
    m_mnuStart->setObjectName(QStringLiteral("mnuStart"));
    m_mnuStop =
        agent->addAction(QStringLiteral("S&top..."), this, &FrmTandrilAgentConsole::StopEngine);
    m_mnuStop->setObjectName(QStringLiteral("mnuStop"));
    // Stop starts disabled here too, matching the toolbar.
    m_mnuStop->setEnabled(false);
    m_mnuConfig = agent->addAction(QStringLiteral("&Configuration"), this,
                                   &FrmTandrilAgentConsole::OpenConfiguration);
    m_mnuConfig->setObjectName(QStringLiteral("mnuConfig"));
    agent->addAction(QStringLiteral("&Hide"), this, &FrmTandrilAgentConsole::HideWindow)
        ->setObjectName(QStringLiteral("mnuHide"));
    m_mnuExit =
        agent->addAction(QStringLiteral("&Exit"), this, &FrmTandrilAgentConsole::ExitConsole);
    m_mnuExit->setObjectName(QStringLiteral("mnuExit"));

    QMenu *log = menuBar()->addMenu(QStringLiteral("&Log"));
    log->setObjectName(QStringLiteral("MenuLog"));
    // LogViewer fills the Log menu with its own commands.
    m_logViewer->FillLogMenu(log);

    QMenu *help = menuBar()->addMenu(QStringLiteral("&Help"));
    help->setObjectName(QStringLiteral("MenuHelp"));
    help->addAction(QStringLiteral("&Contents"), this, &FrmTandrilAgentConsole::ShowHelpContents)
        ->setObjectName(QStringLiteral("mnuContents"));
    help->addAction(QStringLiteral("&Index"), this, &FrmTandrilAgentConsole::ShowHelpIndex)
        ->setObjectName(QStringLiteral("mnuIndex"));
    help->addAction(QStringLiteral("&Abaut..."), this, &FrmTandrilAgentConsole::ShowAbout)
        ->setObjectName(QStringLiteral("mnuAbout"));
}

void FrmTandrilAgentConsole::BuildTrayMenu()
{
    // Not in the menu bar; opened at the pointer from the tray icon. Its Start, Stop,
    // Configuration and Exit run from one-shot timers, after the menu has closed.
    m_menuAgent = new QMenu(this);
    m_menuAgent->setObjectName(QStringLiteral("MenuAgent"));
    // Adds one named item connected to the given callable, and returns its action so that
    // SetCommands and OnSystrayMouseUp can change it.
    auto item = [this](const char *name, const char *caption, auto slot) {
        QAction *action = m_menuAgent->addAction(QLatin1String(caption), this, slot);
        action->setObjectName(QLatin1String(name));
        return action;
    };
    m_trayStart = item("mnuTrayStart", "Start...", [this] { TimerInitAgent.start(); });
    m_trayStop = item("mnuTrayStop", "Stop...", [this] { TimerStopAgent.start(); });
    m_trayStop->setEnabled(false);
    m_trayConfig = item("mnuTrayConfig", "Configuration", [this] { TimerConfigure.start(); });
    m_menuAgent->addSeparator();
    m_trayShow = item("mnuTrayShow", "Show", [this] { ShowWindow(); });
    m_trayHide = item("mnuTrayHide", "Hide", [this] { HideWindow(); });
    m_menuAgent->addSeparator();
    item("mnuTrayHelp", "Help", [this] { ShowHelpContents(); });
    item("mnuTrayAbout", "Abaut...", [this] { ShowAbout(); });
    m_menuAgent->addSeparator();
    // Exit goes through Timer3, which runs ExitConsole once the menu has closed.
    m_trayExit = item("mnuTrayExit", "Exit", [this] { Timer3.start(); });
}

// ---------------------------------------------------------------- start-up and end

bool FrmTandrilAgentConsole::Load(const QStringList &arguments)
{
    // The check's engine object is kept until ours are attached.
    std::unique_ptr<ClsStartStopEng> checked = TesteComDlls(this);
    // When the check fails, its message has already been shown, and Load returns before any tray
    // icon or window exists.
    if (!checked)
        return false;
    // CreateEngineObjects shows its own message when it fails.
    if (!CreateEngineObjects())
        return false;
    checked.reset();
    m_systray = new SystrayIcon(this);
    m_systray->setObjectName(QStringLiteral("Systray"));
    connect(m_systray, &SystrayIcon::MouseUp, this, &FrmTandrilAgentConsole::OnSystrayMouseUp);
    connect(m_systray, &SystrayIcon::DblClick, this, &FrmTandrilAgentConsole::OnSystrayDblClick);

    setWindowTitle(QStringLiteral("Parcelon"));
    // The geometry is set before show, so the window appears at its stored place and size.
    RestoreWindowGeometry();
    show();

    bool endEarly = false;
    // An unconfigured console warns and opens the configuration. endEarly then skips the start
    // minimised and the automatic start further down.
    if (ConsoleSettings::CheckConfiguration() > 0) {
        ShowConsoleMessage(this, QMessageBox::Warning, QLatin1String(ConsoleTexts::NotConfigured));
        OpenConfiguration();
        endEarly = true;
    }
    ConsoleSettings::WriteAppPathWhenBlank(QCoreApplication::applicationDirPath());
    m_flags = ConsoleSettings::ReadFlags();
    m_debug = ConsoleSettings::IsDebugCommandLine(arguments);
    // m_debug is read only after the first proxies exist, so the first m_control is set here.
    // Later recreations are set inside CreateEngineObjects.
    if (m_debug)
        m_control->setModeDebug(true);

    // A sign-in refused while the engine runs shows at once, not at the next start.
    m_signInWatcher = new QFileSystemWatcher(this);
    connect(m_signInWatcher, &QFileSystemWatcher::directoryChanged, this,
            &FrmTandrilAgentConsole::ShowSignInNeeded);
    // The first call chooses the directory to watch and fills the sign-in label.
    ShowSignInNeeded();

    m_systray->setIcon(ConsolePictures::TrayFrame(0));
    m_systray->Show();
    m_systray->setTipText(QLatin1String(kTipInactive));
    AllowClose = false;

    // Started before by another client: show it as it is.
    if (EngineRunning()) {
        // A local variable is needed because OnAgentState takes a non-const reference.
        AgentStateConsts state = Running;
        OnAgentState(state);
    }
    if (endEarly)
        return true;
    if (m_flags.InitMinimized)
        setWindowState(windowState() | Qt::WindowMinimized);
    // Testing m_shown keeps an engine already found running from being started again.
    if (m_flags.AutoInit && m_shown == Shown::Inactive)
        StartEngine();
    return true;
}

// Creates the four engine objects; on failure shows why and leaves them unusable.
bool FrmTandrilAgentConsole::CreateEngineObjects()
{
    m_log = std::make_unique<ClsGetLog>();
    AgStat = std::make_unique<ClsAgentState>();
    m_stateQuery = std::make_unique<ClsAgentState>();
    m_control = std::make_unique<ClsStartStopEng>();
    // Returns at the first invalid proxy, before the state signal and the log viewer are
    // connected.
    for (const EngineProxyBase *proxy : EngineObjects()) {
        if (!proxy->isValid()) {
            ShowConsoleMessage(this, QMessageBox::Critical,
                               QLatin1String(ConsoleTexts::EngineMissing), proxy->lastError());
            return false;
        }
    }
    // Only AgStat reports state changes. m_stateQuery is asked directly by EngineRunning.
    connect(AgStat.get(), &ClsAgentState::AgentState, this, &FrmTandrilAgentConsole::OnAgentState);
    m_logViewer->SetLogObject(m_log.get());
    if (m_debug)
        m_control->setModeDebug(true);
    // Cleared on every creation, so a start after the engine disappeared works with the new
    // objects.
    m_engineGone = false;
    // The watcher is created only once and survives each recreation of the proxies. It reports
    // only the name leaving the session bus.
    if (!m_engineWatcher) {
        m_engineWatcher =
            new QDBusServiceWatcher(QLatin1String(kEngineBusName), QDBusConnection::sessionBus(),
                                    QDBusServiceWatcher::WatchForUnregistration, this);
        connect(m_engineWatcher, &QDBusServiceWatcher::serviceUnregistered, this,
                &FrmTandrilAgentConsole::OnEngineGone);
    }
    return true;
}

std::array<EngineProxyBase *, 4> FrmTandrilAgentConsole::EngineObjects() const
{
    return {m_log.get(), AgStat.get(), m_stateQuery.get(), m_control.get()};
}

void FrmTandrilAgentConsole::ReleaseEngineObjects()
{
    // The log viewer lets go of the log object first, so it never holds a deleted one. The objects
    // are then reset in the reverse order of their creation.
    m_logViewer->SetLogObject(nullptr);
    m_control.reset();
    m_stateQuery.reset();
    AgStat.reset();
    m_log.reset();
}

// An engine that was started by another client (pcneng3 --run) ends when it stops. The
// console then shows it stopped, and attaches to a new engine at the next start.
void FrmTandrilAgentConsole::OnEngineGone()
{
    m_engineGone = true;
    for (EngineProxyBase *proxy : EngineObjects()) {
        // The null check covers proxies that were never created or have already been released.
        if (proxy)
            proxy->Abandon();
    }
    // Applied only when the console does not already show Inactive, so the stopped state,
    // including its AutoExit close, is not run twice.
    if (m_shown != Shown::Inactive) {
        AgentStateConsts state = NotRunning;
        OnAgentState(state);
    }
}

bool FrmTandrilAgentConsole::EngineRunning()
{
    // Asks the engine on each call. The result is false once the engine is gone or when there is
    // no query object.
    return !m_engineGone && m_stateQuery && m_stateQuery->agentState() == Running;
}

void FrmTandrilAgentConsole::closeEvent(QCloseEvent *event)
{
    if (!AllowClose) {
        // The close box only minimises: the console lives on in the tray.
        event->ignore();
        // Minimises the window and drops its active state; the close is ignored.
        setWindowState((windowState() & ~Qt::WindowActive) | Qt::WindowMinimized);
        return;
    }
    // The animation and the log refresh stop before the engine objects they use are released.
    Timer1.stop();
    m_logViewer->TimerAutoRefresh.stop();
    ReleaseEngineObjects();
    if (m_systray)
        m_systray->Hide();
    SaveWindowGeometry();
    event->accept();
    // Emitted only on the real close, never on the minimising path.
    emit ConsoleEnded();
}

void FrmTandrilAgentConsole::changeEvent(QEvent *event)
{
    QMainWindow::changeEvent(event);
    if (event->type() != QEvent::WindowStateChange)
        return;
    // Without a tray the window is the only way back: it is never hidden.
    if (isMinimized() && m_flags.HideWhenMinimized && SystrayIcon::TrayAvailable())
        QTimer::singleShot(0, this, [this] {
            if (isMinimized())
                hide();
        });
}

void FrmTandrilAgentConsole::RestoreWindowGeometry()
{
    const QScreen *screen = QGuiApplication::primaryScreen();
    // Without a primary screen, a 1024 x 768 area is assumed.
    const QRect area = screen ? screen->availableGeometry() : QRect(0, 0, 1024, 768);
    const QRect g = ConsoleSettings::RestoredGeometry(ConsoleSettings::ReadGeometry(), area.size());
    resize(g.size());
    // The stored position is taken as relative to the available area. For example, an area
    // starting at 0,32 with a stored top of 10 places the window at y 42.
    move(area.topLeft() + g.topLeft());
}

void FrmTandrilAgentConsole::SaveWindowGeometry()
{
    // A maximised or full-screen window saves its normal geometry, so the next start opens at the
    // size it had before maximising.
    const bool normal = !(windowState() & (Qt::WindowMaximized | Qt::WindowFullScreen));
    const QRect g = normal ? QRect(pos(), size()) : normalGeometry();
    ConsoleSettings::SaveGeometry(g);
}

// ---------------------------------------------------------------- engine control

void FrmTandrilAgentConsole::StartEngine()
{
    // The same configuration check as in Load: the engine is never started unconfigured.
    if (ConsoleSettings::CheckConfiguration() > 0) {
        ShowConsoleMessage(this, QMessageBox::Warning, QLatin1String(ConsoleTexts::NotConfigured));
        OpenConfiguration();
        return;
    }
    // After the engine's bus name disappeared, the old proxies are abandoned, so new ones are made
    // before starting.
    if (m_engineGone) {
        ReleaseEngineObjects();
        if (!CreateEngineObjects())
            return;
    }
    ShowState(Shown::Starting, kStarting, kColourBusy);
    // Every command, including Configuration, stays off until the engine reports its state.
    SetCommands(false, false, false);
    m_control->StartMailAgent();
}

void FrmTandrilAgentConsole::StopEngine()
{
    ShowState(Shown::Stopping, kStopping, kColourBusy);
    // Configuration keeps whatever state it had.
    SetCommands(false, false, kAsIs);
    m_control->StopMailAgent();
}

void FrmTandrilAgentConsole::OnAgentState(AgentStateConsts &State)
{
    if (State == NotRunning) {
        SetCommands(true, false, true);
        ShowState(Shown::Inactive, kInactive, kColourStopped);
        Timer1.stop();
        // Counter is reset and one step is drawn, so frame 0 (the resting picture and the idle
        // tray icon) is shown; Counter is 1 afterwards.
        Counter = 0;
        AnimationStep();
        if (m_systray)
            m_systray->setTipText(QLatin1String(kTipInactive));
        // With AutoExit on, Timer2 closes the console 100 ms later. This is how ExitConsole
        // finishes after a stop.
        if (m_flags.AutoExit)
            Timer2.start();
        m_logViewer->SetEngineRunning(false);
        // A stopped engine may have left profiles that need to sign in, so the label is refreshed
        // here.
        ShowSignInNeeded();
    } else if (State == Running) {
        m_logViewer->SetEngineRunning(true);
        // Any other state value is ignored by both branches.
        SetCommands(false, true, kAsIs);
        Timer1.start();
        ShowState(Shown::Active, kActive, kColourRunning);
        if (m_systray)
            m_systray->setTipText(QLatin1String(kTipActive));
    }
}

void FrmTandrilAgentConsole::ShowState(Shown state, const char *word, int colour)
{
    m_shown = state;
    LblAgentState->setText(QLatin1String(word));
    ImgColorsAgentStat->setPixmap(ConsolePictures::StateColour(colour).pixmap(kStatePictureSize));
}

// Each argument applies to the toolbar action, the menu item and the tray item together: 0
// disables them, a non-zero value enables them, and kAsIs leaves them as they are. For example,
// StopEngine passes false, false and kAsIs.
void FrmTandrilAgentConsole::SetCommands(int start, int stop, int config)
{
    auto set = [](int on, std::initializer_list<QAction *> actions) {
        if (on == kAsIs)
            return;
        for (QAction *a : actions)
            a->setEnabled(on != 0);
    };
    set(start, {BT_START_AGENT, m_mnuStart, m_trayStart});
    set(stop, {BT_STOP_AGENT, m_mnuStop, m_trayStop});
    set(config, {BT_CONFIG_AGENT, m_mnuConfig, m_trayConfig});
}

void FrmTandrilAgentConsole::AnimationStep()
{
    ImgAgentStatus->setPixmap(ConsolePictures::AnimationFrame(Counter).pixmap(kStatePictureSize));
    if (m_systray)
        m_systray->setIcon(ConsolePictures::TrayFrame(Counter));
    // Counter cycles from 0 to 4. For example, at 4 it shows frame 4 and wraps to 0.
    Counter = (Counter + 1) % ConsolePictures::AnimationFrames;
}

void FrmTandrilAgentConsole::OpenConfiguration()
{
    // Configuration is refused while the engine runs.
    if (EngineRunning()) {
        ShowConsoleMessage(this, QMessageBox::Warning, QLatin1String(ConsoleTexts::StopFirst));
        return;
    }
    TdrConf conf;
    conf.hWnd = this;
    bool modal = true;
    conf.ShowConf(modal);
    // Sign-ins may have changed in the configuration, so the label is refreshed whether or not
    // anything else changed.
    ShowSignInNeeded();
    if (conf.ConfAsChanged())
        ShowConsoleMessage(this, QMessageBox::Warning, QLatin1String(ConsoleTexts::RestartNeeded));
}

void FrmTandrilAgentConsole::ShowSignInNeeded()
{
    if (m_signInWatcher) {
        // The directory comes with the first sign-in: until then its parent is watched.
        const QString dir = OAuthTokenStore::directory();
        const QString watched = QFileInfo(dir).isDir() ? dir : QFileInfo(dir).absolutePath();
        // The watch moves only when the target changed. For example, once the first sign-in
        // creates the directory, the parent's change calls here, and the watch moves to the
        // directory itself.
        if (m_signInWatcher->directories() != QStringList{watched}) {
            if (!m_signInWatcher->directories().isEmpty())
                m_signInWatcher->removePaths(m_signInWatcher->directories());
            m_signInWatcher->addPath(watched);
        }
    }
    TdrConf conf;
    const QStringList names = conf.ProfilesNeedingSignIn();
    LblSignInNeeded->setVisible(!names.isEmpty());
    if (names.isEmpty())
        return;
    QStringList quoted;
    for (const QString &name : names)
        quoted << u'"' + name + u'"';
    LblSignInNeeded->setText(
        QString::fromLatin1(ConsoleTexts::SignInNeeded).arg(quoted.join(QStringLiteral(", "))));
}

void FrmTandrilAgentConsole::ExitConsole()
{
    // With no engine running, the console closes at once.
    if (!EngineRunning()) {
        AllowClose = true;
        close();
        return;
    }
    // Exit is disabled so it cannot be chosen again while the engine stops.
    m_mnuExit->setEnabled(false);
    m_trayExit->setEnabled(false);
    // Turning AutoExit on means the coming NotRunning state closes the console through Timer2.
    m_flags.AutoExit = true;
    // A stop already on its way is not sent twice.
    if (m_shown != Shown::Stopping)
        StopEngine();
}

// ---------------------------------------------------------------- window and tray

void FrmTandrilAgentConsole::HideWindow()
{
    if (!isMinimized())
        setWindowState((windowState() & ~Qt::WindowActive) | Qt::WindowMinimized);
    // Without a tray the window is only minimised, never hidden.
    if (SystrayIcon::TrayAvailable())
        hide();
}

void FrmTandrilAgentConsole::ShowWindow()
{
    if (isMinimized())
        showNormal();
    else
        show();
    raise();
    activateWindow();
}

void FrmTandrilAgentConsole::OnSystrayMouseUp(MouseButtons Button)
{
    // Right clicks are ignored while the About box is open, and so are other buttons.
    if (AboutOpen || Button != MbRight)
        return;
    // Show is offered when the window is hidden or minimised, and Hide is offered otherwise.
    m_trayShow->setEnabled(isMinimized() || !isVisible());
    m_trayHide->setEnabled(!isMinimized() && isVisible());
    if (isVisible() && !isMinimized())
        activateWindow();
    m_menuAgent->popup(QCursor::pos());
}

void FrmTandrilAgentConsole::OnSystrayDblClick(MouseButtons Button)
{
    if (AboutOpen || Button != MbLeft)
        return;
    ShowWindow();
}

void FrmTandrilAgentConsole::ShowAbout()
{
    FrmAbout about(this);
    // AboutOpen blocks the tray's clicks while the modal About box runs, and is cleared when it
    // closes.
    AboutOpen = true;
    about.exec();
    AboutOpen = false;
}

void FrmTandrilAgentConsole::ShowHelpTopic()
{
    // F1 and the toolbar's Help open the interface page, while the Help menu opens the contents.
    ConfHelp::ShowHelpTopic(QLatin1String(kHelpInterface));
}

void FrmTandrilAgentConsole::ShowHelpContents()
{
    ConfHelp::ShowHelpTopic(QLatin1String(kHelpContents));
}

void FrmTandrilAgentConsole::ShowHelpIndex()
{
    ConfHelp::ShowHelpTopic(QLatin1String(kHelpIndex));
}
