// pcn3: the console of the agent engine.
#include "console/ConsolePictures.h"
#include "console/FrmTandrilAgentConsole.h"
#include "console/SingleInstance.h"

#include <QApplication>

#include <cstdio>
#include <cstring>

namespace
{
const char Usage[] =
    "Usage: pcn3 [-DEBUG | /DEBUG] [Qt options]\n"
    "\n"
    "The Parcelon console: starts and stops the agent engine (pcneng3), shows its\n"
    "state and its processing log, and keeps an icon in the system tray.\n"
    "Only one console runs per user; starting another brings the first forward.\n"
    "\n"
    "  -DEBUG, /DEBUG  the engine also logs the mail protocols' progress\n"
    "  --help          this text\n"
    "  --version       the version\n"
    "\n"
    "Settings: $PARCELON_CONFIG_DIR/parcelon.ini, else ~/.config/parcelon/.\n"
    "See also pcnconf3(1), pcneng3(1).\n";
} // namespace

int main(int argc, char **argv)
{
    // Answered before any display is needed, so they work on a terminal without one.
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
            std::fputs(Usage, stdout);
            return 0;
        }
        if (std::strcmp(argv[i], "--version") == 0) {
            std::puts("pcn3 (Parcelon) " PCN_VERSION);
            return 0;
        }
    }

    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("pcn3"));
    // The window class (X11) and application id (Wayland) that the desktop entry names.
    QGuiApplication::setDesktopFileName(QStringLiteral("parcelon"));
    QApplication::setWindowIcon(ConsolePictures::WindowIcon());
    // The console lives in the tray: closing a dialog while the window is hidden must not
    // end it. It ends when its window closes for good.
    QApplication::setQuitOnLastWindowClosed(false);

    SingleInstance instance;
    if (!instance.Claim())
        return 0;

    FrmTandrilAgentConsole console;
    QObject::connect(&instance, &SingleInstance::ShowRequested, &console,
                     &FrmTandrilAgentConsole::ShowWindow);
    QObject::connect(&console, &FrmTandrilAgentConsole::ConsoleEnded, &app, &QApplication::quit,
                     Qt::QueuedConnection);
    // Qt has taken its own options (-platform, -style, ...) out of the arguments.
    if (!console.Load(QApplication::arguments().mid(1)))
        return 1;
    return app.exec();
}
