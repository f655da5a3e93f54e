#pragma once

#include "support/tray/TrayExport.h"

#include <QList>
#include <QSystemTrayIcon>

#include <optional>

// Buttons named by the tray icon's mouse events.
enum MouseButtons : qint32 {
    MbLeft = 1,
    MbRight = 2,
    Mbmiddle = 4,
};

enum class SystrayEventKind { MouseMove, MouseDown, MouseUp, DblClick };

struct SystrayEvent {
    SystrayEventKind kind;
    MouseButtons button; // MbLeft for MouseMove, which has no button
    bool operator==(const SystrayEvent &) const = default;
};

// Mouse messages over the icon, numbered as tray hosts have always numbered them.
enum class TrayMouseMessage : int {
    MouseMove = 512,
    LButtonDown = 513,
    LButtonUp = 514,
    LButtonDblClk = 515,
    RButtonDown = 516,
    RButtonUp = 517,
    RButtonDblClk = 518,
    MButtonDown = 519,
    MButtonUp = 520,
    MButtonDblClk = 521,
};

// Turns what the tray reports into the icon's events, without a tray. Qt's tray only
// says "click", "double click", "context" or "middle click"; each stands for the mouse
// messages of that gesture, and the messages raise the events. A message equal to the
// one before it raises nothing, so a run of identical notifications gives one event.
class TRAYOBJ3_EXPORT SystrayEventRelay
{
public:
    // The mouse messages a tray activation stands for, in order.
    static QList<TrayMouseMessage> MessagesFor(QSystemTrayIcon::ActivationReason reason);
    // The event one mouse message raises; none for an unknown number or a repeat.
    std::optional<SystrayEvent> Notify(int message);
    // The events of one activation.
    QList<SystrayEvent> Activated(QSystemTrayIcon::ActivationReason reason);

private:
    int m_lastMessage = 0;
};
