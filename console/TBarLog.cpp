/*
 * Builds the log toolbar from a table of keys, tips and standard icons, and reports each click as
 * ButtonClick carrying the key, which LogViewer turns into a command. Each action's object name is
 * its key, so Button can find an action later to check or disable it.
 */
#include "console/TBarLog.h"

#include <QAction>
#include <QLabel>
#include <QStyle>

TBarLog::TBarLog(QWidget *parent) : QToolBar(parent)
{
    setObjectName(QStringLiteral("TBarLog"));
    setWindowTitle(QStringLiteral("Log"));
    setMovable(false);
    setFloatable(false);
    setToolButtonStyle(Qt::ToolButtonIconOnly);
    auto *label = new QLabel(QStringLiteral("Log:"), this);
    label->setObjectName(QStringLiteral("LblLog"));
    label->setContentsMargins(4, 0, 6, 0);
    addWidget(label);

    struct Item {
        const char *key;
        const char *tip;
        QStyle::StandardPixmap icon;
    };
    const Item buttons[] = {
        {LogKeys::Prev, "Move Previous", QStyle::SP_ArrowUp},
        {LogKeys::Next, "Move Next", QStyle::SP_ArrowDown},
        {LogKeys::View, "View Current Log", QStyle::SP_FileDialogContentsView},
        {LogKeys::Refresh, "Refresh", QStyle::SP_BrowserReload},
        {LogKeys::AutoRefresh, "Auto Refresh", QStyle::SP_MediaSeekForward},
        {LogKeys::Clear, "Clear Log", QStyle::SP_DialogResetButton},
    };
    for (const Item &b : buttons) {
        QAction *action = addAction(style()->standardIcon(b.icon), QLatin1String(b.tip));
        // The tool button gets the same name, so both the action and the widget can be found by
        // the key.
        action->setObjectName(QLatin1String(b.key));
        action->setToolTip(QLatin1String(b.tip));
        widgetForAction(action)->setObjectName(QLatin1String(b.key));
        const QString key = QLatin1String(b.key);
        connect(action, &QAction::triggered, this, [this, key] { emit ButtonClick(key); });
    }
    // Auto Refresh toggles, so its button can show as checked while the timer runs.
    Button(LogKeys::AutoRefresh)->setCheckable(true);
}

QAction *TBarLog::Button(const QString &key) const
{
    // The type filter picks the action, not the tool button of the same name; the result is null
    // for an unknown key.
    return findChild<QAction *>(key, Qt::FindDirectChildrenOnly);
}
