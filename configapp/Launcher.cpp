/*
 * Opens the configuration dialog only after the agent engine has answered that it is not
 * processing, and tells whether an engine already on the bus is processing. Run asks through
 * ClsAgentState and treats a state it cannot read as a refusal, explained by
 * EngineUnreachableText. EngineProcessing asks the bus directly and counts a missing bus or engine
 * as idle. HasDisplay decides from the environment and -platform whether a window can be shown.
 */
#include "configapp/Launcher.h"

#include "config/ConfModule.h"
#include "config/TdrConf.h"
#include "engine/client/AgentStateConsts.h"
#include "engine/client/EngineClient.h"

#include <QDBusConnectionInterface>
#include <QDBusInterface>

#include <cstdio>

namespace ConfLauncher
{
bool HasDisplay(int argc, char **argv)
{
    QString platform = qEnvironmentVariable("QT_QPA_PLATFORM");
    // The last -platform given wins over QT_QPA_PLATFORM; i + 1 < argc ignores a final -platform
    // that has no value.
    for (int i = 1; i + 1 < argc; ++i) {
        if (qstrcmp(argv[i], "-platform") == 0 || qstrcmp(argv[i], "--platform") == 0)
            platform = QString::fromLocal8Bit(argv[i + 1]);
    }
    // The offscreen platform counts as a display even when DISPLAY and WAYLAND_DISPLAY are unset.
    if (platform.startsWith(QLatin1String("offscreen")))
        return true;
    return !qEnvironmentVariableIsEmpty("DISPLAY") ||
           !qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY");
}

QString EngineUnreachableText(const QString &proxyError)
{
    QString why;
    // The proxy's known error texts get a fuller reason; any other text is quoted inside the
    // general reason.
    if (proxyError == QLatin1String("no session bus"))
        why = QStringLiteral("there is no D-Bus session bus (DBUS_SESSION_BUS_ADDRESS is not set, "
                             "or the bus does not answer).");
    else if (proxyError == QLatin1String("pcneng3 not found"))
        why = QStringLiteral("the agent engine program pcneng3 was found neither beside "
                             "pcnconf3 nor on the PATH.");
    else
        why = QStringLiteral("the agent engine pcneng3 could not be reached over the session "
                             "bus (") +
              proxyError + QStringLiteral(").");
    return QStringLiteral("Parcelon cannot tell whether its agent engine is processing mail, so "
                          "the configuration is not opened: ") +
           why;
}

bool EngineProcessing(QDBusConnection bus)
{
    // No bus, or no engine holding the name, counts as not processing, so writes go ahead.
    if (!bus.isConnected() ||
        !bus.interface()->isServiceRegistered(QLatin1String(kEngineBusName)).value())
        return false;
    QDBusInterface engine(QLatin1String(kEngineBusName), QLatin1String(kAgentStatePath),
                          QLatin1String(kAgentStateInterface), bus);
    const QVariant state = engine.property("AgentState");
    // An engine that holds the name but does not answer may be in a pass: no answer is not
    // "idle".
    return !state.isValid() || state.toInt() == int(Running);
}

int Run(QDBusConnection bus)
{
    {
        ClsAgentState state(bus);
        bool running = false;
        if (state.isValid())
            running = state.agentState() == Running;
        // A state that could not be read is no answer: the engine may be processing.
        if (!state.isValid() || !state.lastError().isEmpty()) {
            const QString text = EngineUnreachableText(state.lastError());
            std::fprintf(stderr, "pcnconf3: %s\n", text.toLocal8Bit().constData());
            ConfModule::ShowMessage(nullptr, QMessageBox::Critical, text);
            return 1;
        }
        if (running) {
            ConfModule::ShowMessage(nullptr, QMessageBox::Warning,
                                    QString::fromLatin1(EngineActiveText));
            // A refusal still exits with 0: the user was told why, and nothing failed.
            return 0;
        }
    } // the state object is released before the dialog opens

    TdrConf conf;
    bool modal = true;
    conf.ShowConf(modal);
    return 0;
}
} // namespace ConfLauncher
