// Decoding speed and memory of the MIME parser, side by side with ripmime, munpack and
// coreutils base64 on the same generated messages in the same run.
//
//   bench_mime [--work DIR] [--runs N]
//       generates the messages under DIR (default: a temporary directory) and prints
//       one line per tool and case: MB of message text per second, best of N runs.
//   bench_mime --peak-rss MESSAGE OUTDIR
//       (used by the driver itself) parses MESSAGE, decodes its attachments into OUTDIR
//       and prints the process's peak resident memory in bytes.

#include "mailengine/mime/MimeParser.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <cstdio>
#include <sys/mman.h>

namespace
{

QByteArray readWhole(const QString &path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        qFatal("cannot read %s", qPrintable(path));
    // QByteArray::Uninitialized skips zero-filling, so no page of the buffer is touched before the
    // huge-page advice below and the read is the first write to each page.
    QByteArray b(f.size(), Qt::Uninitialized);
    // Large buffers ask for huge pages before the first touch: on virtual machines every
    // 4 KiB first-touch fault is costly, and a 70 MB buffer takes 17000 of them.
    if (b.size() >= (qsizetype(4) << 20)) {
        // The start is rounded up and the end rounded down to 2 MiB, so the advice covers only
        // whole 2 MiB blocks inside the buffer; e.g. data at 0x7f0000100000 with 5 MiB gives start
        // 0x7f0000200000 and end 0x7f0000600000, a 4 MiB range.
        const quintptr huge = quintptr(2) << 20;
        const quintptr start = (quintptr(b.data()) + huge - 1) & ~(huge - 1);
        const quintptr end = quintptr(b.data() + b.size()) & ~(huge - 1);
        // madvise only runs when at least one whole aligned block lies inside the buffer; its
        // result is not checked, and the read below goes ahead either way.
        if (end > start)
            madvise(reinterpret_cast<void *>(start), end - start, MADV_HUGEPAGE);
    }
    // A partial read is fatal rather than retried, so callers always get the whole file or the
    // process ends.
    if (f.read(b.data(), b.size()) != b.size())
        qFatal("short read of %s", qPrintable(path));
    return b;
}

void writeWhole(const QString &path, const QByteArray &data)
{
    QFile f(path);
    // Opening with Truncate replaces any earlier file of that name; an open or short-write failure
    // ends the process.
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate) || f.write(data) != data.size())
        qFatal("cannot write %s", qPrintable(path));
}

// The same seed always gives the same bytes, so every tool and every run sees identical messages.
QByteArray randomBytes(qsizetype n, quint32 seed)
{
    QRandomGenerator gen(seed);
    // fillRange writes whole 32-bit words, so the buffer is rounded up to a multiple of 4 and cut
    // back afterwards; n = 10 fills 12 bytes (3 words) and keeps 10.
    QByteArray b((n + 3) / 4 * 4, Qt::Uninitialized);
    gen.fillRange(reinterpret_cast<quint32 *>(b.data()), b.size() / 4);
    b.truncate(n);
    return b;
}

// Output is lines of 76 base64 characters, each ending in CR LF, the last one possibly shorter;
// empty input gives an empty result. For 100 KiB (102400 bytes) the 136536 characters make 1796
// full lines plus one of 40, 140130 bytes in all.
QByteArray base64Lines(const QByteArray &data)
{
    const QByteArray b = data.toBase64();
    QByteArray out;
    // Two bytes per full line plus two for the last, shorter line; in the 100 KiB example this
    // reserves exactly the 140130 bytes used.
    out.reserve(b.size() + b.size() / 76 * 2 + 2);
    for (qsizetype i = 0; i < b.size(); i += 76) {
        // qMin shortens the last slice to the characters that are left, 40 in the 100 KiB example.
        out += QByteArrayView(b).sliced(i, qMin<qsizetype>(76, b.size() - i));
        out += "\r\n";
    }
    return out;
}

// Builds a multipart/mixed message with a short text part and one base64 attachment; n goes into
// the subject, the Message-ID, the boundary and the file name data<n>.bin.
QByteArray message(int n, const QByteArray &base64Body)
{
    const QByteArray num = QByteArray::number(n);
    QByteArray m;
    // 1024 bytes leave room for the headers and boundaries around the body.
    m.reserve(base64Body.size() + 1024);
    m += "From: sender@example.org\r\nTo: frank@example.net\r\nSubject: report " + num +
         "\r\nDate: Tue, 3 Mar 2026 09:15:00 +0100\r\nMessage-ID: <" + num +
         "@example.org>\r\nMIME-Version: 1.0\r\n"
         "Content-Type: multipart/mixed; boundary=\"=_b" +
         num + "\"\r\n\r\n--=_b" + num +
         "\r\nContent-Type: text/plain; charset=utf-8\r\nContent-Transfer-Encoding: 8bit\r\n\r\n"
         "Please find the data attached.\r\n--=_b" +
         num + "\r\nContent-Type: application/octet-stream; name=\"data" + num +
         ".bin\"\r\nContent-Transfer-Encoding: base64\r\nContent-Disposition: attachment; "
         "filename=\"data" +
         num + ".bin\"\r\n\r\n";
    m += base64Body;
    // No CR LF is added before the closing delimiter: the body from base64Lines already ends with
    // one, so the delimiter begins its own line.
    m += "--=_b" + num + "--\r\n";
    return m;
}

// Ours: read the message, parse it, decode every attachment into a new file.
qint64 decodeFiles(const QStringList &messages, const QString &outDir)
{
    // The caller compares this count with the number of attachments it expects and treats any
    // other count as a failed run.
    qint64 files = 0;
    // The serial runs across all messages of one call, so two attachments with the same name still
    // get different files, e.g. 1-data0.bin and 2-data1.bin.
    int serial = 0;
    for (const QString &path : messages) {
        const mime::ParsedMessage m = mime::ParseMessage(readWhole(path));
        for (const mime::MimeAttachment &a : m.Attachments) {
            const QString target = outDir + '/' + QString::number(++serial) + '-' + a.Name;
            if (!mime::SaveDecodedPart(a.Data, target))
                qFatal("cannot write %s", qPrintable(target));
            ++files;
        }
    }
    return files;
}

struct Timing {
    // Shortest time over the runs; ok turns false once any run has failed.
    double seconds = 0;
    bool ok = true;
};

// Each run writes into its own empty directory outBase-i, which is removed again afterwards so
// runs do not pile up output on disk. With runs of zero or less the loop does not run and the
// result keeps seconds at 1e30 and ok true.
template <class F> Timing bestOf(int runs, const QString &outBase, F &&run)
{
    Timing best;
    best.seconds = 1e30;
    for (int i = 0; i < runs; ++i) {
        const QString out = outBase + "-" + QString::number(i);
        // Removing before creating makes each run start in an empty directory whatever was left
        // there.
        QDir(out).removeRecursively();
        QDir().mkpath(out);
        QElapsedTimer t;
        t.start();
        const bool ok = run(out);
        // The clock is read before the output is removed, so only run() itself is timed, not the
        // directory set-up or clean-up.
        const double s = t.nsecsElapsed() / 1e9;
        QDir(out).removeRecursively();
        best.ok = best.ok && ok;
        best.seconds = qMin(best.seconds, s);
    }
    return best;
}

// Runs the program to completion with no time limit; its error output goes to ours, its standard
// output to stdoutFile or to the null device. A program that cannot start makes waitForFinished
// return false.
bool runTool(const QString &program, const QStringList &args, const QString &stdoutFile = QString())
{
    QProcess p;
    p.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    if (!stdoutFile.isEmpty())
        p.setStandardOutputFile(stdoutFile);
    else
        p.setStandardOutputFile(QProcess::nullDevice());
    p.start(program, args);
    if (!p.waitForFinished(-1))
        return false;
    // Only a normal exit with code 0 counts as success; a crash or any nonzero code is a failure.
    return p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
}

void report(const char *tool, const char *what, qint64 bytes, const Timing &t)
{
    // The rate is bytes / 1e6 / seconds, e.g. 28.5 MB in 0.5 s prints 57.0 MB/s.
    std::printf("%-10s %-34s %8.1f MB/s  (%.3f s)%s\n", tool, what, bytes / 1e6 / t.seconds,
                t.seconds, t.ok ? "" : "  [tool reported a failure]");
    // Flushing makes each line appear as soon as its case is done, even when standard output is a
    // pipe or a file.
    std::fflush(stdout);
}

// Reads the VmHWM line, e.g. "VmHWM:   123456 kB", and turns its kB into bytes (123456 × 1024);
// returns -1 when the file cannot be read or has no such line.
qint64 peakRss()
{
    QFile f(QStringLiteral("/proc/self/status"));
    if (!f.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : f.readAll().split('\n'))
        if (line.startsWith("VmHWM:"))
            return line.mid(6).trimmed().split(' ').first().toLongLong() * 1024;
    return -1;
}

// Child side of the memory case: returns 1 without printing when an attachment cannot be saved,
// and on success prints the peak as one decimal number for the parent to read.
int peakRssMode(const QString &messagePath, const QString &outDir)
{
    QDir().mkpath(outDir);
    {
        QByteArray text = readWhole(messagePath);
        const mime::ParsedMessage m = mime::ParseMessage(text);
        // Releasing the raw text before decoding means the decoding step does not also keep this
        // buffer alive.
        text = QByteArray(); // the parsed message keeps what it needs
        int serial = 0;
        for (const mime::MimeAttachment &a : m.Attachments)
            if (!mime::SaveDecodedPart(a.Data,
                                       outDir + '/' + QString::number(++serial) + '-' + a.Name))
                return 1;
    }
    std::printf("%lld\n", static_cast<long long>(peakRss()));
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    // This mode is taken only with exactly three arguments after the program name.
    if (args.size() == 4 && args[1] == "--peak-rss")
        return peakRssMode(args[2], args[3]);

    int runs = 3;
    QString work;
    // Options are read in name-value pairs; unknown names are skipped, a last name without a value
    // is ignored, and a non-numeric --runs gives 0.
    for (int i = 1; i + 1 < args.size(); i += 2) {
        if (args[i] == "--runs")
            runs = args[i + 1].toInt();
        else if (args[i] == "--work")
            work = args[i + 1];
    }
    // The temporary directory is created in any case but used only without --work; it is removed
    // with its contents on exit, while a --work directory is kept.
    QTemporaryDir tmp;
    if (work.isEmpty())
        work = tmp.path();
    QDir().mkpath(work);

    // findExecutable returns an empty string for a program not on PATH, and each tool's cases are
    // then skipped.
    const QString ripmime = QStandardPaths::findExecutable("ripmime");
    const QString munpack = QStandardPaths::findExecutable("munpack");
    const QString base64 = QStandardPaths::findExecutable("base64");

    // 1. A mailbox of 200 messages, each with a 100 KB base64 attachment.
    const QString boxDir = work + "/mailbox";
    QDir().mkpath(boxDir);
    QStringList box;
    qint64 boxBytes = 0;
    for (int i = 0; i < 200; ++i) {
        // Seed i + 1 gives each message its own attachment: 100 KiB of random bytes become about
        // 140 KB of base64 plus headers.
        const QByteArray m = message(i, base64Lines(randomBytes(100 * 1024, quint32(i + 1))));
        // Zero-padded numbers (msg-000 to msg-199) keep sorted directory order equal to generation
        // order.
        const QString path = boxDir + QString::asprintf("/msg-%03d.eml", i);
        writeWhole(path, m);
        box << path;
        boxBytes += m.size();
    }
    std::printf("mailbox: 200 messages, %.1f MB\n", boxBytes / 1e6);
    report("parcelon", "200 messages x 100 KB", boxBytes,
           bestOf(runs, work + "/out-ours",
                  [&](const QString &out) { return decodeFiles(box, out) == 200; }));
    if (!munpack.isEmpty())
        report("munpack", "200 messages x 100 KB", boxBytes,
               bestOf(runs, work + "/out-munpack", [&](const QString &out) {
                   // This tool gets all 200 paths in a single process.
                   return runTool(munpack, QStringList{"-q", "-C", out} + box);
               }));
    if (!ripmime.isEmpty())
        report("ripmime", "200 messages x 100 KB", boxBytes,
               bestOf(runs, work + "/out-ripmime", [&](const QString &out) {
                   // This tool is given the mailbox directory rather than the list of files.
                   return runTool(ripmime, {"-i", boxDir, "-d", out, "-q"});
               }));

    // 2. One message with a 50 MiB attachment; base64 -d gets the bare base64 text.
    {
        // 50 MiB (52428800 bytes) give 69905068 base64 characters in 919804 lines, about 71.7 MB
        // with CR LF.
        const QByteArray b64 = base64Lines(randomBytes(50 * 1024 * 1024, 99));
        const QString big = work + "/big/big.eml";
        QDir().mkpath(work + "/big");
        const QByteArray m = message(1, b64);
        writeWhole(big, m);
        // coreutils base64 takes LF line ends only.
        writeWhole(work + "/big.b64", QByteArray(b64).replace("\r\n", "\n"));
        const qint64 n = m.size();
        std::printf("one message: 50 MiB attachment, %.1f MB\n", n / 1e6);
        // This case reads the message file on every run, so it includes the cost of readWhole.
        report("parcelon", "50 MiB attachment", n,
               bestOf(runs, work + "/out-ours",
                      [&](const QString &out) { return decodeFiles({big}, out) == 1; }));
        // As after RETR: the message is already in memory, parse and file the attachment.
        report("parcelon", "50 MiB attachment, in memory", n,
               bestOf(runs, work + "/out-ours", [&](const QString &out) {
                   // Parses the buffer already held here, so no file is read; the difference from
                   // the case above is the cost of reading the file.
                   const mime::ParsedMessage pm = mime::ParseMessage(m);
                   return pm.Attachments.size() == 1 &&
                          mime::SaveDecodedPart(pm.Attachments[0].Data, out + "/data.bin");
               }));
        if (!base64.isEmpty())
            report("base64 -d", "50 MiB attachment (bare base64)", b64.size(),
                   bestOf(runs, work + "/out-b64", [&](const QString &out) {
                       // The decoder writes to its standard output, which is sent into a file in
                       // the run's directory.
                       return runTool(base64, {"-d", work + "/big.b64"}, out + "/data.bin");
                   }));
        if (!munpack.isEmpty())
            report("munpack", "50 MiB attachment", n,
                   bestOf(runs, work + "/out-munpack", [&](const QString &out) {
                       return runTool(munpack, {"-q", "-C", out, big});
                   }));
        if (!ripmime.isEmpty())
            report("ripmime", "50 MiB attachment", n,
                   bestOf(runs, work + "/out-ripmime", [&](const QString &out) {
                       return runTool(ripmime, {"-i", big, "-d", out, "-q"});
                   }));
        // The large files are removed before the next case so they do not take space alongside the
        // 100 MB message.
        QFile::remove(big);
        QFile::remove(work + "/big.b64");
    }

    // 3. Peak memory of parsing a 100 MB message and decoding its attachment to a file,
    //    in a fresh process so nothing else counts.
    {
        // 100e6 × 57 / 78 gives 73076923 raw bytes, whose base64 lines come to about 100 MB before
        // headers.
        const qsizetype raw =
            qsizetype(100e6 / (78.0 / 57.0)); // base64 with CR LF: 78 bytes per 57
        const QByteArray m = message(2, base64Lines(randomBytes(raw, 7)));
        const QString huge = work + "/huge.eml";
        writeWhole(huge, m);
        QProcess p;
        p.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        // This program is started again in --peak-rss mode, so the 100 MB buffer and the generated
        // data held here do not count in the child's peak.
        p.start(QCoreApplication::applicationFilePath(), {"--peak-rss", huge, work + "/out-rss"});
        p.waitForFinished(-1);
        // The child prints one number; if it fails and prints nothing, toLongLong gives 0 and the
        // line shows a peak of 0.
        const qint64 hwm = p.readAllStandardOutput().trimmed().toLongLong();
        std::printf(
            "parcelon   100 MB message, peak resident %.1f MB = %.2f x message size (%.1f MB)\n",
            hwm / 1e6, double(hwm) / m.size(), m.size() / 1e6);
        QFile::remove(huge);
        QDir(work + "/out-rss").removeRecursively();
    }
    return 0;
}
