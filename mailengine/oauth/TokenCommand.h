#pragma once

#include <QString>

// A user's own command that prints an access token (a password manager, another tool's
// token cache). The command line is split into arguments by the shell's quoting rules, but
// no shell runs it: no expansion, no redirection, no second command.
namespace OAuth
{

struct CommandResult {
    bool Ok = false;
    QString AccessToken; // the first line of standard output, when Ok
    QString Error;       // why not: exit status or time-out, and stderr's first line
};

// Splits a command line: blanks separate arguments; '...' keeps everything literally;
// "..." keeps everything but \\ \" \$ \` (backslash and the character); a backslash
// outside quotes keeps the next character. False with the reason for an open quote.
[[nodiscard]] bool splitCommandLine(const QString &line, QStringList &arguments, QString &why);

CommandResult runTokenCommand(const QString &commandLine, int timeoutSeconds);

} // namespace OAuth
