#include "engine/EngineBusService.h"

#include "engine/AgentEngine.h"

#include <QDBusConnectionInterface>
#include <QDBusServiceWatcher>
#include <QTimer>

BusStartStopEng::BusStartStopEng(AgentEngine &engine, EngineBusService &service)
    : m_engine(engine), m_service(service)
{
}

bool BusStartStopEng::modeDebug() const
{
    return m_engine.ModeDebug();
}

void BusStartStopEng::setModeDebug(bool on)
{
    m_engine.SetModeDebug(on);
}

// The calls return before the work starts: the engine runs the start from its own event
// loop, so the caller is never kept waiting while it reads settings or shows a box.
void BusStartStopEng::StartMailAgent()
{
    QTimer::singleShot(0, &m_engine, [e = &m_engine] { e->StartMailAgent(); });
}

void BusStartStopEng::StopMailAgent()
{
    // Queued behind a start asked for just before, so the pair keeps its order.
    QTimer::singleShot(0, &m_engine, [e = &m_engine] { e->StopMailAgent(); });
}

void BusStartStopEng::Attach()
{
    m_service.ClientAttached(message().service(), ClientObjectKind::StartStopEng);
}

void BusStartStopEng::Release()
{
    m_service.ClientReleased(message().service(), ClientObjectKind::StartStopEng);
}

BusAgentState::BusAgentState(AgentEngine &engine, EngineBusService &service)
    : m_engine(engine), m_service(service)
{
    connect(&engine, &AgentEngine::AgentStateChanged, this,
            [this](AgentStateConsts s) { emit AgentState(int(s)); });
}

int BusAgentState::agentState() const
{
    return int(m_engine.AgentState());
}

void BusAgentState::Attach()
{
    m_service.ClientAttached(message().service(), ClientObjectKind::AgentState);
}

void BusAgentState::Release()
{
    m_service.ClientReleased(message().service(), ClientObjectKind::AgentState);
}

BusGetLog::BusGetLog(AgentEngine &engine, EngineBusService &service)
    : m_engine(engine), m_service(service)
{
}

QString BusGetLog::GetTempLogFileName()
{
    return m_engine.GetTempLogFileName();
}

void BusGetLog::ClearLogFile()
{
    m_engine.ClearLogFile();
}

void BusGetLog::Attach()
{
    m_service.ClientAttached(message().service(), ClientObjectKind::GetLog);
}

void BusGetLog::Release()
{
    m_service.ClientReleased(message().service(), ClientObjectKind::GetLog);
}

EngineBusService::EngineBusService(AgentEngine &engine, QDBusConnection connection, QObject *parent)
    : QObject(parent), m_engine(engine), m_connection(connection), m_startStop(engine, *this),
      m_agentState(engine, *this), m_getLog(engine, *this), m_watcher(new QDBusServiceWatcher(this))
{
    m_watcher->setConnection(m_connection);
    m_watcher->setWatchMode(QDBusServiceWatcher::WatchForUnregistration);
    connect(m_watcher, &QDBusServiceWatcher::serviceUnregistered, this,
            &EngineBusService::ClientVanished);
    // An unload put off to the end of a pass comes after the last client left.
    connect(&m_engine, &AgentEngine::FormUnloaded, this, &EngineBusService::CheckIdle);
}

EngineBusService::~EngineBusService()
{
    if (m_registered) {
        Flush();
        m_connection.unregisterObject(QLatin1String(kStartStopEngPath));
        m_connection.unregisterObject(QLatin1String(kAgentStatePath));
        m_connection.unregisterObject(QLatin1String(kGetLogPath));
        m_connection.unregisterService(QLatin1String(kEngineBusName));
    }
}

// Qt relays the signals of exported objects through its bus thread, and drops a signal
// whose object is no longer registered when the relay gets to it. A blocking call queues
// behind the relays already asked for, so once its answer is in, they have been sent.
void EngineBusService::Flush()
{
    if (m_connection.isConnected())
        m_connection.interface()->isServiceRegistered(QLatin1String(kEngineBusName));
}

bool EngineBusService::Register(QString *error)
{
    if (!m_connection.isConnected()) {
        if (error)
            *error = QStringLiteral("no session bus");
        return false;
    }
    const auto options = QDBusConnection::ExportAllSlots | QDBusConnection::ExportAllSignals |
                         QDBusConnection::ExportAllProperties;
    if (!m_connection.registerObject(QLatin1String(kStartStopEngPath), &m_startStop, options) ||
        !m_connection.registerObject(QLatin1String(kAgentStatePath), &m_agentState, options) ||
        !m_connection.registerObject(QLatin1String(kGetLogPath), &m_getLog, options)) {
        if (error)
            *error = m_connection.lastError().message();
        return false;
    }
    // No queueing and no replacement: a second engine on the same bus must not process
    // the same directories.
    const auto reply = m_connection.interface()->registerService(
        QLatin1String(kEngineBusName), QDBusConnectionInterface::DontQueueService,
        QDBusConnectionInterface::DontAllowReplacement);
    if (!reply.isValid() || reply.value() != QDBusConnectionInterface::ServiceRegistered) {
        m_connection.unregisterObject(QLatin1String(kStartStopEngPath));
        m_connection.unregisterObject(QLatin1String(kAgentStatePath));
        m_connection.unregisterObject(QLatin1String(kGetLogPath));
        if (error)
            *error = QStringLiteral("the bus name %1 is owned by another engine")
                         .arg(QLatin1String(kEngineBusName));
        return false;
    }
    m_registered = true;
    return true;
}

void EngineBusService::ClientAttached(const QString &client, ClientObjectKind kind)
{
    if (client.isEmpty())
        return;
    const bool first = !m_clients.contains(client);
    if (first)
        m_watcher->addWatchedService(client);
    ++m_clients[client][int(kind)];
    // A client that left before the watch was in place (sent Attach without waiting for
    // the reply, or died meanwhile) would never be seen leaving and would keep the engine
    // alive. The watch is already asked for, so a leave after this check is reported.
    if (first && !m_connection.interface()->isServiceRegistered(client).value())
        QTimer::singleShot(0, this, [this, client] { ClientVanished(client); });
}

void EngineBusService::ClientReleased(const QString &client, ClientObjectKind kind)
{
    auto it = m_clients.find(client);
    if (it == m_clients.end())
        return;
    int &count = (*it)[int(kind)];
    if (count > 0)
        --count;
    bool any = false;
    for (int c : std::as_const(*it))
        any = any || c > 0;
    if (!any) {
        m_clients.erase(it);
        m_watcher->removeWatchedService(client);
    }
    if (kind == ClientObjectKind::StartStopEng && LiveObjects(ClientObjectKind::StartStopEng) == 0)
        m_engine.UnloadForm();
    CheckIdle();
}

void EngineBusService::ClientVanished(const QString &client)
{
    const auto it = m_clients.find(client);
    if (it == m_clients.end())
        return;
    const bool hadControl = it->value(int(ClientObjectKind::StartStopEng)) > 0;
    m_clients.erase(it);
    m_watcher->removeWatchedService(client);
    if (hadControl && LiveObjects(ClientObjectKind::StartStopEng) == 0)
        m_engine.UnloadForm();
    CheckIdle();
}

int EngineBusService::LiveObjects() const
{
    int n = m_localHold ? 1 : 0;
    for (const auto &kinds : m_clients)
        for (int c : kinds)
            n += c;
    return n;
}

int EngineBusService::LiveObjects(ClientObjectKind kind) const
{
    int n = m_localHold && kind == ClientObjectKind::StartStopEng ? 1 : 0;
    for (const auto &kinds : m_clients)
        n += kinds.value(int(kind));
    return n;
}

void EngineBusService::CheckIdle()
{
    // Deferred: the release call that got us here must get its reply first.
    QTimer::singleShot(0, this, [this] {
        if (LiveObjects() == 0 && !m_engine.FormLoaded() && !m_engine.InPass())
            emit Idle();
    });
}
