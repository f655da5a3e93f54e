// pcnconf3: the configuration dialog on its own, while the agent engine is not processing.
#include "config/ConfImages.h"
#include "configapp/Launcher.h"

#include <QApplication>

#include <cstdio>

int main(int argc, char *argv[])
{
    if (!ConfLauncher::HasDisplay(argc, argv)) {
        std::fputs("pcnconf3: no display: the configuration dialogs need a graphical session, "
                   "and neither DISPLAY nor WAYLAND_DISPLAY is set.\n",
                   stderr);
        return 1;
    }
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("pcnconf3"));
    QApplication::setWindowIcon(ConfImages::ProductIcon());
    return ConfLauncher::Run(QDBusConnection::sessionBus());
}
