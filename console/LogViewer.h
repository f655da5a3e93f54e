#pragma once

#include <QFileSystemWatcher>
#include <QObject>
#include <QPointer>
#include <QTimer>

class ClsGetLog;
class ListLogView;
class QAction;
class QMenu;
class TBarLog;

// The log half of the console: the commands of the log toolbar and the "&Log" menu on
// the list, auto refresh, and the message window. It reads the engine's temporary log
// through the log object the console holds.
class LogViewer : public QObject
{
    Q_OBJECT
public:
    LogViewer(ListLogView *list, TBarLog *bar, QObject *parent = nullptr);

    // The console's log object; null while it has none.
    void SetLogObject(ClsGetLog *log);
    // Fills the "&Log" menu of the window.
    void FillLogMenu(QMenu *menu);

    // Runs the log command of a key (BT_LOG_...).
    void LogCommand(const QString &key);
    // Appends the lines written since the last load; with clear, the engine empties its
    // log first.
    void LoadNewLines(bool clear);

    // The engine runs (or stopped): the list follows its log as the engine writes it, so
    // new lines show without a Refresh. Until the engine has written its first line there
    // is no file to watch, and its name is asked for again every half second.
    void SetEngineRunning(bool running);

    bool AutoRefreshOn() const { return TimerAutoRefresh.isActive(); }
    // The file the list follows; empty until a load found one.
    QString CachedLogPath() const { return m_cachedPath; }

    QTimer TimerAutoRefresh;

private:
    void MoveSelection(int step);
    void ViewSelected();
    void SetAutoRefresh(bool on);
    void AutoRefreshTick();
    QAction *MenuItem(const char *key) const;
    // Loads what was written; the last line stays selected when it was, another selection
    // stays where it is.
    void Follow();
    void WatchCachedPath();

    ListLogView *m_list;
    TBarLog *m_bar;
    QPointer<ClsGetLog> m_log;
    QString m_cachedPath;
    QList<QAction *> m_menuItems;
    QFileSystemWatcher m_watcher;
    QTimer m_pathPoll;
    bool m_engineRunning = false;
};
