// The engine killed (SIGKILL) at several points of a pass that fetches and files 200
// messages from the real Dovecot, over POP3 and over IMAP, each kill followed by a finishing
// pass: at the kill no message has left the server without its result file, and after the
// finishing pass every message is filed exactly once and none is left on the server.
// Mailbox: frank (this test's alone while it runs).
#include "E2eHarness.h"

#include <QElapsedTimer>
#include <QHash>
#include <QThread>
#include <QtTest>

#include <csignal>
#include <sys/types.h>

using pcntest::MailServers;

namespace
{

const QString kFrank = QStringLiteral("frank");
constexpr int kMessages = 200;

QByteArray subjectOf(const QByteArray &message)
{
    for (QByteArray line : message.split('\n')) {
        if (line.endsWith('\r'))
            line.chop(1);
        if (line.isEmpty())
            break;
        if (line.startsWith("Subject: "))
            return line.mid(9);
    }
    return QByteArray();
}

// The subjects of the messages waiting on the server.
QList<QByteArray> subjectsOnServer()
{
    QList<QByteArray> out;
    const QString md = MailServers::maildir(kFrank);
    for (const QString &m : MailServers::messages(kFrank))
        out << subjectOf(MailServers::readFile(md + QLatin1Char('/') + m));
    return out;
}

bool isResultFile(const QString &name)
{
    return name.endsWith(QStringLiteral(".RES"));
}

// Per subject, how many result files the inbound directory holds for it.
QHash<QByteArray, int> filedSubjects(const QString &in)
{
    QHash<QByteArray, int> out;
    for (const QString &f : e2e::listDir(in)) {
        if (!isResultFile(f))
            continue;
        out[e2e::resultSection(e2e::readFile(in + QLatin1Char('/') + f),
                               QStringLiteral("Subject: "))
                .value(0)
                .toUtf8()] += 1;
    }
    return out;
}

int resultFiles(const QString &in)
{
    int n = 0;
    for (const QString &f : e2e::listDir(in))
        n += isResultFile(f) ? 1 : 0;
    return n;
}

} // namespace

class TestE2eFetchCrash : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { PCN_REQUIRE_MAILSERVERS(); }
    void init() { MailServers::clearMaildir(kFrank); }
    void cleanup() { MailServers::clearMaildir(kFrank); }

    void killedWhileFiling_data()
    {
        QTest::addColumn<bool>("imap");
        QTest::newRow("POP3") << false;
        QTest::newRow("IMAP") << true;
    }
    void killedWhileFiling()
    {
        QFETCH(bool, imap);
        e2e::Harness h;
        QVERIFY(h.ok());
        // A killed engine leaves its temporary log behind: in the test's directory.
        h.setEngineEnv(QStringLiteral("TMPDIR"), h.mkdir("tmp"));

        // Kills once this many messages have their result files: at the first group, and
        // spread over the rest of the pass.
        const QList<int> killAt = {1, 40, 90, 140, 190};
        QStringList problems;
        int killedInPass = 0;
        for (int k = 0; k < killAt.size(); ++k) {
            MailServers::clearMaildir(kFrank);
            QList<QByteArray> subjects;
            for (int i = 0; i < kMessages; ++i) {
                const QByteArray subject =
                    QStringLiteral("fetch crash %1 %2").arg(k).arg(i).toUtf8();
                subjects << subject;
                // Every message has an attachment of the same name: each gets the next free
                // name, and none may be written over.
                MailServers::deliver(
                    kFrank,
                    "From: crash@parcelon.test\r\nTo: frank@parcelon.test\r\nSubject: " + subject +
                        "\r\nMIME-Version: 1.0\r\n"
                        "Content-Type: multipart/mixed; boundary=b\r\n\r\n"
                        "--b\r\nContent-Type: text/plain\r\n\r\nbody " +
                        subject +
                        "\r\n--b\r\nContent-Type: application/octet-stream; "
                        "name=\"a.bin\"\r\n\r\n" +
                        subject + "\r\n--b--\r\n");
            }
            const QString in = h.mkdir(QStringLiteral("in%1").arg(k));
            ProfileRecord p = h.profile("FetchCrash", kFrank, in, QString());
            if (imap) {
                p.InboundMailProtocol = InboundProtocol::Imap;
                p.Pop3Port = qint16(MailServers::imapPort());
            }
            QVERIFY(h.configure({p}));

            QProcess engine;
            h.startOnce(engine);
            QVERIFY(engine.waitForStarted());
            QElapsedTimer waited;
            waited.start();
            while (resultFiles(in) < killAt[k] && engine.state() == QProcess::Running &&
                   waited.elapsed() < 60000)
                QThread::usleep(200);
            // Odd rounds a moment later: inside the next group's syncs rather than at a rename.
            if (k % 2 == 1)
                QThread::usleep(1500);
            if (engine.state() == QProcess::Running) {
                ::kill(pid_t(engine.processId()), SIGKILL);
                ++killedInPass;
            }
            QVERIFY(engine.waitForFinished(30000));

            // No message left the server without its result file.
            const QList<QByteArray> onServer = subjectsOnServer();
            const QHash<QByteArray, int> filedAtKill = filedSubjects(in);
            for (const QByteArray &s : std::as_const(subjects)) {
                if (!onServer.contains(s) && !filedAtKill.contains(s))
                    problems << QStringLiteral("kill %1: \"%2\" left the server unfiled")
                                    .arg(k)
                                    .arg(QString::fromUtf8(s));
            }

            // The finishing pass files the rest, each message once, and empties the mailbox.
            QCOMPARE(h.runOnce(), 0);
            const QHash<QByteArray, int> filed = filedSubjects(in);
            for (const QByteArray &s : std::as_const(subjects)) {
                if (filed.value(s) != 1)
                    problems << QStringLiteral("kill %1: \"%2\" filed %3 times")
                                    .arg(k)
                                    .arg(QString::fromUtf8(s))
                                    .arg(filed.value(s));
            }
            if (filed.size() != kMessages)
                problems << QStringLiteral("kill %1: %2 subjects filed").arg(k).arg(filed.size());
            const QList<QByteArray> left = subjectsOnServer();
            if (!left.isEmpty())
                problems << QStringLiteral("kill %1: %2 messages left on the server")
                                .arg(k)
                                .arg(left.size());
            // No temporary left behind, no file written over (each attachment holds its own
            // message's subject, once).
            QSet<QByteArray> attachments;
            for (const QString &f : QDir(in).entryList(QDir::Files | QDir::Hidden)) {
                if (f.startsWith(QStringLiteral(".pcn-")) && f.endsWith(QStringLiteral(".part")))
                    problems << QStringLiteral("kill %1: temporary %2 left").arg(k).arg(f);
                if (f.endsWith(QStringLiteral(".TXT")))
                    attachments << e2e::readFile(in + QLatin1Char('/') + f).trimmed();
            }
            for (const QByteArray &s : std::as_const(subjects))
                if (!attachments.contains(s))
                    problems << QStringLiteral("kill %1: the attachment of \"%2\" is missing")
                                    .arg(k)
                                    .arg(QString::fromUtf8(s));
        }
        qInfo("%d of %lld kills landed inside the pass", killedInPass, qlonglong(killAt.size()));
        QVERIFY2(problems.isEmpty(), qPrintable(problems.mid(0, 40).join('\n')));
    }
};

QTEST_GUILESS_MAIN(TestE2eFetchCrash)
#include "tst_e2e_fetchcrash.moc"
