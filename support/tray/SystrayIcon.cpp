/*
 * Wraps a QSystemTrayIcon owned as a child: Show, Hide and Refresh call the tray only as m_shown
 * allows, and the first Show hands over the stored icon and tip and makes the setters apply at
 * once. Tray activations pass through the relay, which expands them into mouse messages and drops
 * repeats; each resulting event is emitted as one signal.
 */
#include "support/tray/SystrayIcon.h"

#include <QSystemTrayIcon>

SystrayIcon::SystrayIcon(QObject *parent) : QObject(parent), m_tray(new QSystemTrayIcon(this))
{
    connect(m_tray, &QSystemTrayIcon::activated, this,
            [this](QSystemTrayIcon::ActivationReason reason) { OnActivated(int(reason)); });
}

SystrayIcon::~SystrayIcon()
{
    // Hide runs before QObject's destructor deletes the child tray.
    Hide();
    m_initialised = false;
}

void SystrayIcon::Show()
{
    if (!m_initialised) {
        m_initialised = true;
        // From here on setIcon and setTipText refresh at once; before the first Show they only
        // store the value.
        m_applyAtOnce = true;
        m_shown = false;
        m_tray->setIcon(m_icon);
        m_tray->setToolTip(m_tip);
    }
    if (m_shown)
        return;
    m_tray->show();
    m_shown = true;
}

void SystrayIcon::Hide()
{
    if (!m_shown)
        return;
    m_tray->hide();
    m_shown = false;
}

void SystrayIcon::Refresh()
{
    if (!m_shown)
        return;
    m_tray->setIcon(m_icon);
    m_tray->setToolTip(m_tip);
}

void SystrayIcon::setIcon(const QIcon &icon)
{
    m_icon = icon;
    if (m_applyAtOnce)
        Refresh();
}

void SystrayIcon::setTipText(const QString &text)
{
    qsizetype n = qMin(text.size(), qsizetype(MaxTipLength));
    // Never half a character.
    if (n > 0 && n < text.size() && text.at(n - 1).isHighSurrogate())
        --n;
    m_tip = text.left(n);
    if (m_applyAtOnce)
        Refresh();
}

void SystrayIcon::setVisible(bool on)
{
    if (on)
        Show();
    else
        Hide();
}

bool SystrayIcon::TrayAvailable()
{
    return QSystemTrayIcon::isSystemTrayAvailable();
}

QRect SystrayIcon::Geometry() const
{
    return m_shown ? m_tray->geometry() : QRect();
}

void SystrayIcon::OnActivated(int reason)
{
    for (const SystrayEvent &event : m_relay.Activated(QSystemTrayIcon::ActivationReason(reason)))
        Raise(event);
}

void SystrayIcon::Raise(const SystrayEvent &event)
{
    switch (event.kind) {
    case SystrayEventKind::MouseMove:
        emit MouseMove();
        break;
    case SystrayEventKind::MouseDown:
        emit MouseDown(event.button);
        break;
    case SystrayEventKind::MouseUp:
        emit MouseUp(event.button);
        break;
    case SystrayEventKind::DblClick:
        emit DblClick(event.button);
        break;
    }
}
