// pcnconf3: the configuration launcher. With options it is the command line for machines
// without a display (CommandLine.h); without, it opens the configuration dialog.
#include "configapp/CommandLine.h"

#include <QCoreApplication>

#include <cstdio>

int main(int argc, char **argv)
{
    QStringList arguments;
    for (int i = 1; i < argc; ++i)
        arguments << QString::fromLocal8Bit(argv[i]);
    if (CommandLine::Wanted(arguments)) {
        QCoreApplication app(argc, argv);
        return CommandLine::Run(arguments);
    }
    std::fputs(
        "pcnconf3: the configuration dialog is not part of this build; see pcnconf3 --help\n",
        stderr);
    return 1;
}
