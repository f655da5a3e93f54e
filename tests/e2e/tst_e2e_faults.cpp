// Faults on the way between the engine process and the real servers: each gives its log
// line, the outbound file is kept or becomes BAD, no inbound message is lost, and the next
// profile is still processed. Mailbox: erin (this test's alone).
#include "CutProxy.h"
#include "E2eHarness.h"

#include "engine/InboundFiles.h"
#include "engine/internet/InternetMailTransport.h"
#include "support/fileops/FileFunctions.h"

#include <QRandomGenerator>
#include <QTcpServer>
#include <QtTest>

#include <sys/stat.h>
#include <unistd.h>

using pcntest::MailServers;

namespace
{

const QString kErin = QStringLiteral("erin");

QByteArray bigMessage(const QByteArray &subject, int kib)
{
    QByteArray body =
        "From: outside@parcelon.test\r\nTo: erin@parcelon.test\r\nSubject: " + subject +
        "\r\nMIME-Version: 1.0\r\nContent-Type: multipart/mixed; boundary=zz\r\n\r\n"
        "--zz\r\nContent-Type: text/plain\r\n\r\ntext of " +
        subject +
        "\r\n"
        "--zz\r\nContent-Type: application/octet-stream; name=\"" +
        subject +
        ".bin\"\r\n"
        "Content-Transfer-Encoding: base64\r\n\r\n";
    QByteArray raw;
    for (int i = 0; i < kib * 1024; ++i)
        raw.append(char((i * 7 + subject.size()) & 0xff));
    const QByteArray b64 = raw.toBase64();
    for (qsizetype i = 0; i < b64.size(); i += 76)
        body += b64.mid(i, 76) + "\r\n";
    return body + "--zz--\r\n";
}

// A port nobody listens on, below 32768 like every port a profile can hold.
quint16 closedPort()
{
    for (;;) {
        QTcpServer s;
        if (s.listen(QHostAddress::LocalHost,
                     quint16(QRandomGenerator::global()->bounded(20000, 32768))))
            return s.serverPort();
    }
}

} // namespace

class TstE2eFaults : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase() { PCN_REQUIRE_MAILSERVERS(); }
    void init() { MailServers::clearMaildir(kErin); }

    // A profile that cannot open its session is skipped with one ERROR line; its outbound
    // file waits, its inbound message stays on the server; the next profile goes on.
    void sessionFailures_data()
    {
        QTest::addColumn<QString>("fault");
        QTest::addColumn<QString>("errorLine");
        QTest::newRow("POP3 server down") << "pop3down"
                                          << "Error connecting to POP3 Server Server: ";
        QTest::newRow("SMTP server down") << "smtpdown"
                                          << "Error connecting to SMTP Server: ";
        QTest::newRow("wrong password") << "password"
                                        << "Error connecting to POP3 Server Server: ";
    }
    void sessionFailures()
    {
        QFETCH(QString, fault);
        QFETCH(QString, errorLine);
        MailServers::deliver(kErin, "From: a@parcelon.test\r\nSubject: keep me\r\n\r\nkeep\r\n");

        e2e::Harness h;
        const QString outBad = h.mkdir("outBad"), inBad = h.mkdir("inBad");
        const QString outGood = h.mkdir("outGood"), data = h.mkdir("data");
        QVERIFY(e2e::writeFile(data + "/a.txt", "payload"));
        QVERIFY(
            e2e::writeFile(outBad + "/bad.INF", e2e::infoFile(MailServers::address(kErin),
                                                              data + "/a.txt", "from bad", "x")));
        QVERIFY(e2e::writeFile(
            outGood + "/good.INF",
            e2e::infoFile(MailServers::address(kErin), data + "/a.txt", "from good", "y")));

        ProfileRecord bad = h.profile("Bad", kErin, inBad, outBad);
        bad.ServerTimeout = 2;
        if (fault == "pop3down")
            bad.Pop3Port = qint16(closedPort());
        else if (fault == "smtpdown")
            bad.SmtpPort = qint16(closedPort());
        else
            bad.MailPassword += "-wrong";
        ProfileRecord good = h.profile("Good", kErin, QString(), outGood);
        QVERIFY(h.configure({bad, good}));
        QCOMPARE(h.runOnce(), 0);

        const QStringList errors = h.logLinesWith({"ERROR:"});
        QCOMPARE(errors.size(), 1);
        QVERIFY2(errors.first().startsWith("ERROR:\t Profile: \"Bad\" " + errorLine),
                 qPrintable(errors.first()));
        QCOMPARE(e2e::listDir(outBad), QStringList({"bad.INF"}));
        QCOMPARE(e2e::listDir(inBad), QStringList());
        QCOMPARE(e2e::listDir(outGood), QStringList({"good.PRC"}));
        QCOMPARE(MailServers::waitForMessages(kErin, 2), 2); // "keep me" and good's message
        QVERIFY(!e2e::readFile(h.logFile()).contains(MailServers::password(kErin).toUtf8()));
    }

    // The connection is cut in the middle of the second RETR (message 1; 2 is fetched
    // first). Message 2 is filed, but its DELE was never made final by QUIT: the next pass
    // deletes it without filing it again, and files message 1 once.
    void cutDuringSecondRetr()
    {
        MailServers::deliver(kErin, bigMessage("first", 300));
        QTest::qWait(1100);
        MailServers::deliver(kErin, bigMessage("second", 300));

        e2e::Harness h;
        const QString in = h.mkdir("in");
        CutProxy proxy(MailServers::pop3Port());
        proxy.arm("RETR ", 2, CutProxy::Direction::ToClient, 64 * 1024, CutProxy::Action::Cut);
        ProfileRecord p = h.profile("Cut", kErin, in, QString());
        p.Pop3Port = qint16(proxy.port());
        QVERIFY(h.configure({p}));
        QCOMPARE(h.runOnce(), 0);
        QVERIFY(proxy.fired());

        QVERIFY2(!h.logLinesWith({"ERROR:\t Error Retriving Message 1: "}).isEmpty(),
                 qPrintable(h.logTexts().join('\n')));
        QCOMPARE(e2e::listDir(in), QStringList({"second.RES", "second.TXT"}));
        QCOMPARE(MailServers::messages(kErin).size(), 2);

        h.clearLog();
        QVERIFY(h.configure({h.profile("Cut", kErin, in, QString())}));
        QCOMPARE(h.runOnce(), 0);
        QCOMPARE(e2e::listDir(in),
                 QStringList({"first.RES", "first.TXT", "second.RES", "second.TXT"}));
        QCOMPARE(e2e::readFile(in + "/first.TXT").size(), 300 * 1024);
        QCOMPARE(h.logLinesWith({"Message Successfully Processed"}).size(), 2);
        QCOMPARE(MailServers::messages(kErin), QStringList());
        // Nothing of ours is left in the inbound directory once every deletion is final.
        QCOMPARE(QDir(in).entryList(QDir::Hidden | QDir::Files),
                 QStringList({"first.RES", "first.TXT", "second.RES", "second.TXT"}));
    }

    // The server refuses the DELE of a filed message and the session still ends with QUIT:
    // the ERROR line, and the next pass deletes the message without filing it again.
    void deleRefused()
    {
        MailServers::deliver(kErin, bigMessage("refused", 4));
        e2e::Harness h;
        const QString in = h.mkdir("in");
        CutProxy proxy(MailServers::pop3Port());
        proxy.arm("DELE ", 1, CutProxy::Direction::ToServer, 0, CutProxy::Action::Refuse);
        ProfileRecord p = h.profile("Dele", kErin, in, QString());
        p.Pop3Port = qint16(proxy.port());
        QVERIFY(h.configure({p}));
        QCOMPARE(h.runOnce(), 0);
        QVERIFY(proxy.fired());
        QVERIFY2(!h.logLinesWith({"ERROR:\t Error Deleting Message 1: "}).isEmpty(),
                 qPrintable(h.logTexts().join('\n')));
        QVERIFY(h.logLinesWith({"Message Successfully Processed"}).isEmpty());
        QCOMPARE(e2e::listDir(in), QStringList({"refused.RES", "refused.TXT"}));
        QCOMPARE(MailServers::messages(kErin).size(), 1);

        h.clearLog();
        QVERIFY(h.configure({h.profile("Dele", kErin, in, QString())}));
        QCOMPARE(h.runOnce(), 0);
        QVERIFY2(h.logTexts().contains(
                     "INFORMATION: Message Already Filed, Deleting It From The Server"),
                 qPrintable(h.logTexts().join('\n')));
        QCOMPARE(e2e::listDir(in), QStringList({"refused.RES", "refused.TXT"}));
        QCOMPARE(MailServers::messages(kErin), QStringList());
    }

    // The server stops answering in the middle of a RETR: the fetch ends after the time-out,
    // the message stays, the next profile is processed.
    void serverStopsAnswering()
    {
        MailServers::deliver(kErin, bigMessage("stuck", 200));
        e2e::Harness h;
        const QString in = h.mkdir("in"), outGood = h.mkdir("outGood"), data = h.mkdir("data");
        QVERIFY(e2e::writeFile(data + "/a.txt", "payload"));
        QVERIFY(e2e::writeFile(
            outGood + "/good.INF",
            e2e::infoFile(MailServers::address(kErin), data + "/a.txt", "after stall", "y")));
        CutProxy proxy(MailServers::pop3Port());
        proxy.arm("RETR ", 1, CutProxy::Direction::ToClient, 16 * 1024, CutProxy::Action::Stall);
        ProfileRecord p = h.profile("Stall", kErin, in, QString());
        p.Pop3Port = qint16(proxy.port());
        QVERIFY(h.configure({p, h.profile("Good", kErin, QString(), outGood)}));
        QCOMPARE(h.runOnce(), 0);
        QVERIFY(proxy.fired());
        QVERIFY2(!h.logLinesWith({"ERROR:\t Error Retriving Message 1: "}).isEmpty(),
                 qPrintable(h.logTexts().join('\n')));
        QCOMPARE(e2e::listDir(in), QStringList());
        QCOMPARE(e2e::listDir(outGood), QStringList({"good.PRC"}));
        QCOMPARE(MailServers::waitForMessages(kErin, 2), 2);
    }

    // The connection is cut while the message is being sent: the file becomes BAD and no
    // partial message is delivered.
    void cutDuringData()
    {
        e2e::Harness h;
        const QString out = h.mkdir("out"), data = h.mkdir("data");
        QByteArray big(400 * 1024, 'x');
        QVERIFY(e2e::writeFile(data + "/big.bin", big));
        QVERIFY(
            e2e::writeFile(out + "/cut.INF", e2e::infoFile(MailServers::address(kErin),
                                                           data + "/big.bin", "cut data", "z")));
        CutProxy proxy(MailServers::smtpPort());
        proxy.arm("DATA", 1, CutProxy::Direction::ToServer, 100 * 1024, CutProxy::Action::Cut);
        ProfileRecord p = h.profile("CutData", kErin, QString(), out);
        p.SmtpPort = qint16(proxy.port());
        QVERIFY(h.configure({p}));
        QCOMPARE(h.runOnce(), 0);
        QVERIFY(proxy.fired());
        QCOMPARE(e2e::listDir(out), QStringList({"cut.BAD"}));
        QVERIFY(h.logTexts().contains("INFORMATION: Changing File Name To: " + out + "/cut.BAD"));
        QVERIFY(
            !h.logLinesWith({"ERROR:\t Profile: \"CutData\" Error sending message: "}).isEmpty());
        QTest::qWait(1000);
        QCOMPARE(MailServers::messages(kErin), QStringList());
    }

    // Outbound files that cannot be sent: the attachment names a directory, or is missing.
    void attachmentNotAFile_data()
    {
        QTest::addColumn<QString>("attachment");
        QTest::newRow("directory") << "data";
        QTest::newRow("missing") << "data/none.txt";
    }
    void attachmentNotAFile()
    {
        QFETCH(QString, attachment);
        e2e::Harness h;
        const QString out = h.mkdir("out");
        h.mkdir("data");
        const QString path = h.path(attachment);
        QVERIFY(e2e::writeFile(out + "/x.INF",
                               e2e::infoFile(MailServers::address(kErin), path, "s", "t")));
        QVERIFY(e2e::writeFile(out + "/x.BAD", "an older failure"));
        QVERIFY(h.configure({h.profile("Att", kErin, QString(), out)}));
        QCOMPARE(h.runOnce(), 0);
        QVERIFY(h.logTexts().contains("ERROR:\t Attachment File Not Found: " + path));
        QVERIFY(h.logTexts().contains("INFORMATION: Changing File Name To: " + out + "/1-x.BAD"));
        QCOMPARE(e2e::listDir(out), QStringList({"1-x.BAD", "x.BAD"}));
    }

    // An attachment that exists but cannot be read: the send fails and the file becomes BAD.
    void unreadableAttachment()
    {
        if (::geteuid() == 0)
            QSKIP("root reads every file; run as another user to see this fault");
        e2e::Harness h;
        const QString out = h.mkdir("out"), data = h.mkdir("data");
        QVERIFY(e2e::writeFile(data + "/secret.txt", "no"));
        QVERIFY(::chmod(QFile::encodeName(data + "/secret.txt").constData(), 0) == 0);
        QVERIFY(e2e::writeFile(out + "/u.INF", e2e::infoFile(MailServers::address(kErin),
                                                             data + "/secret.txt", "s", "t")));
        QVERIFY(h.configure({h.profile("Unread", kErin, QString(), out)}));
        QCOMPARE(h.runOnce(), 0);
        QVERIFY(
            !h.logLinesWith({"ERROR:\t Profile: \"Unread\" Error sending message: "}).isEmpty());
        QCOMPARE(e2e::listDir(out), QStringList({"u.BAD"}));
    }

    // The inbound directory takes no new files: the fetch ends with the ERROR line, the
    // message stays on the server and no partial file is left behind.
    void inboundDirNotWritable()
    {
        MailServers::deliver(kErin, bigMessage("blocked", 10));
        e2e::Harness h;
        const QString in = h.mkdir("in");
        QVERIFY(h.configure({h.profile("RO", kErin, in, QString())}));
        {
            e2e::ReadOnlyDir ro(in);
            QVERIFY(ro.ok());
            QCOMPARE(h.runOnce(), 0);
        }
        QVERIFY2(
            !h.logLinesWith({"ERROR:\t Cannot Create The File: " + in + "/blocked.TXT"}).isEmpty(),
            qPrintable(h.logTexts().join('\n')));
        QCOMPARE(QDir(in).entryList(QDir::Files | QDir::Hidden), QStringList());
        QCOMPARE(MailServers::messages(kErin).size(), 1);
        // Once the directory is writable again the next pass files it.
        QCOMPARE(h.runOnce(), 0);
        QCOMPARE(e2e::listDir(in), QStringList({"blocked.RES", "blocked.TXT"}));
        QCOMPARE(MailServers::messages(kErin), QStringList());
    }

    // Attachment names from the wild never leave the inbound directory.
    void safeAttachmentName_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("expected");
        QTest::newRow("plain") << "report.pdf"
                               << "report.pdf";
        QTest::newRow("relative path") << "../../etc/cron.d/x"
                                       << "x";
        QTest::newRow("absolute path") << "/etc/passwd"
                                       << "passwd";
        QTest::newRow("backslashes") << "..\\..\\boot.ini"
                                     << "boot.ini";
        QTest::newRow("dot dot") << ".."
                                 << "NO_NAME";
        QTest::newRow("trailing slash") << "dir/"
                                        << "NO_NAME";
        QTest::newRow("empty") << ""
                               << "NO_NAME";
    }
    void safeAttachmentName()
    {
        QFETCH(QString, name);
        QFETCH(QString, expected);
        // The adapter names its files through the engine's helper, which adds the type.
        QCOMPARE(AttachmentFileName(name, QStringLiteral("*.TXT")),
                 FileFunctions::ModifiFileExtention(expected, QStringLiteral("*.TXT")));
    }
};

QTEST_GUILESS_MAIN(TstE2eFaults)
#include "tst_e2e_faults.moc"
