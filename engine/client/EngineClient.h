#pragma once

#include "engine/client/AgentStateConsts.h"

#include <QDBusConnection>
#include <QObject>
#include <QString>

// Client proxies of the engine's objects. Creating one starts pcneng3 (beside this
// program's executable, else on PATH) when no engine owns the bus name, and waits for it.
// A proxy that could not reach an engine is not valid (isValid, lastError); its calls
// then fail.

namespace EngineClient
{
// The pcneng3 executable a client would start; empty when none is found.
QString FindEngineExecutable();
// Makes sure an engine owns the bus name, starting one when needed.
bool EnsureEngine(QDBusConnection bus, QString *error, int timeoutMs = 15000);
} // namespace EngineClient

class EngineProxyBase : public QObject
{
    Q_OBJECT
public:
    bool isValid() const { return m_valid; }
    QString lastError() const { return m_lastError; }
    // The engine this proxy attached to has ended: the proxy no longer calls it, and does
    // not release it (a Release would reach the engine that took the name next and count
    // against the new objects of this client there).
    void Abandon() { m_valid = false; }

protected:
    EngineProxyBase(const char *path, const char *interface, QDBusConnection bus, QObject *parent);
    ~EngineProxyBase() override;
    // A blocking call; false (with lastError) when the engine did not answer.
    bool Call(const QString &method, const QVariantList &args = {}, QVariant *result = nullptr);
    bool GetProperty(const QString &name, QVariant &value);
    bool SetProperty(const QString &name, const QVariant &value);

    QDBusConnection m_bus;
    QString m_path;
    QString m_interface;
    bool m_valid = false;
    QString m_lastError;
};

class ClsStartStopEng : public EngineProxyBase
{
    Q_OBJECT
    Q_PROPERTY(bool ModeDebug READ ModeDebug WRITE setModeDebug)
public:
    explicit ClsStartStopEng(QObject *parent = nullptr);
    ClsStartStopEng(QDBusConnection bus, QObject *parent = nullptr);

    bool StartMailAgent();
    bool StopMailAgent();
    bool ModeDebug();
    void setModeDebug(bool on);
};

class ClsAgentState : public EngineProxyBase
{
    Q_OBJECT
    Q_PROPERTY(int AgentState READ agentState)
public:
    explicit ClsAgentState(QObject *parent = nullptr);
    ClsAgentState(QDBusConnection bus, QObject *parent = nullptr);

    // The property AgentState: the engine's state now (NotRunning when it cannot be read).
    AgentStateConsts agentState();

signals:
    // The engine changed its state; State may be changed by the receiver.
    void AgentState(AgentStateConsts &State);

private slots:
    void OnBusAgentState(int state);
};

class ClsGetLog : public EngineProxyBase
{
    Q_OBJECT
public:
    explicit ClsGetLog(QObject *parent = nullptr);
    ClsGetLog(QDBusConnection bus, QObject *parent = nullptr);

    QString GetTempLogFileName();
    bool ClearLogFile();
};
