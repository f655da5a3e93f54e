// IMAP_InMail against a scripted server: the conversation, and what real servers do not
// give on demand (missing extensions, replies cut or dripped, BYE in the middle, refusals).

#include "mailengine/imap/IMAP_InMail.h"
#include "mailengine/socket/ProtocolLog.h"
#include "tests/common/ScriptedServer.h"

#include <QSignalSpy>
#include <QtTest>

namespace
{

// A small plain message; its byte size also serves as the RFC822.SIZE that the scripts announce
// for it.
const QByteArray kFirst = "From: Alice <alice@example.org>\r\n"
                          "To: dave@example.org\r\n"
                          "Subject: report\r\n"
                          "\r\n"
                          "first line\r\n";
// Text that looks like IMAP inside a literal must stay text.
const QByteArray kSecond = "From: bob@example.org\r\n"
                           "To: dave@example.org\r\n"
                           "Subject: tricky\r\n"
                           "\r\n"
                           "A0004 OK not the end {12}\r\n"
                           "* BYE not a goodbye\r\n"
                           ")\r\n";

// Script lines that send `message` as the literal of a FETCH response, with the size the
// server announces for it (by default its own).
QByteArray fetchReply(int seq, quint32 uid, const QByteArray &message, qint64 announced = -1)
{
    // n is always the literal's real size, while announced overrides only the RFC822.SIZE field so
    // that a size mismatch can be scripted. For example, fetchReply(1, 1, "Subject:
    // a\r\n\r\nx\r\n") starts with "S: * 1 FETCH (UID 1 RFC822.SIZE 17 BODY[] {17}".
    const QByteArray n = QByteArray::number(message.size());
    const QByteArray size = announced < 0 ? n : QByteArray::number(announced);
    QByteArray out = "S: * " + QByteArray::number(seq) + " FETCH (UID " + QByteArray::number(uid) +
                     " RFC822.SIZE " + size + " BODY[] {" + n + "}\n";
    QByteArray body = message;
    body.chop(2); // the message's last CR LF is the one S: adds to its last line
    for (const QByteArray &line : body.split('\n'))
        out += "S: " + (line.endsWith('\r') ? line.chopped(1) : line) + "\n";
    // The closing parenthesis on its own line ends the FETCH response after the literal.
    return out + "S: )\n";
}

// A fixed token whose appearance in any reported text is checked for, plain or inside an encoded
// response.
const QByteArray kToken = "ya29.tok-en_SECRET";

// The greeting and the LOGIN reply both carry a CAPABILITY code, so the client needs no CAPABILITY
// command; LOGIN uses tag A0001, so the next command in a script is A0002.
QByteArray logOnScript(const QByteArray &caps)
{
    return "S: * OK [CAPABILITY IMAP4rev1 " + caps + "] ready\n" +
           "C: A0001 LOGIN \"dave\" \"secret\"\n" + "S: A0001 OK [CAPABILITY IMAP4rev1 " + caps +
           "] Logged in\n";
}

// Uses tag A0002 right after logOnScript; the session test checks the 3, 77 and 12 it reports.
const QByteArray kSelect = "C: A0002 SELECT \"INBOX\"\n"
                           "S: * 3 EXISTS\n"
                           "S: * OK [UIDVALIDITY 77] UIDs valid\n"
                           "S: * OK [UIDNEXT 12] Predicted next UID\n"
                           "S: A0002 OK [READ-WRITE] Select completed\n";

// {TAG} is replaced by logoutScript with the LOGOUT command's own tag.
const QByteArray kLogout = "S: * BYE Logging out\nS: {TAG} OK Logout completed\n";

QByteArray logoutScript(int tag)
{
    // Tags are "A" plus four digits, so logoutScript(8) gives "A0008".
    const QByteArray t = "A" + QByteArray::number(tag).rightJustified(4, '0');
    return "C: " + t + " LOGOUT\n" + QByteArray(kLogout).replace("{TAG}", t);
}

bool logOn(IMAP_InMail &imap, quint16 port, const QString &user = QStringLiteral("dave"),
           const QString &password = QStringLiteral("secret"))
{
    // ConnectToImapServer takes the port as a qint16 lvalue, so a local copy is made.
    qint16 p = qint16(port);
    return imap.ConnectToImapServer(user, password, QStringLiteral("127.0.0.1"), p);
}

bool logOnAndSelect(IMAP_InMail &imap, quint16 port)
{
    // The folder's status is not checked by the callers of this helper.
    ImapFolderStatus status;
    return logOn(imap, port) && imap.SelectFolder(QStringLiteral("INBOX"), status);
}

// After a log-on: a success logs out as the script expects; a failure says why and leaves
// no connection.
void checkLogOnEnd(IMAP_InMail &imap, ScriptedServer &server, bool ok, const QString &error)
{
    if (ok) {
        // After a successful log-on, a clean logout lets the server reach the end of its script.
        QVERIFY(imap.Logout());
        QTRY_VERIFY(server.finished());
    } else {
        // QVERIFY2 prints the actual error text when it lacks the expected part.
        QVERIFY2(imap.GetLastError().contains(error), qPrintable(imap.GetLastError()));
        QVERIFY(!imap.IsConnected());
    }
}

// Every text the client shows (failures and progress), to look for secrets in.
void collectReports(IMAP_InMail &imap, QStringList &reports)
{
    // Failures and progress texts go into the same list; with imap as the context object, the
    // connections end with imap.
    const auto keep = [&reports](const QString &text) { reports << text; };
    QObject::connect(&imap, &IMAP_InMail::ImapOperationFailed, &imap, keep);
    QObject::connect(&imap, &IMAP_InMail::ImapStatus, &imap, keep);
}

// Keeps the lines of one kind, 'C' for the client and 'S' for the server, without their
// three-character prefix; for example "C: A0002 CREATE \"Filed\"" gives "A0002 CREATE \"Filed\"".
// Lines of three characters or fewer are skipped.
QList<QByteArray> linesOf(const QByteArray &script, char kind)
{
    QList<QByteArray> out;
    for (const QByteArray &line : script.split('\n')) {
        if (line.size() > 3 && line[0] == kind)
            out << line.mid(3);
    }
    return out;
}

} // namespace

// Each _data slot supplies the rows for the test slot of the same name.
class TestImapClient : public QObject
{
    Q_OBJECT
private slots:
    void session_data();
    void session();
    void fetchesArePipelined();
    void largeMessagesFewAtATime();
    void afterFiling_data();
    void afterFiling();
    void logOn_data();
    void logOn();
    void tokenLogOn_data();
    void tokenLogOn();
    void tokenWithLineBreak();
    void tls_data();
    void tls();
    void createFolder_data();
    void createFolder();
    void idle();
    void noIdle();
    void brokenReplies_data();
    void brokenReplies();
    void literalCutInTheMiddle();
    void malformedReplies_data();
    void malformedReplies();
    void searchFlood();
    void sizeDiffers();
    void tooLargeForMemory();
    void waitEnds_data();
    void waitEnds();
    void storeRefused();
    void statesLogged();
};

// One whole session, the server's bytes arriving whole, one at a time, or in small pieces.
void TestImapClient::session_data()
{
    // 0 sends the server's bytes whole; any other value is the number of bytes per piece.
    QTest::addColumn<int>("segment");
    QTest::newRow("whole") << 0;
    QTest::newRow("one byte at a time") << 1;
    QTest::newRow("pieces of 7") << 7;
}

void TestImapClient::session()
{
    QFETCH(int, segment);
    // SEARCH answers 9 4 6 out of order and the size reply names only 4 and 9, so UID 6 is gone by
    // the time its body is asked for. The untagged EXISTS and FLAGS between the literals must be
    // skipped, and MarkSeen with 9 and 4 must send them sorted as "4,9".
    const QByteArray script = logOnScript("IDLE MOVE UIDPLUS") + kSelect +
                              "C: A0003 UID SEARCH ALL\n"
                              "S: * SEARCH 9 4 6\n"
                              "S: A0003 OK Search completed\n"
                              "C: A0004 UID FETCH 4,6,9 (UID RFC822.SIZE)\n"
                              "S: * 1 FETCH (UID 4 RFC822.SIZE 80)\n"
                              "S: * 3 FETCH (UID 9 RFC822.SIZE 130)\n"
                              "S: A0004 OK Fetch completed\n"
                              "C: A0005 UID FETCH 4,6,9 (UID RFC822.SIZE BODY.PEEK[])\n" +
                              fetchReply(1, 4, kFirst) +
                              // Untagged news in between: a delivery, flags set elsewhere.
                              "S: * 4 EXISTS\n"
                              "S: * 2 FETCH (FLAGS (\\Seen))\n" +
                              fetchReply(3, 9, kSecond) +
                              "S: A0005 OK Fetch completed\n"
                              "C: A0006 UID STORE 4,9 +FLAGS.SILENT (\\Seen)\n"
                              "S: A0006 OK Store completed\n"
                              "C: A0007 UID MOVE 4 \"Filed\"\n"
                              "S: * 1 EXPUNGE\n"
                              "S: A0007 OK Move completed\n" +
                              logoutScript(8);
    ScriptedServer server(script);
    server.setSegments(segment, 0);
    IMAP_InMail imap;
    qint16 port = qint16(server.port());
    QVERIFY(imap.ConnectToImapServer("dave", "secret", "127.0.0.1", port));
    QVERIFY(imap.IsConnected());
    // Capability names are matched without regard to case: "move" finds MOVE.
    QVERIFY(imap.HasCapability("move"));
    QVERIFY(!imap.HasCapability("STARTTLS"));

    ImapFolderStatus status;
    QVERIFY(imap.SelectFolder("INBOX", status));
    QCOMPARE(status.UidValidity, 77u);
    QCOMPARE(status.UidNext, 12u);
    QCOMPARE(status.Exists, 3u);

    QList<quint32> uids;
    QVERIFY(imap.SearchUids("ALL", uids));
    QCOMPARE(uids, (QList<quint32>{4, 6, 9}));

    // PlanFetches must come before GetMail; it sends the size FETCH and then the body FETCHes that
    // the GetMail calls consume.
    imap.PlanFetches(uids);
    Pop3Mail mail;
    Pop3MailAttachmentList attachments;
    QCOMPARE(imap.GetMail(4, mail, attachments), IMAP_InMail::FetchResult::Fetched);
    QCOMPARE(mail.Subject, QStringLiteral("report"));
    QCOMPARE(mail.from, QStringLiteral("Alice <alice@example.org>"));
    QVERIFY(mail.Message.contains(QStringLiteral("first line")));
    // A UID missing from the server's replies is reported as Gone, not as a failure, and the
    // session goes on.
    QCOMPARE(imap.GetMail(6, mail, attachments), IMAP_InMail::FetchResult::Gone);
    QCOMPARE(imap.GetMail(9, mail, attachments), IMAP_InMail::FetchResult::Fetched);
    QCOMPARE(mail.Subject, QStringLiteral("tricky"));
    // The IMAP-like lines inside the literal come through as message text.
    QVERIFY(mail.Message.contains(QStringLiteral("* BYE not a goodbye")));
    QVERIFY(imap.IsConnected());

    QVERIFY(imap.MarkSeen({9, 4}));
    QVERIFY(imap.MoveMessages({4}, "Filed"));
    QVERIFY(imap.Logout());
    QVERIFY(!imap.IsConnected());
    QTRY_VERIFY(server.finished());
    // An empty failure means every client line matched the script, in order.
    QCOMPARE(server.failure(), QString());
}

// 40 messages: after their sizes, two batches go out before the first answer (the server
// answers only once both have come), the third once the caller has taken enough.
void TestImapClient::fetchesArePipelined()
{
    // The subject's number has one or two digits, so message sizes vary slightly from UID to UID.
    auto message = [](quint32 uid) {
        return "Subject: number " + QByteArray::number(uid) + "\r\n\r\nbody\r\n";
    };
    // Forty consecutive UIDs are sent as the single range 1:40.
    QByteArray script =
        logOnScript("IDLE MOVE UIDPLUS") + kSelect + "C: A0003 UID FETCH 1:40 (UID RFC822.SIZE)\n";
    for (quint32 uid = 1; uid <= 40; ++uid)
        script += "S: * " + QByteArray::number(uid) + " FETCH (UID " + QByteArray::number(uid) +
                  " RFC822.SIZE " + QByteArray::number(message(uid).size()) + ")\n";
    // Bodies are asked for in batches of 16; both of the first two batches must be sent before any
    // answer comes back, or the script would stall.
    script += "S: A0003 OK Fetch completed\n"
              "C: A0004 UID FETCH 1:16 (UID RFC822.SIZE BODY.PEEK[])\n"
              "C: A0005 UID FETCH 17:32 (UID RFC822.SIZE BODY.PEEK[])\n";
    for (quint32 uid = 1; uid <= 32; ++uid) {
        script += fetchReply(int(uid), uid, message(uid));
        // The first batch completes after message 16, before the second batch's replies start.
        if (uid == 16)
            script += "S: A0004 OK Fetch completed\n";
    }
    // In the script, the third and last batch, 33:40, follows the second batch's completion.
    script += "S: A0005 OK Fetch completed\n"
              "C: A0006 UID FETCH 33:40 (UID RFC822.SIZE BODY.PEEK[])\n";
    for (quint32 uid = 33; uid <= 40; ++uid)
        script += fetchReply(int(uid), uid, message(uid));
    script += "S: A0006 OK Fetch completed\n" + logoutScript(7);

    ScriptedServer server(script);
    IMAP_InMail imap;
    QVERIFY(logOnAndSelect(imap, server.port()));
    QList<quint32> uids;
    for (quint32 uid = 1; uid <= 40; ++uid)
        uids << uid;
    imap.PlanFetches(uids);
    // Messages are taken in UID order, each with its own subject.
    for (const quint32 uid : uids) {
        Pop3Mail mail;
        Pop3MailAttachmentList attachments;
        QCOMPARE(imap.GetMail(uid, mail, attachments), IMAP_InMail::FetchResult::Fetched);
        QCOMPARE(mail.Subject, QStringLiteral("number %1").arg(uid));
    }
    QVERIFY(imap.Logout());
    QTRY_VERIFY(server.finished());
    QCOMPARE(server.failure(), QString());
}

// Large messages (by the sizes the server gives) go out one or two at a time: the next is
// asked for only when the first has been taken.
void TestImapClient::largeMessagesFewAtATime()
{
    // With 6000000 bytes each, every message gets a command of its own: the first two are sent at
    // once, and the third only after the first has been taken.
    const QByteArray script = logOnScript("IDLE") + kSelect +
                              "C: A0003 UID FETCH 1:3 (UID RFC822.SIZE)\n"
                              "S: * 1 FETCH (UID 1 RFC822.SIZE 6000000)\n"
                              "S: * 2 FETCH (UID 2 RFC822.SIZE 6000000)\n"
                              "S: * 3 FETCH (UID 3 RFC822.SIZE 6000000)\n"
                              "S: A0003 OK Fetch completed\n"
                              "C: A0004 UID FETCH 1 (UID RFC822.SIZE BODY.PEEK[])\n"
                              "C: A0005 UID FETCH 2 (UID RFC822.SIZE BODY.PEEK[])\n" +
                              fetchReply(1, 1, "Subject: a\r\n\r\nx\r\n") +
                              "S: A0004 OK Fetch completed\n" +
                              fetchReply(2, 2, "Subject: b\r\n\r\nx\r\n") +
                              "S: A0005 OK Fetch completed\n"
                              "C: A0006 UID FETCH 3 (UID RFC822.SIZE BODY.PEEK[])\n" +
                              fetchReply(3, 3, "Subject: c\r\n\r\nx\r\n") +
                              "S: A0006 OK Fetch completed\n" + logoutScript(7);
    ScriptedServer server(script);
    IMAP_InMail imap;
    QVERIFY(logOnAndSelect(imap, server.port()));
    imap.PlanFetches({1, 2, 3});
    // subject[0].unicode() - 'a' + 1 turns "a", "b" and "c" into UIDs 1, 2 and 3.
    for (const QString subject : {"a", "b", "c"}) {
        Pop3Mail mail;
        Pop3MailAttachmentList attachments;
        QCOMPARE(imap.GetMail(quint32(subject[0].unicode() - 'a' + 1), mail, attachments),
                 IMAP_InMail::FetchResult::Fetched);
        QCOMPARE(mail.Subject, subject);
    }
    QVERIFY(imap.Logout());
    QTRY_VERIFY(server.finished());
    QCOMPARE(server.failure(), QString());
}

// What moving and deleting send, by what the server offers.
void TestImapClient::afterFiling_data()
{
    // caps are the extensions the server offers; move chooses MoveMessages over DeleteMessages;
    // commands are the lines expected after SELECT.
    QTest::addColumn<QByteArray>("caps");
    QTest::addColumn<bool>("move");
    QTest::addColumn<QList<QByteArray>>("commands");

    // The UIDs are passed as 6, 5 and are sent as the sorted range 5:6.
    QTest::newRow("move with MOVE")
        << QByteArray("MOVE UIDPLUS") << true << QList<QByteArray>{"UID MOVE 5:6 \"Filed\""};
    QTest::newRow("move without MOVE")
        << QByteArray("UIDPLUS") << true
        << QList<QByteArray>{"UID COPY 5:6 \"Filed\"", "UID STORE 5:6 +FLAGS.SILENT (\\Deleted)",
                             "UID EXPUNGE 5:6"};
    // Without UIDPLUS there is no UID EXPUNGE, so the plain EXPUNGE that follows the copy removes
    // every message flagged \Deleted in the folder.
    QTest::newRow("move without MOVE and UIDPLUS")
        << QByteArray("IDLE") << true
        << QList<QByteArray>{"UID COPY 5:6 \"Filed\"", "UID STORE 5:6 +FLAGS.SILENT (\\Deleted)",
                             "EXPUNGE"};
    // With UIDPLUS a delete expunges only the UIDs it flagged.
    QTest::newRow("delete with UIDPLUS")
        << QByteArray("UIDPLUS") << false
        << QList<QByteArray>{"UID STORE 5:6 +FLAGS.SILENT (\\Deleted)", "UID EXPUNGE 5:6"};
    // Without UIDPLUS the caller expunges at the end: nothing else is removed meanwhile.
    QTest::newRow("delete without UIDPLUS")
        << QByteArray("MOVE") << false
        << QList<QByteArray>{"UID STORE 5:6 +FLAGS.SILENT (\\Deleted)"};
}

void TestImapClient::afterFiling()
{
    QFETCH(QByteArray, caps);
    QFETCH(bool, move);
    QFETCH(QList<QByteArray>, commands);

    // Each expected command gets the next tag from A0003 upward and a plain OK; for example, the
    // second command is tagged A0004.
    QByteArray script = logOnScript(caps) + kSelect;
    int tag = 3;
    for (const QByteArray &command : commands) {
        const QByteArray t = "A" + QByteArray::number(tag++).rightJustified(4, '0');
        script += "C: " + t + ' ' + command + "\nS: " + t + " OK done\n";
    }
    // LOGOUT takes the tag after the last command.
    script += logoutScript(tag);
    ScriptedServer server(script);
    IMAP_InMail imap;
    QVERIFY(logOnAndSelect(imap, server.port()));
    if (move)
        QVERIFY(imap.MoveMessages({6, 5}, "Filed"));
    else
        QVERIFY(imap.DeleteMessages({6, 5}));
    QVERIFY(imap.Logout());
    QTRY_VERIFY(server.finished());
    QCOMPARE(server.failure(), QString());
}

void TestImapClient::logOn_data()
{
    QTest::addColumn<QString>("user");
    QTest::addColumn<QString>("password");
    QTest::addColumn<QByteArray>("script");
    QTest::addColumn<bool>("ok");
    QTest::addColumn<QString>("error"); // a part of GetLastError after a failure

    // The common ending of the successful rows: an OK for the log-on with tag A0001, then a logout
    // with tag A0002.
    const QByteArray ok = "S: A0001 OK [CAPABILITY IMAP4rev1] Logged in\n" + logoutScript(2);
    // Inside a quoted string, a double quote and a backslash are each escaped with a backslash; a
    // space needs no escape.
    QTest::newRow("quotes and backslashes")
        << "da\"ve\\"
        << "pa ss"
        << "S: * OK [CAPABILITY IMAP4rev1] ready\nC: A0001 LOGIN \"da\\\"ve\\\\\" \"pa ss\"\n" + ok
        << true << QString();
    // Non-ASCII text goes out as a literal: the five characters take 6 bytes in UTF-8 because the
    // umlaut takes two. Without LITERAL+ the client waits for the "+" go-ahead before sending
    // them.
    QTest::newRow("8-bit password waits for the go-ahead")
        << "dave" << QString::fromUtf8("pässw")
        << "S: * OK [CAPABILITY IMAP4rev1] ready\nC: A0001 LOGIN \"dave\" {6}\nS: + go ahead\n"
           "C: p\xc3\xa4ssw\n" +
               ok
        << true << QString();
    // Refused before the go-ahead: the literal it announced is never sent.
    QTest::newRow("8-bit password refused before the go-ahead")
        << "dave" << QString::fromUtf8("p\u00e4ssw")
        << QByteArray("S: * OK [CAPABILITY IMAP4rev1] ready\nC: A0001 LOGIN \"dave\" {6}\n"
                      "S: A0001 NO [AUTHENTICATIONFAILED] no\nW: 3000\n")
        << false << "refused the log-on of dave: no";
    // Credentials never become commands: a line break or NUL in them is refused before
    // anything is sent, even where a literal could carry it.
    const QByteArray waits = "S: * OK [CAPABILITY IMAP4rev1 LITERAL+ AUTH=PLAIN] ready\nW: 3000\n";
    // The error shared by every row whose user name or password holds CR, LF or NUL; in these rows
    // nothing at all is sent.
    const QString refused = QStringLiteral("line break or NUL character: it is not sent");
    QTest::newRow("CR LF in the password") << "dave"
                                           << "a\r\nb" << waits << false << refused;
    QTest::newRow("LF in the password") << "dave"
                                        << "a\nA0002 DELETE INBOX" << waits << false << refused;
    QTest::newRow("CR in the user name") << "da\rve"
                                         << "secret" << waits << false << refused;
    QTest::newRow("NUL in the user name")
        << QString::fromLatin1("da\0ve", 5) << "secret" << waits << false << refused;
    // With AUTH=PLAIN and SASL-IR the client prefers AUTHENTICATE PLAIN over LOGIN and puts the
    // base64 response on the command line itself.
    QTest::newRow("AUTHENTICATE PLAIN with SASL-IR")
        << "dave"
        << "secret"
        << "S: * OK [CAPABILITY IMAP4rev1 AUTH=PLAIN SASL-IR] ready\n"
           "C: A0001 AUTHENTICATE PLAIN AGRhdmUAc2VjcmV0\n" +
               ok
        << true << QString();
    // Without SASL-IR the same response goes on a line of its own after the server's "+".
    QTest::newRow("AUTHENTICATE PLAIN without SASL-IR")
        << "dave"
        << "secret"
        << "S: * OK [CAPABILITY IMAP4rev1 AUTH=PLAIN] ready\nC: A0001 AUTHENTICATE PLAIN\n"
           "S: +\nC: AGRhdmUAc2VjcmV0\n" +
               ok
        << true << QString();
    // A greeting without a capability code makes the client ask with CAPABILITY, and a log-on OK
    // without one makes it ask again, because the list may change once logged on; the logout then
    // takes tag A0004.
    QTest::newRow("capabilities asked for")
        << "dave"
        << "secret"
        << "S: * OK ready\nC: A0001 CAPABILITY\nS: * CAPABILITY IMAP4rev1 IDLE\n"
           "S: A0001 OK done\nC: A0002 LOGIN \"dave\" \"secret\"\n"
           "S: A0002 OK Logged in\nC: A0003 CAPABILITY\nS: * CAPABILITY IMAP4rev1 IDLE MOVE\n"
           "S: A0003 OK done\n" +
               logoutScript(4)
        << true << QString();
    // A PREAUTH greeting means the session is already logged on: no log-on command is sent, and
    // LOGOUT takes tag A0001.
    QTest::newRow("already logged on")
        << "dave"
        << "secret"
        << "S: * PREAUTH [CAPABILITY IMAP4rev1] welcome\n" + logoutScript(1) << true << QString();
    // A server that echoes the password: it must not reach the error text.
    QTest::newRow("refused")
        << "dave"
        << "secret"
        << QByteArray("S: * OK [CAPABILITY IMAP4rev1] ready\nC: A0001 LOGIN \"dave\" \"secret\"\n"
                      "S: A0001 NO [AUTHENTICATIONFAILED] Wrong password secret\n")
        << false << "Wrong password ****";
    // With LOGINDISABLED offered and no TLS configured, the log-on fails without sending anything.
    QTest::newRow("LOGINDISABLED")
        << "dave"
        << "secret"
        << QByteArray("S: * OK [CAPABILITY IMAP4rev1 STARTTLS LOGINDISABLED] ready\nW: 3000\n")
        << false << "LOGINDISABLED";
    // A BYE as the greeting ends the log-on with the server's text as the reason.
    QTest::newRow("turned away") << "dave"
                                 << "secret" << QByteArray("S: * BYE Too many connections\n")
                                 << false << "Too many connections";
    // A few dozen names are real; megabytes of them would become a set many times larger.
    QTest::newRow("capability list too long")
        << "dave"
        << "secret"
        << "S: * OK [CAPABILITY IMAP4rev1" + QByteArray(20000, 'X').replace("XX", " X") +
               "] ready\nW: 3000\n"
        << false << "Reply from IMAP server too long!";
    // A NUL in the password alone is enough to stop the log-on before anything is sent.
    QTest::newRow("NUL in the password")
        << "dave" << QString::fromLatin1("se\0cret", 7)
        << QByteArray("S: * OK [CAPABILITY IMAP4rev1] ready\nW: 3000\n") << false << "NUL";
}

void TestImapClient::logOn()
{
    QFETCH(QString, user);
    QFETCH(QString, password);
    QFETCH(QByteArray, script);
    QFETCH(bool, ok);
    QFETCH(QString, error);

    ScriptedServer server(script);
    IMAP_InMail imap;
    QStringList reports;
    collectReports(imap, reports);
    // The leading :: reaches the helper in the anonymous namespace instead of this class's logOn
    // slot.
    QCOMPARE(::logOn(imap, server.port(), user, password), ok);
    checkLogOnEnd(imap, server, ok, error);
    // QVERIFY in a helper only returns from that helper, so a failure there is checked for here.
    if (QTest::currentTestFailed())
        return;
    // Nothing but what the script expects was sent (no log-on after a refusal).
    if (!ok)
        QTRY_COMPARE(server.received(), linesOf(script, 'C'));
    QCOMPARE(server.failure(), QString());
    // With an empty password, contains would be true for every text, so that check is skipped.
    if (!password.isEmpty()) {
        for (const QString &r : std::as_const(reports))
            QVERIFY2(!r.contains(password), qPrintable(r));
    }
}

void TestImapClient::tokenLogOn_data()
{
    QTest::addColumn<bool>("startTls");
    // The "C: *" lines take whatever the client sends, so the token's response is checked against
    // sent instead of the script.
    QTest::addColumn<QByteArray>("script"); // "C: *" where the token goes
    // What the client sent, the initial responses written {OAUTHBEARER} and {XOAUTH2}.
    QTest::addColumn<QList<QByteArray>>("sent");
    QTest::addColumn<bool>("ok");
    QTest::addColumn<bool>("refused");
    QTest::addColumn<QString>("error"); // a part of GetLastError after a failure

    // Builds a greeting that carries the given capabilities after IMAP4rev1.
    const auto greeting = [](const QByteArray &caps) {
        return "S: * OK [CAPABILITY IMAP4rev1 " + caps + "] ready\n";
    };
    // A log-on OK that carries capabilities, then a logout with tag A0002.
    const QByteArray ok = "S: A0001 OK [CAPABILITY IMAP4rev1 IDLE] Logged in\n" + logoutScript(2);
    // The expected first line when OAUTHBEARER goes out with an initial response.
    const QByteArray bearerIr = "A0001 AUTHENTICATE OAUTHBEARER {OAUTHBEARER}";

    // LOGINDISABLED is about passwords in the clear; AUTH=PLAIN is never used for a token.
    QTest::newRow("OAUTHBEARER preferred, SASL-IR")
        << false
        << greeting("AUTH=XOAUTH2 SASL-IR AUTH=OAUTHBEARER AUTH=PLAIN LOGINDISABLED") + "C: *\n" +
               ok
        << QList<QByteArray>{bearerIr, "A0002 LOGOUT"} << true << false << QString();
    // Without SASL-IR the response goes on its own line after "+".
    QTest::newRow("OAUTHBEARER after the go-ahead")
        << false
        << greeting("AUTH=OAUTHBEARER AUTH=XOAUTH2") +
               "C: A0001 AUTHENTICATE OAUTHBEARER\nS: +\nC: *\n" + ok
        << QList<QByteArray>{"A0001 AUTHENTICATE OAUTHBEARER", "{OAUTHBEARER}", "A0002 LOGOUT"}
        << true << false << QString();
    // XOAUTH2 is used when it is the only token mechanism; AUTH=PLAIN is ignored even though it is
    // offered.
    QTest::newRow("XOAUTH2 only") << false
                                  << greeting("AUTH=PLAIN SASL-IR AUTH=XOAUTH2") + "C: *\n" + ok
                                  << QList<QByteArray>{"A0001 AUTHENTICATE XOAUTH2 {XOAUTH2}",
                                                       "A0002 LOGOUT"}
                                  << true << false << QString();
    // What the greeting said in the clear is not what the log-on goes by.
    QTest::newRow("mechanisms read again after STARTTLS")
        << true
        << greeting("STARTTLS AUTH=XOAUTH2 SASL-IR") +
               "C: A0001 STARTTLS\nS: A0001 OK Begin TLS\nT:\nC: A0002 CAPABILITY\n"
               "S: * CAPABILITY IMAP4rev1 AUTH=OAUTHBEARER AUTH=XOAUTH2 SASL-IR\n"
               "S: A0002 OK done\nC: *\nS: A0003 OK [CAPABILITY IMAP4rev1] Logged in\n" +
               logoutScript(4)
        << QList<QByteArray>{"A0001 STARTTLS", "A0002 CAPABILITY",
                             "A0003 AUTHENTICATE OAUTHBEARER {OAUTHBEARER}", "A0004 LOGOUT"}
        << true << false << QString();
    // With neither token mechanism offered nothing is sent, and the password is not tried instead.
    QTest::newRow("neither mechanism: no password tried")
        << false << greeting("AUTH=PLAIN AUTH=LOGIN SASL-IR") + "W: 3000\n"
        << QList<QByteArray>{} << false << false << "neither OAUTHBEARER nor XOAUTH2";

    // The error challenge is answered with the dummy response; the NO that follows ends the
    // log-on with the challenge's reason.
    const struct {
        // The row's name suffix.
        const char *name;
        // The server's error challenge, base64-encoded when the script is built.
        QByteArray challenge;
        // The part of the error text the client derives from the challenge.
        const char *reason;
    } challenges[] = {
        {"invalid_token",
         R"({"status":"invalid_token","scope":"mail","openid-configuration":"https://id.example/x"})",
         "it has expired or was revoked"},
        {"401", R"({"status":"401","schemes":"bearer","scope":"https://mail.example/"})",
         "it has expired or was revoked"},
        {"insufficient_scope", R"({"status":"insufficient_scope","scope":"mail.read"})",
         "does not grant the access the server needs (scope mail.read)"},
        {"invalid_request", R"({"status":"invalid_request"})", "log-on request malformed"},
        {"malformed", "not json", "gave no readable reason"},
    };
    // For each challenge the client answers "AQ==" and the following NO ends the log-on with
    // TokenRefused set.
    for (const auto &c : challenges) {
        QTest::addRow("error challenge %s", c.name)
            << false
            << greeting("AUTH=OAUTHBEARER SASL-IR") + "C: *\nS: + " + c.challenge.toBase64() +
                   "\nC: AQ==\nS: A0001 NO [AUTHENTICATIONFAILED] Authentication failed\n"
            << QList<QByteArray>{bearerIr, "AQ=="} << false << true
            << QString::fromLatin1(c.reason);
    }
    // To XOAUTH2's error challenge the client answers with an empty line instead.
    QTest::newRow("error challenge to XOAUTH2: an empty answer")
        << false
        << greeting("AUTH=XOAUTH2 SASL-IR") + "C: *\nS: + " +
               QByteArray(R"({"status":"401"})").toBase64() +
               "\nC: \nS: A0001 NO [AUTHENTICATIONFAILED] Authentication failed\n"
        << QList<QByteArray>{"A0001 AUTHENTICATE XOAUTH2 {XOAUTH2}", ""} << false << true
        << "it has expired or was revoked. (Authentication failed)";
    // A server that echoes the token: it must not reach the error text.
    // A server that echoes what it got: neither the token nor the response reaches the
    // error text.
    const QByteArray xoauth2 = QByteArray("user=dave\x01"
                                          "auth=Bearer " +
                                          kToken + "\x01\x01")
                                   .toBase64();
    // Both the plain token and its encoded response are masked as "****" in the error text.
    QTest::newRow("refused without a challenge")
        << false
        << greeting("AUTH=XOAUTH2 SASL-IR") + "C: *\nS: A0001 NO [AUTHENTICATIONFAILED] token " +
               kToken + " in " + xoauth2 + " rejected\n"
        << QList<QByteArray>{"A0001 AUTHENTICATE XOAUTH2 {XOAUTH2}"} << false << true
        << "token **** in **** rejected";
    // The server refused before the token went out, so TokenRefused stays false.
    QTest::newRow("refused before the token went out")
        << false
        << greeting("AUTH=OAUTHBEARER") +
               "C: A0001 AUTHENTICATE OAUTHBEARER\nS: A0001 NO [UNAVAILABLE] try later\n"
        << QList<QByteArray>{"A0001 AUTHENTICATE OAUTHBEARER"} << false << false << "try later";
    // Only the first challenge is an error challenge: more is cancelled, and a BAD is no
    // refusal of the token.
    QTest::newRow("a second challenge is cancelled")
        << false
        << greeting("AUTH=OAUTHBEARER SASL-IR") + "C: *\nS: + " +
               QByteArray(R"({"status":"invalid_token"})").toBase64() +
               "\nC: AQ==\nS: + more\nC: *\nS: A0001 BAD exchange cancelled\n"
        << QList<QByteArray>{bearerIr, "AQ==", "*"} << false << false
        << "it has expired or was revoked";
}

void TestImapClient::tokenLogOn()
{
    QFETCH(bool, startTls);
    QFETCH(QByteArray, script);
    QFETCH(QList<QByteArray>, sent);
    QFETCH(bool, ok);
    QFETCH(bool, refused);
    QFETCH(QString, error);

    // A copy so that it can appear in the initializer list of secrets below.
    const QByteArray token = kToken;
    ScriptedServer server(script);
    IMAP_InMail imap;
    // With STARTTLS the test certificate is trusted by passing its PEM to SetTls.
    if (startTls) {
        const QSslCertificate cert = server.useTestCertificate(false);
        QVERIFY(!cert.isNull());
        imap.SetTls({TlsMode::StartTls, cert.toPem(), {}});
    }
    QStringList reports;
    collectReports(imap, reports);
    // With a bearer token set, the token replaces the password in the log-on.
    imap.SetBearerToken(QString::fromLatin1(token));
    // The password is not used, not even where the server would take it.
    QCOMPARE(::logOn(imap, server.port(), QStringLiteral("dave"), QStringLiteral("secret")), ok);
    // TokenRefused is true only when the server turned down a token that went out.
    QCOMPARE(imap.TokenRefused(), refused);
    checkLogOnEnd(imap, server, ok, error);
    if (QTest::currentTestFailed())
        return;

    // The OAUTHBEARER response names the server's host and port, so it can only be built once the
    // port is known; the placeholders in sent are then replaced with the encoded responses.
    const QByteArray port = QByteArray::number(server.port());
    const QByteArray a = "\x01"; // the fields' separator
    // The "n,a=" header with the user name, then the host, port and auth fields, each ended by the
    // separator, and one more separator at the end; the whole is base64-encoded.
    const QByteArray bearer = ("n,a=dave," + a + "host=127.0.0.1" + a + "port=" + port + a +
                               "auth=Bearer " + token + a + a)
                                  .toBase64();
    // XOAUTH2 carries only the user and auth fields, with the same separators.
    const QByteArray xoauth2 = ("user=dave" + a + "auth=Bearer " + token + a + a).toBase64();
    for (QByteArray &line : sent)
        line.replace("{OAUTHBEARER}", bearer).replace("{XOAUTH2}", xoauth2);
    QTRY_COMPARE(server.received(), sent);
    QCOMPARE(server.failure(), QString());
    // Neither the token, nor either encoded response, nor the unused password appears in any
    // reported text.
    for (const QString &r : std::as_const(reports)) {
        for (const QByteArray &secret : {token, bearer, xoauth2, QByteArray("secret")})
            QVERIFY2(!r.contains(QString::fromLatin1(secret)), qPrintable(r));
    }
}

// A line break cannot be part of a token (a token command's output taken whole, say):
// nothing of it is sent, and the server did not refuse it.
void TestImapClient::tokenWithLineBreak()
{
    ScriptedServer server(
        "S: * OK [CAPABILITY IMAP4rev1 AUTH=OAUTHBEARER SASL-IR] ready\nW: 3000\n");
    IMAP_InMail imap;
    // A CR LF in the token is caught before the log-on command, so nothing of it reaches the
    // server.
    imap.SetBearerToken(QStringLiteral("abc\r\nA0002 DELETE INBOX"));
    QVERIFY(!::logOn(imap, server.port()));
    QVERIFY2(imap.GetLastError().contains(QLatin1String("control character")),
             qPrintable(imap.GetLastError()));
    QVERIFY(!imap.TokenRefused());
    // The wait gives any stray bytes time to arrive before the server's received lines are
    // checked.
    QTest::qWait(100);
    QCOMPARE(server.received(), QList<QByteArray>{});
}

void TestImapClient::tls_data()
{
    // A TlsMode kept as an int in the data column.
    QTest::addColumn<int>("security");
    // Whether the server speaks TLS from the connection's start.
    QTest::addColumn<bool>("implicit");
    // Whether the client is given the test certificate as trusted.
    QTest::addColumn<bool>("trusted");
    QTest::addColumn<QByteArray>("script");
    QTest::addColumn<bool>("loggedOn");
    QTest::addColumn<QList<QByteArray>>("received");

    // After the TLS handshake the client asks for capabilities again and logs on with AUTHENTICATE
    // PLAIN, which the new list offers.
    const QByteArray afterTls = "C: A0002 CAPABILITY\n"
                                "S: * CAPABILITY IMAP4rev1 AUTH=PLAIN SASL-IR\n"
                                "S: A0002 OK done\n"
                                "C: A0003 AUTHENTICATE PLAIN AGRhdmUAc2VjcmV0\n"
                                "S: A0003 OK [CAPABILITY IMAP4rev1 IDLE] Logged in\n" +
                                logoutScript(4);
    // The client lines expected from the STARTTLS rows.
    const QList<QByteArray> sent = {"A0001 STARTTLS", "A0002 CAPABILITY",
                                    "A0003 AUTHENTICATE PLAIN AGRhdmUAc2VjcmV0", "A0004 LOGOUT"};
    // The clear-text greeting offers STARTTLS and forbids LOGIN.
    const QByteArray greeting = "S: * OK [CAPABILITY IMAP4rev1 STARTTLS LOGINDISABLED] ready\n";
    QTest::newRow("STARTTLS") << int(TlsMode::StartTls) << false << true
                              << greeting + "C: A0001 STARTTLS\nS: A0001 OK Begin TLS\nT:\n" +
                                     afterTls
                              << true << sent;
    // What follows the go-ahead in the same segment was never protected: taken as the
    // answer to CAPABILITY, the real answer would then be out of step.
    QTest::newRow("STARTTLS, bytes behind the go-ahead")
        << int(TlsMode::StartTls) << false << true
        << greeting +
               "C: A0001 STARTTLS\nS: A0001 OK Begin TLS\n"
               "S: A0002 OK [CAPABILITY IMAP4rev1 AUTH=PLAIN] injected\nT:\n" +
               afterTls
        << true << sent;
    // With implicit TLS there is no STARTTLS; the log-on OK has no capability code, so CAPABILITY
    // follows the log-on.
    QTest::newRow("TLS from the start")
        << int(TlsMode::Implicit) << true << true
        << "S: * OK [CAPABILITY IMAP4rev1 AUTH=PLAIN SASL-IR] ready\n"
           "C: A0001 AUTHENTICATE PLAIN AGRhdmUAc2VjcmV0\n"
           "S: A0001 OK Logged in\nC: A0002 CAPABILITY\nS: * CAPABILITY IMAP4rev1\n"
           "S: A0002 OK done\n" +
               logoutScript(3)
        << true
        << QList<QByteArray>{"A0001 AUTHENTICATE PLAIN AGRhdmUAc2VjcmV0", "A0002 CAPABILITY",
                             "A0003 LOGOUT"};
    // No fall-back to the clear: the password is never sent.
    QTest::newRow("STARTTLS refused")
        << int(TlsMode::StartTls) << false << true
        << greeting + "C: A0001 STARTTLS\nS: A0001 NO [UNAVAILABLE] not now\nW: 3000\n"
        << false << QList<QByteArray>{"A0001 STARTTLS"};
    // STARTTLS is required but not offered: the log-on fails and nothing is sent.
    QTest::newRow("STARTTLS not offered")
        << int(TlsMode::StartTls) << false << true
        << QByteArray("S: * OK [CAPABILITY IMAP4rev1 AUTH=PLAIN] ready\nW: 3000\n") << false
        << QList<QByteArray>{};
    // A PREAUTH greeting leaves no chance for STARTTLS before being logged on, so the log-on fails
    // and nothing is sent.
    QTest::newRow("logged on before STARTTLS")
        << int(TlsMode::StartTls) << false << true
        << QByteArray("S: * PREAUTH [CAPABILITY IMAP4rev1 STARTTLS] hi\nW: 3000\n") << false
        << QList<QByteArray>{};
    // Without the PEM the test certificate is not trusted, so the handshake fails and nothing is
    // sent.
    QTest::newRow("untrusted certificate")
        << int(TlsMode::Implicit) << true << false
        << QByteArray("S: * OK [CAPABILITY IMAP4rev1 AUTH=PLAIN SASL-IR] ready\nW: 3000\n") << false
        << QList<QByteArray>{};
}

void TestImapClient::tls()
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
    IMAP_InMail imap;
    // An empty PEM leaves the test certificate untrusted.
    imap.SetTls({TlsMode(security), trusted ? cert.toPem() : QByteArray(), {}});
    QCOMPARE(::logOn(imap, server.port()), loggedOn);
    if (loggedOn) {
        // The negotiated protocol is some version of TLS 1.
        QCOMPARE(imap.TlsProtocolName().startsWith(QStringLiteral("TLSv1.")), true);
        QVERIFY(imap.Logout());
    } else {
        QVERIFY(!imap.GetLastError().isEmpty());
        QVERIFY(!imap.IsConnected());
    }
    QTRY_COMPARE(server.received(), received);
    QCOMPARE(server.failure(), QString());
}

void TestImapClient::createFolder_data()
{
    QTest::addColumn<QString>("folder");
    QTest::addColumn<QByteArray>("exchange");
    QTest::addColumn<bool>("ok");

    QTest::newRow("created") << "Filed"
                             << QByteArray("C: A0002 CREATE \"Filed\"\nS: A0002 OK done\n") << true;
    // Modified UTF-7 turns ü into "&APw-" and & into "&-", while the double quotes are escaped
    // with backslashes in the quoted string.
    QTest::newRow("modified UTF-7")
        << QString::fromUtf8("Entwürfe & \"Alt\"")
        << QByteArray("C: A0002 CREATE \"Entw&APw-rfe &- \\\"Alt\\\"\"\nS: A0002 OK done\n")
        << true;
    // A NO with ALREADYEXISTS counts as success without any LIST.
    QTest::newRow("ALREADYEXISTS")
        << "Filed" << QByteArray("C: A0002 CREATE \"Filed\"\nS: A0002 NO [ALREADYEXISTS] exists\n")
        << true;
    // Without the response code, a NO counts only when the folder can be selected.
    QTest::newRow("NO, listed")
        << "Filed"
        << QByteArray("C: A0002 CREATE \"Filed\"\nS: A0002 NO Mailbox exists\n"
                      "C: A0003 LIST \"\" \"Filed\"\nS: * LIST (\\HasNoChildren) \"/\" Filed\n"
                      "S: A0003 OK done\n")
        << true;
    // A folder listed with \Noselect does not count as created.
    QTest::newRow("NO, listed but not selectable")
        << "Filed"
        << QByteArray("C: A0002 CREATE \"Filed\"\nS: A0002 NO Cannot create\n"
                      "C: A0003 LIST \"\" \"Filed\"\nS: * LIST (\\Noselect) \"/\" Filed\n"
                      "S: A0003 OK done\n")
        << false;
    QTest::newRow("NO, not listed")
        << "Filed"
        << QByteArray("C: A0002 CREATE \"Filed\"\nS: A0002 NO Permission denied\n"
                      "C: A0003 LIST \"\" \"Filed\"\nS: A0003 OK done\n")
        << false;
}

void TestImapClient::createFolder()
{
    QFETCH(QString, folder);
    QFETCH(QByteArray, exchange);
    QFETCH(bool, ok);

    // Only the log-on comes before the exchange, no SELECT, so the CREATE takes tag A0002.
    ScriptedServer server(logOnScript("IDLE") + exchange + "W: 3000\n");
    IMAP_InMail imap;
    QVERIFY(::logOn(imap, server.port()));
    QCOMPARE(imap.CreateFolder(folder), ok);
    // A failure's error text names the command and the folder.
    if (!ok)
        QVERIFY(imap.GetLastError().contains(QStringLiteral("CREATE Filed")));
    // The LOGIN line followed by the exchange's client lines, in order.
    const QList<QByteArray> sent =
        QList<QByteArray>{"A0001 LOGIN \"dave\" \"secret\""} + linesOf(exchange, 'C');
    QTRY_COMPARE(server.received(), sent);
    QCOMPARE(server.failure(), QString());
}

// New mail while idling is reported; a call made while idling ends IDLE first; a drop
// while idling is reported as ConnectionLost.
void TestImapClient::idle()
{
    // The two EXISTS lines each raise MailboxChanged with 4, while the EXPUNGE between them raises
    // nothing. The SEARCH must be preceded by DONE and IDLE's completion, and the second IDLE ends
    // with a BYE and the connection closing.
    ScriptedServer server(logOnScript("IDLE") + kSelect +
                          "C: A0003 IDLE\n"
                          "S: + idling\n"
                          "W: 100\n"
                          "S: * 4 EXISTS\n"
                          "S: * 1 EXPUNGE\n"
                          "S: * 4 EXISTS\n"
                          "C: DONE\n"
                          "S: A0003 OK Idle completed\n"
                          "C: A0004 UID SEARCH UNSEEN\n"
                          "S: * SEARCH 12\n"
                          "S: A0004 OK done\n"
                          "C: A0005 IDLE\n"
                          "S: + idling\n"
                          "W: 100\n"
                          "S: * BYE Disconnected for inactivity\n"
                          "X:\n");
    IMAP_InMail imap;
    // Spies record the signals' arguments while the event loop runs inside the QTRY waits.
    QSignalSpy changed(&imap, &IMAP_InMail::MailboxChanged);
    QSignalSpy lost(&imap, &IMAP_InMail::ConnectionLost);
    QVERIFY(logOnAndSelect(imap, server.port()));
    QVERIFY(imap.StartIdle());
    QVERIFY(imap.IsIdling());
    QTRY_COMPARE(changed.size(), 2);
    QCOMPARE(changed[0][0].value<quint32>(), 4u);
    QCOMPARE(changed[1][0].value<quint32>(), 4u);

    QList<quint32> uids;
    // A command issued while idling first sends DONE and waits for IDLE's OK, then goes out as
    // A0004.
    QVERIFY(imap.SearchUids("UNSEEN", uids));
    QVERIFY(!imap.IsIdling());
    QCOMPARE(uids, QList<quint32>{12});

    QVERIFY(imap.StartIdle());
    // A BYE while idling is reported through ConnectionLost with the server's text, and the
    // session ends.
    QTRY_COMPARE(lost.size(), 1);
    QVERIFY(lost[0][0].toString().contains(QStringLiteral("Disconnected for inactivity")));
    QVERIFY(!imap.IsConnected());
    QVERIFY(!imap.IsIdling());
    QCOMPARE(server.failure(), QString());
}

void TestImapClient::noIdle()
{
    // Without IDLE among the capabilities, StartIdle fails without sending anything, so LOGOUT
    // takes tag A0003.
    ScriptedServer server(logOnScript("MOVE UIDPLUS") + kSelect + logoutScript(3));
    IMAP_InMail imap;
    QVERIFY(logOnAndSelect(imap, server.port()));
    QVERIFY(!imap.StartIdle());
    QVERIFY(imap.GetLastError().contains(QStringLiteral("IDLE")));
    QVERIFY(!imap.IsIdling());
    QVERIFY(imap.Logout());
    QTRY_VERIFY(server.finished());
    QCOMPARE(server.failure(), QString());
}

// The server breaks off in the middle of a command: the call fails at once with why, and
// the session is over.
void TestImapClient::brokenReplies_data()
{
    QTest::addColumn<QByteArray>("reply");
    QTest::addColumn<QString>("error");
    // The UID from the partial SEARCH before the BYE is not handed back.
    QTest::newRow("BYE") << QByteArray("S: * SEARCH 1\nS: * BYE Server shutting down\nW: 3000\n")
                         << "Server shutting down";
    QTest::newRow("BYE, then hang-up")
        << QByteArray("S: * BYE Server shutting down\nX:\n") << "Server shutting down";
    QTest::newRow("hang-up") << QByteArray("S: * SEARCH 1\nX:\n")
                             << "Connection closed by IMAP server!";
    // A line that is neither tagged nor untagged is reported as malformed.
    QTest::newRow("no response") << QByteArray("S: (garbage\nW: 3000\n")
                                 << "Malformed reply from IMAP server!";
    // A tag the client never used is reported as unexpected.
    QTest::newRow("unknown tag") << QByteArray("S: B0001 OK whose?\nW: 3000\n")
                                 << "Unexpected reply from IMAP server!";
}

void TestImapClient::brokenReplies()
{
    QFETCH(QByteArray, reply);
    QFETCH(QString, error);

    ScriptedServer server(logOnScript("IDLE") + kSelect + "C: A0003 UID SEARCH ALL\n" + reply);
    IMAP_InMail imap;
    QSignalSpy lost(&imap, &IMAP_InMail::ConnectionLost);
    QVERIFY(logOnAndSelect(imap, server.port()));
    QList<quint32> uids;
    // A failed search leaves the list empty, even when part of the result had arrived.
    QVERIFY(!imap.SearchUids("ALL", uids));
    QVERIFY(uids.isEmpty());
    QVERIFY2(imap.GetLastError().contains(error), qPrintable(imap.GetLastError()));
    QVERIFY(!imap.IsConnected());
    // After the session has ended, a call fails with the not-connected error without reaching the
    // server.
    QVERIFY(!imap.MarkSeen({1}));
    QCOMPARE(imap.GetLastError(), QStringLiteral("Not Connected to IMAP Server!"));
    // The call heard of it; nobody else needs to.
    QCOMPARE(lost.size(), 0);
    QCOMPARE(server.failure(), QString());
}

// A message cut off on the way is never handed out.
void TestImapClient::literalCutInTheMiddle()
{
    // The literal announces 100 bytes, but the connection closes after far fewer.
    ScriptedServer server(logOnScript("IDLE") + kSelect +
                          "C: A0003 UID FETCH 4 (UID RFC822.SIZE)\n"
                          "S: * 1 FETCH (UID 4 RFC822.SIZE 100)\n"
                          "S: A0003 OK Fetch completed\n"
                          "C: A0004 UID FETCH 4 (UID RFC822.SIZE BODY.PEEK[])\n"
                          "S: * 1 FETCH (UID 4 RFC822.SIZE 100 BODY[] {100}\n"
                          "S: Subject: cut\n"
                          "S: \n"
                          "S: only part of it\n"
                          "X:\n");
    IMAP_InMail imap;
    QVERIFY(logOnAndSelect(imap, server.port()));
    imap.PlanFetches({4});
    Pop3Mail mail;
    // A value that must survive shows that a failed fetch writes nothing into the mail.
    mail.Subject = QStringLiteral("untouched");
    Pop3MailAttachmentList attachments;
    QCOMPARE(imap.GetMail(4, mail, attachments), IMAP_InMail::FetchResult::Failed);
    QCOMPARE(mail.Subject, QStringLiteral("untouched"));
    QCOMPARE(imap.GetLastError(), QStringLiteral("Connection closed by IMAP server!"));
    QVERIFY(!imap.IsConnected());
    QCOMPARE(server.failure(), QString());
}

// A reply that cannot be read ends the session with the reply named (bounded, control
// characters shown as escapes): a broken SEARCH line is not skipped with its good UIDs, a
// broken FETCH is not taken for a message gone. Nothing is flagged after it.
void TestImapClient::malformedReplies_data()
{
    QTest::addColumn<QByteArray>("reply");
    QTest::addColumn<bool>("fetch");
    QTest::addColumn<QString>("shown");
    const QByteArray search = "C: A0003 UID SEARCH ALL\n";
    // A UID of 0 makes the whole line malformed, even though 4 and 7 are valid.
    QTest::newRow("UID 0") << search + "S: * SEARCH 4 0 7\nS: A0003 OK done\nW: 3000\n"
                           << false << R"("* SEARCH 4 0 7")";
    // The explicit length of 42 keeps the embedded NUL that would otherwise end the literal.
    QTest::newRow("NUL") << search +
                                QByteArray("S: * SEARCH 4\0 7\nS: A0003 OK done\nW: 3000\n", 42)
                         << false << R"("* SEARCH 4\x00 7")";
    // The escape byte is shown as \x1b, and the 400 digits are cut so that the error stays short.
    QTest::newRow("escape, long") << search + "S: * SEARCH 4 \x1b[2J" + QByteArray(400, '9') +
                                         "\nS: A0003 OK done\nW: 3000\n"
                                  << false << R"("* SEARCH 4 \x1b[2J9999)";
    // A FETCH whose BODY[] is NIL is malformed, not a message that is gone.
    QTest::newRow("FETCH") << QByteArray("C: A0003 UID FETCH 4 (UID RFC822.SIZE)\n"
                                         "S: * 1 FETCH (UID 4 RFC822.SIZE 12)\n"
                                         "S: A0003 OK done\n"
                                         "C: A0004 UID FETCH 4 (UID RFC822.SIZE BODY.PEEK[])\n"
                                         "S: * 1 FETCH (UID 4 BODY[] NIL FLAGS (\\Seen)\n"
                                         "S: A0004 OK done\n"
                                         "W: 3000\n")
                           << true << R"x("* 1 FETCH (UID 4 BODY[] NIL FLAGS (\Seen)")x";
}

void TestImapClient::malformedReplies()
{
    QFETCH(QByteArray, reply);
    QFETCH(bool, fetch);
    QFETCH(QString, shown);

    ScriptedServer server(logOnScript("IDLE UIDPLUS") + kSelect + reply);
    IMAP_InMail imap;
    QVERIFY(logOnAndSelect(imap, server.port()));
    if (fetch) {
        imap.PlanFetches({4});
        Pop3Mail mail;
        Pop3MailAttachmentList attachments;
        QCOMPARE(imap.GetMail(4, mail, attachments), IMAP_InMail::FetchResult::Failed);
    } else {
        QList<quint32> uids;
        QVERIFY(!imap.SearchUids("ALL", uids));
        QVERIFY(uids.isEmpty());
    }
    const QString error = imap.GetLastError();
    // The error is the fixed prefix followed by the offending reply in quotes.
    QVERIFY2(error.startsWith(QStringLiteral("Malformed reply from IMAP server: ") + shown),
             qPrintable(error));
    // The quoted reply is cut short, so the whole error stays under 200 characters.
    QVERIFY2(error.size() < 200, qPrintable(error));
    QVERIFY(!imap.IsConnected());
    // The session has ended, so the delete fails, and the loop below confirms that no STORE or
    // EXPUNGE was ever sent.
    QVERIFY(!imap.DeleteMessages({4}));
    QCOMPARE(server.failure(), QString());
    for (const QByteArray &line : server.received())
        QVERIFY2(!line.contains("STORE") && !line.contains("EXPUNGE"), line.constData());
}

// SEARCH lines, each short, that together name more UIDs than any mailbox holds: the
// session ends instead of taking them all in.
void TestImapClient::searchFlood()
{
    // One SEARCH line naming UIDs 1 to 10000.
    QByteArray line = "S: * SEARCH";
    for (int uid = 1; uid <= 10000; ++uid)
        line += ' ' + QByteArray::number(uid);
    line += '\n';
    QByteArray script = logOnScript("IDLE") + kSelect + "C: A0003 UID SEARCH ALL\n";
    // The line is repeated until the UIDs exceed the limit: with the 1000000 that the expected
    // error names, n runs from 0 to 100, giving 101 lines and 1010000 UIDs.
    for (qsizetype n = 0; n * 10000 <= IMAP_InMail::kMaxSearchUids; ++n)
        script += line;
    script += "S: A0003 OK Search completed\nW: 3000\n";
    ScriptedServer server(script);
    IMAP_InMail imap;
    QVERIFY(logOnAndSelect(imap, server.port()));
    QList<quint32> uids;
    QVERIFY(!imap.SearchUids("ALL", uids));
    QVERIFY(uids.isEmpty());
    QCOMPARE(imap.GetLastError(),
             QStringLiteral("The IMAP server's search result holds more UIDs than 1000000!"));
    QVERIFY(!imap.IsConnected());
    QCOMPARE(server.failure(), QString());
}

// A text of another size than RFC822.SIZE announced (cut or padded on the way) is not
// handed out; the session goes on with the next message.
void TestImapClient::sizeDiffers()
{
    const QByteArray half = "Subject: half\r\n\r\nonly half of it\r\n";
    // UID 4 is announced at twice the size of the literal it comes with, while UID 5 is announced
    // at its real size.
    const QByteArray script = logOnScript("IDLE UIDPLUS") + kSelect +
                              "C: A0003 UID FETCH 4:5 (UID RFC822.SIZE)\n"
                              "S: * 1 FETCH (UID 4 RFC822.SIZE " +
                              QByteArray::number(2 * half.size()) + ")\n" +
                              "S: * 2 FETCH (UID 5 RFC822.SIZE " +
                              QByteArray::number(kFirst.size()) + ")\n" +
                              "S: A0003 OK done\n"
                              "C: A0004 UID FETCH 4:5 (UID RFC822.SIZE BODY.PEEK[])\n" +
                              fetchReply(1, 4, half, 2 * half.size()) + fetchReply(2, 5, kFirst) +
                              "S: A0004 OK done\n" + logoutScript(5);
    ScriptedServer server(script);
    IMAP_InMail imap;
    QVERIFY(logOnAndSelect(imap, server.port()));
    imap.PlanFetches({4, 5});
    Pop3Mail mail;
    Pop3MailAttachmentList attachments;
    // A size mismatch withholds the message, and the error names both sizes; the message stays on
    // the server.
    QCOMPARE(imap.GetMail(4, mail, attachments), IMAP_InMail::FetchResult::Withheld);
    QCOMPARE(imap.GetLastError(),
             QStringLiteral("The IMAP server announced %1 bytes (RFC822.SIZE) for message UID 4 "
                            "but sent %2; it stays on the server, not filed.")
                 .arg(2 * half.size())
                 .arg(half.size()));
    // The withheld message's text is not put into the mail.
    QVERIFY(mail.Subject.isEmpty());
    // The session goes on, and the next message is handed out normally.
    QCOMPARE(imap.GetMail(5, mail, attachments), IMAP_InMail::FetchResult::Fetched);
    QCOMPARE(mail.Subject, QStringLiteral("report"));
    QVERIFY(imap.Logout());
    QTRY_VERIFY(server.finished());
    QCOMPARE(server.failure(), QString());
}

// Past the most a message may take in memory: one announced larger is not asked for, and
// a literal larger than that (whatever was announced) ends the session before it is kept.
void TestImapClient::tooLargeForMemory()
{
    // UID 4 is announced at 5000 bytes, over the limit, so the body FETCH asks only for 5:6. UID 6
    // is announced at 100 bytes but arrives as a 5000-byte literal.
    const QByteArray script = logOnScript("IDLE UIDPLUS") + kSelect +
                              "C: A0003 UID FETCH 4:6 (UID RFC822.SIZE)\n"
                              "S: * 1 FETCH (UID 4 RFC822.SIZE 5000)\n"
                              "S: * 2 FETCH (UID 5 RFC822.SIZE " +
                              QByteArray::number(kFirst.size()) +
                              ")\n"
                              "S: * 3 FETCH (UID 6 RFC822.SIZE 100)\n"
                              "S: A0003 OK done\n"
                              "C: A0004 UID FETCH 5:6 (UID RFC822.SIZE BODY.PEEK[])\n" +
                              fetchReply(2, 5, kFirst) +
                              "W: 300\n"
                              "S: * 3 FETCH (UID 6 RFC822.SIZE 100 BODY[] {5000}\n"
                              "S: Subject: big\n"
                              "W: 3000\n";
    ScriptedServer server(script);
    IMAP_InMail imap;
    // Set before the log-on, so it already applies when the fetches are planned.
    imap.SetMaxMessageBytes(1000);
    QVERIFY(logOnAndSelect(imap, server.port()));
    imap.PlanFetches({4, 5, 6});
    Pop3Mail mail;
    Pop3MailAttachmentList attachments;
    // The oversized message is withheld without ever being asked for.
    QCOMPARE(imap.GetMail(4, mail, attachments), IMAP_InMail::FetchResult::Withheld);
    QCOMPARE(imap.GetLastError(),
             QStringLiteral("Message UID 4 is 5000 bytes, more than the 1000 taken from the IMAP "
                            "server; it stays there."));
    QCOMPARE(imap.GetMail(5, mail, attachments), IMAP_InMail::FetchResult::Fetched);
    // The literal over the limit ends the session instead of being read into memory.
    QCOMPARE(imap.GetMail(6, mail, attachments), IMAP_InMail::FetchResult::Failed);
    QCOMPARE(imap.GetLastError(), QStringLiteral("Reply from IMAP server too long!"));
    QVERIFY(!imap.IsConnected());
    QCOMPARE(server.failure(), QString());
}

// A stop or silence ends the wait; the session goes on, and the late answer to the command
// given up is not taken for the next one's.
void TestImapClient::waitEnds_data()
{
    QTest::addColumn<bool>("abort");
    QTest::addColumn<QString>("error");
    QTest::newRow("stopped") << true << "Stopped while waiting for IMAP server!";
    QTest::newRow("silence") << false << "Timeout waiting for IMAP server!";
}

void TestImapClient::waitEnds()
{
    QFETCH(bool, abort);
    QFETCH(QString, error);

    // The server answers A0003 only after it has received A0004, so the first search gets no
    // answer in time. Its late result, UIDs 5 and 6, must then be skipped in favor of A0004's 7.
    ScriptedServer server(logOnScript("IDLE") + kSelect +
                          "C: A0003 UID SEARCH ALL\n"
                          "C: A0004 UID SEARCH UNSEEN\n"
                          "S: * SEARCH 5 6\n"
                          "S: A0003 OK Search completed\n"
                          "S: * SEARCH 7\n"
                          "S: A0004 OK Search completed\n" +
                          logoutScript(5));
    IMAP_InMail imap;
    // Three seconds; SetTimeOutNSeconds takes a qint16 lvalue.
    qint16 timeout = 3;
    imap.SetTimeOutNSeconds(timeout);
    QVERIFY(logOnAndSelect(imap, server.port()));
    // The timer fires from the event loop that SearchUids runs while it waits, 200 ms into the
    // wait.
    if (abort)
        QTimer::singleShot(200, &imap, [&] { imap.AbortWait(); });
    QList<quint32> uids;
    QVERIFY(!imap.SearchUids("ALL", uids));
    QCOMPARE(imap.GetLastError(), error);
    // Giving up on a wait does not end the session.
    QVERIFY(imap.IsConnected());
    QVERIFY(imap.SearchUids("UNSEEN", uids));
    // Only A0004's UID 7: the late 5 and 6 from A0003 are not mixed in.
    QCOMPARE(uids, QList<quint32>{7});
    QVERIFY(imap.Logout());
    QTRY_VERIFY(server.finished());
    QCOMPARE(server.failure(), QString());
}

void TestImapClient::storeRefused()
{
    ScriptedServer server(logOnScript("IDLE UIDPLUS") + kSelect +
                          "C: A0003 UID STORE 7 +FLAGS.SILENT (\\Seen)\n"
                          "S: A0003 NO [CANNOT] Mailbox is read-only\n"
                          "C: A0004 UID STORE 7 +FLAGS.SILENT (\\Deleted)\n"
                          "S: A0004 NO [CANNOT] Mailbox is read-only\n" +
                          logoutScript(5));
    IMAP_InMail imap;
    QVERIFY(logOnAndSelect(imap, server.port()));
    // A NO to STORE fails the call and keeps the server's text, but the session stays up.
    QVERIFY(!imap.MarkSeen({7}));
    QVERIFY2(imap.GetLastError().contains(QStringLiteral("Mailbox is read-only")),
             qPrintable(imap.GetLastError()));
    // Not deleted: no expunge follows a refused flag.
    QVERIFY(!imap.DeleteMessages({7}));
    QVERIFY(imap.IsConnected());
    QVERIFY(imap.Logout());
    QTRY_VERIFY(server.finished());
    QCOMPARE(server.failure(), QString());
}

// The session's states as the debug log tells them, in order: IDLE returns to the folder,
// a SELECT that fails leaves none selected (RFC 3501 6.3.1).
void TestImapClient::statesLogged()
{
    // The message handler is a lambda without captures, converted to a plain function pointer, so
    // it can only reach static data.
    static QStringList lines;
    lines.clear();
    // Debug output on, so the client reports its state changes under the parcelon.imap category.
    protocollog::SetDebug(true);
    const QtMessageHandler previous = qInstallMessageHandler(
        [](QtMsgType, const QMessageLogContext &context, const QString &text) {
            // Only the client's own category is kept, so other debug output does not disturb the
            // expected list.
            if (qstrcmp(context.category, "parcelon.imap") == 0)
                lines << text;
        });
    ScriptedServer server(logOnScript("IDLE") + kSelect +
                          "C: A0003 IDLE\n"
                          "S: + idling\n"
                          "C: DONE\n"
                          "S: A0003 OK Idle completed\n"
                          "C: A0004 SELECT \"Gone\"\n"
                          "S: A0004 NO Mailbox does not exist\n" +
                          logoutScript(5));
    IMAP_InMail imap;
    QVERIFY(logOnAndSelect(imap, server.port()));
    QVERIFY(imap.StartIdle());
    ImapFolderStatus status;
    // A failed SELECT leaves the session authenticated with no folder selected.
    QVERIFY(!imap.SelectFolder(QStringLiteral("Gone"), status));
    QList<quint32> uids;
    // The search fails locally without being sent, which is why LOGOUT takes tag A0005.
    QVERIFY(!imap.SearchUids("ALL", uids));
    QCOMPARE(imap.GetLastError(), QStringLiteral("No IMAP folder is selected!"));
    QVERIFY(imap.Logout());
    // The previous handler and debug setting are restored before the QTRY and QCOMPARE checks,
    // because a failing check returns from the function and would leave them in place for later
    // tests.
    qInstallMessageHandler(previous);
    protocollog::SetDebug(false);
    QTRY_VERIFY(server.finished());
    QCOMPARE(server.failure(), QString());
    // Every transition in order, including IDLE returning to selected and the failed SELECT
    // falling back to authenticated.
    QCOMPARE(lines, (QStringList{
                        "IMAP state not connected -> connecting",
                        "IMAP state connecting -> not authenticated",
                        "IMAP state not authenticated -> authenticated",
                        "IMAP state authenticated -> selected",
                        "IMAP state selected -> idle",
                        "IMAP state idle -> selected",
                        "IMAP state selected -> authenticated",
                        "IMAP state authenticated -> logout",
                        "IMAP state logout -> not connected",
                    }));
}

QTEST_GUILESS_MAIN(TestImapClient)
#include "tst_imapclient.moc"
