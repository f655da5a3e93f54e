#pragma once

#include <QDBusConnection>
#include <QString>

// The configuration launcher's start routine, apart from main() so that tests can run it.
namespace ConfLauncher
{
// The launcher's refusal while the engine processes mail.
inline constexpr char EngineActiveText[] =
    "Parcelon is active. To access configuration you must stop it first";

// True when a window can be shown: a display (DISPLAY or WAYLAND_DISPLAY) or the offscreen
// platform (QT_QPA_PLATFORM, or "-platform" on the command line).
bool HasDisplay(int argc, char **argv);

// Asks the engine on bus whether it is processing (starting it when needed); refuses while
// it is, else shows the configuration modally. 0 when the configuration was shown or
// refused; 1 when the engine could not be asked (the message names what is missing).
int Run(QDBusConnection bus);

// True when an engine already on the bus is processing. Unlike Run it starts no engine:
// without one on the bus (or without a bus) nothing is processing.
bool EngineProcessing(QDBusConnection bus);

// The message shown when the engine cannot be asked, for the proxy's error text.
QString EngineUnreachableText(const QString &proxyError);
} // namespace ConfLauncher
