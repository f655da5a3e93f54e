#pragma once

#include <QString>

namespace mimecompose
{
class MessageStream;
}

// Hands a composed message to the local mail server through the sendmail interface: the
// command is split into its arguments (quotes group, as in a shell, but no shell ever runs
// it), the message goes to its standard input with LF line ends, and the recipients are
// read from the message's headers by the command itself ("-t"), never from its command
// line.
struct SendmailOutcome {
    bool ok = false;
    // On failure: the exit status, 127 when the command could not be started (as a shell
    // reports a missing command), 128 + the signal when it was killed.
    int number = 0;
    // On failure: what happened, naming the command and giving its first line of stderr.
    QString text;
};

// Waits for the command while the thread's event loop keeps running; a command that has
// not finished after timeoutSeconds is killed.
[[nodiscard]] SendmailOutcome
RunSendmail(const QString &command, mimecompose::MessageStream &message, int timeoutSeconds = 300);
