// pcn3: the console of the agent engine.
#include "console/ConsolePictures.h"
#include "console/FrmTandrilAgentConsole.h"
#include "console/SingleInstance.h"

#include <QApplication>

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("pcn3"));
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
