// The session of an OAuth 2.0 profile against a scripted POP3 server and a scripted token
// endpoint, for what the real stack cannot be made to do: a server that refuses a token the
// engine still holds for good. The refused token gets no second attempt; a renewed one
// gets one log-on; a second refusal, or a provider that no longer takes the sign-in, ends
// the profile's session with one ERROR line.

#include "config/store/OAuthTokenStore.h"
#include "engine/internet/InternetMailTransport.h"
#include "tests/common/ProfileBuilder.h"
#include "tests/common/RecordingMailHost.h"
#include "tests/common/ScriptedHttpServer.h"
#include "tests/common/ScriptedServer.h"
#include "tests/common/TempConfig.h"

#include <QtTest>

namespace
{

const QByteArray kGreeting = "S: +OK ready\nC: CAPA\nS: +OK\nS: SASL OAUTHBEARER\nS: .\n";
const QByteArray kRefused = "C: *\nS: + " + QByteArray(R"({"status":"invalid_token"})").toBase64() +
                            "\nC: AQ==\nS: -ERR [AUTH] Authentication failed.\nW: 3000\n";
const QByteArray kAccepted = "C: *\nS: +OK Logged in.\nC: QUIT\nS: +OK\n";

QByteArray tokenReply(const char *token)
{
    return QByteArray(R"({"access_token":")") + token +
           R"(","token_type":"Bearer","expires_in":3600})";
}

// The access token of an AUTH OAUTHBEARER line the client sent.
QByteArray tokenSent(const QByteArray &authLine)
{
    const QByteArray raw = QByteArray::fromBase64(authLine.mid(authLine.lastIndexOf(' ') + 1));
    const qsizetype at = raw.indexOf("auth=Bearer ");
    return at < 0 ? QByteArray() : raw.mid(at + 12, raw.indexOf('\x01', at) - at - 12);
}

// A signed-in profile (refresh token RT-1) of the POP3 server at port, whose tokens come
// from provider.
bool signedIn(const pcntest::TempConfig &config, quint16 port, const ScriptedHttpServer &provider,
              ProfileRecord &p)
{
    p = pcntest::ProfileBuilder(QStringLiteral("Tok")).inbound(config.path());
    p.Pop3Server = QStringLiteral("127.0.0.1");
    p.Pop3Port = qint16(port);
    p.ServerTimeout = 5;
    p.MailUserName = QStringLiteral("dave");
    p.MailLogOn = LogOnMethod::OAuth2;
    p.OAuthProvider = OAuth::Provider::Other;
    p.OAuthSignInMethod = OAuthSignIn::Device;
    p.OAuthClientId = QStringLiteral("client-1");
    p.OAuthTokenUrl = provider.url(QStringLiteral("/token"));
    p.OAuthTokenId = OAuthTokenStore::newTokenId();
    QString why;
    return OAuthTokenStore::save(p.OAuthTokenId, {QStringLiteral("RT-1"), false}, why);
}

class StoppableHost : public RecordingMailHost
{
public:
    bool StopRequested() const override { return stop; }
    bool stop = false;
};

} // namespace

class TestOAuthLogOn : public QObject
{
    Q_OBJECT
private slots:
    void refusedToken_data()
    {
        QTest::addColumn<QByteArray>("script");
        QTest::addColumn<QList<QByteArray>>("tokenReplies");
        QTest::addColumn<bool>("opened");
        QTest::addColumn<QList<QByteArray>>("tokensSent"); // one per log-on
        QTest::addColumn<QString>("error");                // the one ERROR line's text

        QTest::newRow("renewed token taken")
            << kGreeting + kRefused + "A:\n" + kGreeting + kAccepted
            << QList<QByteArray>{tokenReply("AT-1"), tokenReply("AT-2")} << true
            << QList<QByteArray>{"AT-1", "AT-2"} << QString();
        QTest::newRow("renewed token refused too")
            << kGreeting + kRefused + "A:\n" + kGreeting + kRefused
            << QList<QByteArray>{tokenReply("AT-1"), tokenReply("AT-2")} << false
            << QList<QByteArray>{"AT-1", "AT-2"}
            << QStringLiteral("Error connecting to POP3 Server Server: ");
        QTest::newRow("sign-in revoked meanwhile")
            << kGreeting + kRefused
            << QList<QByteArray>{tokenReply("AT-1"), R"({"error":"invalid_grant"})"} << false
            << QList<QByteArray>{"AT-1"} << QStringLiteral("must be signed in again");
    }
    void refusedToken()
    {
        QFETCH(QByteArray, script);
        QFETCH(QList<QByteArray>, tokenReplies);
        QFETCH(bool, opened);
        QFETCH(QList<QByteArray>, tokensSent);
        QFETCH(QString, error);
        pcntest::TempConfig config;
        ScriptedServer pop3(script);
        ScriptedHttpServer provider;
        for (const QByteArray &reply : tokenReplies)
            provider.add(reply.contains("invalid_grant") ? 400 : 200, reply);

        ProfileRecord p;
        QVERIFY(signedIn(config, pop3.port(), provider, p));

        RecordingMailHost host;
        InternetMailTransport transport(host);
        const SessionOpenResult result = transport.OpenSession(p);
        QCOMPARE(result == SessionOpenResult::Opened, opened);
        if (opened)
            transport.CloseSession();

        QList<QByteArray> sent;
        for (const QByteArray &line : pop3.received())
            if (line.startsWith("AUTH "))
                sent << tokenSent(line);
        QCOMPARE(sent, tokensSent);
        QCOMPARE(provider.requests().size(), tokenReplies.size());
        const QStringList errors = host.lines.filter(QStringLiteral("Profile: "));
        if (error.isEmpty()) {
            QVERIFY2(errors.isEmpty(), qPrintable(errors.join(u'\n')));
        } else {
            QCOMPARE(errors.size(), 1);
            QVERIFY2(errors[0].contains(error), qPrintable(errors[0]));
        }
        QVERIFY2(pop3.failure().isEmpty(), qPrintable(pop3.failure()));
    }

    // A stop while the provider keeps the engine waiting for a token ends the wait at once:
    // no server is asked and nothing is logged against the profile.
    void stopEndsTokenWait()
    {
        pcntest::TempConfig config;
        ScriptedServer pop3(kGreeting);
        ScriptedHttpServer provider;
        provider.addSilent();
        ProfileRecord p;
        QVERIFY(signedIn(config, pop3.port(), provider, p));
        p.ServerTimeout = 60;
        StoppableHost host;
        InternetMailTransport transport(host);
        QTimer::singleShot(300, [&host] { host.stop = true; });
        QElapsedTimer t;
        t.start();
        QCOMPARE(transport.OpenSession(p), SessionOpenResult::Failed);
        QVERIFY2(t.elapsed() < 10000, qPrintable(QString::number(t.elapsed())));
        QCOMPARE(host.lines, QStringList());
        QCOMPARE(pop3.received(), QList<QByteArray>());
    }
};

QTEST_GUILESS_MAIN(TestOAuthLogOn)
#include "tst_oauthlogon.moc"
