// The OAuth 2.0 SASL mechanisms byte for byte, the error challenges decoded, and what each
// protocol sends for short and long tokens.
#include "mailengine/sasl/OAuthSasl.h"

#include <QtTest>

using namespace sasl;

// Registering both enums lets QTest::addColumn and QFETCH carry them through the data tables;
// without it these columns would not compile.
Q_DECLARE_METATYPE(sasl::Mechanism)
Q_DECLARE_METATYPE(sasl::ErrorChallenge::Status)

namespace
{

// A token of N characters of the bearer token alphabet.
QByteArray tokenOf(qsizetype n)
{
    // Every byte is overwritten below, so the 'x' fill only sets the size; n of 0 gives an empty
    // array.
    QByteArray t(n, 'x');
    // The literal has 15 visible characters, so i % 15 never reaches its terminating NUL;
    // tokenOf(17) gives "abcXYZ019-._~+/ab".
    for (qsizetype i = 0; i < n; ++i)
        t[i] = "abcXYZ019-._~+/"[i % 15];
    return t;
}

} // namespace

class TstOAuthSasl : public QObject
{
    Q_OBJECT
private slots:
    // Each row pairs full credentials with the complete base64 a server would receive, so a single
    // wrong byte anywhere in the response fails the comparison.
    void initialResponse_data()
    {
        QTest::addColumn<Mechanism>("mechanism");
        QTest::addColumn<QByteArray>("user");
        QTest::addColumn<QByteArray>("token");
        QTest::addColumn<QByteArray>("host");
        QTest::addColumn<int>("port");
        QTest::addColumn<QByteArray>("expectedBase64");

        // RFC 7628, 4.1.
        QTest::newRow("OAUTHBEARER, RFC 7628 example")
            << Mechanism::OAuthBearer << QByteArray("user@example.com")
            << QByteArray("vF9dft4qmTc2Nvb3RlckBhbHRhdmlzdGEuY29tCg==")
            << QByteArray("server.example.com") << 143
            << QByteArray("bixhPXVzZXJAZXhhbXBsZS5jb20sAWhvc3Q9c2VydmVyLmV4YW1wbGUuY29tAXBvcnQ9M"
                          "TQzAWF1dGg9QmVhcmVyIHZGOWRmdDRxbVRjMk52YjNSbGNrQmhiSFJoZG1semRHRXVZMj"
                          "l0Q2c9PQEB");
        // The provider's published example of XOAUTH2.
        QTest::newRow("XOAUTH2, published example")
            << Mechanism::XOAuth2 << QByteArray("someuser@example.com")
            << QByteArray("ya29.vF9dft4qmTc2Nvb3RlckBhdHRhdmlzdGEuY29tCg") << QByteArray("imap.x")
            << 993
            << QByteArray("dXNlcj1zb21ldXNlckBleGFtcGxlLmNvbQFhdXRoPUJlYXJlciB5YTI5LnZGOWRmdDRxbV"
                          "RjMk52YjNSbGNrQmhkSFJoZG1semRHRXVZMjl0Q2cBAQ==");
    }
    void initialResponse()
    {
        QFETCH(Mechanism, mechanism);
        QFETCH(QByteArray, user);
        QFETCH(QByteArray, token);
        QFETCH(QByteArray, host);
        QFETCH(int, port);
        QFETCH(QByteArray, expectedBase64);
        // The braced list fills user, token, host and port in that order; the int column is
        // narrowed to quint16 because the data table holds the port as int.
        const InitialResponse r =
            sasl::initialResponse(mechanism, {user, token, host, quint16(port)});
        QVERIFY(r.ok());
        QCOMPARE(r.base64(), expectedBase64);
    }

    void initialResponseRaw_data()
    {
        QTest::addColumn<Mechanism>("mechanism");
        QTest::addColumn<QByteArray>("user");
        QTest::addColumn<QByteArray>("host");
        QTest::addColumn<int>("port");
        QTest::addColumn<QByteArray>("expected");
        // In the OAUTHBEARER header a ',' in the user becomes "=2C" and an '=' becomes "=3D", so
        // "a,b=c@x" is sent as "a=2Cb=3Dc@x"; fields are separated by \1 and the response ends
        // with \1\1.
        QTest::newRow("gs2 escapes , and =")
            << Mechanism::OAuthBearer << QByteArray("a,b=c@x") << QByteArray("h") << 110
            << QByteArray("n,a=a=2Cb=3Dc@x,\1host=h\1port=110\1auth=Bearer T\1\1");
        // An empty host and port 0 leave out both the host and port fields, not just their values.
        QTest::newRow("no host, no port")
            << Mechanism::OAuthBearer << QByteArray("u") << QByteArray() << 0
            << QByteArray("n,a=u,\1auth=Bearer T\1\1");
        // XOAUTH2 sends the user unescaped and has no host or port fields, whatever values are
        // given.
        QTest::newRow("XOAUTH2 keeps , and = and leaves out host and port")
            << Mechanism::XOAuth2 << QByteArray("a,b=c") << QByteArray("h") << 25
            << QByteArray("user=a,b=c\1auth=Bearer T\1\1");
        QTest::newRow("UTF-8 user as it is")
            << Mechanism::XOAuth2 << QByteArray("j\xc3\xb6rg@x") << QByteArray() << 0
            << QByteArray("user=j\xc3\xb6rg@x\1auth=Bearer T\1\1");
    }
    void initialResponseRaw()
    {
        QFETCH(Mechanism, mechanism);
        QFETCH(QByteArray, user);
        QFETCH(QByteArray, host);
        QFETCH(int, port);
        QFETCH(QByteArray, expected);
        const InitialResponse r =
            sasl::initialResponse(mechanism, {user, QByteArray("T"), host, quint16(port)});
        QVERIFY(r.ok());
        QCOMPARE(r.raw, expected);
    }

    // A byte that would end the command line or a field is never sent.
    void refusedCredentials_data()
    {
        QTest::addColumn<QByteArray>("user");
        QTest::addColumn<QByteArray>("token");
        QTest::addColumn<QByteArray>("host");
        QTest::newRow("CR in user") << QByteArray("u\r") << QByteArray("t") << QByteArray();
        QTest::newRow("LF in token")
            << QByteArray("u") << QByteArray("t\nA001 DELETE INBOX") << QByteArray();
        // The explicit length of 3 keeps the NUL; without it the constructor would stop at the NUL
        // and give the harmless token "t".
        QTest::newRow("NUL in token") << QByteArray("u") << QByteArray("t\0x", 3) << QByteArray();
        QTest::newRow("^A in user")
            << QByteArray("u\1auth=Bearer evil") << QByteArray("t") << QByteArray();
        QTest::newRow("CRLF in host")
            << QByteArray("u") << QByteArray("t") << QByteArray("h\r\nQUIT");
        // An empty user or token is refused in the same way as a forbidden byte.
        QTest::newRow("empty user") << QByteArray() << QByteArray("t") << QByteArray();
        QTest::newRow("empty token") << QByteArray("u") << QByteArray() << QByteArray();
    }
    void refusedCredentials()
    {
        QFETCH(QByteArray, user);
        QFETCH(QByteArray, token);
        QFETCH(QByteArray, host);
        // Each row must be refused by both mechanisms. An empty raw value shows that nothing
        // partial was built.
        for (const Mechanism m : {Mechanism::OAuthBearer, Mechanism::XOAuth2}) {
            const InitialResponse r = sasl::initialResponse(m, {user, token, host, 993});
            QVERIFY(!r.ok());
            QVERIFY(r.raw.isEmpty());
        }
    }

    void choice_data()
    {
        QTest::addColumn<QList<QByteArray>>("offered");
        QTest::addColumn<Mechanism>("expected");
        // OAUTHBEARER wins whenever it is offered, even when it is listed after XOAUTH2.
        QTest::newRow("both: OAUTHBEARER")
            << QList<QByteArray>{"PLAIN", "XOAUTH2", "OAUTHBEARER"} << Mechanism::OAuthBearer;
        QTest::newRow("only XOAUTH2")
            << QList<QByteArray>{"LOGIN", "XOAUTH2"} << Mechanism::XOAuth2;
        QTest::newRow("case ignored")
            << QList<QByteArray>{"xoauth2", "OAuthBearer"} << Mechanism::OAuthBearer;
        QTest::newRow("passwords only")
            << QList<QByteArray>{"PLAIN", "LOGIN", "CRAM-MD5"} << Mechanism::None;
        QTest::newRow("nothing") << QList<QByteArray>{} << Mechanism::None;
        // Names match only as whole words: "XOAUTH" and "OAUTHBEARER2" count as nothing offered.
        QTest::newRow("prefix is not the name")
            << QList<QByteArray>{"XOAUTH", "OAUTHBEARER2"} << Mechanism::None;
    }
    void choice()
    {
        QFETCH(QList<QByteArray>, offered);
        QFETCH(Mechanism, expected);
        const MechanismChoice c = chooseMechanism(offered);
        QCOMPARE(c.mechanism, expected);
        // The error text is empty exactly when a mechanism was chosen. When none was, it must say
        // that no password is used in its place.
        QCOMPARE(c.error.isEmpty(), expected != Mechanism::None);
        if (expected == Mechanism::None)
            QVERIFY(c.error.contains(QLatin1String("no password")));
    }

    void errorChallenge_data()
    {
        // Values in this column are raw base64; the lambda below builds it from readable JSON for
        // most rows.
        QTest::addColumn<QByteArray>("challenge"); // base64, as on the wire
        QTest::addColumn<ErrorChallenge::Status>("status");
        QTest::addColumn<QString>("scope");
        QTest::addColumn<QString>("openid");
        const auto b64 = [](const char *json) { return QByteArray(json).toBase64(); };
        // RFC 7628, 4.3.
        QTest::newRow("RFC 7628 example")
            << QByteArray("eyJzdGF0dXMiOiJpbnZhbGlkX3Rva2VuIiwic2NvcGUiOiJleGFtcGxlX3Njb3BlIiwib3"
                          "BlbmlkLWNvbmZpZ3VyYXRpb24iOiJodHRwczovL2V4YW1wbGUuY29tLy53ZWxsLWtub3du"
                          "L29wZW5pZC1jb25maWd1cmF0aW9uIn0=")
            << ErrorChallenge::Status::InvalidToken << "example_scope"
            << "https://example.com/.well-known/openid-configuration";
        // As Dovecot and the large providers send it.
        QTest::newRow("401")
            << b64("{\"status\":\"401\",\"schemes\":\"bearer\",\"scope\":\"mail\"}")
            << ErrorChallenge::Status::InvalidToken << "mail"
            << "";
        QTest::newRow("insufficient_scope")
            << b64("{\"status\":\"insufficient_scope\",\"scope\":\"https://mail.example/\"}")
            << ErrorChallenge::Status::InsufficientScope << "https://mail.example/"
            << "";
        QTest::newRow("403 as a number")
            << b64("{\"status\":403}") << ErrorChallenge::Status::InsufficientScope << ""
            << "";
        QTest::newRow("invalid_request") << b64("{\"status\":\"invalid_request\"}")
                                         << ErrorChallenge::Status::InvalidRequest << ""
                                         << "";
        QTest::newRow("400") << b64("{\"status\":\"400\"}")
                             << ErrorChallenge::Status::InvalidRequest << ""
                             << "";
        QTest::newRow("unknown status") << b64("{\"status\":\"temporarily_unavailable\"}")
                                        << ErrorChallenge::Status::Other << ""
                                        << "";
        // The JSON escapes decode to CR, LF and an ESC byte, which are removed; the printable
        // "[2J" that follows stays, giving "ab[2Jc".
        QTest::newRow("control characters dropped")
            << b64("{\"status\":\"invalid_token\",\"scope\":\"a\\r\\nb\\u001b[2Jc\"}")
            << ErrorChallenge::Status::InvalidToken << "ab[2Jc"
            << "";
        // Malformed: refused cleanly.
        QTest::newRow("empty") << QByteArray() << ErrorChallenge::Status::Malformed << ""
                               << "";
        QTest::newRow("not base64")
            << QByteArray("!!!not base64!!!") << ErrorChallenge::Status::Malformed << ""
            << "";
        QTest::newRow("base64 of text")
            << QByteArray("Go away").toBase64() << ErrorChallenge::Status::Malformed << ""
            << "";
        QTest::newRow("JSON array")
            << b64("[\"status\",\"invalid_token\"]") << ErrorChallenge::Status::Malformed << ""
            << "";
        QTest::newRow("no status")
            << b64("{\"scope\":\"mail\"}") << ErrorChallenge::Status::Malformed << ""
            << "";
        QTest::newRow("status an object")
            << b64("{\"status\":{\"x\":1}}") << ErrorChallenge::Status::Malformed << ""
            << "";
        QTest::newRow("cut JSON") << b64("{\"status\":\"invalid_tok")
                                  << ErrorChallenge::Status::Malformed << ""
                                  << "";
        // All 'A' is valid base64, so this row is refused for its length alone.
        QTest::newRow("too long") << QByteArray(kMaxErrorChallengeLength + 4, 'A')
                                  << ErrorChallenge::Status::Malformed << ""
                                  << "";
    }
    void errorChallenge()
    {
        QFETCH(QByteArray, challenge);
        QFETCH(ErrorChallenge::Status, status);
        QFETCH(QString, scope);
        QFETCH(QString, openid);
        const ErrorChallenge e = decodeErrorChallenge(challenge);
        QCOMPARE(e.status, status);
        QCOMPARE(e.scope, scope);
        QCOMPARE(e.openidConfiguration, openid);
        // Every status, Malformed included, must give a non-empty reason for the user.
        QVERIFY(!e.reason().isEmpty());
    }

    // A text from the server is bounded before it reaches a log line.
    void errorChallengeTextBounded()
    {
        // Scope text of 5000 bytes is cut to kMaxChallengeTextLength, and the reason built from it
        // must stay under twice that limit.
        const QByteArray scope(5000, 's');
        const ErrorChallenge e = decodeErrorChallenge(
            QByteArray("{\"status\":\"insufficient_scope\",\"scope\":\"" + scope + "\"}")
                .toBase64());
        QCOMPARE(e.status, ErrorChallenge::Status::InsufficientScope);
        QCOMPARE(e.scope.size(), kMaxChallengeTextLength);
        QVERIFY(e.reason().size() < 2 * kMaxChallengeTextLength);
    }

    void dummyResponse()
    {
        // After an error challenge, OAUTHBEARER answers with this fixed line, while XOAUTH2
        // answers with an empty line.
        QCOMPARE(dummyResponseLine(Mechanism::OAuthBearer), QByteArray("AQ=="));
        QCOMPARE(dummyResponseLine(Mechanism::XOAuth2), QByteArray());
    }

    // Which form each protocol uses, at and around its line limit.
    void wire_data()
    {
        QTest::addColumn<QString>("protocol");
        QTest::addColumn<Mechanism>("mechanism");
        QTest::addColumn<int>("responseLength");
        QTest::addColumn<bool>("onTheLine");
        // "AUTH XOAUTH2 " is 13 octets, CR LF 2: 240 fill 255 exactly.
        QTest::newRow("POP3 at 255") << "pop3" << Mechanism::XOAuth2 << 240 << true;
        QTest::newRow("POP3 at 256") << "pop3" << Mechanism::XOAuth2 << 241 << false;
        // "AUTH OAUTHBEARER " is 17 octets and CR LF adds 2, so a 236-octet response fills exactly
        // 255.
        QTest::newRow("POP3 OAUTHBEARER at 255") << "pop3" << Mechanism::OAuthBearer << 236 << true;
        QTest::newRow("POP3 OAUTHBEARER at 256")
            << "pop3" << Mechanism::OAuthBearer << 237 << false;
        QTest::newRow("POP3 real token") << "pop3" << Mechanism::XOAuth2 << 2400 << false;
        // "AUTH XOAUTH2 " is 13 octets and CR LF adds 2, so 497 octets fill exactly 512.
        QTest::newRow("SMTP at 512") << "smtp" << Mechanism::XOAuth2 << 497 << true;
        QTest::newRow("SMTP at 513") << "smtp" << Mechanism::XOAuth2 << 498 << false;
        QTest::newRow("SMTP real token") << "smtp" << Mechanism::OAuthBearer << 2400 << false;
        QTest::newRow("SMTP short token") << "smtp" << Mechanism::OAuthBearer << 100 << true;
        // With SASL-IR, IMAP keeps even a 2400-octet response on the command line.
        QTest::newRow("IMAP SASL-IR real token") << "imap-ir" << Mechanism::XOAuth2 << 2400 << true;
        // Without SASL-IR, IMAP always waits for the empty challenge, however short the response
        // is.
        QTest::newRow("IMAP without SASL-IR") << "imap" << Mechanism::OAuthBearer << 100 << false;
    }
    void wire()
    {
        QFETCH(QString, protocol);
        QFETCH(Mechanism, mechanism);
        QFETCH(int, responseLength);
        QFETCH(bool, onTheLine);
        // tokenOf gives a response of exactly the row's length, so each row lands on its intended
        // side of the limit.
        const QByteArray response = tokenOf(responseLength);
        AuthLines lines;
        QByteArray command;
        // Any protocol other than "pop3" or "smtp" takes the IMAP branch; only "imap-ir" turns
        // SASL-IR on there.
        if (protocol == QLatin1String("pop3")) {
            lines = pop3Auth(mechanism, response);
            command = "AUTH " + mechanismName(mechanism);
        } else if (protocol == QLatin1String("smtp")) {
            lines = smtpAuth(mechanism, response);
            command = "AUTH " + mechanismName(mechanism);
        } else {
            lines =
                imapAuthenticate("a7", mechanism, response, protocol == QLatin1String("imap-ir"));
            command = "a7 AUTHENTICATE " + mechanismName(mechanism);
        }
        // Waiting for the empty challenge and sending the response on the line are opposite
        // choices, so each row checks one against the other.
        QCOMPARE(lines.awaitsEmptyChallenge, !onTheLine);
        if (onTheLine) {
            QCOMPARE(lines.command, command + ' ' + response);
            QVERIFY(lines.response.isEmpty());
        } else {
            QCOMPARE(lines.command, command);
            QCOMPARE(lines.response, response);
        }
        // lines.command carries no CR LF, so 2 is added before it is compared with the protocol's
        // line limit.
        if (protocol == QLatin1String("pop3"))
            QVERIFY(lines.command.size() + 2 <= kPop3MaxCommandLength);
        if (protocol == QLatin1String("smtp"))
            QVERIFY(lines.command.size() + 2 <= kSmtpMaxCommandLength);
    }
};

// The GUI-less main runs the tests under a QCoreApplication, since no widgets are needed.
QTEST_GUILESS_MAIN(TstOAuthSasl)
#include "tst_oauthsasl.moc"
