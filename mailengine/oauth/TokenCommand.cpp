/*
 * Runs a user's token command without a shell. splitCommandLine turns the configured line into a
 * program and its arguments. runTokenCommand starts the program with standard input from the null
 * device. It gathers standard output and a bounded amount of standard error until the program
 * exits, times out or prints too much. The first output line is accepted only if it is token text.
 * Every failure comes back as a message, with the first standard error line appended by
 * withStderr.
 */
#include "mailengine/oauth/TokenCommand.h"

#include "mailengine/oauth/OAuthJson.h"

#include <QDeadlineTimer>
#include <QProcess>

namespace OAuth
{

namespace
{

// A token is a few kilobytes; output beyond this is not a token.
constexpr qint64 MaxOutputBytes = 64 * 1024;

QString firstLine(const QByteArray &bytes)
{
    // Only the first 4096 bytes are read, so a huge error line cannot flood the message.
    // displayText then removes control characters and cuts the text to 200.
    QByteArray line = bytes.left(qMin<qsizetype>(bytes.size(), 4096));
    const qsizetype lf = line.indexOf('\n');
    if (lf >= 0)
        line.truncate(lf);
    return displayText(QString::fromUtf8(line).trimmed());
}

QString withStderr(QString why, const QByteArray &err)
{
    const QString line = firstLine(err);
    if (!line.isEmpty())
        why += QStringLiteral(": ") + line;
    return why;
}

} // namespace

bool splitCommandLine(const QString &line, QStringList &arguments, QString &why)
{
    QStringList out;
    QString current;
    bool inWord = false;
    for (qsizetype i = 0; i < line.size(); ++i) {
        const QChar c = line.at(i);
        // Only space, tab and newline separate words; a carriage return stays inside a word. For
        // example, a  'b c' splits into a and b c.
        if (c == u' ' || c == u'\t' || c == u'\n') {
            if (inWord)
                out << current;
            current.clear();
            inWord = false;
            continue;
        }
        // The word starts before any quote is read, so '' still yields an empty argument. For
        // example, x '' gives x and an empty string.
        inWord = true;
        if (c == u'\'') {
            const qsizetype end = line.indexOf(u'\'', i + 1);
            if (end < 0) {
                why = QStringLiteral("the token command has an unclosed ' quote");
                return false;
            }
            current += line.mid(i + 1, end - i - 1);
            i = end;
        } else if (c == u'"') {
            for (++i;; ++i) {
                if (i >= line.size()) {
                    why = QStringLiteral("the token command has an unclosed \" quote");
                    return false;
                }
                const QChar d = line.at(i);
                if (d == u'"')
                    break;
                if (d == u'\\' && i + 1 < line.size() &&
                    QStringLiteral("\\\"$`").contains(line.at(i + 1)))
                    current += line.at(++i);
                else
                    current += d;
            }
        } else if (c == u'\\' && i + 1 < line.size()) {
            // A backslash that ends the line fails the bounds test and is kept as a plain
            // character by the branch below.
            current += line.at(++i);
        } else {
            current += c;
        }
    }
    if (inWord)
        out << current;
    arguments = out;
    return true;
}

CommandResult runTokenCommand(const QString &commandLine, int timeoutSeconds)
{
    CommandResult r;
    QStringList args;
    if (!splitCommandLine(commandLine, args, r.Error))
        return r;
    if (args.isEmpty()) {
        r.Error = QStringLiteral("no token command is set");
        return r;
    }
    const QString program = args.takeFirst();
    QProcess p;
    p.setProgram(program);
    p.setArguments(args);
    p.setStandardInputFile(QProcess::nullDevice());
    p.start(QIODevice::ReadOnly);
    if (!p.waitForStarted(5000)) {
        r.Error = QStringLiteral("the token command %1 cannot be started: %2")
                      .arg(program, p.errorString());
        return r;
    }
    QByteArray out;
    QByteArray err;
    // A zero or negative time-out becomes one second.
    QDeadlineTimer deadline(qMax(1, timeoutSeconds) * 1000);
    bool tooLong = false;
    while (p.state() != QProcess::NotRunning && !deadline.hasExpired()) {
        // The wait is at most 200 ms, so the deadline and size checks run often even while the
        // command prints nothing.
        p.waitForReadyRead(int(qMin<qint64>(200, deadline.remainingTime())));
        out += p.readAllStandardOutput();
        // Each read adds at most 4096 bytes of standard error; the rest of that read is dropped.
        err += p.readAllStandardError().left(4096);
        if (out.size() > MaxOutputBytes) {
            tooLong = true;
            // Leaving the loop with the process still running sends it to the kill below.
            break;
        }
    }
    // Still running here means the time-out passed or the output grew too large. The process is
    // killed and given two seconds to end.
    if (p.state() != QProcess::NotRunning) {
        p.kill();
        p.waitForFinished(2000);
        r.Error = tooLong ? QStringLiteral("the token command wrote more than a token")
                          : QStringLiteral("the token command did not finish within %1 seconds")
                                .arg(qMax(1, timeoutSeconds));
        return r;
    }
    // Collects what was left in the buffers after a normal exit.
    out += p.readAllStandardOutput();
    err += p.readAllStandardError();
    if (p.exitStatus() != QProcess::NormalExit) {
        r.Error = withStderr(QStringLiteral("the token command crashed"), err);
        return r;
    }
    if (p.exitCode() != 0) {
        r.Error = withStderr(
            QStringLiteral("the token command failed with exit status %1").arg(p.exitCode()), err);
        return r;
    }
    // Output can exceed the cap when it arrives in the last read, so it is cut again. Only the
    // first line, trimmed, can be the token; later lines are ignored.
    QByteArray line = out.left(MaxOutputBytes);
    const qsizetype lf = line.indexOf('\n');
    if (lf >= 0)
        line.truncate(lf);
    const QString token = QString::fromUtf8(line).trimmed();
    if (!isTokenText(token)) {
        r.Error = withStderr(QStringLiteral("the token command printed no token"), err);
        return r;
    }
    r.Ok = true;
    r.AccessToken = token;
    return r;
}

} // namespace OAuth
