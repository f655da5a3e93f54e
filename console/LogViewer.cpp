/*
 * Connects the log list and the log toolbar to the engine's log object. Toolbar buttons, menu
 * actions and double clicks become log commands. A file watcher, a one-second auto-refresh timer
 * and a half-second path poll all lead to LoadNewLines, which gets the file name from ClsGetLog
 * and lets ListLogView append the new lines. The cached path is the shared state: clearing it (on
 * a new log object, on Clear, or when the file vanished) makes the next load ask for the name
 * again and watch the new file.
 */
#include "console/LogViewer.h"

#include "console/FrmMsgLog.h"
#include "console/ListLogView.h"
#include "console/TBarLog.h"
#include "engine/client/EngineClient.h"
#include "support/fileops/FileFunctions.h"

#include <QAction>
#include <QListWidgetItem>
#include <QMenu>

LogViewer::LogViewer(ListLogView *list, TBarLog *bar, QObject *parent)
    : QObject(parent), m_list(list), m_bar(bar)
{
    TimerAutoRefresh.setObjectName(QStringLiteral("TimerAutoRefresh"));
    TimerAutoRefresh.setInterval(1000);
    connect(&TimerAutoRefresh, &QTimer::timeout, this, &LogViewer::AutoRefreshTick);
    connect(bar, &TBarLog::ButtonClick, this, &LogViewer::LogCommand);
    connect(list, &QListWidget::itemDoubleClicked, this, [this] { ViewSelected(); });
    connect(&m_watcher, &QFileSystemWatcher::fileChanged, this, [this] { Follow(); });
    m_pathPoll.setInterval(500);
    // Each tick retries Follow, whose load asks for the file name; the poll ends once a path is
    // known or the engine stopped.
    connect(&m_pathPoll, &QTimer::timeout, this, [this] {
        Follow();
        if (!m_cachedPath.isEmpty() || !m_engineRunning)
            m_pathPoll.stop();
    });
}

void LogViewer::SetEngineRunning(bool running)
{
    m_engineRunning = running;
    // Loads at once, so lines already written appear without waiting for a watcher signal.
    Follow();
    if (running && m_cachedPath.isEmpty())
        m_pathPoll.start();
}

void LogViewer::Follow()
{
    if (!m_log)
        return;
    const int row = m_list->SelectedRow();
    // No selection counts as being at the end, so a list without a selection jumps to the newest
    // line.
    const bool atEnd = row < 0 || row == m_list->count() - 1;
    LoadNewLines(false);
    if (atEnd && m_list->count() > 0)
        m_list->SelectRow(m_list->count() - 1);
    else if (row >= 0)
        m_list->SelectRow(row);
}

void LogViewer::WatchCachedPath()
{
    const QStringList watched = m_watcher.files();
    // An empty cached path never equals this one-element list, so it falls through and drops any
    // watch.
    if (watched == QStringList{m_cachedPath})
        return;
    if (!watched.isEmpty())
        m_watcher.removePaths(watched);
    if (!m_cachedPath.isEmpty())
        m_watcher.addPath(m_cachedPath);
}

void LogViewer::SetLogObject(ClsGetLog *log)
{
    m_log = log;
    // A new log object may name another file, so the path is forgotten and the watch dropped; with
    // a null object the poll also stops, since nothing could load.
    m_cachedPath.clear();
    WatchCachedPath();
    if (!log)
        m_pathPoll.stop();
}

void LogViewer::FillLogMenu(QMenu *menu)
{
    struct Item {
        const char *caption;
        const char *key;
        const char *name;
    };
    const Item items[] = {
        {"Move &Previous", LogKeys::Prev, "mnuLogPrevious"},
        {"Move &Next", LogKeys::Next, "mnuLogNext"},
        {"&View", LogKeys::View, "mnuLogView"},
        {nullptr, nullptr, nullptr},
        {"&Refresh", LogKeys::Refresh, "mnuLogRefresh"},
        {"&Auto Refresh", LogKeys::AutoRefresh, "mnuLogAutoRefresh"},
        {nullptr, nullptr, nullptr},
        {"&Clear", LogKeys::Clear, "mnuLogClear"},
    };
    for (const Item &item : items) {
        if (!item.caption) {
            menu->addSeparator();
            continue;
        }
        QAction *action = menu->addAction(QLatin1String(item.caption));
        action->setObjectName(QLatin1String(item.name));
        // MenuItem later finds the action by this property, e.g. to check Auto Refresh.
        action->setProperty("logKey", QLatin1String(item.key));
        const QString key = QLatin1String(item.key);
        connect(action, &QAction::triggered, this, [this, key] { LogCommand(key); });
        m_menuItems << action;
    }
    MenuItem(LogKeys::AutoRefresh)->setCheckable(true);
}

QAction *LogViewer::MenuItem(const char *key) const
{
    for (QAction *a : m_menuItems) {
        if (a->property("logKey").toString() == QLatin1String(key))
            return a;
    }
    return nullptr;
}

void LogViewer::LogCommand(const QString &key)
{
    if (key == QLatin1String(LogKeys::Prev)) {
        MoveSelection(-1);
    } else if (key == QLatin1String(LogKeys::Next)) {
        MoveSelection(+1);
    } else if (key == QLatin1String(LogKeys::View)) {
        ViewSelected();
    } else if (key == QLatin1String(LogKeys::Refresh)) {
        LoadNewLines(false);
        if (m_list->count() > 0)
            m_list->SelectRow(m_list->count() - 1);
    } else if (key == QLatin1String(LogKeys::AutoRefresh)) {
        // The timer's own state decides the toggle, and SetAutoRefresh brings the toolbar and the
        // menu in line with it.
        SetAutoRefresh(!TimerAutoRefresh.isActive());
    } else if (key == QLatin1String(LogKeys::Clear)) {
        m_list->ClearLines();
        // The list is emptied first; the load then has the engine empty its file and reads it
        // again from the start.
        LoadNewLines(true);
    }
}

void LogViewer::LoadNewLines(bool clear)
{
    if (!m_log)
        return;
    if (clear) {
        m_log->ClearLogFile();
        m_cachedPath.clear();
    }
    // A file that went away (the engine was started anew) is asked for again.
    if (m_cachedPath.isEmpty() || !FileFunctions::FileExists(m_cachedPath))
        m_cachedPath = m_log->GetTempLogFileName();
    // Still no file: the path stays empty and the watch is dropped, so the next load asks again.
    if (m_cachedPath.isEmpty() || !FileFunctions::FileExists(m_cachedPath)) {
        m_cachedPath.clear();
        WatchCachedPath();
        return;
    }
    WatchCachedPath();
    m_list->LoadNewLines(m_cachedPath);
}

void LogViewer::MoveSelection(int step)
{
    const int n = m_list->count();
    if (n == 0)
        return;
    const int row = m_list->SelectedRow();
    // With nothing selected the first row is chosen whatever the step; SelectRow clamps the ends.
    m_list->SelectRow(row < 0 ? 0 : row + step);
}

void LogViewer::ViewSelected()
{
    const int row = m_list->SelectedRow();
    if (row < 0)
        return;
    // The dialog lives on the stack; the connections below capture it by reference and end when it
    // is destroyed, because it is their sender.
    FrmMsgLog dialog(m_list->window());
    connect(&dialog, &FrmMsgLog::MovePrevious, this, [this, &dialog] {
        MoveSelection(-1);
        // Previous and Next in the dialog move the list's selection and show that line, so the
        // list and the dialog stay in step.
        if (QListWidgetItem *item = m_list->currentItem())
            dialog.SetText(item->text());
    });
    connect(&dialog, &FrmMsgLog::MoveNext, this, [this, &dialog] {
        MoveSelection(+1);
        if (QListWidgetItem *item = m_list->currentItem())
            dialog.SetText(item->text());
    });
    dialog.ShowMsg(m_list->item(row)->text());
}

void LogViewer::SetAutoRefresh(bool on)
{
    if (on)
        TimerAutoRefresh.start();
    else
        TimerAutoRefresh.stop();
    // Refresh is disabled while auto refresh runs; the menu actions exist only after FillLogMenu,
    // hence the null checks.
    m_bar->Button(QLatin1String(LogKeys::AutoRefresh))->setChecked(on);
    m_bar->Button(QLatin1String(LogKeys::Refresh))->setEnabled(!on);
    if (QAction *item = MenuItem(LogKeys::AutoRefresh))
        item->setChecked(on);
    if (QAction *item = MenuItem(LogKeys::Refresh))
        item->setEnabled(!on);
}

void LogViewer::AutoRefreshTick()
{
    const int row = m_list->SelectedRow();
    LoadNewLines(false);
    // Unlike Follow, a tick keeps the selection where it was instead of jumping to the new last
    // line.
    if (row >= 0)
        m_list->SelectRow(row);
}
