#pragma once

#include "support/tray/SystrayEvents.h"
#include "support/tray/TrayExport.h"

#include <QIcon>
#include <QObject>
#include <QString>

class QSystemTrayIcon;

// The console's icon in the notification area, with a tool tip and mouse events.
// Without a tray host (a desktop without one, the offscreen platform) the icon is simply
// not seen: every member works the same and no event comes.
class TRAYOBJ3_EXPORT SystrayIcon : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QIcon Icon READ Icon WRITE setIcon)
    Q_PROPERTY(QString TipText READ TipText WRITE setTipText)
    Q_PROPERTY(bool Visible READ Visible WRITE setVisible)
public:
    // Tray hosts have always taken tips of at most this many characters.
    static constexpr int MaxTipLength = 63;

    explicit SystrayIcon(QObject *parent = nullptr);
    ~SystrayIcon() override;

    // Adds the icon to the tray; nothing while it is shown.
    void Show();
    // Removes the icon from the tray; nothing while it is not shown.
    void Hide();
    // Hands the icon and the tip to the tray again; nothing while not shown.
    void Refresh();

    QIcon Icon() const { return m_icon; }
    // Stored; shown at once after the first Show.
    void setIcon(const QIcon &icon);
    QString TipText() const { return m_tip; }
    // Keeps the first MaxTipLength characters; shown at once after the first Show.
    void setTipText(const QString &text);
    // True between Show and Hide (whether a tray host is there or not).
    bool Visible() const { return m_shown; }
    void setVisible(bool on);

    // Whether this desktop has a tray host that shows icons.
    static bool TrayAvailable();
    // Where the tray host shows the icon; empty when it is not known.
    QRect Geometry() const;

signals:
    void MouseMove();
    void MouseDown(MouseButtons Button);
    void MouseUp(MouseButtons Button);
    void DblClick(MouseButtons Button);

private:
    void OnActivated(int reason);
    void Raise(const SystrayEvent &event);

    QSystemTrayIcon *m_tray;
    SystrayEventRelay m_relay;
    QIcon m_icon;
    QString m_tip;
    bool m_initialised = false;
    bool m_shown = false;
    bool m_applyAtOnce = false;
};
