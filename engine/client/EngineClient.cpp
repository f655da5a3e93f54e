/*
 * Client proxies that reach the engine's objects on the session bus. EnsureEngine checks the bus
 * name, starts pcneng3 detached when nobody owns it, and polls until the name appears or the
 * timeout passes. A proxy's constructor runs EnsureEngine and then calls Attach; only when both
 * succeed is it valid, and only a valid proxy sends Release when destroyed. Call, GetProperty and
 * SetProperty block for up to kCallTimeoutMs and keep the error text in m_lastError.
 */
#include "engine/client/EngineClient.h"

#include <QCoreApplication>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusReply>
#include <QDBusVariant>
#include <QDeadlineTimer>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QThread>

namespace
{
constexpr int kCallTimeoutMs = 25000;
const QString kProperties = QStringLiteral("org.freedesktop.DBus.Properties");
} // namespace

QString EngineClient::FindEngineExecutable()
{
    // An executable beside this program is preferred to one found on PATH.
    const QString beside = QCoreApplication::applicationDirPath() + QStringLiteral("/pcneng3");
    const QFileInfo info(beside);
    if (info.isFile() && info.isExecutable())
        return beside;
    return QStandardPaths::findExecutable(QStringLiteral("pcneng3"));
}

bool EngineClient::EnsureEngine(QDBusConnection bus, QString *error, int timeoutMs)
{
    auto fail = [error](const QString &why) {
        if (error)
            *error = why;
        return false;
    };
    if (!bus.isConnected())
        return fail(QStringLiteral("no session bus"));
    QDBusConnectionInterface *iface = bus.interface();
    const QString name = QLatin1String(kEngineBusName);
    // An owner of the name counts as a running engine; no call is made to it here.
    if (iface->isServiceRegistered(name).value())
        return true;
    const QString program = FindEngineExecutable();
    if (program.isEmpty())
        return fail(QStringLiteral("pcneng3 not found"));
    qint64 pid = 0;
    if (!QProcess::startDetached(program, {}, QString(), &pid))
        return fail(QStringLiteral("cannot start ") + program);
    // Each round sleeps 20 ms after handling pending non-input events, so the default 15000 ms
    // allows at most about 750 checks of the name.
    const QDeadlineTimer deadline(timeoutMs);
    while (!deadline.hasExpired()) {
        if (iface->isServiceRegistered(name).value())
            return true;
        QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents, 20);
        QThread::msleep(20);
    }
    return fail(QStringLiteral("pcneng3 did not take the bus name in time"));
}

EngineProxyBase::EngineProxyBase(const char *path, const char *interface, QDBusConnection bus,
                                 QObject *parent)
    : QObject(parent), m_bus(bus), m_path(QLatin1String(path)),
      m_interface(QLatin1String(interface))
{
    // Without an engine the proxy stays invalid, with EnsureEngine's reason in m_lastError.
    if (!EngineClient::EnsureEngine(m_bus, &m_lastError))
        return;
    // m_valid must be true first, since Call refuses an invalid proxy; a failed Attach clears it
    // again, so no Release follows.
    m_valid = true;
    if (!Call(QStringLiteral("Attach")))
        m_valid = false;
}

EngineProxyBase::~EngineProxyBase()
{
    if (!m_valid)
        return;
    QDBusMessage msg = QDBusMessage::createMethodCall(QLatin1String(kEngineBusName), m_path,
                                                      m_interface, QStringLiteral("Release"));
    // Release waits at most 5000 ms and its reply is not examined.
    m_bus.call(msg, QDBus::Block, 5000);
}

bool EngineProxyBase::Call(const QString &method, const QVariantList &args, QVariant *result)
{
    if (!m_valid) {
        // An earlier reason, from EnsureEngine or a failed call, is kept instead of overwritten.
        if (m_lastError.isEmpty())
            m_lastError = QStringLiteral("no engine");
        return false;
    }
    QDBusMessage msg =
        QDBusMessage::createMethodCall(QLatin1String(kEngineBusName), m_path, m_interface, method);
    msg.setArguments(args);
    const QDBusMessage reply = m_bus.call(msg, QDBus::Block, kCallTimeoutMs);
    // An error reply and a timeout both arrive as a non-reply message; its error text becomes
    // lastError.
    if (reply.type() != QDBusMessage::ReplyMessage) {
        m_lastError = reply.errorMessage();
        return false;
    }
    // Only the first return value is passed back; a reply with none gives an invalid QVariant.
    if (result)
        *result = reply.arguments().value(0);
    return true;
}

bool EngineProxyBase::GetProperty(const QString &name, QVariant &value)
{
    // Unlike Call, an invalid proxy leaves m_lastError unchanged here.
    if (!m_valid)
        return false;
    QDBusMessage msg = QDBusMessage::createMethodCall(QLatin1String(kEngineBusName), m_path,
                                                      kProperties, QStringLiteral("Get"));
    msg.setArguments({m_interface, name});
    const QDBusMessage reply = m_bus.call(msg, QDBus::Block, kCallTimeoutMs);
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) {
        m_lastError = reply.errorMessage();
        return false;
    }
    // Properties.Get wraps the value in a D-Bus variant; it is unwrapped to the plain value.
    value = reply.arguments().first().value<QDBusVariant>().variant();
    return true;
}

bool EngineProxyBase::SetProperty(const QString &name, const QVariant &value)
{
    if (!m_valid)
        return false;
    QDBusMessage msg = QDBusMessage::createMethodCall(QLatin1String(kEngineBusName), m_path,
                                                      kProperties, QStringLiteral("Set"));
    // Properties.Set expects the value wrapped in a D-Bus variant.
    msg.setArguments({m_interface, name, QVariant::fromValue(QDBusVariant(value))});
    const QDBusMessage reply = m_bus.call(msg, QDBus::Block, kCallTimeoutMs);
    if (reply.type() != QDBusMessage::ReplyMessage) {
        m_lastError = reply.errorMessage();
        return false;
    }
    return true;
}

// ---------------------------------------------------------------- ClsStartStopEng

ClsStartStopEng::ClsStartStopEng(QObject *parent)
    : ClsStartStopEng(QDBusConnection::sessionBus(), parent)
{
}

ClsStartStopEng::ClsStartStopEng(QDBusConnection bus, QObject *parent)
    : EngineProxyBase(kStartStopEngPath, kStartStopEngInterface, bus, parent)
{
}

bool ClsStartStopEng::StartMailAgent()
{
    return Call(QStringLiteral("StartMailAgent"));
}

bool ClsStartStopEng::StopMailAgent()
{
    return Call(QStringLiteral("StopMailAgent"));
}

bool ClsStartStopEng::ModeDebug()
{
    QVariant v;
    // A failed read yields false, the same as debug mode off; lastError tells the two apart.
    return GetProperty(QStringLiteral("ModeDebug"), v) && v.toBool();
}

void ClsStartStopEng::setModeDebug(bool on)
{
    // A failed write is seen only through lastError.
    SetProperty(QStringLiteral("ModeDebug"), on);
}

// ---------------------------------------------------------------- ClsAgentState

ClsAgentState::ClsAgentState(QObject *parent) : ClsAgentState(QDBusConnection::sessionBus(), parent)
{
}

ClsAgentState::ClsAgentState(QDBusConnection bus, QObject *parent)
    : EngineProxyBase(kAgentStatePath, kAgentStateInterface, bus, parent)
{
    // The bus signal is subscribed only when attached, so an invalid proxy never emits AgentState.
    if (m_valid) {
        m_bus.connect(QLatin1String(kEngineBusName), m_path, m_interface,
                      QStringLiteral("AgentState"), this, SLOT(OnBusAgentState(int)));
    }
}

AgentStateConsts ClsAgentState::agentState()
{
    QVariant v;
    if (!GetProperty(QStringLiteral("AgentState"), v))
        return NotRunning;
    // Any value other than Running, for example 3, maps to NotRunning.
    return v.toInt() == Running ? Running : NotRunning;
}

void ClsAgentState::OnBusAgentState(int state)
{
    AgentStateConsts s = state == Running ? Running : NotRunning;
    emit AgentState(s);
}

// ---------------------------------------------------------------- ClsGetLog

ClsGetLog::ClsGetLog(QObject *parent) : ClsGetLog(QDBusConnection::sessionBus(), parent) {}

ClsGetLog::ClsGetLog(QDBusConnection bus, QObject *parent)
    : EngineProxyBase(kGetLogPath, kGetLogInterface, bus, parent)
{
}

QString ClsGetLog::GetTempLogFileName()
{
    QVariant v;
    // An empty name means the call failed; lastError holds why.
    if (!Call(QStringLiteral("GetTempLogFileName"), {}, &v))
        return QString();
    return v.toString();
}

bool ClsGetLog::ClearLogFile()
{
    return Call(QStringLiteral("ClearLogFile"));
}
