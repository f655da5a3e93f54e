#pragma once

#include <QtGlobal>

// Enumerations of the engine's interfaces, shared by the engine and its clients.
enum AgentStateConsts : qint32 {
    NotRunning = 0,
    Running = 1,
};

// Declared for clients; no member of the engine takes or returns them.
enum LogInstanceToGetStatus : qint32 {
    InstOK = 0,
    InstLast = 1,
    InstNotFound = 2,
    InstError = 3,
};

enum LogInstanceToGet : qint32 {
    InstFirst = 0,
    InstNext = 1,
};

// Names on the session bus.
inline constexpr char kEngineBusName[] = "org.parcelon.Engine3";
inline constexpr char kStartStopEngPath[] = "/StartStopEng";
inline constexpr char kAgentStatePath[] = "/AgentState";
inline constexpr char kGetLogPath[] = "/GetLog";
inline constexpr char kStartStopEngInterface[] = "org.parcelon.Engine3.ClsStartStopEng";
inline constexpr char kAgentStateInterface[] = "org.parcelon.Engine3.ClsAgentState";
inline constexpr char kGetLogInterface[] = "org.parcelon.Engine3.ClsGetLog";
