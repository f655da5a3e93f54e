// Faults on the way between the engine process and the real servers: each gives its log
// line, the outbound file is kept or becomes BAD, no inbound message is lost, and the next
// profile is still processed. Mailbox: erin (this test's alone).
#include "CutProxy.h"
#include "E2eHarness.h"

#include "engine/InboundFiles.h"
#include "engine/internet/InternetMailTransport.h"
#include "support/fileops/FileFunctions.h"
#include "tests/smtp/FakeSmtpServer.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QtTest>

#include <csignal>
#include <functional>
#include <memory>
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

// Starts pcneng3 for one pass on the harness's configuration.
void startEngine(QProcess &engine, const e2e::Harness &h)
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("PARCELON_CONFIG_DIR", h.configDir());
    env.insert("QT_QPA_PLATFORM", "offscreen");
    engine.setProcessEnvironment(env);
    engine.setProcessChannelMode(QProcess::ForwardedChannels);
    engine.start(QStringLiteral(PCN_BIN_DIR "/pcneng3"), {QStringLiteral("--once")});
}

// Once `underWay` holds (waiting a minute at most, the event loop running), asks the engine
// to stop ("TERM", "INT", or "bus" for StopMailAgent) and waits a minute at most for it to
// end. True when it ended, with exit code 0.
bool stopOnceUnderWay(QProcess &engine, const std::function<bool()> &underWay, const QString &how)
{
    QElapsedTimer waited;
    waited.start();
    while (!underWay() && waited.elapsed() < 60000)
        QTest::qWait(20);
    if (!underWay())
        return false;
    QElapsedTimer stopping;
    stopping.start();
    if (how == "bus") {
        QDBusMessage call =
            QDBusMessage::createMethodCall("org.parcelon.Engine3", "/StartStopEng",
                                           "org.parcelon.Engine3.ClsStartStopEng", "StopMailAgent");
        QDBusConnection::sessionBus().call(call, QDBus::NoBlock);
    } else {
        ::kill(pid_t(engine.processId()), how == "TERM" ? SIGTERM : SIGINT);
    }
    QEventLoop loop;
    QObject::connect(&engine, &QProcess::finished, &loop, &QEventLoop::quit);
    QTimer::singleShot(60000, &loop, &QEventLoop::quit);
    if (engine.state() != QProcess::NotRunning)
        loop.exec();
    qInfo("stopped %lld ms after the request (%s)", stopping.elapsed(),
          qPrintable(QTest::currentDataTag()));
    return engine.state() == QProcess::NotRunning && engine.exitCode() == 0;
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
        QVERIFY(e2e::writeSettledFile(data + "/a.txt", "payload"));
        QVERIFY(e2e::writeSettledFile(
            outBad + "/bad.INF",
            e2e::infoFile(MailServers::address(kErin), data + "/a.txt", "from bad", "x")));
        QVERIFY(e2e::writeSettledFile(
            outGood + "/good.INF",
            e2e::infoFile(MailServers::address(kErin), data + "/a.txt", "from good", "y")));

        ProfileRecord bad = h.profile("Bad", kErin, inBad, outBad);
        bad.ServerTimeout = 2;
        if (fault == "pop3down")
            bad.Pop3Port = qint16(e2e::closedPort());
        else if (fault == "smtpdown")
            bad.SmtpPort = qint16(e2e::closedPort());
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
        QVERIFY(e2e::writeSettledFile(data + "/a.txt", "payload"));
        QVERIFY(e2e::writeSettledFile(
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

    // The connection is cut while the message is being sent: no partial message is
    // delivered, and the file waits (a WARNING line) for the next pass, which sends it.
    void cutDuringData()
    {
        e2e::Harness h;
        const QString out = h.mkdir("out"), data = h.mkdir("data");
        QByteArray big(400 * 1024, 'x');
        QVERIFY(e2e::writeSettledFile(data + "/big.bin", big));
        QVERIFY(e2e::writeSettledFile(
            out + "/cut.INF",
            e2e::infoFile(MailServers::address(kErin), data + "/big.bin", "cut data", "z")));
        CutProxy proxy(MailServers::smtpPort());
        proxy.arm("DATA", 1, CutProxy::Direction::ToServer, 100 * 1024, CutProxy::Action::Cut);
        ProfileRecord p = h.profile("CutData", kErin, QString(), out);
        p.SmtpPort = qint16(proxy.port());
        QVERIFY(h.configure({p}));
        QCOMPARE(h.runOnce(), 0);
        QVERIFY(proxy.fired());
        QCOMPARE(e2e::listDir(out), QStringList({"cut.INF"}));
        QVERIFY(h.logLinesWith({"Changing File Name To:"}).isEmpty());
        QVERIFY(
            !h.logLinesWith({"WARNING:\t Profile: \"CutData\" Error sending message: "}).isEmpty());
        QTest::qWait(1000);
        QCOMPARE(MailServers::messages(kErin), QStringList());

        // The next pass, straight to the server: sent once.
        QVERIFY(h.configure({h.profile("CutData", kErin, QString(), out)}));
        QCOMPARE(h.runOnce(), 0);
        QCOMPARE(e2e::listDir(out), QStringList({"cut.PRC"}));
        QCOMPARE(MailServers::waitForMessages(kErin, 1), 1);
    }

    // A greylisting server answers the first RCPT of a new sender "450 try again later"
    // (RFC 5321 4.2.1): the file waits with a WARNING line and goes at the pass after the
    // server lets it through. Refused for now past the retry period, it becomes BAD with a
    // line that says since when; the period is moved by the setting, not by waiting.
    void greylisted_data()
    {
        QTest::addColumn<bool>("letThrough");
        QTest::newRow("let through at the next pass") << true;
        QTest::newRow("still refused past the retry period") << false;
    }
    void greylisted()
    {
        QFETCH(bool, letThrough);
        FakeSmtpServer server;
        const QByteArray to = MailServers::address(kErin).toUtf8();
        server.rcptReplies[to] = "450 4.2.0 Greylisted, try again later\r\n";
        e2e::Harness h;
        const QString out = h.mkdir("out"), data = h.mkdir("data");
        QVERIFY(e2e::writeSettledFile(data + "/a.txt", "payload"));
        QVERIFY(e2e::writeSettledFile(out + "/x.INF", e2e::infoFile(MailServers::address(kErin),
                                                                    data + "/a.txt", "grey", "x")));
        ProfileRecord p = h.profile("Grey", kErin, QString(), out);
        p.SmtpPort = qint16(server.port());
        QVERIFY(h.configure({p}));
        QCOMPARE(h.runOnce(), 0);
        const QString file = out + "/x.INF";
        QCOMPARE(e2e::listDir(out), QStringList({"x.INF"}));
        QVERIFY(h.logTexts().contains(
            "WARNING:\t Message Not Accepted For Now, The File Waits For The Next Pass: " + file));
        QVERIFY(!h.logLinesWith({"WARNING:\t Profile: \"Grey\" Error sending message: 450 "})
                     .isEmpty());
        QVERIFY(h.logLinesWith({"ERROR:"}).isEmpty());
        QVERIFY(server.messages.isEmpty());

        if (letThrough)
            server.rcptReplies.clear();
        else
            QVERIFY(MdlRegistry::WriteProductValue(
                QString::fromLatin1(MdlRegistry::SectionGlobalConfig),
                QStringLiteral("SendRetryPeriod"), QStringLiteral("0s")));
        h.clearLog();
        QCOMPARE(h.runOnce(), 0);
        QCOMPARE(e2e::listDir(out), QStringList({letThrough ? "x.PRC" : "x.BAD"}));
        QCOMPARE(server.messages.size(), letThrough ? 1 : 0);
        QCOMPARE(h.logLinesWith({"Retry Period"}).size(), letThrough ? 0 : 1);
        if (!letThrough)
            QVERIFY(h.logLinesWith({"Retry Period, Refused Since "})
                        .value(0)
                        .endsWith(QStringLiteral(": ") + file));
        // No record of the wait is left behind.
        QCOMPARE(QDir(out).entryList(QDir::Hidden | QDir::Files), e2e::listDir(out));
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
        QVERIFY(e2e::writeSettledFile(out + "/x.INF",
                                      e2e::infoFile(MailServers::address(kErin), path, "s", "t")));
        QVERIFY(e2e::writeSettledFile(out + "/x.BAD", "an older failure"));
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
        QVERIFY(e2e::writeSettledFile(data + "/secret.txt", "no"));
        QVERIFY(::chmod(QFile::encodeName(data + "/secret.txt").constData(), 0) == 0);
        QVERIFY(
            e2e::writeSettledFile(out + "/u.INF", e2e::infoFile(MailServers::address(kErin),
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

    // Disk faults: the inbound directory full (a small file system of its own), the
    // outbound directory read-only. Each gives its error line; the message stays on the
    // server and the file waits unsent; once the fault is gone the next pass does the work,
    // once.
    void diskFaults_data()
    {
        QTest::addColumn<QString>("fault");
        QTest::newRow("inbound directory full") << "full";
        QTest::newRow("outbound directory read-only") << "outro";
    }
    void diskFaults()
    {
        QFETCH(QString, fault);
        if (::geteuid() != 0)
            QSKIP("mounting a small file system and chattr need root");
        MailServers::deliver(kErin, bigMessage("disk", 200));
        e2e::Harness h;
        const QString in = h.mkdir("in"), out = h.mkdir("out"), data = h.mkdir("data");
        QVERIFY(e2e::writeSettledFile(data + "/a.txt", "payload"));
        QVERIFY(e2e::writeSettledFile(
            out + "/d.INF",
            e2e::infoFile(MailServers::address(kErin), data + "/a.txt", "disk send", "x")));
        QVERIFY(h.configure({h.profile("Disk", kErin, in, out)}));
        QString expected;
        {
            std::unique_ptr<e2e::ReadOnlyDir> ro;
            if (fault == "full") {
                // Room for less than the 200 KiB attachment.
                QCOMPARE(QProcess::execute("mount", {"-t", "tmpfs", "-o", "size=64k", "tmpfs", in}),
                         0);
                expected = "ERROR:	 Cannot Create The File: " + in + "/disk.TXT - ";
            } else {
                ro = std::make_unique<e2e::ReadOnlyDir>(out);
                QVERIFY(ro->ok());
                expected = "ERROR:	 Profile:  'Disk' Outbound Directory Not Writable: " + out;
            }
            const int rc = h.runOnce();
            if (fault == "full") {
                QCOMPARE(QDir(in).entryList(QDir::Files | QDir::Hidden), QStringList());
                QCOMPARE(QProcess::execute("umount", {in}), 0);
            }
            QCOMPARE(rc, 0);
        }
        const QString log = h.logTexts().join('\n');
        QVERIFY2(!h.logLinesWith({expected}).isEmpty(), qPrintable(log));
        if (fault == "full") {
            QVERIFY2(log.contains("No space left on device"), qPrintable(log));
            QCOMPARE(e2e::listDir(out), QStringList({"d.PRC"}));
        } else {
            QCOMPARE(e2e::listDir(out), QStringList({"d.INF"}));
            QVERIFY(h.logLinesWith({"Message Successfully Sent"}).isEmpty());
            QCOMPARE(e2e::listDir(in), QStringList({"disk.RES", "disk.TXT"}));
        }

        // The fault is gone: the next pass does what was left, nothing twice.
        h.clearLog();
        QCOMPARE(h.runOnce(), 0);
        QCOMPARE(e2e::listDir(out), QStringList({"d.PRC"}));
        QVERIFY(e2e::listDir(in).contains("disk.RES"));
        QCOMPARE(e2e::readFile(in + "/disk.TXT").size(), 200 * 1024);
        QCOMPARE(h.logLinesWith({"Message Successfully Sent"}).size(), fault == "full" ? 0 : 1);
    }

    // A profile file cut off in the middle of a record: the start fails with the error
    // line, nothing is fetched or sent, and the file itself is left as it was.
    void truncatedProfileFile()
    {
        const QString delivered = MailServers::deliver(kErin, bigMessage("untouched", 2));
        e2e::Harness h;
        const QString in = h.mkdir("in");
        QVERIFY(h.configure(
            {h.profile("A", kErin, in, QString()), h.profile("B", kErin, in, QString())}));
        const QString file = h.configDir() + "/PCN3PF.PCF";
        QFile f(file);
        QVERIFY(f.open(QIODevice::ReadWrite));
        QVERIFY(f.resize(2 * Mdl_FicheiroConf::RecordLength + 40));
        f.close();
        QByteArray err;
        QCOMPARE(h.runOnce(120000, &err), 1);
        QVERIFY2(
            h.logTexts().contains("ERROR:\t Error reading configuration file: \"" + file + '"'),
            qPrintable(h.logTexts().join('\n')));
        QVERIFY(h.logTexts().contains("INFORMATION: Parcelon Agent Stopped"));
        QCOMPARE(QFileInfo(file).size(), 2 * Mdl_FicheiroConf::RecordLength + 40);
        QCOMPARE(e2e::listDir(in), QStringList());
        // Still there, unread. (Not a count of the mailbox: a message the test before sent
        // to the same user may be delivered by Postfix only now.)
        QVERIFY(QFile::exists(delivered));
    }

    // One message of 20,000 small parts all named "x.bin" (it once stalled the engine for
    // minutes): beyond the limit of parts, it is filed whole as one file that holds the
    // message as received, the result file says so, and it leaves the server.
    void messageBeyondTheLimitOfParts()
    {
        QByteArray message = "From: flood@parcelon.test\r\nTo: erin@parcelon.test\r\n"
                             "Subject: flood\r\nMIME-Version: 1.0\r\n"
                             "Content-Type: multipart/mixed; boundary=p\r\n\r\n";
        for (int i = 0; i < 20000; ++i)
            message += "--p\r\nContent-Type: application/octet-stream; name=\"x.bin\"\r\n\r\n"
                       "x\r\n";
        message += "--p--\r\n";
        MailServers::deliver(kErin, message);
        e2e::Harness h;
        const QString in = h.mkdir("in");
        QVERIFY(h.configure({h.profile("Flood", kErin, in, QString())}));
        QCOMPARE(h.runOnce(), 0);
        QVERIFY2(h.logTexts().contains("ALERT:\t Message Beyond A Limit (more than 10000 parts), "
                                       "Filed Whole As One File"),
                 qPrintable(h.logTexts().join('\n')));
        QCOMPARE(e2e::listDir(in), QStringList({"message.RES", "message.TXT"}));
        QCOMPARE(e2e::readFile(in + "/message.TXT"), message);
        const QStringList text =
            e2e::resultSection(e2e::readFile(in + "/message.RES"), "Message: ");
        QVERIFY2(text.join(' ').contains("beyond a limit of Parcelon (more than 10000 parts)"),
                 qPrintable(text.join('\n')));
        QCOMPARE(MailServers::messages(kErin), QStringList());
    }

    // A stop in the middle of a message: while the server sends it (here it has stopped
    // sending), or while its thousands of parts are being filed. The engine stops at once
    // (the time is printed), writes its usual stop lines, leaves no file or temporary
    // behind, and the message stays on the server. Asked by SIGTERM, SIGINT or
    // StopMailAgent on the bus.
    void stopDuringAMessage_data()
    {
        QTest::addColumn<QString>("during");
        QTest::addColumn<QString>("how");
        QTest::newRow("server silent, SIGTERM") << "stall"
                                                << "TERM";
        QTest::newRow("filing parts, SIGTERM") << "parts"
                                               << "TERM";
        QTest::newRow("filing parts, SIGINT") << "parts"
                                              << "INT";
        QTest::newRow("filing parts, StopMailAgent") << "parts"
                                                     << "bus";
        // The same over IMAP: the stop handler ends the wait of the IMAP client.
        QTest::newRow("IMAP server silent, SIGTERM") << "imap stall"
                                                     << "TERM";
        QTest::newRow("IMAP filing parts, SIGTERM") << "imap parts"
                                                    << "TERM";
    }
    void stopDuringAMessage()
    {
        QFETCH(QString, during);
        QFETCH(QString, how);
        QByteArray message = "From: many@parcelon.test\r\nSubject: parts\r\nMIME-Version: 1.0\r\n"
                             "Content-Type: multipart/mixed; boundary=p\r\n\r\n";
        const QByteArray chunk = QByteArray(2000, 'q').toBase64();
        for (int i = 0; i < 9000; ++i)
            message += "--p\r\nContent-Type: application/octet-stream; name=\"p.bin\"\r\n"
                       "Content-Transfer-Encoding: base64\r\n\r\n" +
                       chunk + "\r\n";
        message += "--p--\r\n";
        const bool imap = during.startsWith("imap ");
        if (imap)
            during = during.mid(5);
        MailServers::deliver(kErin, during == "stall" ? bigMessage("stalled", 300) : message);

        e2e::Harness h;
        const QString in = h.mkdir("in");
        CutProxy proxy(imap ? MailServers::imapPort() : MailServers::pop3Port());
        if (imap) // the log-on and the search are far below 16 KiB: the fetch stalls
            proxy.arm(QByteArray(), 1, CutProxy::Direction::ToClient, 16 * 1024,
                      CutProxy::Action::Stall);
        else
            proxy.arm("RETR ", 1, CutProxy::Direction::ToClient, 16 * 1024,
                      CutProxy::Action::Stall);
        ProfileRecord p = h.profile("Stop", kErin, in, QString());
        p.CreateResultFiles = false; // every part its own file, nothing else
        if (imap) {
            p.InboundMailProtocol = InboundProtocol::Imap;
            p.Pop3Port = qint16(MailServers::imapPort());
        }
        if (during == "stall")
            p.Pop3Port = qint16(proxy.port());
        QVERIFY(h.configure({p}));

        QProcess engine;
        startEngine(engine, h);
        QVERIFY(engine.waitForStarted());
        // Once the message is under way (the event loop runs for the relay meanwhile).
        auto underWay = [&] {
            return during == "stall" ? proxy.fired()
                                     : !h.logLinesWith({"Processing New Message From:"}).isEmpty();
        };
        QVERIFY2(stopOnceUnderWay(engine, underWay, how), qPrintable(h.logTexts().join('\n')));

        const QStringList log = h.logTexts();
        QVERIFY2(log.contains("INFORMATION: Stopping Session with the Profile: Stop"),
                 qPrintable(log.join('\n')));
        QCOMPARE(log.last(), QStringLiteral("INFORMATION: Parcelon Agent Stopped"));
        QVERIFY(h.logLinesWith({"Message Successfully Processed"}).isEmpty());
        QCOMPARE(QDir(in).entryList(QDir::Files | QDir::Hidden), QStringList());
        QCOMPARE(MailServers::messages(kErin).size(), 1);
    }

    // A stop while the SMTP server keeps the engine waiting: for its go-ahead to DATA, or
    // for its answer to the final dot. The engine ends long before the server's time-out
    // with its usual stop lines; the message counts as not sent, so its file stays as it
    // was, and the next pass sends it.
    void stopDuringASend_data()
    {
        QTest::addColumn<QByteArray>("stalled"); // the reply held back: "DATA" or "END"
        QTest::addColumn<QString>("how");
        QTest::newRow("no answer to DATA, SIGTERM") << QByteArray("DATA") << "TERM";
        QTest::newRow("no answer to DATA, SIGINT") << QByteArray("DATA") << "INT";
        QTest::newRow("no answer to the final dot, StopMailAgent") << QByteArray("END") << "bus";
    }
    void stopDuringASend()
    {
        QFETCH(QByteArray, stalled);
        QFETCH(QString, how);
        FakeSmtpServer server;
        server.replyDelays[stalled] = 3600 * 1000;
        if (stalled == "DATA")
            server.replies["DATA"] = "354 End data with <CR><LF>.<CR><LF>\r\n";

        e2e::Harness h;
        const QString out = h.mkdir("out"), data = h.mkdir("data");
        QVERIFY(e2e::writeSettledFile(data + "/a.txt", "payload"));
        const QByteArray info =
            e2e::infoFile(MailServers::address(kErin), data + "/a.txt", "stopped send", "x");
        QVERIFY(e2e::writeSettledFile(out + "/x.INF", info));
        ProfileRecord p = h.profile("Send", kErin, QString(), out);
        p.SmtpPort = qint16(server.port());
        p.ServerTimeout = 120; // the stop, not the time-out, ends the wait
        QVERIFY(h.configure({p}));

        QProcess engine;
        startEngine(engine, h);
        QVERIFY(engine.waitForStarted());
        auto underWay = [&] {
            return stalled == "DATA" ? server.commands.contains("DATA")
                                     : !server.messages.isEmpty();
        };
        QVERIFY2(stopOnceUnderWay(engine, underWay, how), qPrintable(h.logTexts().join('\n')));

        const QStringList log = h.logTexts();
        QVERIFY2(log.contains("INFORMATION: Stopping Session with the Profile: Send"),
                 qPrintable(log.join('\n')));
        QCOMPARE(log.last(), QStringLiteral("INFORMATION: Parcelon Agent Stopped"));
        QVERIFY(h.logLinesWith({"Message Successfully Sent", "Changing File Name To:"}).isEmpty());
        QVERIFY(h.logLinesWith({"ERROR:"}).isEmpty());
        QCOMPARE(e2e::listDir(out), QStringList({"x.INF"}));
        QCOMPARE(e2e::readFile(out + "/x.INF"), info);

        // The next pass, the server answering: sent once, now.
        server.replyDelays.clear();
        server.replies.clear();
        server.messages.clear();
        h.clearLog();
        QCOMPARE(h.runOnce(), 0);
        QCOMPARE(e2e::listDir(out), QStringList({"x.PRC"}));
        QCOMPARE(server.messages.size(), 1);
        QVERIFY(h.logLinesWith({"Message Already Sent"}).isEmpty());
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
