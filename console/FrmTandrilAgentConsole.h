#pragma once

#include "console/ConsoleSettings.h"
#include "engine/client/AgentStateConsts.h"
#include "support/tray/SystrayEvents.h"

#include <QMainWindow>
#include <QTimer>

#include <array>
#include <memory>

class ClsAgentState;
class ClsGetLog;
class ClsStartStopEng;
class EngineProxyBase;
class ListLogView;
class LogViewer;
class QAction;
class QDBusServiceWatcher;
class QFileSystemWatcher;
class QLabel;
class QMenu;
class QToolBar;
class SystrayIcon;
class TBarLog;

// The console's main window: engine control from the toolbar, the menus and the tray,
// the engine's state, and the processing log.
class FrmTandrilAgentConsole : public QMainWindow
{
    Q_OBJECT
public:
    explicit FrmTandrilAgentConsole(QWidget *parent = nullptr);
    ~FrmTandrilAgentConsole() override;

    // Start-up, with the arguments left after Qt took its own. False when the console
    // must end at once (the engine cannot be reached).
    bool Load(const QStringList &arguments);

    // The commands of the toolbar and the menus.
    void StartEngine();
    void StopEngine();
    void OpenConfiguration();
    void ExitConsole();
    void HideWindow();
    void ShowWindow();
    void ShowAbout();
    void ShowHelpTopic();
    void ShowHelpContents();
    void ShowHelpIndex();

    SystrayIcon *Systray() const { return m_systray; }
    QMenu *MenuAgent() const { return m_menuAgent; }
    LogViewer *Log() const { return m_logViewer; }
    const ConsoleSettings::Flags &Flags() const { return m_flags; }
    bool DebugMode() const { return m_debug; }

signals:
    // The window closed for good: the program ends.
    void ConsoleEnded();

protected:
    void closeEvent(QCloseEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    enum class Shown { Inactive, Starting, Active, Stopping };

    void BuildToolbar();
    void BuildMenus();
    void BuildTrayMenu();
    QTimer *OneShot(QTimer &timer, const char *name, void (FrmTandrilAgentConsole::*handler)());

    bool CreateEngineObjects();
    void ReleaseEngineObjects();
    std::array<EngineProxyBase *, 4> EngineObjects() const;
    void OnEngineGone();
    bool EngineRunning();

    void OnAgentState(AgentStateConsts &State);
    void ShowState(Shown state, const char *word, int colour);
    void SetCommands(int start, int stop, int config);
    void AnimationStep();
    void OnSystrayMouseUp(MouseButtons Button);
    void OnSystrayDblClick(MouseButtons Button);

    // Names the profiles that must be signed in again, or hides the notice when none.
    void ShowSignInNeeded();

    void RestoreWindowGeometry();
    void SaveWindowGeometry();

    // Engine objects, created at start-up and released at close.
    std::unique_ptr<ClsGetLog> m_log;
    std::unique_ptr<ClsAgentState> AgStat;
    std::unique_ptr<ClsAgentState> m_stateQuery;
    std::unique_ptr<ClsStartStopEng> m_control;
    QDBusServiceWatcher *m_engineWatcher = nullptr;
    bool m_engineGone = false;
    SystrayIcon *m_systray = nullptr;

    ConsoleSettings::Flags m_flags;
    bool m_debug = false;
    bool AllowClose = true;
    bool AboutOpen = false;
    int Counter = 0;
    Shown m_shown = Shown::Inactive;

    QToolBar *TdToolbar;
    QLabel *LblAgentState;
    QLabel *ImgColorsAgentStat;
    QLabel *ImgAgentStatus;
    TBarLog *m_tbarLog;
    ListLogView *m_listLogView;
    QLabel *LblSignInNeeded;
    // The stored sign-ins: the engine marks one the provider refused there.
    QFileSystemWatcher *m_signInWatcher = nullptr;
    LogViewer *m_logViewer;
    QMenu *m_menuAgent = nullptr;

    // Start, Stop, Configuration and Exit: toolbar, menu bar, tray menu.
    QAction *BT_START_AGENT, *BT_STOP_AGENT, *BT_CONFIG_AGENT;
    QAction *m_mnuStart, *m_mnuStop, *m_mnuConfig, *m_mnuExit;
    QAction *m_trayStart, *m_trayStop, *m_trayConfig, *m_trayShow, *m_trayHide, *m_trayExit;

    QTimer Timer1;         // animation
    QTimer Timer2;         // close after the engine stopped
    QTimer Timer3;         // tray Exit
    QTimer TimerConfigure; // tray Configuration
    QTimer TimerInitAgent; // tray Start
    QTimer TimerStopAgent; // tray Stop
};
