// Sending through the local Postfix: N messages with a 100 KB attachment each through one
// Connect session, beside msmtp (one process per message) on the same messages; then the
// peak memory and rate of one message with a very large attachment, in a child process so
// that its peak is its own.
//
//   smtp_bench ENV_FILE [--messages N] [--attachment-kb K] [--big-mb M]
//
// ENV_FILE is the env file that scripts/mailservers.sh start writes. The user is frank.

#include "mailengine/mime/MimeComposer.h"
#include "mailengine/smtp/SMTP_OutMail.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QHash>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QThread>

#include <cstdio>

namespace
{

// Parses KEY=VALUE lines as the other readers do, and also skips lines starting with '#'; one pair
// of surrounding quotes is removed and a missing file gives an empty hash.
QHash<QString, QString> readEnv(const QString &path)
{
    QHash<QString, QString> env;
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return env;
    for (QByteArray line : f.readAll().split('\n')) {
        line = line.trimmed();
        const qsizetype eq = line.indexOf('=');
        if (eq <= 0 || line.startsWith('#'))
            continue;
        QByteArray v = line.mid(eq + 1);
        if (v.size() >= 2 && v.startsWith('"') && v.endsWith('"'))
            v = v.mid(1, v.size() - 2);
        env.insert(QString::fromUtf8(line.left(eq)), QString::fromUtf8(v));
    }
    return env;
}

// Returns VmHWM in kB as the kernel reports it, or -1 when the file or line is missing.
long peakResidentKb()
{
    QFile f(QStringLiteral("/proc/self/status"));
    if (!f.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : f.readAll().split('\n'))
        if (line.startsWith("VmHWM:"))
            return line.mid(6).trimmed().split(' ').value(0).toLong();
    return -1;
}

// Removes only plain files in new, cur and tmp; a missing directory gives an empty list and
// nothing is removed.
void clearMaildir(const QString &maildir)
{
    for (const char *sub : {"new", "cur", "tmp"}) {
        QDir d(maildir + u'/' + QLatin1String(sub));
        for (const QString &n : d.entryList(QDir::Files))
            d.remove(n);
    }
}

// Counts new and cur only; files still in tmp are not yet delivered.
int countMessages(const QString &maildir)
{
    int n = 0;
    for (const char *sub : {"new", "cur"})
        n += int(QDir(maildir + u'/' + QLatin1String(sub)).entryList(QDir::Files).size());
    return n;
}

// Polls every 50 ms until count messages are there or the time is up; the recount after the loop
// decides the result, so a message arriving at the last moment still counts, and a count of 0
// returns true at once.
bool waitForMessages(const QString &maildir, int count, int timeoutMs)
{
    QElapsedTimer t;
    t.start();
    while (countMessages(maildir) < count && t.elapsed() < timeoutMs)
        QThread::msleep(50);
    return countMessages(maildir) >= count;
}

// Settings shared by both runs; each message goes to the sender's own address, so delivery can be
// counted in its Maildir.
void configure(SMTP_OutMail &mail, const QHash<QString, QString> &env, const QString &address)
{
    mail.setSMTPHostValidation(SMTP_OutMail::VALIDATE_HOST_NONE);
    mail.setSMTPHost(env.value(QStringLiteral("PCN_MAIL_HOST")));
    mail.setSMTPPort(env.value(QStringLiteral("PCN_SMTP_PORT")).toInt());
    mail.setFrom(address);
    mail.setUseAuthentication(true);
    mail.setUsername(QStringLiteral("frank"));
    mail.setPassword(env.value(QStringLiteral("PCN_PASSWORD_frank")));
    mail.setTimeOutNSeconds(short(120));
    mail.setRecipient(address);
    mail.setMessage(QStringLiteral("Benchmark message.\n"));
    QObject::connect(&mail, &SMTP_OutMail::SendFailed,
                     [](QString &e) { std::fprintf(stderr, "send failed: %s\n", qPrintable(e)); });
}

// The large-attachment run, alone in its process.
int runBig(const QHash<QString, QString> &env, qint64 megabytes)
{
    const QString address = QStringLiteral("frank@") + env.value(QStringLiteral("PCN_MAIL_DOMAIN"));
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("big.bin"));
    {
        QFile f(path);
        if (!f.open(QIODevice::WriteOnly))
            return 2;
        // One 1 MiB block of random bytes is written again and again, so making a file of any size
        // takes only that block in memory.
        QByteArray block(1024 * 1024, Qt::Uninitialized);
        QRandomGenerator gen(42);
        for (char &c : block)
            c = char(gen.bounded(256));
        for (qint64 i = 0; i < megabytes; ++i)
            f.write(block);
    }
    // Read before the mail object exists, so it shows the baseline before sending.
    const long before = peakResidentKb();
    SMTP_OutMail mail;
    configure(mail, env, address);
    mail.setSubject(QStringLiteral("big"));
    mail.setAttachment(path);
    QElapsedTimer t;
    t.start();
    const bool ok = mail.send();
    const double seconds = t.elapsed() / 1000.0;
    // Estimated size on the wire: base64 adds 4/3 and CR LF after each 76 characters adds 78/76,
    // so 1024 MB give about 1401 MB.
    const double wireMb = megabytes * 4.0 / 3.0 * 78.0 / 76.0;
    std::printf("big %s: %lld MB attachment (%.0f MB on the wire) in %.2f s = %.1f MB/s; "
                "VmHWM %ld kB (before sending: %ld kB)\n",
                ok ? "ok" : "FAILED", megabytes, wireMb, seconds, wireMb / seconds,
                peakResidentKb(), before);
    return ok ? 0 : 1;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() < 2) {
        std::fprintf(stderr, "usage: smtp_bench ENV_FILE [--messages N] [--attachment-kb K] "
                             "[--big-mb M]\n");
        return 2;
    }
    const QHash<QString, QString> env = readEnv(args[1]);
    if (env.isEmpty()) {
        std::fprintf(stderr, "cannot read %s\n", qPrintable(args[1]));
        return 2;
    }
    // Returns the value after the named option, or def when the option is missing or last; a
    // non-numeric value gives 0.
    auto option = [&args](const char *name, qint64 def) {
        const qsizetype i = args.indexOf(QLatin1String(name));
        return i > 0 && i + 1 < args.size() ? args[i + 1].toLongLong() : def;
    };
    // A value of 0 skips the large-attachment step at the end.
    const qint64 bigMb = option("--big-mb", 1024);
    // --big-only is what the parent passes to its child; the child does only the large run and
    // exits.
    if (args.contains(QLatin1String("--big-only")))
        return runBig(env, bigMb);

    const int messages = int(option("--messages", 200));
    const qint64 attachmentKb = option("--attachment-kb", 100);
    const QString domain = env.value(QStringLiteral("PCN_MAIL_DOMAIN"));
    const QString address = QStringLiteral("frank@") + domain;
    const QString maildir = env.value(QStringLiteral("PCN_MAILDIR_frank"));

    QTemporaryDir dir;
    QByteArray content(attachmentKb * 1024, Qt::Uninitialized);
    QRandomGenerator gen(7);
    for (char &c : content)
        c = char(gen.bounded(256));
    const QString attachment = dir.filePath(QStringLiteral("attachment.bin"));
    {
        QFile f(attachment);
        if (!f.open(QIODevice::WriteOnly) || f.write(content) != content.size())
            return 2;
    }

    // The same message as a file for msmtp.
    mimecompose::OutgoingMessage msg;
    msg.from = address;
    msg.to = QStringList{address};
    msg.subject = QStringLiteral("bench");
    msg.body = "Benchmark message.\r\n";
    msg.attachments = {{attachment, QStringLiteral("attachment.bin"), false}};
    // The composer's stream is joined into one buffer, used both as the file fed to the comparison
    // tool and for the size on the wire.
    mimecompose::MessageStream stream(msg, mimecompose::ComposeContext::now(address));
    QByteArray wire, piece;
    while (stream.next(piece) != mimecompose::MessageStream::Step::Finished)
        wire += piece;
    const QString eml = dir.filePath(QStringLiteral("message.eml"));
    {
        QFile f(eml);
        if (!f.open(QIODevice::WriteOnly))
            return 2;
        f.write(wire);
    }
    const double wireMb = wire.size() / 1e6;

    // Parcelon: one session, N sends.
    clearMaildir(maildir);
    SMTP_OutMail mail;
    configure(mail, env, address);
    mail.setSubject(QStringLiteral("bench"));
    QElapsedTimer t;
    t.start();
    // All sends share this one connection; if it cannot be made, the program exits with 1 before
    // any comparison.
    if (!mail.Connect())
        return 1;
    int sent = 0;
    for (int i = 0; i < messages; ++i) {
        mail.setAttachment(attachment);
        sent += mail.send() ? 1 : 0;
    }
    mail.Disconnect();
    // The time covers connect, all sends and disconnect, but not the wait for delivery below.
    const double ours = t.elapsed() / 1000.0;
    const bool oursDelivered = waitForMessages(maildir, sent, 120000);
    clearMaildir(maildir);

    // msmtp: one process per message, same server, same AUTH.
    const QString rc = dir.filePath(QStringLiteral("msmtprc"));
    {
        QFile f(rc);
        if (!f.open(QIODevice::WriteOnly))
            return 2;
        f.write(QStringLiteral("account bench\nhost %1\nport %2\nauth login\nuser frank\n"
                               "password %3\nfrom %4\ntls off\naccount default : bench\n")
                    .arg(env.value(QStringLiteral("PCN_MAIL_HOST")),
                         env.value(QStringLiteral("PCN_SMTP_PORT")),
                         env.value(QStringLiteral("PCN_PASSWORD_frank")), address)
                    .toUtf8());
        // The file holds the password, so only its owner may read or write it.
        f.setPermissions(QFile::ReadOwner | QFile::WriteOwner);
    }
    int msmtpSent = 0;
    t.restart();
    for (int i = 0; i < messages; ++i) {
        QProcess p;
        p.setStandardInputFile(eml);
        p.start(QStringLiteral("msmtp"), {QStringLiteral("-C"), rc, address});
        // A message counts only when its process finishes within 60 s with exit code 0.
        if (p.waitForFinished(60000) && p.exitCode() == 0)
            ++msmtpSent;
    }
    const double theirs = t.elapsed() / 1000.0;
    const bool theirsDelivered = waitForMessages(maildir, msmtpSent, 120000);
    clearMaildir(maildir);

    std::printf("message: %.3f MB on the wire, %d messages\n", wireMb, messages);
    std::printf("SMTP_OutMail (one session): %d sent in %.2f s = %.1f msg/s, %.1f MB/s%s\n", sent,
                ours, sent / ours, sent * wireMb / ours,
                oursDelivered ? "" : " (not all delivered)");
    std::printf("msmtp (one process each):   %d sent in %.2f s = %.1f msg/s, %.1f MB/s%s\n",
                msmtpSent, theirs, msmtpSent / theirs, msmtpSent * wireMb / theirs,
                theirsDelivered ? "" : " (not all delivered)");
    // Ratio of the two message rates, e.g. 50 msg/s against 10 msg/s prints 5.0 x.
    std::printf("ratio: %.1f x\n", (sent / ours) / (msmtpSent / theirs));
    std::fflush(stdout);

    // The large attachment in a child process, so that its peak memory is its own.
    if (bigMb > 0) {
        QProcess child;
        // The child's output goes straight to this process's channels, so its result line prints
        // as it is.
        child.setProcessChannelMode(QProcess::ForwardedChannels);
        child.start(app.applicationFilePath(),
                    {args[1], QStringLiteral("--big-only"), QStringLiteral("--big-mb"),
                     QString::number(bigMb)});
        child.waitForFinished(-1);
        // Up to five minutes are allowed for the large message to arrive before the Maildir is
        // emptied; the result of the wait is not checked.
        waitForMessages(maildir, 1, 300000);
        clearMaildir(maildir);
    }
    return 0;
}
