// The engine killed (SIGKILL) at many points of a pass that sends to the real Postfix, each
// kill followed by a finishing pass: every file is delivered, a kill sends at most the one
// message in flight again, and that copy carries the Message-ID of the first. Mailbox:
// frank (this test's alone while it runs).
//
// PCN_SENDCRASH_KILLS=N runs N kills at random points instead of the spread below, and
// prints how many of them sent a message twice (a measure of the window between the
// server's acceptance and its note in the journal of sends).
#include "E2eHarness.h"

#include <QElapsedTimer>
#include <QHash>
#include <QRandomGenerator>
#include <QThread>
#include <QtTest>

#include <csignal>
#include <sys/types.h>

using pcntest::MailServers;

namespace
{

const QString kFrank = QStringLiteral("frank");
constexpr int kFilesPerPass = 10;

// A header field of a delivered message (unfolded), or empty.
QByteArray headerField(const QByteArray &message, const QByteArray &name)
{
    QByteArray value;
    bool in = false;
    for (QByteArray line : message.split('\n')) {
        if (line.endsWith('\r'))
            line.chop(1);
        if (in && (line.startsWith(' ') || line.startsWith('\t'))) {
            value += line;
            continue;
        }
        if (in || line.isEmpty()) // the header ends at the first empty line
            break;
        if (line.size() > name.size() && line[name.size()] == ':' &&
            line.left(name.size()).compare(name, Qt::CaseInsensitive) == 0) {
            value = line.mid(name.size() + 1);
            in = true;
        }
    }
    return value.trimmed();
}

int countWithSuffix(const QString &dir, const QString &suffix)
{
    int n = 0;
    for (const QString &f : e2e::listDir(dir))
        n += f.endsWith(suffix) ? 1 : 0;
    return n;
}

// Waits until frank's Maildir holds at least `count` messages and no more arrive for a
// moment (a copy sent twice is queued before the finishing pass ends), then returns the
// Message-IDs of the delivered messages by subject.
QHash<QByteArray, QList<QByteArray>> deliveredIds(int count)
{
    MailServers::waitForMessages(kFrank, count);
    qsizetype seen = -1;
    QElapsedTimer quiet;
    while (true) {
        const qsizetype n = MailServers::messages(kFrank).size();
        if (n != seen) {
            seen = n;
            quiet.start();
        } else if (quiet.elapsed() > 700) {
            break;
        }
        QThread::msleep(50);
    }
    QHash<QByteArray, QList<QByteArray>> out;
    const QString md = MailServers::maildir(kFrank);
    for (const QString &m : MailServers::messages(kFrank)) {
        const QByteArray message = MailServers::readFile(md + QLatin1Char('/') + m);
        out[headerField(message, "Subject")].append(headerField(message, "Message-ID"));
    }
    return out;
}

} // namespace

class TestE2eSendCrash : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { PCN_REQUIRE_MAILSERVERS(); }
    void init() { MailServers::clearMaildir(kFrank); }

    void killedInTheMiddleOfSending()
    {
        const int measured = qEnvironmentVariableIntValue("PCN_SENDCRASH_KILLS");
        const int kills = measured > 0 ? measured : 12;

        e2e::Harness h;
        QVERIFY(h.ok());
        const QString out = h.mkdir("out"), data = h.mkdir("data");
        // A killed engine leaves its temporary log behind: in the test's directory.
        h.setEngineEnv(QStringLiteral("TMPDIR"), h.mkdir("tmp"));
        ProfileRecord p = h.profile("Crash", kFrank, QString(), out);
        QVERIFY(h.configure({p}));

        QStringList problems;
        int inPass = 0, duplicates = 0, sameId = 0;
        qint64 spanUs = 0; // from the end of the first file of a pass to that of the last but one
        // Round 0 is a pass without a kill that measures this machine's pace; every other
        // round kills the engine once it has sent its first file, a different time later
        // each round, spread over the rest of the pass (the conversation, the acceptance and
        // the rename of each message in turn).
        for (int k = 0; k <= kills; ++k) {
            MailServers::clearMaildir(kFrank);
            const int before = countWithSuffix(out, ".PRC");
            for (int i = 0; i < kFilesPerPass; ++i) {
                const QString name = QStringLiteral("c%1-%2").arg(k).arg(i);
                QVERIFY(e2e::writeSettledFile(data + "/" + name + ".txt", name.toUtf8()));
                QVERIFY(e2e::writeSettledFile(
                    out + "/" + name + ".INF",
                    e2e::infoFile(MailServers::address(kFrank), data + "/" + name + ".txt",
                                  QStringLiteral("crash %1 %2").arg(k).arg(i), name)));
            }
            QProcess engine;
            h.startOnce(engine);
            QVERIFY(engine.waitForStarted());
            auto waitForSent = [&](int n) {
                QElapsedTimer waited;
                waited.start();
                while (countWithSuffix(out, ".PRC") < before + n &&
                       engine.state() == QProcess::Running && waited.elapsed() < 60000)
                    QThread::usleep(200);
            };
            waitForSent(1);
            QElapsedTimer pace;
            pace.start();
            if (k == 0) {
                waitForSent(kFilesPerPass - 1);
                spanUs = pace.nsecsElapsed() / 1000;
                QVERIFY(engine.waitForFinished(60000));
            } else {
                const qint64 delayUs =
                    measured > 0 ? qint64(QRandomGenerator::global()->bounded(double(spanUs)))
                                 : spanUs * (2 * k - 1) / (2 * kills);
                while (pace.nsecsElapsed() / 1000 < delayUs)
                    QThread::usleep(100);
                if (engine.state() == QProcess::Running)
                    ::kill(pid_t(engine.processId()), SIGKILL);
                QVERIFY(engine.waitForFinished(30000));
                if (countWithSuffix(out, ".PRC") < before + kFilesPerPass)
                    ++inPass;
            }

            // The finishing pass.
            QCOMPARE(h.runOnce(), 0);
            QCOMPARE(countWithSuffix(out, ".PRC"), before + kFilesPerPass);
            QCOMPARE(countWithSuffix(out, ".INF") + countWithSuffix(out, ".BAD"), 0);

            const QHash<QByteArray, QList<QByteArray>> got = deliveredIds(kFilesPerPass);
            QSet<QByteArray> ids;
            int copiesTwice = 0;
            for (int i = 0; i < kFilesPerPass; ++i) {
                const QByteArray subject = QStringLiteral("crash %1 %2").arg(k).arg(i).toUtf8();
                const QList<QByteArray> copies = got.value(subject);
                if (copies.isEmpty()) {
                    problems << QStringLiteral("kill %1: \"%2\" not delivered")
                                    .arg(k)
                                    .arg(QString::fromUtf8(subject));
                    continue;
                }
                if (copies.first().isEmpty() || ids.contains(copies.first()))
                    problems << QStringLiteral("kill %1: \"%2\" has no Message-ID of its own")
                                    .arg(k)
                                    .arg(QString::fromUtf8(subject));
                ids.insert(copies.first());
                if (copies.size() == 1)
                    continue;
                copiesTwice += int(copies.size()) - 1;
                if (copies.count(copies.first()) == copies.size())
                    ++sameId;
                else
                    problems << QStringLiteral("kill %1: the copies of \"%2\" differ: %3")
                                    .arg(k)
                                    .arg(QString::fromUtf8(subject),
                                         QString::fromUtf8(copies.join(' ')));
            }
            duplicates += copiesTwice;
            if (copiesTwice > 1)
                problems
                    << QStringLiteral("kill %1 sent %2 messages again").arg(k).arg(copiesTwice);
        }
        qInfo("%d kills over %lld us of a pass, %d before its end: %d messages sent twice, %d "
              "of those with the same Message-ID",
              kills, spanUs, inPass, duplicates, sameId);
        QVERIFY2(problems.isEmpty(), qPrintable(problems.join('\n')));
    }
};

QTEST_GUILESS_MAIN(TestE2eSendCrash)
#include "tst_e2e_sendcrash.moc"
