// POP3_InMail against a scripted server: the conversation, and the replies real servers
// do not give (split, joined, slow, refused, cut off, lying).

#include "mailengine/pop3/POP3_InMail.h"
#include "tests/common/ScriptedServer.h"

#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QtTest>

namespace
{

// A message as it stands in the mailbox, lines beginning with "." included.
const QByteArray kMessage = "From: alice@example.org\r\n"
                            "To: dave@example.org\r\n"
                            "Subject: report\r\n"
                            "\r\n"
                            "first line\r\n"
                            ".hidden line\r\n"
                            "..two dots\r\n"
                            ".\r\n"
                            "-ERR not a reply\r\n"
                            "\r\n";

// The script lines of a server sending `message` as the answer to RETR: dot-stuffed, then
// the terminating line.
QByteArray retrReply(const QByteArray &message)
{
    QByteArray out = "S: +OK " + QByteArray::number(message.size()) + " octets\n";
    QByteArray body = message;
    body.chop(2); // the last CR LF ends the last line
    for (const QByteArray &line : body.split('\n')) {
        QByteArray l = line;
        if (l.endsWith('\r'))
            l.chop(1);
        out += "S: " + (l.startsWith('.') ? "." + l : l) + "\n";
    }
    return out + "S: .\n";
}

const QByteArray kLogOn = "S: +OK POP3 ready\n"
                          "C: USER dave\n"
                          "S: +OK\n"
                          "C: PASS secret\n"
                          "S: +OK Logged in.\n";

// Events of the client, in order, as "status: ...", "failed: ...", "raised: n desc".
struct EventLog {
    QStringList events;
    explicit EventLog(POP3_InMail &pop)
    {
        QObject::connect(&pop, &POP3_InMail::Pop3Status,
                         [this](const QString &s) { events << "status: " + s; });
        QObject::connect(&pop, &POP3_InMail::Pop3OperationFailed,
                         [this](const QString &s) { events << "failed: " + s; });
        QObject::connect(&pop, &POP3_InMail::ErrorRaised,
                         [this](qint32 n, const QString &d, const QString &) {
                             events << QStringLiteral("raised: %1 %2").arg(n).arg(d);
                         });
    }
    QStringList failures() const { return events.filter(QRegularExpression("^(failed|raised)")); }
};

bool logOn(POP3_InMail &pop, quint16 port)
{
    qint16 p = qint16(port);
    return pop.ConnectToPop3Server("dave", "secret", "127.0.0.1", p);
}

} // namespace

class TestPop3Client : public QObject
{
    Q_OBJECT
private slots:
    void session_data();
    void session();
    void logOnRefused_data();
    void logOnRefused();
    void cutDuringRetr();
    void slowDripIsNotATimeout();
    void lateReplyIsNotTakenForTheNext();
    void badMailIndex_data();
    void badMailIndex();
    void lyingStat();
    void cacheAfterDelete();
    void serverHangsUpWhileIdle();
    void notConnected();
    void alreadyConnected();
    void timeOutClamped_data();
    void timeOutClamped();
    void defaultPortWrittenBack();
    void saveAttachment();
    void attachmentSlots_data();
    void attachmentSlots();
    void tls_data();
    void tls();
};

void TestPop3Client::session_data()
{
    QTest::addColumn<int>("chunk");
    QTest::addColumn<int>("gapMs");
    QTest::newRow("whole replies") << 0 << 0;
    QTest::newRow("one byte per segment") << 1 << 1;
    QTest::newRow("seven bytes per segment") << 7 << 1;
}

// The whole conversation; with every reply cut into pieces the result must not change.
// Replies are also joined: the status line of RETR travels with the message.
void TestPop3Client::session()
{
    QFETCH(int, chunk);
    QFETCH(int, gapMs);
    ScriptedServer server(kLogOn + "C: STAT\nS: +OK 1 250\nC: RETR 1\n" + retrReply(kMessage) +
                          "C: DELE 1\nS: +OK marked\nC: QUIT\nS: +OK bye\nX:\n");
    server.setSegments(chunk, gapMs);
    POP3_InMail pop;
    EventLog log(pop);

    QVERIFY(logOn(pop, server.port()));
    QVERIFY(pop.IsConectedToServer());
    QCOMPARE(pop.GetNMailsOnPop3Server(false), qint16(1));
    QCOMPARE(pop.GetNMailsOnPop3Server(false), qint16(1)); // cached: no second STAT

    Pop3Mail mail;
    Pop3MailAttachmentList attachments;
    QVERIFY(pop.GetMail(1, mail, attachments));
    QCOMPARE(mail.Size, qint32(kMessage.size())); // unstuffed, status and end line removed
    QCOMPARE(mail.Subject, QStringLiteral("report"));
    QCOMPARE(mail.from, QStringLiteral("alice@example.org"));
    QVERIFY(mail.Message.contains("\r\n.hidden line\r\n..two dots\r\n.\r\n-ERR not a reply\r\n"));
    QCOMPARE(mail.AttachedFiles, qint16(0));
    QVERIFY(attachments.isEmpty());

    QVERIFY(pop.DelMail(1));
    QVERIFY(pop.DisConnectFromPop3Server());
    QVERIFY(!pop.IsConectedToServer());

    QCOMPARE(server.failure(), QString());
    QVERIFY(log.failures().isEmpty());
    QCOMPARE(log.events, QStringList({"status: Connecting to POP3 Server...(127.0.0.1)...",
                                      "status: Authenticate User...", "status: Send Password...",
                                      "status: Successful connected to pop3 Server",
                                      "status: Disconnecting from POP3 Server...",
                                      "status: Successful Disconnected from POP3 Server"}));
}

void TestPop3Client::logOnRefused_data()
{
    QTest::addColumn<QByteArray>("script");
    QTest::addColumn<QString>("reason");
    QTest::newRow("-ERR after PASS")
        << QByteArray("S: +OK ready\nC: USER dave\nS: +OK\nC: PASS secret\n"
                      "S: -ERR [AUTH] Authentication failed.\nW: 5000\n")
        << "[AUTH] Authentication failed.\r\n";
    QTest::newRow("-ERR after USER")
        << QByteArray("S: +OK ready\nC: USER dave\nS: -ERR unknown user\nW: 5000\n")
        << "unknown user\r\n";
    QTest::newRow("-ERR greeting") << QByteArray("S: -ERR too busy\nW: 5000\n") << "too busy\r\n";
    QTest::newRow("not a POP3 server") << QByteArray("S: 220 smtp.example.org ESMTP\nW: 5000\n")
                                       << "mtp.example.org ESMTP\r\n"; // the first 5 bytes go
}

// The server's own words are the report, after an empty status; the session stays closed.
void TestPop3Client::logOnRefused()
{
    QFETCH(QByteArray, script);
    QFETCH(QString, reason);
    ScriptedServer server(script);
    POP3_InMail pop;
    EventLog log(pop);

    QVERIFY(!logOn(pop, server.port()));
    QVERIFY(!pop.IsConectedToServer());
    QCOMPARE(pop.GetLastError(), reason);
    QCOMPARE(log.failures(), QStringList{"failed: " + reason});
    const qsizetype at = log.events.indexOf("failed: " + reason);
    QCOMPARE(log.events.value(at - 1), QStringLiteral("status: "));
}

// The server goes away in the middle of a message: no success, no wait for the time-out,
// and the part that came is not handed out.
void TestPop3Client::cutDuringRetr()
{
    ScriptedServer server(kLogOn + "C: STAT\nS: +OK 1 250\nC: RETR 1\nS: +OK 250 octets\n"
                                   "S: Subject: half\nS: \nS: first part of the text\nX:\n");
    POP3_InMail pop;
    qint16 timeout = 30;
    pop.SetTimeOutNSeconds(timeout);
    EventLog log(pop);
    QVERIFY(logOn(pop, server.port()));

    Pop3Mail mail;
    Pop3MailAttachmentList attachments;
    QVERIFY(!pop.GetMail(1, mail, attachments));
    QCOMPARE(pop.GetLastError(), QStringLiteral("Error retrieving message from POP3 server!"));
    QCOMPARE(mail, Pop3Mail());
    QVERIFY(log.events.contains("failed: Connection closed by POP3 server!"));
    QVERIFY(pop.IsConectedToServer()); // the session flag is only cleared by QUIT

    // The next command fails at the socket, as a raised error.
    QVERIFY(!pop.DelMail(1));
    QCOMPARE(pop.LastErrorNumber(), 40006);
    QCOMPARE(pop.GetLastError(),
             QStringLiteral("Wrong protocol or connection state for the requested transaction "
                            "or request."));
}

// Every arrival restarts the clock: a message that takes longer than the time-out but
// never pauses that long arrives whole.
void TestPop3Client::slowDripIsNotATimeout()
{
    QByteArray body;
    for (int i = 0; i < 6; ++i)
        body += "S: line " + QByteArray::number(i) + "\nW: 800\n";
    ScriptedServer server(kLogOn +
                          "C: STAT\nS: +OK 1 99\nC: RETR 1\nS: +OK\nS: Subject: slow\n"
                          "S: \nW: 800\n" +
                          body + "S: .\nC: QUIT\nS: +OK\n");
    POP3_InMail pop;
    QCOMPARE(pop.TimeOutNSeconds(), qint16(3));
    QVERIFY(logOn(pop, server.port()));

    QElapsedTimer t;
    t.start();
    Pop3Mail mail;
    Pop3MailAttachmentList attachments;
    QVERIFY2(pop.GetMail(1, mail, attachments), qPrintable(pop.GetLastError()));
    QVERIFY(t.elapsed() > 3000); // the drip did outlast one time-out
    QCOMPARE(mail.Subject, QStringLiteral("slow"));
    QVERIFY(mail.Message.contains("line 0\r\n") && mail.Message.contains("line 5\r\n"));
    QVERIFY(pop.DisConnectFromPop3Server());
    QCOMPARE(server.failure(), QString());
}

// The first message arrives after the caller gave up on it; the next fetch must deliver
// the message it asked for, not the late one (which comes alone, well before the other).
void TestPop3Client::lateReplyIsNotTakenForTheNext()
{
    const QByteArray first = "Subject: one\r\n\r\nfirst\r\n";
    const QByteArray second = "Subject: two\r\n\r\nsecond\r\n";
    ScriptedServer server(kLogOn + "C: STAT\nS: +OK 2 99\nC: RETR 1\nW: 3600\n" + retrReply(first) +
                          "W: 500\nC: RETR 2\n" + retrReply(second));
    POP3_InMail pop;
    EventLog log(pop);
    QVERIFY(logOn(pop, server.port()));

    Pop3Mail mail;
    Pop3MailAttachmentList attachments;
    QVERIFY(!pop.GetMail(1, mail, attachments));
    QCOMPARE(pop.GetLastError(), QStringLiteral("Timeout retrieving message from POP3 server!"));
    QVERIFY(pop.GetMail(2, mail, attachments));
    QCOMPARE(mail.Subject, QStringLiteral("two"));
    QCOMPARE(server.failure(), QString());
}

void TestPop3Client::badMailIndex_data()
{
    QTest::addColumn<QByteArray>("stat");
    QTest::addColumn<qint16>("index");
    QTest::newRow("zero") << QByteArray("+OK 2 300") << qint16(0);
    QTest::newRow("past the end") << QByteArray("+OK 2 300") << qint16(3);
    QTest::newRow("negative") << QByteArray("+OK 2 300") << qint16(-1);
    QTest::newRow("empty mailbox") << QByteArray("+OK 0 0") << qint16(1);
}

// An index outside 1..count interrupts the call with its number; it is no server failure.
// A count of 0 is never cached, so each call asks again.
void TestPop3Client::badMailIndex()
{
    QFETCH(QByteArray, stat);
    QFETCH(qint16, index);
    const bool empty = stat.startsWith("+OK 0");
    ScriptedServer server(kLogOn + "C: STAT\nS: " + stat + "\n" +
                          (empty ? "C: STAT\nS: " + stat + "\n" : QByteArray()) +
                          "C: QUIT\nS: +OK\n");
    POP3_InMail pop;
    EventLog log(pop);
    QVERIFY(logOn(pop, server.port()));

    Pop3Mail mail;
    Pop3MailAttachmentList attachments;
    const QString raised = QStringLiteral("raised: %1 Bad Mail Index!").arg(qint32(0x8004020E));
    QVERIFY(!pop.GetMail(index, mail, attachments));
    QCOMPARE(pop.GetLastError(), QStringLiteral("Bad Mail Index!"));
    QCOMPARE(pop.LastErrorNumber(), qint32(0x8004020E));
    QCOMPARE(pop.LastErrorSource(), QStringLiteral("pcnime3"));
    QVERIFY(!pop.DelMail(index));
    QCOMPARE(log.failures(), QStringList({raised, raised}));
    QVERIFY(pop.DisConnectFromPop3Server());
    QCOMPARE(server.failure(), QString());
}

// STAT promises more than there is: the missing message is a server failure, reported
// with the server's words and the class's own text.
void TestPop3Client::lyingStat()
{
    ScriptedServer server(kLogOn + "C: STAT\nS: +OK 3 900\nC: RETR 3\n"
                                   "S: -ERR There's no message 3.\nC: QUIT\nS: +OK\n");
    POP3_InMail pop;
    EventLog log(pop);
    QVERIFY(logOn(pop, server.port()));
    QCOMPARE(pop.GetNMailsOnPop3Server(false), qint16(3));
    Pop3Mail mail;
    Pop3MailAttachmentList attachments;
    QVERIFY(!pop.GetMail(3, mail, attachments));
    QCOMPARE(log.failures(), QStringList({"failed: There's no message 3.\r\n",
                                          "failed: Error retrieving message from POP3 server!"}));
    QCOMPARE(pop.GetLastError(), QStringLiteral("Error retrieving message from POP3 server!"));
    QVERIFY(pop.IsConectedToServer());
    QVERIFY(pop.DisConnectFromPop3Server());
}

// Message numbers stay valid until the session ends: a deletion leaves the cached count,
// and fetching the deleted message asks the server again.
void TestPop3Client::cacheAfterDelete()
{
    ScriptedServer server(kLogOn + "C: STAT\nS: +OK 2 600\nC: DELE 2\nS: +OK\nC: RETR 2\n"
                                   "S: -ERR Message is deleted.\nC: QUIT\nS: +OK\n");
    POP3_InMail pop;
    QVERIFY(logOn(pop, server.port()));
    QCOMPARE(pop.GetNMailsOnPop3Server(false), qint16(2));
    QVERIFY(pop.DelMail(2));
    QCOMPARE(pop.GetNMailsOnPop3Server(false), qint16(2));
    Pop3Mail mail;
    Pop3MailAttachmentList attachments;
    QVERIFY(!pop.GetMail(2, mail, attachments));
    QCOMPARE(pop.GetLastError(), QStringLiteral("Error retrieving message from POP3 server!"));
    QVERIFY(pop.DisConnectFromPop3Server());
    QCOMPARE(server.failure(), QString());
}

// A server that hangs up between commands leaves the session flag set; the next command
// fails at the socket at once.
void TestPop3Client::serverHangsUpWhileIdle()
{
    ScriptedServer server(kLogOn + "S: -ERR Disconnected for inactivity.\nX:\n");
    POP3_InMail pop;
    EventLog log(pop);
    QVERIFY(logOn(pop, server.port()));
    QTRY_VERIFY(server.finished());
    QTest::qWait(100);
    QVERIFY(pop.IsConectedToServer());
    QCOMPARE(pop.GetNMailsOnPop3Server(true), qint16(0));
    QCOMPARE(pop.LastErrorNumber(), 40006);
    QVERIFY(log.events.contains("failed: Disconnected for inactivity.\r\n"));
}

void TestPop3Client::notConnected()
{
    POP3_InMail pop;
    EventLog log(pop);
    Pop3Mail mail;
    Pop3MailAttachmentList attachments;
    QVERIFY(!pop.DisConnectFromPop3Server());
    QCOMPARE(pop.GetNMailsOnPop3Server(true), qint16(0));
    QVERIFY(!pop.GetMail(1, mail, attachments));
    QVERIFY(!pop.DelMail(1));
    QCOMPARE(log.events, QStringList(4, "failed: Not Connected to POP3 Server!"));
    QCOMPARE(pop.GetLastError(), QStringLiteral("Not Connected to POP3 Server!"));
}

void TestPop3Client::alreadyConnected()
{
    ScriptedServer server(kLogOn + "C: QUIT\nS: +OK\n");
    POP3_InMail pop;
    EventLog log(pop);
    QVERIFY(logOn(pop, server.port()));
    QVERIFY(!logOn(pop, server.port()));
    QCOMPARE(log.failures(), QStringList{"failed: Already Connected to POP3 Server!"});
    QVERIFY(pop.IsConectedToServer());
    QVERIFY(pop.DisConnectFromPop3Server());
}

void TestPop3Client::timeOutClamped_data()
{
    QTest::addColumn<qint16>("given");
    QTest::addColumn<qint16>("taken");
    QTest::newRow("below") << qint16(1) << qint16(3);
    QTest::newRow("negative") << qint16(-5) << qint16(3);
    QTest::newRow("lowest") << qint16(3) << qint16(3);
    QTest::newRow("inside") << qint16(42) << qint16(42);
    QTest::newRow("highest") << qint16(300) << qint16(300);
    QTest::newRow("above") << qint16(1000) << qint16(300);
}

void TestPop3Client::timeOutClamped()
{
    QFETCH(qint16, given);
    QFETCH(qint16, taken);
    POP3_InMail pop;
    pop.SetTimeOutNSeconds(given);
    QCOMPARE(given, taken);
    QCOMPARE(pop.TimeOutNSeconds(), taken);
}

// Port 0 means the POP3 port; the caller's variable receives it. Nothing listens there on
// the test machine, so the socket's refusal is the report.
void TestPop3Client::defaultPortWrittenBack()
{
    POP3_InMail pop;
    EventLog log(pop);
    qint16 port = 0;
    QVERIFY(!pop.ConnectToPop3Server("dave", "secret", "127.0.0.1", port));
    QCOMPARE(port, qint16(110));
    QCOMPARE(log.failures(), QStringList{"failed: Connection refused."});
    QCOMPARE(pop.GetLastError(), QStringLiteral("Connection refused."));
}

// The decoded bytes go into a new file; an existing file is never touched.
void TestPop3Client::saveAttachment()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QByteArray part = "Content-Type: application/octet-stream; name=\"a.bin\"\r\n"
                            "Content-Transfer-Encoding: base64\r\n"
                            "\r\n"
                            "AAEC/f7/\r\n";
    POP3_InMail pop;

    const QString fresh = dir.filePath("a.bin");
    QVERIFY(pop.SaveAttachmentDataToFile(part, fresh));
    QFile f(fresh);
    QVERIFY(f.open(QIODevice::ReadOnly));
    QCOMPARE(f.readAll(), QByteArray("\x00\x01\x02\xfd\xfe\xff", 6));
    f.close();

    const QString taken = dir.filePath("taken.bin");
    QFile t(taken);
    QVERIFY(t.open(QIODevice::WriteOnly) && t.write("keep me") == 7);
    t.close();
    QVERIFY(!pop.SaveAttachmentDataToFile(part, taken));
    QVERIFY(t.open(QIODevice::ReadOnly));
    QCOMPARE(t.readAll(), QByteArray("keep me"));

    QVERIFY(!pop.SaveAttachmentDataToFile(part, dir.filePath("missing/a.bin")));
    QVERIFY(!QFileInfo::exists(dir.filePath("missing")));
}

void TestPop3Client::attachmentSlots_data()
{
    QTest::addColumn<int>("files");
    QTest::addColumn<int>("slotCount");
    QTest::newRow("none") << 0 << 0;
    QTest::newRow("one") << 1 << 10;
    QTest::newRow("ten") << 10 << 10;
    QTest::newRow("eleven") << 11 << 20;
}

// The attachment array comes in blocks of ten slots: attachment k in slot k - 1, the
// slots behind the last one empty, AttachedFiles the count.
void TestPop3Client::attachmentSlots()
{
    QFETCH(int, files);
    QFETCH(int, slotCount);
    QByteArray message = "Subject: files\r\nContent-Type: multipart/mixed; boundary=\"b\"\r\n\r\n"
                         "--b\r\nContent-Type: text/plain\r\n\r\nsee the files\r\n";
    for (int k = 1; k <= files; ++k)
        message += "--b\r\nContent-Type: application/octet-stream; name=\"f" +
                   QByteArray::number(k) + ".bin\"\r\n\r\ncontent " + QByteArray::number(k) +
                   "\r\n";
    message += "--b--\r\n";
    ScriptedServer server(kLogOn + "C: STAT\nS: +OK 1 999\nC: RETR 1\n" + retrReply(message) +
                          "C: QUIT\nS: +OK\n");
    POP3_InMail pop;
    QVERIFY(logOn(pop, server.port()));
    Pop3Mail mail;
    Pop3MailAttachmentList attachments;
    QVERIFY2(pop.GetMail(1, mail, attachments), qPrintable(pop.GetLastError()));
    QCOMPARE(mail.Message, QStringLiteral("see the files"));
    QCOMPARE(mail.AttachedFiles, qint16(files));
    QCOMPARE(attachments.size(), slotCount);
    for (int k = 1; k <= files; ++k) {
        QCOMPARE(attachments[k - 1].Name, QStringLiteral("f%1.bin").arg(k));
        QVERIFY(attachments[k - 1].Data.endsWith("content " + QByteArray::number(k) + "\r\n"));
    }
    for (int k = files; k < slotCount; ++k)
        QCOMPARE(attachments[k], Pop3MailAttachments());
    QVERIFY(pop.DisConnectFromPop3Server());
    QCOMPARE(server.failure(), QString());
}

void TestPop3Client::tls_data()
{
    QTest::addColumn<int>("security");
    QTest::addColumn<bool>("implicit");
    QTest::addColumn<bool>("trusted");
    QTest::addColumn<QByteArray>("script");
    QTest::addColumn<bool>("loggedOn");
    QTest::addColumn<QList<QByteArray>>("received");

    const QByteArray rest = "C: USER dave\nS: +OK\nC: PASS secret\nS: +OK Logged in.\n"
                            "C: QUIT\nS: +OK\n";
    QTest::newRow("STLS") << int(TlsMode::StartTls) << false << true
                          << "S: +OK ready\nC: STLS\nS: +OK Begin TLS negotiation now.\nT:\n" + rest
                          << true << QList<QByteArray>{"STLS", "USER dave", "PASS secret", "QUIT"};
    QTest::newRow("TLS from the start")
        << int(TlsMode::Implicit) << true << true << "S: +OK ready\n" + rest << true
        << QList<QByteArray>{"USER dave", "PASS secret", "QUIT"};
    // What follows the go-ahead in the same segment was never protected: were the -ERR
    // read as the answer to USER, the log-on would fail.
    QTest::newRow("STLS, bytes behind the go-ahead")
        << int(TlsMode::StartTls) << false << true
        << "S: +OK ready\nC: STLS\nS: +OK Begin TLS negotiation now.\nS: -ERR injected\nT:\n" + rest
        << true << QList<QByteArray>{"STLS", "USER dave", "PASS secret", "QUIT"};
    // No fall-back to the clear: the password is never sent.
    QTest::newRow("STLS refused") << int(TlsMode::StartTls) << false << true
                                  << QByteArray("S: +OK ready\nC: STLS\nS: -ERR no TLS here\n"
                                                "W: 5000\n")
                                  << false << QList<QByteArray>{"STLS"};
    QTest::newRow("untrusted certificate")
        << int(TlsMode::Implicit) << true << false << "S: +OK ready\n" + rest << false
        << QList<QByteArray>{};
}

void TestPop3Client::tls()
{
    QFETCH(int, security);
    QFETCH(bool, implicit);
    QFETCH(bool, trusted);
    QFETCH(QByteArray, script);
    QFETCH(bool, loggedOn);
    QFETCH(QList<QByteArray>, received);

    ScriptedServer server(script);
    const QSslCertificate cert = server.useTestCertificate(implicit);
    QVERIFY(!cert.isNull());
    const QSslConfiguration original = QSslConfiguration::defaultConfiguration();
    const auto restore = qScopeGuard([&] { QSslConfiguration::setDefaultConfiguration(original); });
    if (trusted) {
        QSslConfiguration withTestCa = original;
        withTestCa.addCaCertificate(cert);
        QSslConfiguration::setDefaultConfiguration(withTestCa);
    }

    POP3_InMail pop;
    pop.SetTls({TlsMode(security), {}, {}});
    EventLog log(pop);
    QCOMPARE(logOn(pop, server.port()), loggedOn);
    if (loggedOn)
        QVERIFY(pop.DisConnectFromPop3Server());
    else
        QVERIFY(!pop.GetLastError().isEmpty());
    QTRY_COMPARE(server.received(), received);
    QCOMPARE(server.failure(), QString());
}

QTEST_GUILESS_MAIN(TestPop3Client)
#include "tst_pop3client.moc"
