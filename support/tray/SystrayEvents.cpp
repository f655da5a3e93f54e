#include "support/tray/SystrayEvents.h"

#include <algorithm>
#include <iterator>

namespace
{

using Msg = TrayMouseMessage;

struct ActivationRow {
    QSystemTrayIcon::ActivationReason reason;
    QList<Msg> messages;
};

// A double click reaches Qt as a click followed by a double click, so the pair gives
// down, up, double click, up: the order a double click always had on the icon. A
// context request is a right click; its button-up opens the console's menu.
const ActivationRow kActivations[] = {
    {QSystemTrayIcon::Trigger, {Msg::LButtonDown, Msg::LButtonUp}},
    {QSystemTrayIcon::DoubleClick, {Msg::LButtonDblClk, Msg::LButtonUp}},
    {QSystemTrayIcon::Context, {Msg::RButtonDown, Msg::RButtonUp}},
    {QSystemTrayIcon::MiddleClick, {Msg::MButtonDown, Msg::MButtonUp}},
};

struct MessageRow {
    Msg message;
    SystrayEventKind kind;
    MouseButtons button;
};

const MessageRow kMessages[] = {
    {Msg::MouseMove, SystrayEventKind::MouseMove, MbLeft},
    {Msg::LButtonDown, SystrayEventKind::MouseDown, MbLeft},
    {Msg::LButtonUp, SystrayEventKind::MouseUp, MbLeft},
    {Msg::LButtonDblClk, SystrayEventKind::DblClick, MbLeft},
    {Msg::RButtonDown, SystrayEventKind::MouseDown, MbRight},
    {Msg::RButtonUp, SystrayEventKind::MouseUp, MbRight},
    {Msg::RButtonDblClk, SystrayEventKind::DblClick, MbRight},
    {Msg::MButtonDown, SystrayEventKind::MouseDown, Mbmiddle},
    {Msg::MButtonUp, SystrayEventKind::MouseUp, Mbmiddle},
    {Msg::MButtonDblClk, SystrayEventKind::DblClick, Mbmiddle},
};

} // namespace

QList<TrayMouseMessage> SystrayEventRelay::MessagesFor(QSystemTrayIcon::ActivationReason reason)
{
    for (const ActivationRow &row : kActivations) {
        if (row.reason == reason)
            return row.messages;
    }
    return {};
}

std::optional<SystrayEvent> SystrayEventRelay::Notify(int message)
{
    const auto row =
        std::find_if(std::begin(kMessages), std::end(kMessages),
                     [message](const MessageRow &r) { return int(r.message) == message; });
    if (row == std::end(kMessages) || message == m_lastMessage)
        return std::nullopt;
    m_lastMessage = message;
    return SystrayEvent{row->kind, row->button};
}

QList<SystrayEvent> SystrayEventRelay::Activated(QSystemTrayIcon::ActivationReason reason)
{
    QList<SystrayEvent> events;
    for (TrayMouseMessage message : MessagesFor(reason)) {
        if (const auto event = Notify(int(message)))
            events << *event;
    }
    return events;
}
