// SMTP_OutMail against a scripted server on a free local port: the dialogue, replies cut
// or joined anywhere, refusals, silence and dropped connections, and the property checks
// that stop a send before any connection is made.

#include "mailengine/smtp/SMTP_OutMail.h"
#include "tests/common/ScriptedServer.h"

#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

namespace
{

const QString Carol = QStringLiteral("carol@parcelon.test");
const QString Dave = QStringLiteral("dave@parcelon.test");

// A plain server's side of the dialogue, as script lines (ScriptedServer).
const QByteArray Greeting = "S: 220 fake.test ESMTP\n";
const QByteArray Helo = "C: HELO parcelon.test\nS: 250 fake.test\n";
const QByteArray AuthLogin = "C: AUTH LOGIN\nS: 334 VXNlcm5hbWU6\nC: Y2Fyb2w=\n"
                             "S: 334 UGFzc3dvcmQ6\nC: c2VjcmV0\n"
                             "S: 235 2.7.0 Authentication successful\n";
const QByteArray MailFrom = "C: MAIL FROM: <carol@parcelon.test>\nS: 250 2.1.0 Ok\n";
const QByteArray Data = "C: DATA\nS: 354 End data with <CR><LF>.<CR><LF>\nD:\n"
                        "S: 250 2.0.0 Ok: queued as 1\n";
const QByteArray Quit = "C: QUIT\nS: 221 2.0.0 Bye\n";
const QList<QByteArray> Capabilities{"PIPELINING", "AUTH PLAIN LOGIN", "8BITMIME"};

// The answer to EHLO, one capability a line.
QByteArray ehlo(const QList<QByteArray> &capabilities = Capabilities)
{
    QByteArray script = "C: EHLO parcelon.test\nS: 250" +
                        QByteArray(capabilities.isEmpty() ? " " : "-") + "fake.test\n";
    for (qsizetype i = 0; i < capabilities.size(); ++i)
        script +=
            "S: 250" + QByteArray(i + 1 < capabilities.size() ? "-" : " ") + capabilities[i] + "\n";
    return script;
}

QByteArray rcptTo(const QByteArray &address)
{
    return "C: RCPT TO: <" + address + ">\nS: 250 2.1.5 Ok\n";
}

// One message from carol, accepted, one command at a time.
QByteArray message(const QList<QByteArray> &recipients = {"dave@parcelon.test"})
{
    QByteArray script = MailFrom;
    for (const QByteArray &r : recipients)
        script += rcptTo(r);
    return script + Data;
}

// The same with PIPELINING: the answers come once DATA is in.
QByteArray pipelinedMessage()
{
    return "C: MAIL FROM: <carol@parcelon.test>\nC: RCPT TO: <dave@parcelon.test>\nC: DATA\n"
           "S: 250 2.1.0 Ok\nS: 250 2.1.5 Ok\nS: 354 go ahead\nD:\nS: 250 2.0.0 Ok: queued\n";
}

// What the caller of SMTP_OutMail sees.
struct Observer {
    QStringList statuses;
    QStringList failures;
    QList<int> progress;
    int successes = 0;

    void attach(SMTP_OutMail &mail)
    {
        QObject::connect(&mail, &SMTP_OutMail::Status, [this](QString &s) { statuses << s; });
        QObject::connect(&mail, &SMTP_OutMail::SendFailed, [this](QString &e) { failures << e; });
        QObject::connect(&mail, &SMTP_OutMail::Progress, [this](int &p) { progress << p; });
        QObject::connect(&mail, &SMTP_OutMail::SendSuccesful, [this] { ++successes; });
    }
};

std::unique_ptr<SMTP_OutMail> makeClient(quint16 port, Observer &obs)
{
    auto mail = std::make_unique<SMTP_OutMail>();
    obs.attach(*mail);
    mail->setSMTPHostValidation(SMTP_OutMail::VALIDATE_HOST_SYNTAX);
    mail->setEmailAddressValidation(SMTP_OutMail::VALIDATE_SYNTAX);
    mail->setSMTPHost(QStringLiteral("127.0.0.1"));
    mail->setSMTPPort(port);
    mail->setFrom(Carol);
    mail->setTimeOutNSeconds(short(3));
    mail->setRecipient(Dave);
    mail->setSubject(QStringLiteral("Test"));
    mail->setMessage(QStringLiteral("Hello"));
    return mail;
}

// POP3 log-on before sending, as carol, to a server on this machine.
void logOnToPop3First(SMTP_OutMail &mail, quint16 port)
{
    mail.setUsePopAuthentication(true);
    mail.setPOP3Host(QStringLiteral("127.0.0.1"));
    mail.setPOP3Port(port);
    mail.setUsername(QStringLiteral("carol"));
    mail.setPassword(QStringLiteral("secret"));
}

// SMTP authentication as carol (EHLO instead of HELO).
void authenticateAsCarol(SMTP_OutMail &mail)
{
    mail.setUseAuthentication(true);
    mail.setUsername(QStringLiteral("carol"));
    mail.setPassword(QStringLiteral("secret"));
}

QByteArray base64(const QByteArray &b)
{
    return b.toBase64();
}

// SMTP authentication as carol with an access token; the password must not be used.
void authenticateWithToken(SMTP_OutMail &mail, const QByteArray &token)
{
    authenticateAsCarol(mail);
    mail.setBearerToken(QString::fromLatin1(token));
}

// The client's first SASL message for carol's token, before base64, written out by hand.
QByteArray tokenResponse(const QByteArray &mechanism, const QByteArray &token, quint16 port)
{
    if (mechanism == "OAUTHBEARER")
        return "n,a=carol,\001host=127.0.0.1\001port=" + QByteArray::number(port) +
               "\001auth=Bearer " + token + "\001\001";
    return "user=carol\001auth=Bearer " + token + "\001\001";
}

// An error challenge as a server sends it: base64 of its JSON.
QByteArray errorChallenge(const QByteArray &json)
{
    return "S: 334 " + json.toBase64() + "\n";
}

QString writeFile(const QTemporaryDir &dir, const QString &name, const QByteArray &content)
{
    const QString path = dir.filePath(name);
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly) || f.write(content) != content.size())
        qFatal("cannot write fixture %s", qPrintable(path));
    return path;
}

// RFC 5321 2.3.8: no CR or LF but in CR LF pairs.
bool onlyCrLfPairs(const QByteArray &text)
{
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (text[i] == '\r' && (i + 1 >= text.size() || text[i + 1] != '\n'))
            return false;
        if (text[i] == '\n' && (i == 0 || text[i - 1] != '\r'))
            return false;
    }
    return true;
}

} // namespace

class TestSmtpClient : public QObject
{
    Q_OBJECT

private slots:
    void sessionWithTwoMessages();
    void repliesCutOrJoined_data();
    void repliesCutOrJoined();
    void authentication_data();
    void authentication();
    void unknownChallengeIsCancelled();
    void tokenLogOn_data();
    void tokenLogOn();
    void tokenMechanismsAfterStartTls();
    void caseSensitiveAuth_data();
    void caseSensitiveAuth();
    void eightBitText_data();
    void eightBitText();
    void failureKinds_data();
    void failureKinds();
    void startTlsNotOffered();
    void noStartTlsNoPassword();
    void bytesAfterStartTlsGoAhead();
    void rejectedRecipient();
    void silentServer();
    void lateReplyEndsTheSession_data();
    void lateReplyEndsTheSession();
    void connectWithoutSender();
    void serverClosesInsideData();
    void idleSessionClosedByServer();
    void greetingFollowedByShutdown();
    void dataTransparency();
    void noLineBreakReachesCommandsOrHeaders();
    void credentialsThatWouldEndTheCommand_data();
    void credentialsThatWouldEndTheCommand();
    void refusedBeforeConnecting_data();
    void refusedBeforeConnecting();
    void propertyAssignments();
    void pop3LogOnBeforeSending_data();
    void pop3LogOnBeforeSending();
    void pop3LogOnBeforeSendingWithToken_data();
    void pop3LogOnBeforeSendingWithToken();
    void pop3LogOnBeforeSendingSecured_data();
    void pop3LogOnBeforeSendingSecured();
    void pipelinedEnvelope_data();
    void pipelinedEnvelope();
};

void TestSmtpClient::sessionWithTwoMessages()
{
    ScriptedServer server(Greeting + Helo + message() +
                          message({"erin@parcelon.test", "frank@parcelon.test"}) + Quit);
    Observer obs;
    auto mail = makeClient(server.port(), obs);
    QVERIFY(mail->Connect());
    QVERIFY(mail->send());
    QCOMPARE(obs.progress.last(), 100);
    QVERIFY(std::is_sorted(obs.progress.begin(), obs.progress.end()));
    mail->setRecipient(QStringLiteral("erin@parcelon.test"));
    mail->setCcRecipient(QStringLiteral("frank@parcelon.test"));
    mail->setSubject(QStringLiteral("Second"));
    QVERIFY(mail->send());
    QCOMPARE(server.received().last(), QByteArray("DATA")); // still open: no QUIT yet
    mail->Disconnect();

    QCOMPARE(server.received(), (QList<QByteArray>{
                                    "HELO parcelon.test",
                                    "MAIL FROM: <carol@parcelon.test>",
                                    "RCPT TO: <dave@parcelon.test>",
                                    "DATA",
                                    "MAIL FROM: <carol@parcelon.test>",
                                    "RCPT TO: <erin@parcelon.test>",
                                    "RCPT TO: <frank@parcelon.test>",
                                    "DATA",
                                    "QUIT",
                                }));
    QCOMPARE(server.connections(), 1);
    QCOMPARE(server.messages().size(), 2);
    QVERIFY(server.messages()[0].contains("\r\nSubject: Test\r\n"));
    QVERIFY(server.messages()[1].contains("\r\nSubject: Second\r\n"));
    QVERIFY(
        server.messages()[1].contains("\r\nCc: \"frank@parcelon.test\" <frank@parcelon.test>\r\n"));
    QVERIFY(server.messages()[0].endsWith("\r\n\r\nHello\r\n\r\n\r\n"));
    QCOMPARE(obs.successes, 2);
    QVERIFY(obs.failures.isEmpty());
    QCOMPARE(obs.statuses.count(QStringLiteral("Transmission Complete...")), 2);
    QCOMPARE(obs.statuses.count(QStringLiteral("Initializing Communications...")), 1);
}

void TestSmtpClient::repliesCutOrJoined_data()
{
    QTest::addColumn<int>("pieceBytes");
    QTest::addColumn<QByteArray>("greeting");
    QTest::newRow("whole") << 0 << QByteArray("S: 220 fake.test ESMTP\n");
    QTest::newRow("byte by byte") << 1 << QByteArray("S: 220-fake.test\nS: 220 ESMTP ready\n");
    QTest::newRow("cut every 5 bytes") << 5 << QByteArray("S: 220-fake.test\nS: 220 ESMTP ready\n");
    QTest::newRow("bare LF line ends") << 3 << QByteArray("L: 220-fake.test\nL: 220 ESMTP\n");
}

void TestSmtpClient::repliesCutOrJoined()
{
    QFETCH(int, pieceBytes);
    QFETCH(QByteArray, greeting);
    // The AUTH capability is on the last line: judged on its first line, the EHLO reply
    // would show no AUTH at all.
    ScriptedServer server(greeting + ehlo({"SIZE 10240000", "AUTH LOGIN"}) + AuthLogin + message() +
                          Quit);
    server.setSegments(pieceBytes, 2);
    Observer obs;
    auto mail = makeClient(server.port(), obs);
    authenticateAsCarol(*mail);
    QVERIFY(mail->send());
    QCOMPARE(server.received().mid(0, 4), (QList<QByteArray>{"EHLO parcelon.test", "AUTH LOGIN",
                                                             base64("carol"), base64("secret")}));
    QCOMPARE(server.received().last(), QByteArray("QUIT"));
    QVERIFY(obs.statuses.contains(QStringLiteral("Host Login OK!")));
    QCOMPARE(obs.successes, 1);
}

void TestSmtpClient::authentication_data()
{
    QTest::addColumn<QList<QByteArray>>("capabilities"); // in the answer to EHLO
    QTest::addColumn<QByteArray>("exchange");            // the server's side of the log-on
    QTest::addColumn<QList<QByteArray>>("expected");     // commands after EHLO up to MAIL FROM
    QTest::addColumn<QString>("status");
    const QByteArray mailFrom = "MAIL FROM: <carol@parcelon.test>";
    const QByteArray plain = base64(QByteArray("\0carol\0secret", 13));
    QTest::newRow("LOGIN and PLAIN")
        << QList<QByteArray>{"AUTH PLAIN LOGIN", "8BITMIME"} << AuthLogin
        << QList<QByteArray>{"AUTH LOGIN", base64("carol"), base64("secret"), mailFrom}
        << "Host Login OK!";
    // RFC 4616: empty authorisation identity, NUL, user, NUL, password.
    QTest::newRow("PLAIN only") << QList<QByteArray>{"AUTH PLAIN CRAM-MD5", "8BITMIME"}
                                << "C: AUTH PLAIN " + plain + "\nS: 235 2.7.0 ok\n"
                                << QList<QByteArray>{"AUTH PLAIN " + plain, mailFrom}
                                << "Host Login OK!";
    QTest::newRow("old AUTH= form")
        << QList<QByteArray>{"AUTH=LOGIN", "HELP"} << AuthLogin
        << QList<QByteArray>{"AUTH LOGIN", base64("carol"), base64("secret"),
                             mailFrom + " AUTH=carol@parcelon.test"}
        << "Host Login OK!";
    QTest::newRow("no AUTH") << QList<QByteArray>{"8BITMIME"} << QByteArray()
                             << QList<QByteArray>{mailFrom}
                             << "Login Not Supported by Host, Continuing...";
    QTest::newRow("only unknown mechanisms")
        << QList<QByteArray>{"AUTH GSSAPI"} << QByteArray() << QList<QByteArray>{mailFrom}
        << "Login Not Supported by Host, Continuing...";
}

void TestSmtpClient::authentication()
{
    QFETCH(QList<QByteArray>, capabilities);
    QFETCH(QByteArray, exchange);
    QFETCH(QList<QByteArray>, expected);
    QFETCH(QString, status);
    ScriptedServer server(Greeting + ehlo(capabilities) + exchange + "C: *\nS: 250 2.1.0 Ok\n" +
                          rcptTo("dave@parcelon.test") + Data + Quit);
    Observer obs;
    auto mail = makeClient(server.port(), obs);
    authenticateAsCarol(*mail);
    QVERIFY(mail->send());
    QCOMPARE(server.received().value(0), QByteArray("EHLO parcelon.test"));
    QCOMPARE(server.received().mid(1, expected.size()), expected);
    QVERIFY(obs.statuses.contains(status));
}

void TestSmtpClient::unknownChallengeIsCancelled()
{
    ScriptedServer server(Greeting + ehlo() +
                          "C: AUTH LOGIN\n"
                          "S: 334 V2hvIGFyZSB5b3U/\n" // "Who are you?"
                          "C: *\n"
                          "S: 501 5.7.0 Authentication aborted\n");
    Observer obs;
    auto mail = makeClient(server.port(), obs);
    mail->setUseAuthentication(true);
    QVERIFY(!mail->Connect());
    // One line "*" (RFC 4954 4): an empty line before it would be taken as an answer.
    QCOMPARE(server.received().mid(1), (QList<QByteArray>{"AUTH LOGIN", "*"}));
    QCOMPARE(obs.failures, QStringList{QStringLiteral("501 5.7.0 Authentication aborted")});
    QVERIFY(obs.statuses.contains(QStringLiteral("Host Login Failed!")));
}

void TestSmtpClient::tokenLogOn_data()
{
    QTest::addColumn<QList<QByteArray>>("capabilities"); // in the answer to EHLO
    QTest::addColumn<QByteArray>("token");
    QTest::addColumn<QByteArray>("exchange");  // the server's side, from the AUTH line
    QTest::addColumn<QByteArray>("mechanism"); // the one the client must choose
    // What the client sends after EHLO, up to the end of the log-on; "{ir}" stands for the
    // base64 of tokenResponse(mechanism, token, port).
    QTest::addColumn<QList<QByteArray>>("expected");
    QTest::addColumn<QString>("failure"); // a part of the failure text; empty: the log-on works
    QTest::addColumn<bool>("refused");    // TokenRefused() afterwards

    const QByteArray token = "eyJhbGciOi.tok-en_1";
    const QByteArray ok = "C: *\nS: 235 2.7.0 Authentication successful\n";
    const QByteArray invalid = "535 5.7.8 Authentication credentials invalid";
    const QList<QByteArray> both{"AUTH PLAIN LOGIN XOAUTH2 OAUTHBEARER", "8BITMIME"};
    const QList<QByteArray> xoauth2{"AUTH PLAIN XOAUTH2"};

    QTest::newRow("OAUTHBEARER preferred")
        << both << token << ok << QByteArray("OAUTHBEARER")
        << QList<QByteArray>{"AUTH OAUTHBEARER {ir}"} << QString() << false;
    QTest::newRow("XOAUTH2 only") << xoauth2 << token << ok << QByteArray("XOAUTH2")
                                  << QList<QByteArray>{"AUTH XOAUTH2 {ir}"} << QString() << false;
    // The command line would pass 512 octets: the response follows the empty challenge.
    const QByteArray longToken(600, 'L');
    QTest::newRow("long token after 334")
        << both << longToken << "C: *\nS: 334 \n" + ok << QByteArray("OAUTHBEARER")
        << QList<QByteArray>{"AUTH OAUTHBEARER", "{ir}"} << QString() << false;
    // Refused before the token went out: not the token's fault.
    QTest::newRow("long token, refused before it went")
        << both << longToken << "C: *\nS: " + invalid + "\n"
        << QByteArray("OAUTHBEARER") << QList<QByteArray>{"AUTH OAUTHBEARER"}
        << QString::fromLatin1(invalid) << false;
    QTest::newRow("long token, challenge for the go-ahead")
        << both << longToken
        << "C: *\n" + errorChallenge(R"({"status":"invalid_token"})") +
               "C: *\nS: 501 5.7.0 Authentication aborted\n"
        << QByteArray("OAUTHBEARER") << QList<QByteArray>{"AUTH OAUTHBEARER", "*"}
        << QStringLiteral("501 5.7.0 Authentication aborted") << false;
    // Neither mechanism: no password in their place, nothing sent at all.
    QTest::newRow("neither offered")
        << QList<QByteArray>{"AUTH PLAIN LOGIN"} << token << QByteArray() << QByteArray()
        << QList<QByteArray>{} << QStringLiteral("neither OAUTHBEARER nor XOAUTH2") << false;
    QTest::newRow("no AUTH at all")
        << QList<QByteArray>{"8BITMIME"} << token << QByteArray() << QByteArray()
        << QList<QByteArray>{} << QStringLiteral("neither OAUTHBEARER nor XOAUTH2") << false;

    // Error challenges: answered with the dummy response, the final reply ends the log-on
    // with the challenge's reason.
    const auto challenged = [&](const char *name, const QList<QByteArray> &caps,
                                const QByteArray &json, const QString &reason) {
        const bool bearer = caps == both;
        QTest::newRow(name) << caps << token
                            << "C: *\n" + errorChallenge(json) + "C: *\nS: " + invalid + "\n"
                            << QByteArray(bearer ? "OAUTHBEARER" : "XOAUTH2")
                            << QList<QByteArray>{bearer ? "AUTH OAUTHBEARER {ir}"
                                                        : "AUTH XOAUTH2 {ir}",
                                                 bearer ? "AQ==" : ""}
                            << reason << true;
    };
    challenged("invalid_token", both,
               R"({"status":"invalid_token","scope":"mail","openid-configuration":"https://x"})",
               "it has expired or was revoked. (" + QString::fromLatin1(invalid) + u')');
    challenged("401 with XOAUTH2", xoauth2, R"({"status":"401","schemes":"Bearer"})",
               QStringLiteral("it has expired or was revoked"));
    challenged("insufficient_scope", both, R"({"status":"insufficient_scope","scope":"smtp"})",
               QStringLiteral("does not grant the access the server needs (scope smtp)"));
    challenged("invalid_request", both, R"({"status":"invalid_request"})",
               QStringLiteral("found the log-on request malformed"));
    challenged("malformed challenge", both, "not json at all",
               QStringLiteral("gave no readable reason"));
    // A server that goes on challenging is cancelled, not followed round.
    QTest::newRow("second challenge cancelled")
        << both << token
        << "C: *\n" + errorChallenge(R"({"status":"invalid_token"})") + "C: AQ==\n" +
               errorChallenge(R"({"status":"invalid_token"})") +
               "C: *\nS: 501 5.7.0 Authentication aborted\n"
        << QByteArray("OAUTHBEARER") << QList<QByteArray>{"AUTH OAUTHBEARER {ir}", "AQ==", "*"}
        << QStringLiteral("expired or was revoked. (501 5.7.0 Authentication aborted)") << true;

    // No challenge: the final reply is the text; only 535 says the token itself was wrong.
    QTest::newRow("535 without a challenge")
        << xoauth2 << token << "C: *\nS: " + invalid + "\n"
        << QByteArray("XOAUTH2") << QList<QByteArray>{"AUTH XOAUTH2 {ir}"}
        << QString::fromLatin1(invalid) << true;
    QTest::newRow("454 is the server's trouble")
        << xoauth2 << token << QByteArray("C: *\nS: 454 4.7.0 Temporary authentication failure\n")
        << QByteArray("XOAUTH2") << QList<QByteArray>{"AUTH XOAUTH2 {ir}"}
        << QStringLiteral("454 4.7.0 Temporary authentication failure") << false;
    // The server repeats what it was sent: the failure text does not.
    const QByteArray echoed = tokenResponse("XOAUTH2", token, 0).toBase64();
    QTest::newRow("token echoed by the server")
        << xoauth2 << token << "C: *\nS: 535 5.7.8 bad " + token + " in " + echoed + "\n"
        << QByteArray("XOAUTH2") << QList<QByteArray>{"AUTH XOAUTH2 {ir}"}
        << QStringLiteral("535 5.7.8 bad **** in ****") << true;
}

void TestSmtpClient::tokenLogOn()
{
    QFETCH(QList<QByteArray>, capabilities);
    QFETCH(QByteArray, token);
    QFETCH(QByteArray, exchange);
    QFETCH(QByteArray, mechanism);
    QFETCH(QList<QByteArray>, expected);
    QFETCH(QString, failure);
    QFETCH(bool, refused);
    const bool works = failure.isEmpty();
    ScriptedServer server(Greeting + ehlo(capabilities) + exchange +
                          (works ? message() + Quit : QByteArray()));
    Observer obs;
    auto mail = makeClient(server.port(), obs);
    authenticateWithToken(*mail, token);
    QCOMPARE(mail->send(), works);
    QCOMPARE(server.failure(), QString());

    const QByteArray ir = tokenResponse(mechanism, token, server.port()).toBase64();
    for (QByteArray &line : expected)
        line.replace("{ir}", ir);
    QCOMPARE(server.received().mid(1, expected.size()), expected);
    QCOMPARE(mail->TokenRefused(), refused);
    if (works) {
        QCOMPARE(server.messages().size(), 1);
        QVERIFY(obs.statuses.contains(QStringLiteral("Host Login OK!")));
        return;
    }
    // Nothing after the failed log-on: no password, no envelope.
    QCOMPARE(server.received().size(), 1 + expected.size());
    QCOMPARE(obs.failures.size(), 1);
    QVERIFY2(obs.failures[0].contains(failure), qPrintable(obs.failures[0]));
    for (const QString &text : {obs.failures[0], mail->GetLastError()})
        QVERIFY(!text.contains(QString::fromLatin1(token)) &&
                !text.contains(QString::fromLatin1(ir)));
}

void TestSmtpClient::tokenMechanismsAfterStartTls()
{
    // Before TLS a man in the middle may have cut OAUTHBEARER from the list: the list said
    // after the handshake is the one that counts.
    ScriptedServer server(Greeting +
                          "C: EHLO parcelon.test\n"
                          "S: 250-scripted\nS: 250-STARTTLS\nS: 250 AUTH XOAUTH2\n"
                          "C: STARTTLS\nS: 220 Ready to start TLS\nT:\n" +
                          ehlo({"AUTH XOAUTH2 OAUTHBEARER"}) + "C: *\nS: 235 2.7.0 ok\n" +
                          message() + Quit);
    const QSslCertificate cert = server.useTestCertificate(false);
    QVERIFY(!cert.isNull());
    Observer obs;
    auto mail = makeClient(server.port(), obs);
    mail->setSMTPTls({TlsMode::StartTls, cert.toPem(), {}});
    authenticateWithToken(*mail, "tok");
    QVERIFY2(mail->send(), qPrintable(obs.failures.join(u'|')));
    QVERIFY(server.received().value(3).startsWith("AUTH OAUTHBEARER "));
    QCOMPARE(server.failure(), QString());
}

void TestSmtpClient::caseSensitiveAuth_data()
{
    // A server that takes mechanism names in upper case only (RFC 4422 3.1), as aiosmtpd
    // does: "AUTH Login" would be a script mismatch. Its LOGIN challenges say "User Name"
    // and "Password" with a NUL behind.
    QTest::addColumn<QByteArray>("exchange"); // after the EHLO reply, up to the 235
    const QByteArray plain = QByteArray("\0carol\0secret", 13).toBase64();
    QTest::newRow("LOGIN") << QByteArray("S: 250 AUTH LOGIN PLAIN\n"
                                         "C: AUTH LOGIN\n"
                                         "S: 334 VXNlciBOYW1lAA==\n"
                                         "C: Y2Fyb2w=\n"
                                         "S: 334 UGFzc3dvcmQA\n"
                                         "C: c2VjcmV0\n");
    QTest::newRow("PLAIN only") << QByteArray("S: 250 AUTH PLAIN\n"
                                              "C: AUTH PLAIN " +
                                              plain + "\n");
    // Announced but then not known: the other announced mechanism is tried.
    QTest::newRow("LOGIN refused, PLAIN taken")
        << QByteArray("S: 250 AUTH LOGIN PLAIN\n"
                      "C: AUTH LOGIN\n"
                      "S: 504 5.5.4 Unrecognized authentication type\n"
                      "C: AUTH PLAIN " +
                      plain + "\n");
}

void TestSmtpClient::caseSensitiveAuth()
{
    QFETCH(QByteArray, exchange);
    ScriptedServer server("S: 220 scripted ESMTP\n"
                          "C: EHLO parcelon.test\n"
                          "S: 250-scripted\n" +
                          exchange +
                          "S: 235 2.7.0 Authentication successful\n"
                          "C: QUIT\n"
                          "S: 221 bye\n");
    Observer obs;
    auto mail = makeClient(server.port(), obs);
    authenticateAsCarol(*mail);
    QVERIFY2(mail->Connect(), qPrintable(server.failure()));
    QVERIFY(obs.statuses.contains(QStringLiteral("Host Login OK!")));
    mail->Disconnect();
    QCOMPARE(server.failure(), QString());
    QTRY_VERIFY(server.finished());
}

void TestSmtpClient::eightBitText_data()
{
    QTest::addColumn<bool>("offered"); // 8BITMIME in the answer to EHLO
    QTest::addColumn<QString>("text");
    QTest::addColumn<QByteArray>("mailFrom");
    QTest::addColumn<QByteArray>("encoding");
    const QByteArray from = "MAIL FROM: <carol@parcelon.test>";
    const QString accented = QString::fromUtf8("Olá, José = ação\n.\nfim");
    const QString ascii = QStringLiteral("Plain = text\n.\nend");
    QTest::newRow("8-bit, 8BITMIME")
        << true << accented << from + " BODY=8BITMIME" << QByteArray("8bit");
    QTest::newRow("8-bit, no 8BITMIME")
        << false << accented << from << QByteArray("quoted-printable");
    QTest::newRow("7-bit, 8BITMIME") << true << ascii << from << QByteArray("7bit");
    QTest::newRow("7-bit, no 8BITMIME") << false << ascii << from << QByteArray("7bit");
}

// 8-bit text is declared where the server takes it (RFC 6152) and quoted-printable
// elsewhere: no byte above 127 reaches a server that did not say it takes them.
void TestSmtpClient::eightBitText()
{
    QFETCH(bool, offered);
    QFETCH(QString, text);
    QFETCH(QByteArray, mailFrom);
    QFETCH(QByteArray, encoding);
    ScriptedServer server(Greeting +
                          ehlo(offered ? QList<QByteArray>{"AUTH LOGIN", "8BITMIME"}
                                       : QList<QByteArray>{"AUTH LOGIN"}) +
                          AuthLogin + "C: *\nS: 250 2.1.0 Ok\n" + rcptTo("dave@parcelon.test") +
                          Data + Quit);
    Observer obs;
    auto mail = makeClient(server.port(), obs);
    authenticateAsCarol(*mail);
    mail->setMessage(text);
    QVERIFY(mail->send());
    QVERIFY2(server.received().contains(mailFrom), server.received().join('|').constData());
    QCOMPARE(server.messages().size(), 1);
    const QByteArray wire = server.messages()[0];
    QVERIFY(wire.contains("\r\nContent-Transfer-Encoding: " + encoding + "\r\n"));
    bool high = false;
    for (char c : wire)
        high = high || uchar(c) > 127;
    QCOMPARE(high, encoding == "8bit");
    // The lone "." line went through dot-stuffing as it was written or encoded.
    QVERIFY(wire.contains("\r\n..\r\n"));
    if (encoding == "7bit")
        QVERIFY(wire.contains("\r\n\r\n" + text.toUtf8().replace("\n.\n", "\r\n..\r\n") + "\r\n"));
}

void TestSmtpClient::failureKinds_data()
{
    using F = SMTP_OutMail::SendFailure;
    QTest::addColumn<QByteArray>("verb");  // whose answer is replaced ("END": the final ".")
    QTest::addColumn<QByteArray>("reply"); // empty: no answer at all
    QTest::addColumn<int>("kind");
    QTest::addColumn<QByteArray>("exchange"); // the server's side of the failed send
    const QByteArray mail = "C: MAIL FROM: <carol@parcelon.test>\n";
    const QByteArray rcpt = MailFrom + "C: RCPT TO: <dave@parcelon.test>\n";
    const QByteArray rset = "C: RSET\nS: 250 2.0.0 Ok\n";
    const QByteArray text = MailFrom + rcptTo("dave@parcelon.test") + "C: DATA\nS: 354 go\nD:\n";
    QTest::newRow("greylisted RCPT")
        << QByteArray("RCPT") << QByteArray("450 4.2.0 Greylisted, try again later")
        << int(F::Deferred) << rcpt + "S: 450 4.2.0 Greylisted, try again later\n" + rset;
    QTest::newRow("MAIL 451") << QByteArray("MAIL") << QByteArray("451 4.3.0 Busy")
                              << int(F::Deferred) << mail + "S: 451 4.3.0 Busy\n";
    QTest::newRow("final dot 452") << QByteArray("END") << QByteArray("452 4.3.1 Full")
                                   << int(F::Deferred) << text + "S: 452 4.3.1 Full\n";
    QTest::newRow("RCPT 550") << QByteArray("RCPT") << QByteArray("550 5.1.1 No such user")
                              << int(F::Refused) << rcpt + "S: 550 5.1.1 No such user\n" + rset;
    QTest::newRow("final dot 554") << QByteArray("END") << QByteArray("554 5.7.1 Spam")
                                   << int(F::Refused) << text + "S: 554 5.7.1 Spam\n";
    QTest::newRow("RCPT 421") << QByteArray("RCPT") << QByteArray("421 4.4.2 Closing")
                              << int(F::SessionEnded) << rcpt + "S: 421 4.4.2 Closing\n" + rset;
    // The message may have been delivered: it is never sent again.
    QTest::newRow("no answer to the final dot")
        << QByteArray("END") << QByteArray() << int(F::Unanswered)
        << text + "A:\n" + Greeting + Helo;
}

// How a send failed decides whether the file waits (4xx, session ended) or is given up
// (5xx, or possibly delivered). Whatever it was, the next send works once the server does.
void TestSmtpClient::failureKinds()
{
    QFETCH(QByteArray, verb);
    QFETCH(QByteArray, reply);
    QFETCH(int, kind);
    QFETCH(QByteArray, exchange);
    ScriptedServer server(Greeting + Helo + exchange + message() + Quit);
    Observer obs;
    auto mail = makeClient(server.port(), obs);
    QVERIFY(mail->Connect());
    QVERIFY(!mail->send());
    QCOMPARE(int(mail->LastSendFailure()), kind);
    if (!reply.isEmpty())
        QCOMPARE(obs.failures.value(0), QString::fromLatin1(reply));

    QVERIFY2(mail->send(), qPrintable(mail->GetLastError()));
    mail->Disconnect();
    // The text of a message refused at its final "." reached the server too.
    QCOMPARE(server.messages().count(), verb == "END" ? 2 : 1);
}

void TestSmtpClient::startTlsNotOffered()
{
    // Asked for protection, the client never falls back to sending in the clear.
    ScriptedServer server(Greeting + ehlo());
    Observer obs;
    auto mail = makeClient(server.port(), obs);
    mail->setSMTPTls({TlsMode::StartTls, {}, {}});
    QVERIFY(!mail->send());
    QCOMPARE(obs.failures, QStringList{QStringLiteral("The SMTP Host does not offer STARTTLS")});
    QCOMPARE(server.received(), QList<QByteArray>{"EHLO parcelon.test"});
}

void TestSmtpClient::noStartTlsNoPassword()
{
    // The server offers AUTH but no STARTTLS: nothing of the log-on goes out in the clear.
    ScriptedServer server(Greeting + ehlo());
    Observer obs;
    auto mail = makeClient(server.port(), obs);
    mail->setSMTPTls({TlsMode::StartTls, {}, {}});
    authenticateAsCarol(*mail);
    QVERIFY(!mail->Connect());
    QCOMPARE(obs.failures, QStringList{QStringLiteral("The SMTP Host does not offer STARTTLS")});
    QCOMPARE(server.received(), QList<QByteArray>{"EHLO parcelon.test"});
    QTRY_COMPARE(server.connections(), 1);
    QTest::qWait(50); // anything sent after the refusal would have arrived by now
    const QList<QByteArray> commands = server.received();
    for (const QByteArray &c : commands)
        QVERIFY(!c.contains("secret") && !c.contains(base64("secret")) && !c.startsWith("AUTH"));
}

void TestSmtpClient::bytesAfterStartTlsGoAhead()
{
    // Replies a man in the middle puts behind "220 Ready to start TLS", in the same segment,
    // were never protected: not one of them is taken as an answer. Were the 421 read, the
    // session would end; were the 250 taken for the EHLO after TLS, its AUTH would be lost.
    QFile certFile(PCN_TEST_DATA_DIR "/pop3/tls-test.crt");
    QFile keyFile(PCN_TEST_DATA_DIR "/pop3/tls-test.key");
    QVERIFY(certFile.open(QIODevice::ReadOnly) && keyFile.open(QIODevice::ReadOnly));
    const QByteArray pem = certFile.readAll();
    const QByteArray plain = QByteArray("\0carol\0secret", 13).toBase64();
    ScriptedServer server("S: 220 scripted ESMTP\n"
                          "C: EHLO parcelon.test\n"
                          "S: 250-scripted\nS: 250-STARTTLS\nS: 250 AUTH PLAIN\n"
                          "C: STARTTLS\n"
                          "S: 220 Ready to start TLS\n"
                          "S: 250 injected, no AUTH here\n"
                          "S: 421 4.7.0 injected shutdown\n"
                          "T:\n"
                          "C: EHLO parcelon.test\n"
                          "S: 250-scripted\nS: 250 AUTH PLAIN\n"
                          "C: AUTH PLAIN " +
                          plain +
                          "\n"
                          "S: 235 2.7.0 ok\n"
                          "C: QUIT\n"
                          "S: 221 bye\n");
    server.setTls(QSslCertificate(pem), QSslKey(&keyFile, QSsl::Rsa), false);
    Observer obs;
    auto mail = makeClient(server.port(), obs);
    mail->setSMTPTls({TlsMode::StartTls, pem, {}});
    authenticateAsCarol(*mail);
    QVERIFY2(mail->Connect(), qPrintable(obs.failures.join(u'|')));
    QVERIFY(obs.statuses.contains(QStringLiteral("Host Login OK!")));
    mail->Disconnect();
    QVERIFY(obs.failures.isEmpty());
    QCOMPARE(server.failure(), QString());
    QTRY_VERIFY(server.finished());
}

void TestSmtpClient::rejectedRecipient()
{
    ScriptedServer server(Greeting + Helo + MailFrom +
                          "C: RCPT TO: <nobody@parcelon.test>\n"
                          "S: 550 5.1.1 <nobody@parcelon.test>: Recipient address rejected\n"
                          "C: RSET\nS: 250 2.0.0 Ok\n" +
                          message() + Quit);
    Observer obs;
    auto mail = makeClient(server.port(), obs);
    QVERIFY(mail->Connect());
    mail->setRecipient(QStringLiteral("nobody@parcelon.test;dave@parcelon.test"));
    QVERIFY(!mail->send());
    QCOMPARE(obs.failures, QStringList{QStringLiteral(
                               "550 5.1.1 <nobody@parcelon.test>: Recipient address rejected")});
    QCOMPARE(mail->GetLastError(), obs.failures.first());
    QVERIFY(!server.received().contains("RCPT TO: <dave@parcelon.test>"));

    // The same session carries the next message: the refused transaction was reset, so
    // the server does not see a nested MAIL FROM.
    mail->setRecipient(Dave);
    QVERIFY(mail->send());
    QCOMPARE(server.received().mid(1), (QList<QByteArray>{
                                           "MAIL FROM: <carol@parcelon.test>",
                                           "RCPT TO: <nobody@parcelon.test>",
                                           "RSET",
                                           "MAIL FROM: <carol@parcelon.test>",
                                           "RCPT TO: <dave@parcelon.test>",
                                           "DATA",
                                       }));
    QCOMPARE(server.connections(), 1);
    QCOMPARE(obs.successes, 1);
    mail->Disconnect();
}

void TestSmtpClient::silentServer()
{
    ScriptedServer server(""); // accepts, and never says a word
    Observer obs;
    auto mail = makeClient(server.port(), obs);
    QVERIFY(!mail->send());
    const QString timeout =
        QStringLiteral("Timeout occurred: The SMTP Host did not respond to the request");
    QCOMPARE(obs.failures, QStringList{timeout});
    QCOMPARE(mail->GetLastError(), timeout);
    QVERIFY(server.received().isEmpty());
}

void TestSmtpClient::lateReplyEndsTheSession_data()
{
    QTest::addColumn<QByteArray>("exchange"); // up to the reply that comes too late
    QTest::newRow("MAIL FROM") << QByteArray("C: MAIL FROM: <carol@parcelon.test>\nW: 4000\n"
                                             "S: 250 2.1.0 Ok\n");
    QTest::newRow("final dot") << MailFrom + rcptTo("dave@parcelon.test") +
                                      "C: DATA\nS: 354 go\nD:\nW: 4000\nS: 250 2.0.0 Ok\n";
}

void TestSmtpClient::lateReplyEndsTheSession()
{
    // A reply that comes after the time-out would be taken for the answer to a later
    // command: the session kept open by Connect is given up, and the next send starts anew.
    QFETCH(QByteArray, exchange);
    ScriptedServer server(Greeting + Helo + exchange + "A:\n" + Greeting + Helo + message() + Quit);
    Observer obs;
    auto mail = makeClient(server.port(), obs);
    QVERIFY(mail->Connect());
    QVERIFY(!mail->send());
    QCOMPARE(obs.failures, QStringList{QStringLiteral(
                               "Timeout occurred: The SMTP Host did not respond to the request")});
    QVERIFY(mail->send());
    QCOMPARE(server.connections(), 2);
    QCOMPARE(server.received().count("RSET"), 0);
    QCOMPARE(server.received().count("HELO parcelon.test"), 2);
    QCOMPARE(obs.successes, 1);
    mail->Disconnect();
}

void TestSmtpClient::connectWithoutSender()
{
    // The connection test opens and closes a session with no sender set: the greeting
    // carries no domain.
    ScriptedServer server(Greeting + "C: HELO \nS: 250 fake.test\n" + Quit);
    Observer obs;
    auto mail = makeClient(server.port(), obs);
    mail->setFrom(QString());
    QVERIFY(mail->Connect());
    mail->Disconnect();
    QCOMPARE(server.received(), (QList<QByteArray>{"HELO ", "QUIT"}));
    QVERIFY(obs.failures.isEmpty());
}

void TestSmtpClient::serverClosesInsideData()
{
    QTemporaryDir dir;
    QByteArray content(300 * 1024, '\0');
    for (qsizetype i = 0; i < content.size(); ++i)
        content[i] = char(i * 7);
    ScriptedServer server(Greeting + Helo + MailFrom + rcptTo("dave@parcelon.test") +
                          "C: DATA\nS: 354 go\nD: 20000\nA:\n" + Greeting + Helo + message() +
                          Quit);
    Observer obs;
    auto mail = makeClient(server.port(), obs);
    mail->setAttachment(writeFile(dir, QStringLiteral("a.bin"), content));
    QVERIFY(!mail->send());
    QCOMPARE(obs.failures.size(), 1);
    QVERIFY(!obs.failures.first().isEmpty());
    QVERIFY(!obs.statuses.contains(QStringLiteral("Transmission Complete...")));
    QVERIFY(server.messages().isEmpty());
    // Cut off before its end, the message was not delivered: it may go again.
    QCOMPARE(mail->LastSendFailure(), SMTP_OutMail::SendFailure::SessionEnded);

    // Nothing of the cut session is reused: the next send starts a new one.
    obs.failures.clear();
    const bool again = mail->send();
    QVERIFY2(again, qPrintable(obs.failures.join(u'|') + " :: " + obs.statuses.join(u'|') +
                               " :: " + QString::fromLatin1(server.received().join('|'))));
    QCOMPARE(server.connections(), 2);
    QCOMPARE(server.messages().size(), 1);
}

void TestSmtpClient::idleSessionClosedByServer()
{
    // The server drops the connection once the message is queued.
    ScriptedServer server(Greeting + ehlo() + AuthLogin + pipelinedMessage() + "W: 20\nX:\nA:\n" +
                          Greeting + ehlo() + AuthLogin + pipelinedMessage() + Quit);
    Observer obs;
    auto mail = makeClient(server.port(), obs);
    authenticateAsCarol(*mail);
    QVERIFY(mail->Connect());
    QVERIFY(mail->send());
    QTRY_COMPARE(server.received().size(), 7); // let the close arrive
    QTest::qWait(100);
    QVERIFY(mail->send());
    QCOMPARE(server.connections(), 2);
    QCOMPARE(server.received().count("EHLO parcelon.test"), 2);
    QCOMPARE(server.received().count("AUTH LOGIN"), 2);
    QCOMPARE(obs.successes, 2);
    mail->Disconnect();
}

void TestSmtpClient::greetingFollowedByShutdown()
{
    // Two replies in one segment: the second one counts as much as the first.
    ScriptedServer server("S: 220 fake.test ESMTP\nS: 421 4.3.2 Service shutting down\n");
    Observer obs;
    auto mail = makeClient(server.port(), obs);
    QVERIFY(!mail->send());
    QCOMPARE(obs.failures, QStringList{QStringLiteral("421 4.3.2 Service shutting down")});
    QVERIFY(!server.received().contains("MAIL FROM: <carol@parcelon.test>"));
}

void TestSmtpClient::dataTransparency()
{
    QTemporaryDir dir;
    ScriptedServer server(Greeting + Helo + message() + Quit);
    Observer obs;
    auto mail = makeClient(server.port(), obs);
    mail->setMessage(QStringLiteral("first\n.\n..two\rthird\r\n.\r\nlast"));
    // 14 bytes make a uuencode line whose length character is "." (14 + 32).
    mail->setEncodeType(SMTP_OutMail::UU_ENCODE);
    mail->setAttachment(writeFile(dir, QStringLiteral("f.bin"), QByteArray(14, 'x')));
    QVERIFY(mail->send());
    QCOMPARE(server.messages().size(), 1);
    const QByteArray got = server.messages().first();
    // RFC 5321 4.5.2: a leading "." is doubled, the receiver takes one away.
    QVERIFY(got.contains("\r\n\r\nfirst\r\n..\r\n...two\r\nthird\r\n..\r\nlast\r\n"));
    QVERIFY(got.contains("begin 600 f.bin\r\n..>'AX>'AX>'AX>'AX>'@=\r\nend\r\n"));
    QVERIFY(onlyCrLfPairs(got));
}

void TestSmtpClient::noLineBreakReachesCommandsOrHeaders()
{
    ScriptedServer server(Greeting + Helo + MailFrom + rcptTo("dave@parcelon.testRSET") + Data +
                          Quit);
    Observer obs;
    auto mail = makeClient(server.port(), obs);
    mail->setEmailAddressValidation(SMTP_OutMail::validate_none);
    mail->setRecipient(QStringLiteral("dave@parcelon.test\nRSET"));
    mail->setSubject(QStringLiteral("Hi\r\nBcc: x@evil.test"));
    mail->setFromDisplayName(QStringLiteral("Carol\nX-Evil: 1"));
    mail->setRecipientDisplayName(QStringLiteral("Dave\rX-Evil: 2"));
    mail->setReplyToAddress(QStringLiteral("r@parcelon.test\r\nX-Evil: 3"));
    QVERIFY(mail->send());
    QCOMPARE(server.received().count("RSET"), 0);
    QVERIFY(server.received().contains("RCPT TO: <dave@parcelon.testRSET>"));
    const QByteArray got = server.messages().value(0);
    QVERIFY(got.contains("\r\nSubject: HiBcc: x@evil.test\r\n"));
    QVERIFY(!got.contains("\nBcc:"));
    QVERIFY(!got.contains("\nX-Evil"));
    QVERIFY(got.startsWith("From: \"CarolX-Evil: 1\" <carol@parcelon.test>\r\n"));
}

void TestSmtpClient::credentialsThatWouldEndTheCommand_data()
{
    QTest::addColumn<bool>("pop3First"); // else SMTP authentication
    QTest::addColumn<QString>("user");
    QTest::addColumn<QString>("password");
    QTest::addColumn<QString>("token");
    const QString refused = QStringLiteral(
        "The user name or password holds a line break or NUL character: the log-on is not sent");
    const QString tokenRefused = QStringLiteral("The user name or access token holds a line "
                                                "break or NUL character: the log-on is not sent");
    QTest::addColumn<QString>("failure");
    QTest::newRow("user with CR LF") << false << "carol\r\nRSET"
                                     << "secret" << QString() << refused;
    QTest::newRow("password with LF") << false << "carol"
                                      << "sec\nret" << QString() << refused;
    QTest::newRow("password with NUL")
        << false << "carol" << QString::fromLatin1("se\0cret", 7) << QString() << refused;
    QTest::newRow("POP3 log-on, user with CR") << true << "carol\rQUIT"
                                               << "secret" << QString() << refused;
    QTest::newRow("POP3 log-on, password with LF") << true << "carol"
                                                   << "secret\nDELE 1" << QString() << refused;
    // With a token the password is not used, whatever it holds.
    QTest::newRow("token with CR LF") << false << "carol"
                                      << "sec\nret"
                                      << "tok\r\nRSET" << tokenRefused;
    QTest::newRow("POP3 log-on, token with LF")
        << true << "carol" << QString() << "tok\nDELE 1" << tokenRefused;
}

// A user name or password that would end its command and start another one is refused
// before any server is reached, with words that say why.
void TestSmtpClient::credentialsThatWouldEndTheCommand()
{
    QFETCH(bool, pop3First);
    QFETCH(QString, user);
    QFETCH(QString, password);
    QFETCH(QString, token);
    QFETCH(QString, failure);
    ScriptedServer smtp(Greeting + ehlo());
    ScriptedServer pop3("S: +OK ready\n");
    Observer obs;
    auto mail = makeClient(smtp.port(), obs);
    if (pop3First)
        logOnToPop3First(*mail, pop3.port());
    else
        authenticateAsCarol(*mail);
    mail->setUsername(user);
    mail->setPassword(password);
    mail->setBearerToken(token);
    QVERIFY(!mail->send());
    QCOMPARE(obs.failures, QStringList{failure});
    QCOMPARE(mail->GetLastError(), failure);
    QCOMPARE(mail->LastSendFailure(), SMTP_OutMail::SendFailure::SessionEnded);
    QTest::qWait(50); // a connection made would have been seen by now
    QCOMPARE(smtp.connections(), 0);
    QCOMPARE(pop3.connections(), 0);
}

void TestSmtpClient::refusedBeforeConnecting_data()
{
    QTest::addColumn<int>("setup");
    QTest::addColumn<QString>("failure");
    QTest::addColumn<int>("recipients"); // of the send that follows, when there is one
    QTest::newRow("port out of range") << 1 << "Invalid Remote Port" << 1;
    QTest::newRow("one recipient without @")
        << 2 << "Missing or Invalid Recipient E-mail Address" << 2;
    QTest::newRow("no sender, no recipient") << 3 << "No Recipient E-mail Address Specified" << 0;
    QTest::newRow("101 recipients") << 4 << "Too many recipients" << 100;
    QTest::newRow("missing attachment") << 5 << "The file you tried to attach does not exist" << 0;
    QTest::newRow("HTML with uuencode") << 6 << "Sending HTML requires MIME encoding" << 0;
    QTest::newRow("invalid Bcc") << 7 << "Invalid Bcc: Recipient E-mail Address" << 2;
    QTest::newRow("hidden attachment") << 8 << "The file you tried to attach does not exist" << 1;
}

void TestSmtpClient::refusedBeforeConnecting()
{
    QFETCH(int, setup);
    QFETCH(QString, failure);
    QFETCH(int, recipients);
    QTemporaryDir dir;
    QByteArray script = Greeting + Helo + MailFrom;
    for (int i = 0; i < recipients; ++i)
        script += "C: *\nS: 250 2.1.5 Ok\n";
    ScriptedServer server(script + Data + Quit);
    Observer obs;
    auto mail = makeClient(server.port(), obs);
    QStringList many;
    switch (setup) {
    case 1:
        mail->setSMTPPort(70000);
        break;
    case 2:
        mail->setRecipient(QStringLiteral("dave@parcelon.test;dave"));
        break;
    case 3:
        mail->setFrom(QString());
        mail->setRecipient(QString());
        break;
    case 4:
        for (int i = 0; i < 101; ++i)
            many << QStringLiteral("u%1@parcelon.test").arg(i);
        mail->setRecipient(many.mid(0, 50).join(u';'));
        mail->setCcRecipient(many.mid(50, 50).join(u';'));
        mail->setBccRecipient(many.mid(100).join(u';'));
        break;
    case 5:
        mail->setAttachment(writeFile(dir, "a.txt", "a") + ";" + dir.filePath("missing.txt"));
        break;
    case 6:
        mail->setAsHTML(true);
        mail->setEncodeType(SMTP_OutMail::UU_ENCODE);
        break;
    case 7:
        mail->setBccRecipient(QStringLiteral("x@nodot"));
        break;
    case 8:
        mail->setAttachment(writeFile(dir, ".hidden", "a"));
        break;
    }
    QVERIFY(!mail->send());
    QCOMPARE(obs.failures, QStringList{failure});
    QCOMPARE(mail->GetLastError(), failure);
    QCOMPARE(server.connections(), 0);
    // The failure was reported once; the next send is not stopped by it again (unless the
    // cause is still there when send checks).
    if (setup == 4)
        mail->setBccRecipient(QString()); // 100 recipients are allowed
    if (setup == 1 || setup == 2 || setup == 4 || setup == 7 || setup == 8) {
        QVERIFY(mail->send());
        QCOMPARE(server.connections(), 1);
    }
}

void TestSmtpClient::propertyAssignments()
{
    SMTP_OutMail mail;
    short t = 1;
    mail.setTimeOutNSeconds(t);
    QCOMPARE(t, short(3));
    t = 1000;
    mail.setTimeOutNSeconds(t);
    QCOMPARE(t, short(300));
    QCOMPARE(mail.TimeOutNSeconds(), short(300));

    mail.setConnectRetry(5);
    mail.setConnectRetry(0);
    mail.setConnectRetry(21);
    QCOMPARE(mail.ConnectRetry(), 5);

    // Without a delimiter the whole text is one entry (it is not cut into characters).
    mail.setSMTPHostValidation(SMTP_OutMail::VALIDATE_HOST_SYNTAX);
    mail.setSMTPHost(QStringLiteral("nohost"));
    mail.setDelimiter(QString());
    mail.setRecipient(QStringLiteral("dave@parcelon.test"));
    QCOMPARE(mail.GetLastError(), QStringLiteral("Invalid or Missing SMTP Host Name"));

    mail.setDelimiter(QStringLiteral(", "));
    QCOMPARE(mail.Delimiter(), QStringLiteral(","));
    mail.setEmailAddressValidation(SMTP_OutMail::validate_none);
    mail.setRecipient(QStringLiteral(" a@b.test ,\tc@d.test"));
    QCOMPARE(mail.Recipient(), QStringLiteral("a@b.test,c@d.test"));

    mail.setContentBase(QStringLiteral("www.parcelon.test\\pics"));
    QCOMPARE(mail.ContentBase(), QStringLiteral("http://www.parcelon.test/pics/"));
    mail.setContentBase(mail.ContentBase());
    QCOMPARE(mail.ContentBase(), QStringLiteral("http://www.parcelon.test/pics/"));

    mail.setPriority(SMTP_OutMail::HIGH_PRIORITY);
    QCOMPARE(mail.Priority(), 1);

    // An invalid host is not stored; the previous one stays.
    mail.setSMTPHostValidation(SMTP_OutMail::VALIDATE_HOST_SYNTAX);
    QString host = QStringLiteral("mail.parcelon.test");
    mail.setSMTPHost(host);
    host = QStringLiteral("nohost");
    mail.setSMTPHost(host);
    QCOMPARE(mail.SMTPHost(), QStringLiteral("mail.parcelon.test"));
    QCOMPARE(mail.GetLastError(), QStringLiteral("Invalid or Missing SMTP Host Name"));

    // Line breaks of any kind are stored as CR LF.
    mail.setMessage(QStringLiteral("a\nb\rc"));
    QCOMPARE(mail.Message(), QStringLiteral("a\r\nb\r\nc"));

    QCOMPARE(mail.DecodeBase64String(QStringLiteral("QUJD")), QStringLiteral("ABC"));
    QCOMPARE(mail.GetContentType(QStringLiteral("README")),
             QStringLiteral("application/octet-stream"));
}

void TestSmtpClient::pop3LogOnBeforeSending_data()
{
    QTest::addColumn<QByteArray>("script");
    QTest::addColumn<bool>("ok");
    QTest::newRow("accepted") << QByteArray("S: +OK ready\nC: USER carol\nS: +OK\n"
                                            "C: PASS secret\nS: +OK logged in\nC: QUIT\n"
                                            "S: +OK bye\nX:\n")
                              << true;
    QTest::newRow("refused") << QByteArray("S: +OK ready\nC: USER carol\nS: +OK\n"
                                           "C: PASS secret\nS: -ERR invalid password\nX:\n")
                             << false;
}

void TestSmtpClient::pop3LogOnBeforeSending()
{
    QFETCH(QByteArray, script);
    QFETCH(bool, ok);
    ScriptedServer pop3(script);
    pop3.setSegments(1, 1); // even the status lines arrive byte by byte
    ScriptedServer smtp(Greeting + Helo + message() + Quit);
    Observer obs;
    auto mail = makeClient(smtp.port(), obs);
    logOnToPop3First(*mail, pop3.port());
    QCOMPARE(mail->send(), ok);
    QVERIFY2(pop3.failure().isEmpty(), qPrintable(pop3.failure()));
    if (ok) {
        const qsizetype pop3Ok =
            obs.statuses.indexOf(QStringLiteral("POP3 Authentication Successful..."));
        QVERIFY(pop3Ok > 0);
        QVERIFY(pop3Ok <
                obs.statuses.indexOf(QStringLiteral("Connecting to SMTP Server (127.0.0.1)...")));
        QCOMPARE(smtp.messages().size(), 1);
    } else {
        QCOMPARE(obs.failures, QStringList{QStringLiteral("-ERR invalid password")});
        QCOMPARE(smtp.connections(), 0);
    }
}

void TestSmtpClient::pop3LogOnBeforeSendingWithToken_data()
{
    QTest::addColumn<QByteArray>("script"); // the POP3 server's
    QTest::addColumn<QString>("failure");   // a part of it; empty: the message goes
    const QByteArray logOn = "S: +OK ready\nC: CAPA\nS: +OK\nS: SASL XOAUTH2\nS: .\n"
                             "C: AUTH XOAUTH2 " +
                             tokenResponse("XOAUTH2", "tok", 0).toBase64() + "\n";
    QTest::newRow("accepted") << logOn + "S: +OK logged in\nC: QUIT\nS: +OK bye\nX:\n" << QString();
    QTest::newRow("token refused")
        << logOn + "S: + " + QByteArray(R"({"status":"401"})").toBase64() +
               "\nC:\nS: -ERR [AUTH] Authentication failed\nX:\n"
        << QStringLiteral("it has expired or was revoked");
}

// The POP3 log-on before sending takes the token too; the password goes nowhere.
void TestSmtpClient::pop3LogOnBeforeSendingWithToken()
{
    QFETCH(QByteArray, script);
    QFETCH(QString, failure);
    ScriptedServer pop3(script);
    ScriptedServer smtp(Greeting + Helo + message() + Quit);
    Observer obs;
    auto mail = makeClient(smtp.port(), obs);
    logOnToPop3First(*mail, pop3.port());
    mail->setBearerToken(QStringLiteral("tok"));
    QCOMPARE(mail->send(), failure.isEmpty());
    QCOMPARE(pop3.failure(), QString());
    QCOMPARE(mail->TokenRefused(), !failure.isEmpty());
    if (failure.isEmpty()) {
        QCOMPARE(smtp.messages().size(), 1);
        return;
    }
    QCOMPARE(obs.failures.size(), 1);
    QVERIFY2(obs.failures[0].contains(failure), qPrintable(obs.failures[0]));
    QCOMPARE(smtp.connections(), 0);
}

void TestSmtpClient::pop3LogOnBeforeSendingSecured_data()
{
    QTest::addColumn<int>("mode");
    QTest::addColumn<QByteArray>("script");
    QTest::addColumn<bool>("ok");
    QTest::addColumn<QList<QByteArray>>("received"); // what the POP3 server was sent
    const QByteArray logOn = "C: USER carol\nS: +OK\nC: PASS secret\nS: +OK logged in\n"
                             "C: QUIT\nS: +OK bye\nX:\n";
    const QList<QByteArray> all{"USER carol", "PASS secret", "QUIT"};
    QTest::newRow("STLS") << int(TlsMode::StartTls)
                          << "S: +OK ready\nC: STLS\nS: +OK Begin TLS\nT:\n" + logOn << true
                          << QList<QByteArray>{"STLS"} + all;
    QTest::newRow("TLS from the start")
        << int(TlsMode::Implicit) << "S: +OK ready\n" + logOn << true << all;
    // No fall-back to the clear: the password never leaves.
    QTest::newRow("STLS refused") << int(TlsMode::StartTls)
                                  << QByteArray(
                                         "S: +OK ready\nC: STLS\nS: -ERR not here\nW: 5000\n")
                                  << false << QList<QByteArray>{"STLS"};
}

// The POP3 log-on before sending is protected as the POP3 server is for fetching.
void TestSmtpClient::pop3LogOnBeforeSendingSecured()
{
    QFETCH(int, mode);
    QFETCH(QByteArray, script);
    QFETCH(bool, ok);
    QFETCH(QList<QByteArray>, received);
    QFile certFile(PCN_TEST_DATA_DIR "/pop3/tls-test.crt");
    QFile keyFile(PCN_TEST_DATA_DIR "/pop3/tls-test.key");
    QVERIFY(certFile.open(QIODevice::ReadOnly) && keyFile.open(QIODevice::ReadOnly));
    const QByteArray pem = certFile.readAll();
    ScriptedServer pop3(script);
    pop3.setTls(QSslCertificate(pem), QSslKey(&keyFile, QSsl::Rsa), mode == int(TlsMode::Implicit));
    ScriptedServer smtp(Greeting + Helo + message() + Quit);
    Observer obs;
    auto mail = makeClient(smtp.port(), obs);
    logOnToPop3First(*mail, pop3.port());
    mail->setPOP3Tls({TlsMode(mode), pem, {}});
    QCOMPARE(mail->send(), ok);
    QTRY_COMPARE(pop3.received(), received);
    QVERIFY2(pop3.failure().isEmpty(), qPrintable(pop3.failure()));
    if (ok) {
        QVERIFY(obs.statuses.contains(QStringLiteral("POP3 Authentication Successful...")));
        QCOMPARE(smtp.messages().size(), 1);
    } else {
        QCOMPARE(obs.failures, QStringList{QStringLiteral("-ERR not here")});
        QCOMPARE(smtp.connections(), 0);
    }
}

void TestSmtpClient::pipelinedEnvelope_data()
{
    QTest::addColumn<bool>("pipelining"); // announced in the answer to EHLO
    QTest::addColumn<QString>("recipients");
    QTest::addColumn<QByteArray>("exchange");        // the server's side of the first message
    QTest::addColumn<QString>("failure");            // empty: sent
    QTest::addColumn<QList<QByteArray>>("commands"); // from MAIL FROM on
    QTest::addColumn<int>("connections");            // after one more message

    const QByteArray from = "MAIL FROM: <carol@parcelon.test>";
    const QString three = "dave@parcelon.test;nobody@parcelon.test;erin@parcelon.test";
    const QByteArray refused = "550 5.1.1 <nobody@parcelon.test>: Recipient address rejected";
    const QList<QByteArray> rcpts{"RCPT TO: <dave@parcelon.test>",
                                  "RCPT TO: <nobody@parcelon.test>",
                                  "RCPT TO: <erin@parcelon.test>"};
    const QList<QByteArray> next{from, "RCPT TO: <dave@parcelon.test>", "DATA"};
    // The whole group comes before any answer: a client that waits for the answer to MAIL
    // before it sends RCPT never gets one.
    const QByteArray group3 = "C: " + from + "\nC: " + rcpts.join("\nC: ") + "\nC: DATA\n";
    const QByteArray group1 = "C: " + from + "\nC: " + rcpts[0] + "\nC: DATA\n";
    const QByteArray ok = "S: 250 2.1.0 Ok\n";
    const QByteArray rset = "C: RSET\nS: 250 2.0.0 Ok\n";

    QTest::newRow("all accepted") << true << three
                                  << group3 + ok + ok + ok + ok + "S: 354 go ahead\nD:\n" + ok
                                  << QString()
                                  << QList<QByteArray>{from} + rcpts + QList<QByteArray>{"DATA"} +
                                         next
                                  << 1;
    // The server opens DATA for the two accepted recipients: only dropping the connection
    // keeps the message from going to them without the third.
    QTest::newRow("one RCPT refused among several")
        << true << three
        << group3 + ok + ok + "S: " + refused + "\n" + ok + "S: 354 go ahead\nA:\n" + Greeting +
               ehlo() + AuthLogin
        << QString::fromLatin1(refused)
        << QList<QByteArray>{from} + rcpts + QList<QByteArray>{"DATA"} + next << 2;
    QTest::newRow("all RCPTs refused")
        << true << "nobody@parcelon.test;none@parcelon.test"
        << "C: " + from +
               "\nC: RCPT TO: <nobody@parcelon.test>\nC: RCPT TO: <none@parcelon.test>\n" +
               "C: DATA\n" + ok + "S: " + refused + "\n" +
               "S: 550 5.1.1 <none@parcelon.test>: rejected\n" +
               "S: 554 5.5.1 Error: no valid recipients\n" + rset
        << QString::fromLatin1(refused)
        << QList<QByteArray>{from, "RCPT TO: <nobody@parcelon.test>",
                             "RCPT TO: <none@parcelon.test>", "DATA", "RSET"} +
               next
        << 1;
    QTest::newRow("4xx to DATA")
        << true << "dave@parcelon.test"
        << group1 + ok + ok + "S: 451 4.3.0 Try again later\n" + rset << "451 4.3.0 Try again later"
        << QList<QByteArray>{from, "RCPT TO: <dave@parcelon.test>", "DATA", "RSET"} + next << 1;
    QTest::newRow("MAIL FROM refused")
        << true << "dave@parcelon.test"
        << group1 + "S: 553 5.7.1 Sender address rejected\n" +
               "S: 503 5.5.1 Error: need MAIL command\nS: 503 5.5.1 Error: need RCPT command\n"
        << "553 5.7.1 Sender address rejected"
        << QList<QByteArray>{from, "RCPT TO: <dave@parcelon.test>", "DATA"} + next << 1;

    // Without PIPELINING, one command at a time as before.
    QTest::newRow("no PIPELINING, all accepted")
        << false << three
        << message({"dave@parcelon.test", "nobody@parcelon.test", "erin@parcelon.test"})
        << QString() << QList<QByteArray>{from} + rcpts + QList<QByteArray>{"DATA"} + next << 1;
    QTest::newRow("no PIPELINING, RCPT refused")
        << false << three
        << MailFrom + rcptTo("dave@parcelon.test") + "C: " + rcpts[1] + "\nS: " + refused + "\n" +
               rset
        << QString::fromLatin1(refused)
        << QList<QByteArray>{from, rcpts[0], rcpts[1], "RSET"} + next << 1;
}

// Each reply is judged against its own command, in order; one refusal is the one failure
// reported, and the session is left fit for the next message (or dropped when it is not).
void TestSmtpClient::pipelinedEnvelope()
{
    QFETCH(bool, pipelining);
    QFETCH(QString, recipients);
    QFETCH(QByteArray, exchange);
    QFETCH(QString, failure);
    QFETCH(QList<QByteArray>, commands);
    QFETCH(int, connections);

    const QList<QByteArray> capabilities =
        pipelining ? Capabilities : QList<QByteArray>{"AUTH PLAIN LOGIN", "8BITMIME"};
    ScriptedServer server(Greeting + ehlo(capabilities) + AuthLogin + exchange +
                          (pipelining ? pipelinedMessage() : message()) + Quit);
    Observer obs;
    auto mail = makeClient(server.port(), obs);
    authenticateAsCarol(*mail);
    QVERIFY(mail->Connect());
    QCOMPARE(mail->PipeliningOffered(), pipelining);
    mail->setRecipient(recipients);
    QCOMPARE(mail->send(), failure.isEmpty());
    QCOMPARE(obs.failures, failure.isEmpty() ? QStringList() : QStringList{failure});
    QCOMPARE(server.messages().size(), failure.isEmpty() ? 1 : 0);

    mail->setRecipient(Dave);
    QVERIFY(mail->send());
    mail->Disconnect();
    QCOMPARE(server.messages().size(), failure.isEmpty() ? 2 : 1);
    QList<QByteArray> sent; // the log-on of each connection left out
    for (const QByteArray &c : server.received())
        for (const char *verb : {"MAIL", "RCPT", "DATA", "RSET", "QUIT"})
            if (c.startsWith(verb))
                sent << c;
    QCOMPARE(sent, commands + QList<QByteArray>{"QUIT"});
    QCOMPARE(server.connections(), connections);
}

QTEST_GUILESS_MAIN(TestSmtpClient)
#include "tst_smtpclient.moc"
