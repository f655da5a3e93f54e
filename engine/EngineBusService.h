#pragma once

#include "engine/client/AgentStateConsts.h"

#include <QDBusConnection>
#include <QDBusContext>
#include <QHash>
#include <QObject>

class AgentEngine;
class QDBusServiceWatcher;
class EngineBusService;

// The three objects the engine exports. Besides their own members each has Attach and
// Release, which the client proxies call when they are created and when they end, so the
// engine knows which objects are alive (a client that disappears from the bus releases
// all of its objects).

class BusStartStopEng : public QObject, protected QDBusContext
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.parcelon.Engine3.ClsStartStopEng")
    Q_PROPERTY(bool ModeDebug READ modeDebug WRITE setModeDebug)
public:
    BusStartStopEng(AgentEngine &engine, EngineBusService &service);
    bool modeDebug() const;
    void setModeDebug(bool on);
public slots:
    void StartMailAgent();
    void StopMailAgent();
    void Attach();
    void Release();

private:
    AgentEngine &m_engine;
    EngineBusService &m_service;
};

class BusAgentState : public QObject, protected QDBusContext
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.parcelon.Engine3.ClsAgentState")
    Q_PROPERTY(int AgentState READ agentState)
public:
    BusAgentState(AgentEngine &engine, EngineBusService &service);
    int agentState() const;
public slots:
    void Attach();
    void Release();
signals:
    void AgentState(int State);

private:
    AgentEngine &m_engine;
    EngineBusService &m_service;
};

class BusGetLog : public QObject, protected QDBusContext
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.parcelon.Engine3.ClsGetLog")
public:
    BusGetLog(AgentEngine &engine, EngineBusService &service);
public slots:
    QString GetTempLogFileName();
    void ClearLogFile();
    void Attach();
    void Release();

private:
    AgentEngine &m_engine;
    EngineBusService &m_service;
};

enum class ClientObjectKind { StartStopEng, AgentState, GetLog };

// Owns the bus name and the exported objects, and counts the live client objects.
class EngineBusService : public QObject
{
    Q_OBJECT
public:
    EngineBusService(AgentEngine &engine, QDBusConnection connection, QObject *parent = nullptr);
    ~EngineBusService() override;

    // Registers the objects and takes the bus name; false (with the reason) when the name
    // is owned by another process or the bus refuses.
    bool Register(QString *error);

    void ClientAttached(const QString &client, ClientObjectKind kind);
    void ClientReleased(const QString &client, ClientObjectKind kind);
    int LiveObjects() const;
    int LiveObjects(ClientObjectKind kind) const;
    // The process itself holds a control object (pcneng3 --run, --once): the form stays
    // loaded whatever the bus clients do.
    void HoldLocally() { m_localHold = true; }
    // How long an engine that nobody controls stays on the bus while it is not processing.
    static constexpr int kIdleExitMs = 10000;
    // Waits until every signal emitted so far has gone out to the bus.
    void Flush();

signals:
    // No client object remains and the engine's form is not loaded: the process may end.
    void Idle();

private:
    void ClientVanished(const QString &client);
    void CheckIdle();

    AgentEngine &m_engine;
    QDBusConnection m_connection;
    BusStartStopEng m_startStop;
    BusAgentState m_agentState;
    BusGetLog m_getLog;
    QDBusServiceWatcher *m_watcher;
    // client unique name -> live objects of each kind
    QHash<QString, QHash<int, int>> m_clients;
    bool m_registered = false;
    bool m_localHold = false;
};
