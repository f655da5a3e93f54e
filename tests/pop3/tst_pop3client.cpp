// POP3_InMail against a scripted server: the conversation, and the replies real servers
// do not give (split, joined, slow, refused, cut off, lying).

#include "mailengine/pop3/POP3_InMail.h"
#include "mailengine/socket/ProtocolLog.h"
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

// LIST and UIDL as the client asks them before its first RETR: the sizes of messages 1, 2,
// ... and the unique ids "uid-1", "uid-2", ...
QByteArray listings(const QList<qsizetype> &sizes)
{
    QByteArray list = "C: LIST\nS: +OK\n";
    QByteArray uidl = "C: UIDL\nS: +OK\n";
    for (qsizetype n = 1; n <= sizes.size(); ++n) {
        list += "S: " + QByteArray::number(n) + " " + QByteArray::number(sizes[n - 1]) + "\n";
        uidl += "S: " + QByteArray::number(n) + " uid-" + QByteArray::number(n) + "\n";
    }
    return list + "S: .\n" + uidl + "S: .\n";
}

// The check the client makes before DELE n, and the server's right answer.
QByteArray uidCheck(int n)
{
    const QByteArray num = QByteArray::number(n);
    return "C: UIDL " + num + "\nS: +OK " + num + " uid-" + num + "\n";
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

// Message n of the pipelined runs: subject "mn", a line that needs dot-stuffing.
QByteArray numbered(int n)
{
    return "From: alice@example.org\r\nSubject: m" + QByteArray::number(n) + "\r\n\r\ntext of " +
           QByteArray::number(n) + "\r\n.dotted\r\n";
}

const QByteArray kPlanned = "C: STAT\nS: +OK 3 300\nC: CAPA\n";
const QByteArray kPipelining = kPlanned + "S: +OK Capability list follows\nS: TOP\nS: UIDL\n"
                                          "S: PIPELINING\nS: USER\nS: .\n";

bool logOn(POP3_InMail &pop, quint16 port)
{
    qint16 p = qint16(port);
    return pop.ConnectToPop3Server("dave", "secret", "127.0.0.1", p);
}

// The POP3 client's debug lines, while they are captured.
QStringList g_pop3Debug;

void captureDebug(QtMsgType type, const QMessageLogContext &context, const QString &text)
{
    if (type == QtDebugMsg && qstrcmp(context.category, "parcelon.pop3") == 0)
        g_pop3Debug << text;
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
    void credentialsNeverBecomeCommands_data();
    void credentialsNeverBecomeCommands();
    void sessionStates_data();
    void sessionStates();
    void cutDuringRetr();
    void slowLine_data();
    void slowLine();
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
    void pipelinedRun_data();
    void pipelinedRun();
    void outOfStep_data();
    void outOfStep();
    void answerBounds_data();
    void answerBounds();
    void connectTimeOut();
    void stallNamesItsCommand_data();
    void stallNamesItsCommand();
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
    ScriptedServer server(kLogOn + "C: STAT\nS: +OK 1 250\n" + listings({kMessage.size()}) +
                          "C: RETR 1\n" + retrReply(kMessage) + uidCheck(1) +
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
    QTest::addColumn<QString>("refusal"); // the answer line, for the SMTP client's log-on
    QTest::newRow("-ERR after PASS")
        << QByteArray("S: +OK ready\nC: USER dave\nS: +OK\nC: PASS secret\n"
                      "S: -ERR [AUTH] Authentication failed.\nW: 5000\n")
        << "[AUTH] Authentication failed.\r\n"
        << "-ERR [AUTH] Authentication failed.";
    QTest::newRow("-ERR after USER")
        << QByteArray("S: +OK ready\nC: USER dave\nS: -ERR unknown user\nW: 5000\n")
        << "unknown user\r\n"
        << "-ERR unknown user";
    QTest::newRow("-ERR greeting") << QByteArray("S: -ERR too busy\nW: 5000\n") << "too busy\r\n"
                                   << "-ERR too busy";
    QTest::newRow("not a POP3 server") << QByteArray("S: 220 smtp.example.org ESMTP\nW: 5000\n")
                                       << "mtp.example.org ESMTP\r\n" // the first 5 bytes go
                                       << "220 smtp.example.org ESMTP";
}

// The server's own words are the report, after an empty status; the session stays closed.
void TestPop3Client::logOnRefused()
{
    QFETCH(QByteArray, script);
    QFETCH(QString, reason);
    QFETCH(QString, refusal);
    ScriptedServer server(script);
    POP3_InMail pop;
    EventLog log(pop);

    QVERIFY(!logOn(pop, server.port()));
    QVERIFY(!pop.IsConectedToServer());
    QCOMPARE(pop.GetLastError(), reason);
    QCOMPARE(log.failures(), QStringList{"failed: " + reason});
    const qsizetype at = log.events.indexOf("failed: " + reason);
    QCOMPARE(log.events.value(at - 1), QStringLiteral("status: "));
    QCOMPARE(pop.LastRefusal(), refusal);
    QVERIFY(!pop.LastCallTimedOut());
}

void TestPop3Client::credentialsNeverBecomeCommands_data()
{
    QTest::addColumn<QString>("user");
    QTest::addColumn<QString>("password");
    QTest::newRow("LF in the user name") << "dave\nDELE 1"
                                         << "secret";
    QTest::newRow("CR LF in the password") << "dave"
                                           << "secret\r\nDELE 1";
    QTest::newRow("CR alone") << "dave\r"
                              << "secret";
    QTest::newRow("NUL in the password") << "dave" << QStringLiteral("sec") + QChar(0) + "ret";
}

// A user name or password that would end its command line and start another is refused
// before anything is sent: no connection is even made.
void TestPop3Client::credentialsNeverBecomeCommands()
{
    QFETCH(QString, user);
    QFETCH(QString, password);
    ScriptedServer server(kLogOn + "C: QUIT\nS: +OK\n");
    POP3_InMail pop;
    EventLog log(pop);
    qint16 port = qint16(server.port());
    QVERIFY(!pop.ConnectToPop3Server(user, password, QStringLiteral("127.0.0.1"), port));
    const QString why = QStringLiteral("POP3 user name or password holds a line break or NUL "
                                       "character; nothing sent to the server");
    QCOMPARE(pop.GetLastError(), why);
    QCOMPARE(log.events, QStringList{"failed: " + why});
    QVERIFY(!pop.IsConectedToServer());
    QTest::qWait(100);
    QVERIFY(server.received().isEmpty());
    // The server takes one client: the first attempt never reached it.
    QVERIFY(logOn(pop, server.port()));
    QVERIFY(pop.DisConnectFromPop3Server());
    QCOMPARE(server.failure(), QString());
}

void TestPop3Client::sessionStates_data()
{
    QTest::addColumn<QByteArray>("script");
    QTest::addColumn<bool>("loggedOn");
    QTest::addColumn<QStringList>("changes");
    QTest::newRow("log-on and QUIT")
        << kLogOn + "C: QUIT\nS: +OK bye\nX:\n"
        << true
        << QStringList{"not connected -> AUTHORIZATION", "AUTHORIZATION -> TRANSACTION",
                       "TRANSACTION -> UPDATE", "UPDATE -> not connected"};
    QTest::newRow("password refused")
        << QByteArray("S: +OK ready\nC: USER dave\nS: +OK\nC: PASS secret\nS: -ERR no\n") << false
        << QStringList{"not connected -> AUTHORIZATION", "AUTHORIZATION -> not connected"};
}

// The session's state after RFC 1939, each change logged under debug logging (never with
// the password).
void TestPop3Client::sessionStates()
{
    QFETCH(QByteArray, script);
    QFETCH(bool, loggedOn);
    QFETCH(QStringList, changes);
    ScriptedServer server(script);
    POP3_InMail pop;
    QCOMPARE(pop.SessionState(), POP3_InMail::State::NotConnected);
    g_pop3Debug.clear();
    protocollog::SetDebug(true);
    const QtMessageHandler previous = qInstallMessageHandler(captureDebug);
    const bool ok = logOn(pop, server.port());
    const POP3_InMail::State afterLogOn = pop.SessionState();
    if (ok)
        pop.DisConnectFromPop3Server();
    qInstallMessageHandler(previous);
    protocollog::SetDebug(false);
    QCOMPARE(ok, loggedOn);
    QCOMPARE(afterLogOn,
             loggedOn ? POP3_InMail::State::Transaction : POP3_InMail::State::NotConnected);
    QCOMPARE(pop.SessionState(), POP3_InMail::State::NotConnected);
    QStringList expected;
    for (const QString &change : changes)
        expected << "POP3 state " + change;
    QCOMPARE(g_pop3Debug, expected);
}

// The server goes away in the middle of a message: no success, no wait for the time-out,
// and the part that came is not handed out.
void TestPop3Client::cutDuringRetr()
{
    ScriptedServer server(kLogOn + "C: STAT\nS: +OK 1 250\n" + listings({250}) +
                          "C: RETR 1\nS: +OK 250 octets\n"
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

void TestPop3Client::slowLine_data()
{
    QTest::addColumn<int>("lineBytes");
    QTest::addColumn<bool>("arrives");
    // Six pieces, 800 ms apart, against a time-out of 3 s: no pause reaches the time-out
    // either way. 2000 bytes a piece keep well above the floor of 1 KB a second; a short
    // line a piece is a drip that would hold the session for as long as the server likes.
    QTest::newRow("slow line above the floor") << 2000 << true;
    QTest::newRow("drip below the floor") << 8 << false;
}

// Every arrival restarts the silence clock, and the answer must also keep up the floor
// rate once the first time-out has passed.
void TestPop3Client::slowLine()
{
    QFETCH(int, lineBytes);
    QFETCH(bool, arrives);
    QByteArray message = "Subject: slow\r\n\r\n";
    QByteArray body;
    for (int i = 0; i < 6; ++i) {
        const QByteArray line = "line " + QByteArray::number(i) + " " + QByteArray(lineBytes, 'x');
        message += line + "\r\n";
        body += "S: " + line + "\nW: 800\n";
    }
    ScriptedServer server(kLogOn + "C: STAT\nS: +OK 1 99\n" + listings({message.size()}) +
                          "C: RETR 1\nS: +OK\nS: Subject: slow\nS: \nW: 800\n" + body +
                          "S: .\nC: QUIT\nS: +OK\n");
    POP3_InMail pop;
    QCOMPARE(pop.TimeOutNSeconds(), qint16(3));
    QVERIFY(logOn(pop, server.port()));

    QElapsedTimer t;
    t.start();
    Pop3Mail mail;
    Pop3MailAttachmentList attachments;
    QVERIFY2(pop.GetMail(1, mail, attachments) == arrives, qPrintable(pop.GetLastError()));
    if (arrives) {
        QVERIFY(t.elapsed() > 3000); // the transfer did outlast one time-out
        QCOMPARE(mail.Subject, QStringLiteral("slow"));
        QVERIFY(mail.Message.contains("line 0 x") && mail.Message.contains("line 5 x"));
        QVERIFY(pop.DisConnectFromPop3Server());
        QCOMPARE(server.failure(), QString());
        return;
    }
    QCOMPARE(pop.GetLastError(),
             QStringLiteral("Reply from POP3 server too slow: below 1024 bytes a second after the "
                            "time-out; session ended without QUIT"));
    QVERIFY(!pop.DisConnectFromPop3Server());
    QTest::qWait(200);
    QVERIFY(!server.received().contains("QUIT"));
}

// The first message arrives after the caller gave up on it; the next fetch must deliver
// the message it asked for, not the late one (which comes alone, well before the other).
void TestPop3Client::lateReplyIsNotTakenForTheNext()
{
    const QByteArray first = "Subject: one\r\n\r\nfirst\r\n";
    const QByteArray second = "Subject: two\r\n\r\nsecond\r\n";
    ScriptedServer server(kLogOn + "C: STAT\nS: +OK 2 99\n" +
                          listings({first.size(), second.size()}) + "C: RETR 1\nW: 3600\n" +
                          retrReply(first) + "W: 500\nC: RETR 2\n" + retrReply(second));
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
    ScriptedServer server(kLogOn + "C: STAT\nS: +OK 3 900\n" + listings({300, 300, 300}) +
                          "C: RETR 3\nS: -ERR There's no message 3.\nC: QUIT\nS: +OK\n");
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
    ScriptedServer server(kLogOn + "C: STAT\nS: +OK 2 600\n" + listings({300, 300}) + uidCheck(2) +
                          "C: DELE 2\nS: +OK\nC: RETR 2\n"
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
    ScriptedServer server(kLogOn + "C: STAT\nS: +OK 1 999\n" + listings({message.size()}) +
                          "C: RETR 1\n" + retrReply(message) + "C: QUIT\nS: +OK\n");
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

void TestPop3Client::pipelinedRun_data()
{
    QTest::addColumn<QByteArray>("script"); // after log-on
    QTest::addColumn<int>("chunk");
    QTest::addColumn<int>("gapMs");
    // Per message in the order fetched: its subject, or how it failed.
    QTest::addColumn<QStringList>("outcomes");

    const QByteArray listed =
        listings({numbered(1).size(), numbered(2).size(), numbered(3).size()});
    // The next RETR goes out as soon as a message has arrived, and the check before a DELE
    // behind it, before its answer: the server holds back its replies until they came.
    // Message 1 starts arriving before message 2 is handed out, and ends after it. No RETR
    // goes ahead while a DELE is being made.
    const QByteArray first = retrReply(numbered(1));
    const qsizetype cut = first.indexOf("S: \n"); // after the header
    const QByteArray pipelined = kPipelining + listed + "C: RETR 3\n" + retrReply(numbered(3)) +
                                 "C: RETR 2\nC: UIDL 3\n" + retrReply(numbered(2)) +
                                 "S: +OK 3 uid-3\nC: DELE 3\nS: +OK deleted 3\nC: RETR 1\n" +
                                 first.left(cut) + "C: UIDL 2\n" + first.mid(cut) +
                                 "S: +OK 2 uid-2\nC: DELE 2\nS: +OK deleted 2\n" + uidCheck(1) +
                                 "C: DELE 1\nS: +OK deleted 1\nC: QUIT\nS: +OK bye\nX:\n";
    const QStringList all{"m3", "m2", "m1"};
    QTest::newRow("whole replies, joined") << pipelined << 0 << 0 << all;
    QTest::newRow("one byte per segment") << pipelined << 1 << 0 << all;
    QTest::newRow("five bytes per segment, slowly") << pipelined << 5 << 3 << all;

    // One command at a time when the server cannot take more.
    QByteArray oneByOne = listed;
    for (int n = 3; n >= 1; --n)
        oneByOne += "C: RETR " + QByteArray::number(n) + "\n" + retrReply(numbered(n)) +
                    uidCheck(n) + "C: DELE " + QByteArray::number(n) + "\nS: +OK\n";
    oneByOne += "C: QUIT\nS: +OK bye\nX:\n";
    QTest::newRow("no CAPA") << kPlanned + "S: -ERR unknown command\n" + oneByOne << 0 << 0 << all;
    QTest::newRow("CAPA without PIPELINING")
        << kPlanned + "S: +OK\nS: TOP\nS: USER\nS: .\n" + oneByOne << 0 << 0 << all;
    // Without UIDL (it is optional) the check before a DELE is "LIST n".
    QByteArray noUidl = kPlanned + "S: -ERR unknown command\nC: LIST\nS: +OK\n";
    for (int n = 1; n <= 3; ++n)
        noUidl +=
            "S: " + QByteArray::number(n) + " " + QByteArray::number(numbered(n).size()) + "\n";
    noUidl += "S: .\nC: UIDL\nS: -ERR no UIDL here\n";
    for (int n = 3; n >= 1; --n)
        noUidl += "C: RETR " + QByteArray::number(n) + "\n" + retrReply(numbered(n)) + "C: LIST " +
                  QByteArray::number(n) + "\nS: +OK " + QByteArray::number(n) + " " +
                  QByteArray::number(numbered(n).size()) + "\nC: DELE " + QByteArray::number(n) +
                  "\nS: +OK\n";
    QTest::newRow("no UIDL") << noUidl + "C: QUIT\nS: +OK bye\nX:\n" << 0 << 0 << all;

    // A refusal is that message's alone: those before it are deleted, and the session
    // still ends with QUIT, the answer to an abandoned RETR taken on the way.
    QTest::newRow("RETR refused in the middle")
        << kPipelining + listed + "C: RETR 3\n" + retrReply(numbered(3)) +
               "C: RETR 2\nC: UIDL 3\nS: -ERR no such message\nS: +OK 3 uid-3\n"
               "C: DELE 3\nS: +OK deleted 3\nC: RETR 1\n" +
               retrReply(numbered(1)) + "C: QUIT\nS: +OK bye\nX:\n"
        << 0 << 0
        << QStringList{"m3", "RETR 2: no such message\r\n / "
                             "Error retrieving message from POP3 server!"};
    QTest::newRow("DELE refused in the middle")
        << kPipelining + listed + "C: RETR 3\n" + retrReply(numbered(3)) +
               "C: RETR 2\nC: UIDL 3\n" + retrReply(numbered(2)) +
               "S: +OK 3 uid-3\nC: DELE 3\nS: -ERR cannot delete\nC: QUIT\nS: +OK bye\nX:\n"
        << 0 << 0
        << QStringList{"DELE 3: cannot delete\r\n / Error deleting message from POP3 server!"};
    // The connection goes down under the RETR sent ahead: the DELE of the message before
    // fails, and the failure is told as that RETR's.
    QTest::newRow("cut inside the RETR sent ahead")
        << kPipelining + listed + "C: RETR 3\n" + retrReply(numbered(3)) +
               "C: RETR 2\nS: +OK 300 octets\nS: Subject: half\nX:\n"
        << 0 << 0
        << QStringList{"DELE 3 after RETR 2: Connection closed by POP3 server! / "
                       "Error retrieving message from POP3 server!"};
    QTest::newRow("silence inside the RETR sent ahead")
        << kPipelining + listed + "C: RETR 3\n" + retrReply(numbered(3)) +
               "C: RETR 2\nC: UIDL 3\nS: +OK 300 octets\nS: Subject: half\n"
        << 0 << 0
        << QStringList{"DELE 3 after RETR 2: Timeout retrieving message from POP3 server!"};
}

namespace
{

// The caller's loop, as the engine's filer runs it: fetch, then delete, message by message
// in the given order, stopping at the first failure. Per message: its subject, or how it
// failed (the server's words and the events since the step, then the last error).
QStringList fileAll(POP3_InMail &pop, EventLog &log, const QList<qint16> &order)
{
    QStringList got;
    auto failure = [&] {
        QStringList words = log.failures();
        log.events.clear();
        for (QString &w : words)
            w.remove(QRegularExpression("^failed: "));
        return words.join(" / ");
    };
    for (qint16 n : order) {
        log.events.clear();
        Pop3Mail mail;
        Pop3MailAttachmentList attachments;
        if (!pop.GetMail(n, mail, attachments)) {
            got << QStringLiteral("RETR %1: %2").arg(n).arg(failure());
            break;
        }
        if (mail.Message != QStringLiteral("text of %1\r\n.dotted\r\n").arg(n))
            got << QStringLiteral("text of %1: %2").arg(n).arg(mail.Message);
        if (!pop.DelMail(n)) {
            const QString after = pop.LookAheadFailed() != 0
                                      ? QStringLiteral(" after RETR %1").arg(pop.LookAheadFailed())
                                      : QString();
            got << QStringLiteral("DELE %1%2: %3").arg(n).arg(after, failure());
            break;
        }
        got << mail.Subject;
    }
    return got;
}

} // namespace

void TestPop3Client::pipelinedRun()
{
    QFETCH(QByteArray, script);
    QFETCH(int, chunk);
    QFETCH(int, gapMs);
    QFETCH(QStringList, outcomes);
    ScriptedServer server(kLogOn + script);
    server.setSegments(chunk, gapMs);
    POP3_InMail pop;
    EventLog log(pop);
    QVERIFY(logOn(pop, server.port()));
    QCOMPARE(pop.GetNMailsOnPop3Server(false), qint16(3));
    pop.PlanFetches({3, 2, 1});
    QVERIFY(log.failures().isEmpty()); // a server without CAPA is no failure

    QCOMPARE(fileAll(pop, log, {3, 2, 1}), outcomes);
    if (script.contains("C: QUIT"))
        QVERIFY(pop.DisConnectFromPop3Server());
    QCOMPARE(server.failure(), QString());
    QVERIFY(server.finished());
}

void TestPop3Client::outOfStep_data()
{
    QTest::addColumn<QByteArray>("script"); // after log-on and STAT
    QTest::addColumn<QStringList>("outcomes");

    const QByteArray listed = listings({numbered(1).size(), numbered(2).size()});
    const QString ended = QStringLiteral("; session ended without QUIT, nothing deleted");

    // Message 2 holds a line "." and a line "+OK ..." that the server does not stuff: the
    // message seems to end early, and a message injected by its sender seems to follow.
    const QByteArray evil = "From: mallory@example.org\r\nSubject: m2\r\n\r\ntext of 2\r\n.\r\n"
                            "+OK injected\r\nSubject: fake\r\n\r\nfake\r\n";
    QByteArray evilReply = "C: RETR 2\nS: +OK\n";
    for (const QByteArray &line : evil.chopped(2).split('\n'))
        evilReply += "S: " + line.chopped(line.endsWith('\r') ? 1 : 0) + "\n";
    evilReply += "S: .\n";
    const QString cutShort =
        QStringLiteral("RETR 2: Message 2 from POP3 server is 53 octets, its listing "
                       "said %1; session ended without QUIT")
            .arg(evil.size());
    QTest::newRow("unstuffed dot, pipelined")
        << kPipelining + listings({numbered(1).size(), evil.size()}) + evilReply + "W: 3000\n"
        << QStringList{cutShort};
    QTest::newRow("unstuffed dot, one command at a time")
        << kPlanned + "S: -ERR\n" + listings({numbered(1).size(), evil.size()}) + evilReply +
               "W: 3000\n"
        << QStringList{cutShort};

    // A status line that is neither: the DELE was not answered, and no QUIT may make it
    // final.
    QTest::newRow("neither +OK nor -ERR to DELE")
        << kPlanned + "S: -ERR\n" + listed + "C: RETR 2\n" + retrReply(numbered(2)) + uidCheck(2) +
               "C: DELE 2\nS: * OK marked\nW: 3000\n"
        << QStringList{"DELE 2: Reply from POP3 server out of step with its command (* OK marked)" +
                       ended};
    QTest::newRow("unique id of another message")
        << kPlanned + "S: -ERR\n" + listed + "C: RETR 2\n" + retrReply(numbered(2)) +
               "C: UIDL 2\nS: +OK 1 uid-1\nW: 3000\n"
        << QStringList{"DELE 2: Reply from POP3 server out of step with its command (+OK 1 uid-1)" +
                       ended};
    // A reply behind the message that answers no command.
    QTest::newRow("reply to no command")
        << kPlanned + "S: -ERR\n" + listed + "C: RETR 2\n" + retrReply(numbered(2)) +
               "S: +OK surprise\nW: 3000\n"
        << QStringList{"DELE 2: Reply from POP3 server out of step with its command (+OK "
                       "surprise)" +
                       ended +
                       " / raised: 40006 Wrong protocol or connection state for the "
                       "requested transaction or request."};
}

// Answers that are not where they seem end the session at once: no DELE goes out after
// them, and no QUIT, so that nothing deleted in the session becomes final.
void TestPop3Client::outOfStep()
{
    QFETCH(QByteArray, script);
    QFETCH(QStringList, outcomes);
    ScriptedServer server(kLogOn + "C: STAT\nS: +OK 2 300\nC: CAPA\n" +
                          script.mid(kPlanned.size()));
    POP3_InMail pop;
    EventLog log(pop);
    QVERIFY(logOn(pop, server.port()));
    QCOMPARE(pop.GetNMailsOnPop3Server(false), qint16(2));
    pop.PlanFetches({2, 1});
    QCOMPARE(fileAll(pop, log, {2, 1}), outcomes);
    QVERIFY(!pop.DisConnectFromPop3Server());
    QTest::qWait(200);
    QCOMPARE(server.failure(), QString());
    const QList<QByteArray> sent = server.received();
    QVERIFY2(!sent.contains("DELE 2") || script.contains("C: DELE 2"), sent.join(' '));
    QVERIFY2(!sent.contains("DELE 1") && !sent.contains("QUIT"), sent.join(' '));
}

void TestPop3Client::answerBounds_data()
{
    QTest::addColumn<QByteArray>("script"); // after log-on
    QTest::addColumn<qint64>("maxMessage"); // 0: the default
    QTest::addColumn<QString>("failure");
    QTest::addColumn<bool>("sessionLives");

    QByteArray flood;
    for (int i = 0; i < 2000; ++i)
        flood += "S: " + QByteArray(100, char('a' + i % 26)) + "\n";
    const QByteArray planned = "C: STAT\nS: +OK 1 1000\nC: CAPA\nS: -ERR\n";
    // A RETR answer can be no longer than the size listed allows.
    QTest::newRow("RETR that never ends")
        << planned + listings({1000}) + "C: RETR 1\nS: +OK\n" + flood + "W: 3000\n"
        << qint64(0)
        << "Answer to RETR from POP3 server longer than 6099 bytes; session ended without QUIT"
        << false;
    QTest::newRow("CAPA that never ends")
        << "C: STAT\nS: +OK 1 1000\nC: CAPA\nS: +OK\n" + flood + "W: 3000\n"
        << qint64(0)
        << "Answer to CAPA from POP3 server longer than 65536 bytes; session ended without QUIT"
        << false;
    QTest::newRow("LIST that never ends")
        << planned + "C: LIST\nS: +OK\nS: 1 1000\n" + flood + "W: 3000\n"
        << qint64(0)
        << "Answer to LIST from POP3 server longer than 1024 bytes; session ended without QUIT"
        << false;
    QTest::newRow("UIDL of more messages than there are")
        << planned + "C: LIST\nS: +OK\nS: 1 1000\nS: .\nC: UIDL\nS: +OK\nS: 1 a\nS: 2 b\nS: .\n"
                     "W: 3000\n"
        << qint64(0)
        << "Reply from POP3 server out of step with its command (2 b); session ended without "
           "QUIT, nothing deleted"
        << false;
    // A message larger than the caller takes stays on the server; the session goes on.
    QTest::newRow("message over the size limit")
        << planned + listings({1000}) + "C: QUIT\nS: +OK\n"
        << qint64(999)
        << "Message 1 on POP3 server is 1000 octets, more than the limit of 999; it stays on the "
           "server"
        << true;
}

// Every answer has a bound; past it the session ends with a line that says which, and
// nothing is deleted.
void TestPop3Client::answerBounds()
{
    QFETCH(QByteArray, script);
    QFETCH(qint64, maxMessage);
    QFETCH(QString, failure);
    QFETCH(bool, sessionLives);
    ScriptedServer server(kLogOn + script);
    POP3_InMail pop;
    if (maxMessage > 0)
        pop.SetMaxMessageSize(maxMessage);
    EventLog log(pop);
    QVERIFY(logOn(pop, server.port()));
    QCOMPARE(pop.GetNMailsOnPop3Server(false), qint16(1));
    pop.PlanFetches({1});
    Pop3Mail mail;
    Pop3MailAttachmentList attachments;
    QVERIFY(!pop.GetMail(1, mail, attachments));
    QVERIFY2(log.events.contains("failed: " + failure), qPrintable(log.events.join('\n')));
    QCOMPARE(pop.DisConnectFromPop3Server(), sessionLives);
    QTest::qWait(200);
    QCOMPARE(server.received().contains("QUIT"), sessionLives);
    QCOMPARE(server.failure(), QString());
}

// The connection has its own time-out; once the server is reached, the session's applies,
// and a server that never greets is told apart from one that cannot be reached.
void TestPop3Client::connectTimeOut()
{
    ScriptedServer server("W: 60000\n");
    POP3_InMail pop;
    qint16 timeout = 3;
    pop.SetTimeOutNSeconds(timeout);
    pop.SetConnectTimeOutNSeconds(20);
    EventLog log(pop);
    QElapsedTimer t;
    t.start();
    QVERIFY(!logOn(pop, server.port()));
    QVERIFY2(t.elapsed() >= 3000 && t.elapsed() < 15000, qPrintable(QString::number(t.elapsed())));
    QVERIFY(pop.ServerStayedSilent());
    QCOMPARE(pop.GetLastError(), QStringLiteral("Timeout connecting to POP3 server!"));
    QVERIFY(pop.LastCallTimedOut());
    QVERIFY(pop.LastRefusal().isEmpty());

    // Nobody listens: no connection, so no silence either.
    POP3_InMail refused;
    qint16 port = 1;
    QVERIFY(!refused.ConnectToPop3Server("dave", "secret", "127.0.0.1", port));
    QVERIFY(!refused.ServerStayedSilent());
    QVERIFY(!refused.LastCallTimedOut());
}

void TestPop3Client::stallNamesItsCommand_data()
{
    QTest::addColumn<QByteArray>("script"); // after log-on and STAT
    QTest::addColumn<bool>("deleting");
    QTest::addColumn<QString>("failure");
    const QByteArray message = numbered(1);
    QTest::newRow("LIST") << QByteArray("C: LIST\nS: +OK\nS: 1 10\n") << false
                          << "Timeout waiting for the answer to LIST from POP3 server!";
    QTest::newRow("UIDL") << QByteArray("C: LIST\nS: +OK\nS: 1 10\nS: .\nC: UIDL\n") << false
                          << "Timeout waiting for the answer to UIDL from POP3 server!";
    QTest::newRow("RETR") << listings({message.size()}) + "C: RETR 1\nS: +OK\n"
                          << false << "Timeout retrieving message from POP3 server!";
    QTest::newRow("UIDL before DELE")
        << listings({message.size()}) + "C: RETR 1\n" + retrReply(message) + "C: UIDL 1\n"
        << true << "Timeout waiting for the answer to UIDL 1 from POP3 server!";
}

// A stall says which command it was waiting for.
void TestPop3Client::stallNamesItsCommand()
{
    QFETCH(QByteArray, script);
    QFETCH(bool, deleting);
    QFETCH(QString, failure);
    ScriptedServer server(kLogOn + "C: STAT\nS: +OK 1 10\n" + script + "W: 5000\n");
    POP3_InMail pop;
    QVERIFY(logOn(pop, server.port()));
    Pop3Mail mail;
    Pop3MailAttachmentList attachments;
    QCOMPARE(pop.GetMail(1, mail, attachments), deleting);
    if (deleting)
        QVERIFY(!pop.DelMail(1));
    QCOMPARE(pop.GetLastError(), failure);
    QCOMPARE(server.failure(), QString());
}

QTEST_GUILESS_MAIN(TestPop3Client)
#include "tst_pop3client.moc"
