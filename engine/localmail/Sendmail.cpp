/*
 * Runs the sendmail command as a child process and streams a composed message into its standard
 * input. The command line is split into program and arguments, and the process runs inside a local
 * event loop. A feed step pulls pieces from the MessageStream whenever the process starts or
 * reports bytes written, pausing while a megabyte is queued. A compose failure or a timeout kills
 * the process. After the loop, the outcome is judged from these flags, the exit status and the
 * first line of standard error.
 */
#include "engine/localmail/Sendmail.h"

#include "mailengine/mime/MimeComposer.h"

#include <QEventLoop>
#include <QProcess>
#include <QTimer>

namespace
{

// Bytes waiting in the pipe before the next piece is composed: enough to keep the command
// busy, little enough that a large attachment is never held whole.
constexpr qint64 kHighWater = 1 << 20;

const QChar Q = QLatin1Char('"');

// CR LF becomes LF, the line end of a message on its way through the sendmail interface.
// A CR at the end of a piece waits for the next one.
QByteArray ToLf(const QByteArray &piece, bool &pendingCr)
{
    QByteArray out;
    out.reserve(piece.size() + 1);
    for (const char c : piece) {
        if (pendingCr && c != '\n')
            out += '\r';
        pendingCr = c == '\r';
        if (!pendingCr)
            out += c;
    }
    return out;
}

QString FirstLine(const QByteArray &text)
{
    for (const QByteArray &line : text.split('\n')) {
        const QString l = QString::fromUtf8(line).trimmed();
        if (!l.isEmpty())
            return l;
    }
    return QString();
}

} // namespace

SendmailOutcome RunSendmail(const QString &command, mimecompose::MessageStream &message,
                            int timeoutSeconds)
{
    SendmailOutcome out;
    const QString cmd = QStringLiteral("sendmail command ") + Q + command + Q;
    const QString named = QStringLiteral("The ") + cmd;
    QStringList args = QProcess::splitCommand(command);
    if (args.isEmpty()) {
        out.number = 127;
        out.text = named + QStringLiteral(" names no program");
        return out;
    }
    QProcess p;
    p.setProgram(args.takeFirst());
    p.setArguments(args);
    p.setStandardOutputFile(QProcess::nullDevice());

    QEventLoop loop;
    bool pendingCr = false;
    bool composed = false;
    QString composeError;
    bool timedOut = false;
    bool writeFailed = false;
    auto feed = [&] {
        QByteArray piece;
        // The loop stops once the message is done, the process is no longer running, or the queue
        // reaches kHighWater. The next bytesWritten signal calls feed again to go on.
        while (!composed && p.state() == QProcess::Running && p.bytesToWrite() < kHighWater) {
            switch (message.next(piece)) {
            case mimecompose::MessageStream::Step::Data:
            case mimecompose::MessageStream::Step::AttachmentBegins:
                p.write(ToLf(piece, pendingCr));
                break;
            case mimecompose::MessageStream::Step::Finished:
                composed = true;
                // A CR held back at the very end is written so it is not lost. Closing the write
                // channel gives the command its end of input.
                if (pendingCr)
                    p.write("\r");
                p.closeWriteChannel();
                break;
            case mimecompose::MessageStream::Step::Failed:
                // Never let a cut message go out: the command dies before it reads an end.
                composed = true;
                composeError = message.errorText();
                p.kill();
                break;
            }
        }
    };
    QObject::connect(&p, &QProcess::started, &loop, feed);
    QObject::connect(&p, &QProcess::bytesWritten, &loop, feed);
    QObject::connect(&p, &QProcess::finished, &loop, &QEventLoop::quit);
    // A start failure ends the loop at once, since no finished signal follows. A write error is
    // only recorded, and the loop still waits for the process to end.
    QObject::connect(&p, &QProcess::errorOccurred, &loop, [&](QProcess::ProcessError e) {
        if (e == QProcess::FailedToStart)
            loop.quit();
        writeFailed = writeFailed || e == QProcess::WriteError;
    });
    QTimer timer;
    timer.setSingleShot(true);
    QObject::connect(&timer, &QTimer::timeout, &loop, [&] {
        timedOut = true;
        p.kill();
    });
    // The timer starts before the process, so the limit covers starting, writing and the command's
    // own run.
    timer.start(timeoutSeconds * 1000);
    p.start();
    // When the start has already failed there is no process to wait for, so the loop is skipped.
    if (p.state() != QProcess::NotRunning || p.error() != QProcess::FailedToStart)
        loop.exec();

    if (p.error() == QProcess::FailedToStart) {
        out.number = 127;
        out.text = named + QStringLiteral(" could not be started: ") + p.errorString();
        return out;
    }
    // A process still running here gets up to five seconds to end, so its standard error and exit
    // status can be read.
    if (p.state() != QProcess::NotRunning)
        p.waitForFinished(5000);
    const QString stderrLine = FirstLine(p.readAllStandardError());
    const QString tail = stderrLine.isEmpty() ? QString() : QStringLiteral(": ") + stderrLine;
    // A compose failure or a timeout made this code kill the process itself. These are therefore
    // checked before the crash status that the kill leaves behind.
    if (!composeError.isEmpty()) {
        out.number = 1;
        out.text = QStringLiteral("The message for the ") + cmd +
                   QStringLiteral(" could not be composed: ") + composeError;
    } else if (timedOut) {
        // The same 128-plus-signal form as the crash branch, for the kill the timer sent.
        out.number = 128 + 9;
        out.text = named + QStringLiteral(" did not finish within ") +
                   QString::number(timeoutSeconds) + QStringLiteral(" seconds") + tail;
    } else if (p.exitStatus() == QProcess::CrashExit) {
        // Qt gives the signal as the exit code of a crashed process.
        out.number = 128 + p.exitCode();
        out.text =
            named + QStringLiteral(" was ended by signal ") + QString::number(p.exitCode()) + tail;
    } else if (p.exitCode() != 0) {
        out.number = p.exitCode();
        out.text =
            named + QStringLiteral(" exited with status ") + QString::number(p.exitCode()) + tail;
    } else if (!composed || writeFailed) {
        out.number = 1;
        out.text = named + QStringLiteral(" ended before it took the whole message") + tail;
    } else {
        out.ok = true;
    }
    return out;
}
