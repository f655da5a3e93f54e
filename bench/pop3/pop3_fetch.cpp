// Fetches one large message (default 100 MiB, one base64 attachment) from the local
// Dovecot as user frank and files its attachment, reporting the time of each step and the
// peak resident memory (VmHWM) of the whole fetch-and-file.
//
//   bench_pop3_fetch [--size-mib N] [--env STATE_DIR/env]
//
// Without --env it uses <build dir>/mailservers/env, starting the servers there (and
// stopping them afterwards) when they are not running.

#include "mailengine/pop3/POP3_InMail.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QProcess>
#include <QTemporaryDir>

#include <cstdio>
#include <unistd.h>

namespace
{

// Log-on name; the password and Maildir settings are read below under env keys ending in this same
// name.
const QString kUser = QStringLiteral("frank");

// Reads KEY=VALUE lines: each is trimmed, lines without '=' or starting with it are skipped, and
// one pair of surrounding double quotes is removed, so PORT="11110" gives 11110. A later duplicate
// key replaces an earlier one; an unreadable file gives an empty hash.
QHash<QString, QString> readEnv(const QString &path)
{
    QHash<QString, QString> out;
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return out;
    for (QByteArray line : f.readAll().split('\n')) {
        line = line.trimmed();
        const qsizetype eq = line.indexOf('=');
        if (eq <= 0)
            continue;
        QByteArray v = line.mid(eq + 1);
        if (v.size() >= 2 && v.startsWith('"') && v.endsWith('"'))
            v = v.mid(1, v.size() - 2);
        out.insert(QString::fromUtf8(line.left(eq)), QString::fromUtf8(v));
    }
    return out;
}

// Returns the first number after the key as /proc/self/status shows it, in kB, or -1 when the file
// cannot be read or the key is absent.
qint64 statusKb(const char *key)
{
    QFile f(QStringLiteral("/proc/self/status"));
    if (!f.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : f.readAll().split('\n'))
        if (line.startsWith(key))
            return line.mid(qstrlen(key)).trimmed().split(' ').value(0).toLongLong();
    return -1;
}

// Starts the peak over from the current resident size (Linux 4.0 and later).
void resetPeak()
{
    // If the file cannot be opened the peak is not reset, and later VmHWM figures include
    // everything before.
    QFile f(QStringLiteral("/proc/self/clear_refs"));
    if (f.open(QIODevice::WriteOnly))
        f.write("5");
}

// Writes the message into the Maildir in pieces, so that making it costs no memory;
// returns the SHA-256 of the attachment's bytes.
QByteArray deliverLargeMessage(const QString &maildir, qint64 targetBytes, qint64 *written)
{
    // Emptying new and cur leaves this message as the only one on the server, which main requires.
    for (const char *sub : {"new", "cur"}) {
        QDir d(maildir + QLatin1Char('/') + QLatin1String(sub));
        for (const QString &n : d.entryList(QDir::Files))
            d.remove(n);
    }
    // The file is written under tmp and only renamed into new once complete, so the server never
    // sees it half written.
    const QString name = QStringLiteral("%1.bench.pcn").arg(QDateTime::currentSecsSinceEpoch());
    const QString tmp = maildir + QStringLiteral("/tmp/") + name;
    QFile f(tmp);
    if (!f.open(QIODevice::WriteOnly))
        return {};
    const QByteArray head =
        "From: bench@parcelon.test\r\nTo: frank@parcelon.test\r\n"
        "Subject: large\r\nMIME-Version: 1.0\r\n"
        "Content-Type: multipart/mixed; boundary=\"BENCH-b\"\r\n\r\n"
        "--BENCH-b\r\nContent-Type: text/plain\r\n\r\nlarge attachment\r\n"
        "--BENCH-b\r\nContent-Type: application/octet-stream; name=\"big.bin\"\r\n"
        "Content-Transfer-Encoding: base64\r\n\r\n";
    const QByteArray tail = "--BENCH-b--\r\n";
    f.write(head);
    // 57 payload bytes make one 76-character base64 line (78 with CR LF).
    const qint64 lines = (targetBytes - head.size() - tail.size()) / 78;
    QCryptographicHash sha(QCryptographicHash::Sha256);
    // Each byte is the low 8 bits of the state after three shift-and-xor steps; the sequence
    // depends only on this start value, so every run writes the same attachment.
    quint64 state = 0x9E3779B97F4A7C15ull;
    QByteArray chunk;
    QByteArray raw(57, '\0');
    for (qint64 i = 0; i < lines; ++i) {
        for (char &c : raw) {
            state ^= state << 13;
            state ^= state >> 7;
            state ^= state << 17;
            c = char(state);
        }
        // The raw bytes are hashed, not the base64 text, so the hash can be compared with the
        // decoded file.
        sha.addData(raw);
        // 57 bytes always encode to 76 characters with no padding, so the lines join into one
        // valid base64 body.
        chunk += raw.toBase64() + "\r\n";
        // Writing out every MiB or so keeps memory near one chunk whatever the message size.
        if (chunk.size() > (1 << 20)) {
            f.write(chunk);
            chunk.clear();
        }
    }
    f.write(chunk);
    f.write(tail);
    *written = f.size();
    f.close();
    const QFileInfo md(maildir);
    // The file is given the Maildir's owner and group so the server can read and move it; a
    // failing chown is fatal only when running as root, and otherwise the file stays with the
    // current user.
    if (::chown(QFile::encodeName(tmp).constData(), md.ownerId(), md.groupId()) != 0 &&
        ::geteuid() == 0)
        return {};
    if (!QFile::rename(tmp, maildir + QStringLiteral("/new/") + name))
        return {};
    // An empty result means failure; every earlier failure path returns an empty array, and main
    // checks for that.
    return sha.result();
}

// Streams the file through the hash; an empty result on open or read failure never equals a real
// digest, so the check in main fails.
QByteArray fileSha256(const QString &path)
{
    QFile f(path);
    QCryptographicHash sha(QCryptographicHash::Sha256);
    if (!f.open(QIODevice::ReadOnly) || !sha.addData(&f))
        return {};
    return sha.result();
}

int fail(const QString &what)
{
    std::fprintf(stderr, "bench_pop3_fetch: %s\n", qPrintable(what));
    return 1;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    qint64 sizeMiB = 100;
    // The default path is fixed at build time from PCN_BIN_DIR.
    QString envPath = QDir::cleanPath(QStringLiteral(PCN_BIN_DIR "/../mailservers/env"));
    bool ownServers = false;
    const QStringList args = app.arguments();
    for (int i = 1; i + 1 < args.size(); i += 2) {
        if (args[i] == QLatin1String("--size-mib"))
            sizeMiB = args[i + 1].toLongLong();
        else if (args[i] == QLatin1String("--env"))
            envPath = args[i + 1];
    }
    // The env file lies in the state directory, which the server script takes as its argument.
    const QString stateDir = QFileInfo(envPath).absolutePath();
    const QString script = QStringLiteral(PCN_SOURCE_DIR "/scripts/mailservers.sh");
    // Servers are started only when status fails, and ownServers records that so only servers
    // started here are stopped at the end.
    if (QProcess::execute(script, {QStringLiteral("status"), stateDir}) != 0) {
        if (QProcess::execute(script, {QStringLiteral("start"), stateDir}) != 0)
            return fail(QStringLiteral("cannot start the mail servers in ") + stateDir);
        ownServers = true;
    }
    const QHash<QString, QString> env = readEnv(envPath);
    if (!env.contains(QStringLiteral("PCN_POP3_PORT")))
        return fail(QStringLiteral("no mail server settings in ") + envPath);

    qint64 messageBytes = 0;
    const QByteArray expected = deliverLargeMessage(env.value(QStringLiteral("PCN_MAILDIR_frank")),
                                                    sizeMiB << 20, &messageBytes);
    if (expected.isEmpty())
        return fail(QStringLiteral("cannot put the message into frank's Maildir"));
    QTemporaryDir out;
    const QString file = out.filePath(QStringLiteral("big.bin"));

    // Resetting first and recording the start value lets the later figures show what the fetch
    // adds.
    resetPeak();
    const qint64 baseKb = statusKb("VmHWM:");
    QElapsedTimer t;
    t.start();
    POP3_InMail pop;
    qint16 timeout = 60;
    pop.SetTimeOutNSeconds(timeout);
    qint16 port = qint16(env.value(QStringLiteral("PCN_POP3_PORT")).toUShort());
    if (!pop.ConnectToPop3Server(kUser, env.value(QStringLiteral("PCN_PASSWORD_frank")),
                                 env.value(QStringLiteral("PCN_MAIL_HOST")), port))
        return fail(QStringLiteral("log-on: ") + pop.GetLastError());
    // restart returns the elapsed milliseconds and starts the clock again, so each step is timed
    // on its own.
    const qint64 tLogOn = t.restart();
    Pop3Mail mail;
    Pop3MailAttachmentList attachments;
    // Exactly one message must be on the server, the one delivered above.
    if (pop.GetNMailsOnPop3Server(true) != 1 || !pop.GetMail(1, mail, attachments))
        return fail(QStringLiteral("fetch: ") + pop.GetLastError());
    const qint64 tFetch = t.restart();
    const qint64 afterFetchKb = statusKb("VmHWM:");
    if (mail.AttachedFiles != 1 || !pop.SaveAttachmentDataToFile(attachments[0].Data, file))
        return fail(QStringLiteral("filing: ") + pop.GetLastError());
    // Clearing the list frees the decoded data inside the filing step, before the peak is read.
    attachments.clear();
    const qint64 tFile = t.restart();
    if (!pop.DelMail(1) || !pop.DisConnectFromPop3Server())
        return fail(QStringLiteral("delete: ") + pop.GetLastError());
    const qint64 tDelete = t.restart();
    const qint64 peakKb = statusKb("VmHWM:");

    // The file must match the hash of the generated bytes exactly, or the run reports DIFFERS and
    // exits with 1.
    const bool exact = fileSha256(file) == expected;
    if (ownServers)
        QProcess::execute(script, {QStringLiteral("stop"), stateDir});

    const double mib = double(messageBytes) / (1 << 20);
    std::printf("message           %.1f MiB (%lld bytes), Size reported %d\n", mib,
                qlonglong(messageBytes), mail.Size);
    std::printf("log-on            %lld ms\n", qlonglong(tLogOn));
    std::printf("STAT + RETR       %lld ms (%.1f MiB/s, MIME decoding included)\n",
                qlonglong(tFetch), mib * 1000.0 / double(std::max<qint64>(tFetch, 1)));
    std::printf("file attachment   %lld ms\n", qlonglong(tFile));
    std::printf("DELE + QUIT       %lld ms\n", qlonglong(tDelete));
    std::printf("VmHWM at start    %.1f MiB\n", baseKb / 1024.0);
    std::printf("VmHWM after fetch %.1f MiB\n", afterFetchKb / 1024.0);
    std::printf("VmHWM peak        %.1f MiB = %.2f x message size\n", peakKb / 1024.0,
                peakKb / 1024.0 / mib);
    std::printf("attachment file   %s\n", exact ? "byte-exact" : "DIFFERS");
    return exact ? 0 : 1;
}
