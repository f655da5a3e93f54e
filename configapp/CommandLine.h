#pragma once

#include <QStringList>

// pcnconf3 without a display: list, show, export and import the configuration, switch
// profiles on and off, change global settings. The dialog mode runs when no option is
// given; main() asks Wanted() before it makes its QApplication and hands over to Run().
//
// Exit status 0 on success; 1 when the configuration refused or failed (the message on
// standard error); 2 for a command line that cannot be understood.
namespace CommandLine
{

// True when the arguments (without the program name) hold an option of the command line
// (two dashes, or -h); Qt's own one-dash options leave them to the dialog.
bool Wanted(const QStringList &arguments);

// Runs the command line; needs a QCoreApplication (or a QApplication).
int Run(const QStringList &arguments);

} // namespace CommandLine
