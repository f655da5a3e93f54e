// POP3_InMail logging on with an OAuth 2.0 access token, against scripted servers: the
// mechanism taken from CAPA, the bytes of the AUTH exchange, the empty challenge for a
// token too long for the command line, the error challenge and its reason, whether the
// token itself was refused, and no password ever tried in its place.

#include "mailengine/pop3/POP3_InMail.h"
#include "tests/common/ScriptedServer.h"

#include <QtTest>

namespace
{

// The server script of the "token echoed" row contains this text literally, so that the masking of
// the token in the error can be checked.
const QByteArray kToken = "tok-Zx9.q";
// At 300 bytes the client sends AUTH OAUTHBEARER alone and puts the response on its own line after
// the empty challenge, as the long-token rows expect.
const QByteArray kLongToken = QByteArray(300, 'k');

// The initial responses as the server must receive them, written out here rather than
// taken from the code that builds them.
QByteArray bearer(const QByteArray &token, quint16 port)
{
    // OAUTHBEARER response: the header "n,a=dave,", then host, port and auth fields each ended by
    // \x01, plus one more \x01 at the end, all in base64. The port is that of each run's
    // ScriptedServer, so the response is built at test time.
    return ("n,a=dave,\x01host=127.0.0.1\x01port=" + QByteArray::number(port) +
            "\x01"
            "auth=Bearer " +
            token + "\x01\x01")
        .toBase64();
}

QByteArray xoauth2(const QByteArray &token)
{
    // The XOAUTH2 response names only the user and the token, with no host or port, so it is the
    // same on any server.
    return ("user=dave\x01"
            "auth=Bearer " +
            token + "\x01\x01")
        .toBase64();
}

QByteArray capa(const QByteArray &sasl)
{
    // An empty sasl leaves the SASL line out entirely, which the "no SASL line" row relies on.
    return "C: CAPA\nS: +OK Capability list follows\nS: TOP\nS: USER\n" +
           (sasl.isEmpty() ? QByteArray() : "S: " + sasl + "\n") + "S: .\n";
}

const QByteArray kGreeting = "S: +OK ready\n";
const QByteArray kBoth = kGreeting + capa("SASL PLAIN XOAUTH2 OAUTHBEARER");
// Lower-case "xoauth2" checks that mechanism names are matched without regard to case.
const QByteArray kXOAuth2Only = kGreeting + capa("SASL PLAIN xoauth2");
const QByteArray kAccepted = "S: +OK Logged in.\nC: QUIT\nS: +OK\n";
// The server's final failure, and a pause so that the client is the one to end.
const QByteArray kRefused = "S: -ERR [AUTH] Authentication failed.\nW: 5000\n";

QByteArray challenge(const QByteArray &json)
{
    // A challenge line is "+ " followed by the base64 of the JSON.
    return "S: + " + json.toBase64() + "\n";
}

const QByteArray kInvalidToken =
    R"({"status":"invalid_token","scope":"pop","openid-configuration":"https://idp.example/.well-known/openid-configuration"})";

// Expected when CAPA names no token mechanism; the rows then also expect that nothing beyond CAPA
// was sent.
const QString kNeither = "The server offers neither OAUTHBEARER nor XOAUTH2, so it cannot take an "
                         "OAuth 2.0 access token; no password was tried.";
// The server's -ERR text in parentheses, which follows the reason taken from the challenge.
const QString kServerSaid = " ([AUTH] Authentication failed.)";
const QString kExpired = "The server refused the access token: it has expired or was revoked.";

} // namespace

class TestPop3OAuth : public QObject
{
    Q_OBJECT
private slots:
    void logOn_data();
    void logOn();
};

void TestPop3OAuth::logOn_data()
{
    QTest::addColumn<QByteArray>("token");
    QTest::addColumn<bool>("startTls");
    QTest::addColumn<QByteArray>("script");
    QTest::addColumn<QString>("error"); // empty: logged on
    QTest::addColumn<bool>("refused");
    // What the client sent; {bearer} and {xoauth2} stand for the initial responses.
    QTest::addColumn<QList<QByteArray>>("sent");

    // "C: *" lets the script accept whatever line the client sends; the exact bytes are checked
    // afterwards against the sent column.
    QTest::newRow("both offered: OAUTHBEARER, response on the AUTH line")
        << kToken << false << kBoth + "C: *\n" + kAccepted << QString() << false
        << QList<QByteArray>{"CAPA", "AUTH OAUTHBEARER {bearer}", "QUIT"};
    QTest::newRow("STLS first, mechanisms asked after it")
        << kToken << true
        << kGreeting + "C: STLS\nS: +OK Begin TLS.\nT:\n" + capa("SASL OAUTHBEARER") + "C: *\n" +
               kAccepted
        << QString() << false
        << QList<QByteArray>{"STLS", "CAPA", "AUTH OAUTHBEARER {bearer}", "QUIT"};
    QTest::newRow("only XOAUTH2 offered")
        << kToken << false << kXOAuth2Only + "C: *\n" + kAccepted << QString() << false
        << QList<QByteArray>{"CAPA", "AUTH XOAUTH2 {xoauth2}", "QUIT"};
    // Here the script expects the bare AUTH line, answers with an empty challenge, and only then
    // takes the response.
    QTest::newRow("long token: response after the empty challenge")
        << kLongToken << false << kBoth + "C: AUTH OAUTHBEARER\nS: + \nC: *\n" + kAccepted
        << QString() << false << QList<QByteArray>{"CAPA", "AUTH OAUTHBEARER", "{bearer}", "QUIT"};

    // No mechanism for a token: nothing more is sent, the password least of all.
    QTest::newRow("neither offered")
        << kToken << false << kGreeting + capa("SASL PLAIN LOGIN") + "W: 5000\n"
        << kNeither << false << QList<QByteArray>{"CAPA"};
    QTest::newRow("no SASL line") << kToken << false << kGreeting + capa({}) + "W: 5000\n"
                                  << kNeither << false << QList<QByteArray>{"CAPA"};
    // A CAPA answered with -ERR counts the same as a CAPA that names no mechanisms.
    QTest::newRow("no CAPA") << kToken << false
                             << kGreeting + "C: CAPA\nS: -ERR unknown command\nW: 5000\n"
                             << kNeither << false << QList<QByteArray>{"CAPA"};

    // The error challenge is answered with the dummy response; the reason is the
    // challenge's, the final failure the token refused.
    const QList<QByteArray> dummy{"CAPA", "AUTH OAUTHBEARER {bearer}", "AQ=="};
    QTest::newRow("error challenge: invalid_token")
        << kToken << false << kBoth + "C: *\n" + challenge(kInvalidToken) + "C: AQ==\n" + kRefused
        << kExpired + kServerSaid << true << dummy;
    QTest::newRow("error challenge: 401")
        << kToken << false
        << kBoth + "C: *\n" + challenge(R"({"status":"401"})") + "C: AQ==\n" + kRefused
        << kExpired + kServerSaid << true << dummy;
    QTest::newRow("error challenge: insufficient_scope")
        << kToken << false
        << kBoth + "C: *\n" +
               challenge(R"({"status":"insufficient_scope","scope":"https://mail.example/pop"})") +
               "C: AQ==\n" + kRefused
        << "The access token does not grant the access the server needs (scope "
           "https://mail.example/pop)." +
               kServerSaid
        << true << dummy;
    QTest::newRow("error challenge: invalid_request")
        << kToken << false
        << kBoth + "C: *\n" + challenge(R"({"status":"invalid_request"})") + "C: AQ==\n" + kRefused
        << "The server found the log-on request malformed." + kServerSaid << true << dummy;
    QTest::newRow("error challenge: malformed")
        << kToken << false << kBoth + "C: *\nS: + not-base64!\nC: AQ==\n" + kRefused
        << "The server refused the access token and gave no readable reason." + kServerSaid << true
        << dummy;
    // XOAUTH2's error challenge is answered with an empty line instead of the dummy response used
    // for OAUTHBEARER.
    QTest::newRow("error challenge to XOAUTH2: an empty line")
        << kToken << false
        << kXOAuth2Only + "C: *\n" + challenge(R"({"status":"400"})") + "C: *\n" + kRefused
        << "The server found the log-on request malformed." + kServerSaid << true
        << QList<QByteArray>{"CAPA", "AUTH XOAUTH2 {xoauth2}", ""};
    // A bare "+" with no blank after it is also taken as the empty challenge.
    QTest::newRow("error challenge after the empty challenge")
        << kLongToken << false
        << kBoth + "C: AUTH OAUTHBEARER\nS: +\nC: *\n" + challenge(kInvalidToken) + "C: AQ==\n" +
               kRefused
        << kExpired + kServerSaid << true
        << QList<QByteArray>{"CAPA", "AUTH OAUTHBEARER", "{bearer}", "AQ=="};

    // The server's words when it gave no challenge; the token, should it echo it, masked.
    QTest::newRow("refused without a challenge, token echoed")
        << kToken << false << kBoth + "C: *\nS: -ERR token tok-Zx9.q not valid\nW: 5000\n"
        << "token **** not valid\r\n"
        << true << QList<QByteArray>{"CAPA", "AUTH OAUTHBEARER {bearer}"};
    // Refused at the AUTH line, before the token went out: not the token's fault.
    QTest::newRow("mechanism refused before the token went")
        << kLongToken << false << kBoth + "C: AUTH OAUTHBEARER\nS: -ERR not now\nW: 5000\n"
        << "not now\r\n"
        << false << QList<QByteArray>{"CAPA", "AUTH OAUTHBEARER"};
    // A second challenge ends the session, and the error quotes the server's challenge line;
    // refused stays false.
    QTest::newRow("another challenge after the dummy response")
        << kToken << false
        << kBoth + "C: *\n" + challenge(R"({"status":"401"})") + "C: AQ==\n" +
               challenge(R"({"status":"401"})") + "W: 5000\n"
        << "POP3 server sent another challenge after the log-on was refused (+ "
           "eyJzdGF0dXMiOiI0MDEifQ==); session ended"
        << false << dummy;
    // The CR LF would otherwise let "DELE 1" travel as a command of its own; the connection is
    // made, but no line is sent.
    QTest::newRow("token holding a line break") << QByteArray("tok\r\nDELE 1") << false << kBoth
                                                << "POP3 access token holds a line break or NUL "
                                                   "character; nothing sent to the server"
                                                << false << QList<QByteArray>{};
}

void TestPop3OAuth::logOn()
{
    QFETCH(QByteArray, token);
    QFETCH(bool, startTls);
    QFETCH(QByteArray, script);
    QFETCH(QString, error);
    QFETCH(bool, refused);
    QFETCH(QList<QByteArray>, sent);

    ScriptedServer server(script);
    const QSslConfiguration original = QSslConfiguration::defaultConfiguration();
    // Restores the default TLS configuration even when a QVERIFY returns early, so that later rows
    // do not inherit the test CA.
    const auto restore = qScopeGuard([&] { QSslConfiguration::setDefaultConfiguration(original); });
    if (startTls) {
        const QSslCertificate cert = server.useTestCertificate(false);
        QVERIFY(!cert.isNull());
        QSslConfiguration withTestCa = original;
        // The scripted server's test certificate is trusted only through this copy, which becomes
        // the default for this row.
        withTestCa.addCaCertificate(cert);
        QSslConfiguration::setDefaultConfiguration(withTestCa);
    }
    POP3_InMail pop;
    pop.SetTls({startTls ? TlsMode::StartTls : TlsMode::Plain, {}, {}});
    pop.SetBearerToken(QString::fromLatin1(token));
    QStringList failures;
    connect(&pop, &POP3_InMail::Pop3OperationFailed, this,
            [&](const QString &s) { failures << s; });

    qint16 port = qint16(server.port());
    // A password is supplied so that the rows can show it is never sent in the token's place.
    const bool loggedOn = pop.ConnectToPop3Server("dave", "secret", "127.0.0.1", port);
    QCOMPARE(pop.TokenRefused(), refused);
    if (error.isEmpty()) {
        QVERIFY2(loggedOn, qPrintable(pop.GetLastError()));
        QVERIFY(pop.DisConnectFromPop3Server());
    } else {
        QVERIFY(!loggedOn);
        QVERIFY(!pop.IsConectedToServer());
        QCOMPARE(pop.GetLastError(), error);
        // Exactly one failure signal, carrying the same text as GetLastError.
        QCOMPARE(failures, QStringList{error});
    }
    const QByteArray bearerIr = bearer(token, server.port());
    const QByteArray xoauth2Ir = xoauth2(token);
    // Neither the raw token nor either encoded response may show up in GetLastError or
    // LastRefusal.
    for (const QByteArray &secret : {token, bearerIr, xoauth2Ir}) {
        QVERIFY(!pop.GetLastError().contains(QString::fromLatin1(secret)));
        QVERIFY(!pop.LastRefusal().contains(QString::fromLatin1(secret)));
    }

    // The placeholders are replaced only now, because bearerIr depends on the server's port.
    for (QByteArray &line : sent)
        line.replace("{bearer}", bearerIr).replace("{xoauth2}", xoauth2Ir);
    // QTRY_COMPARE waits, since the server may still be taking in lines after the connect call
    // returns.
    QTRY_COMPARE(server.received(), sent);
    // An empty failure means the client's traffic followed the script as written.
    QCOMPARE(server.failure(), QString());
}

QTEST_GUILESS_MAIN(TestPop3OAuth)
#include "tst_pop3oauth.moc"
