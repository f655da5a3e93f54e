#pragma once

#include <QToolBar>

class QAction;

// The log toolbar: the label "Log:" and one button per log command, each an action whose
// object name is the command's key.
class TBarLog : public QToolBar
{
    Q_OBJECT
public:
    explicit TBarLog(QWidget *parent = nullptr);

    QAction *Button(const QString &key) const;

signals:
    void ButtonClick(const QString &key);
};

// Keys of the log commands.
namespace LogKeys
{
inline constexpr char Prev[] = "BT_LOG_PREV";
inline constexpr char Next[] = "BT_LOG_NEXT";
inline constexpr char View[] = "BT_LOG_VIEW";
inline constexpr char Refresh[] = "BT_LOG_REFRESH";
inline constexpr char AutoRefresh[] = "BT_LOG_AUTOREFRESH";
inline constexpr char Clear[] = "BT_LOG_CLEAR";
} // namespace LogKeys
