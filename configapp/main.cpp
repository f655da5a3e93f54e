// pcnconf3: the configuration dialog on its own, while the agent engine is not processing.
// With options of its command line (CommandLine.h) it works without a display.
#include "config/ConfImages.h"
#include "configapp/CommandLine.h"
#include "configapp/Launcher.h"

#include <QApplication>

#include <cstdio>

int main(int argc, char *argv[])
{
    QStringList arguments;
    for (int i = 1; i < argc; ++i)
        arguments << QString::fromLocal8Bit(argv[i]);
    if (CommandLine::Wanted(arguments)) {
        QCoreApplication app(argc, argv);
        return CommandLine::Run(arguments);
    }
    if (!ConfLauncher::HasDisplay(argc, argv)) {
        std::fputs("pcnconf3: no display: the configuration dialogs need a graphical session, "
                   "and neither DISPLAY nor WAYLAND_DISPLAY is set.\n",
                   stderr);
        return 1;
    }
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("pcnconf3"));
    // The window class (X11) and application id (Wayland) that the desktop entry names.
    QGuiApplication::setDesktopFileName(QStringLiteral("parcelon-config"));
    QApplication::setWindowIcon(ConfImages::ProductIcon());
    return ConfLauncher::Run(QDBusConnection::sessionBus());
}
