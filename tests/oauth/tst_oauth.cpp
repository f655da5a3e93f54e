/*
 * Tests the OAuth parts of the mail engine one at a time: PKCE derivation, parsing of token,
 * device-authorization, ID-token and discovery replies, provider endpoint presets, the device and
 * browser sign-in flows, external token commands and the refreshing TokenSource. Tests that reach
 * the network queue replies on a ScriptedHttpServer in the order the code under test will ask for
 * them, then check the requests it recorded. Waiting goes through FakeClock, so polling intervals
 * are recorded rather than slept; the browser flow and the token command run on real time.
 * SourceFixture joins a scripted server, an in-memory refresh-token keeper, an Http and the fake
 * clock into one TokenSource.
 */
#include "mailengine/oauth/BrowserSignIn.h"
#include "mailengine/oauth/DevicePoll.h"
#include "mailengine/oauth/OAuthProvider.h"
#include "mailengine/oauth/Pkce.h"
#include "mailengine/oauth/TokenCommand.h"
#include "mailengine/oauth/TokenEndpoint.h"
#include "mailengine/oauth/TokenReply.h"
#include "mailengine/oauth/TokenSource.h"
#include "tests/common/ScriptedHttpServer.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QTest>

using namespace OAuth;

// QFETCH and QTest::addColumn need TokenReply registered as a metatype before tokenReply_data can
// use it as a column.
Q_DECLARE_METATYPE(OAuth::TokenReply)

namespace
{

// Time that passes only when a flow waits: no test sleeps through a polling interval.
class FakeClock : public Clock
{
public:
    qint64 nowMs() override { return m_now; }
    // Records each requested wait in whole seconds from the current time, then jumps to the
    // target. Example: now 1,000,000 and atMs 1,005,000 records 5 and moves now to 1,005,000.
    // Integer division truncates, so a 5,500 ms wait records 5. qMax keeps time from going
    // backward when asked to wait for a past instant. Returning true tells the flow the wait
    // finished normally.
    bool waitUntil(qint64 atMs) override
    {
        m_waits << (atMs - m_now) / 1000;
        m_now = qMax(m_now, atMs);
        return true;
    }
    qint64 m_now = 1'000'000;
    QList<qint64> m_waits; // seconds
};

// Holds the refresh token in a public field that tests read and overwrite directly, much as
// another process would change the stored token.
class MemoryKeeper : public RefreshTokenKeeper
{
public:
    // Always succeeds, even when m_stored is empty. The unsigned source in tokenSourceInvalidGrant
    // relies on that to get an empty token rather than a load error.
    bool load(QString &token, QString &) override
    {
        token = m_stored;
        return true;
    }
    bool save(const QString &token, QString &error) override
    {
        // A failing save leaves m_stored unchanged, so a test can check that the last good token
        // survives a failed write.
        if (m_failSaves) {
            error = QStringLiteral("disk full");
            return false;
        }
        m_stored = token;
        return true;
    }
    // Only raises a flag. The stored token is left alone, and tokenSourceInvalidGrant checks both
    // facts.
    bool markSignInNeeded(QString &) override
    {
        m_marked = true;
        return true;
    }
    QString m_stored;
    bool m_failSaves = false;
    bool m_marked = false;
};

// Builds an expected successful reply for the tokenReply table. Fields it does not set keep
// TokenReply's defaults, and the whole struct is compared.
TokenReply granted(const QString &access, const QString &refresh, qint64 expires)
{
    TokenReply r;
    r.Outcome = TokenOutcome::Granted;
    r.AccessToken = access;
    r.RefreshToken = refresh;
    r.ExpiresIn = expires;
    return r;
}

// Starts from replyOf(o) and adds only the error code and description. Both default to empty for
// rows whose body carries none.
TokenReply failed(TokenOutcome o, const QString &error = {}, const QString &description = {})
{
    TokenReply r = replyOf(o);
    r.Error = error;
    r.ErrorDescription = description;
    return r;
}

// Points all three endpoints at one scripted server under separate paths, so a test can tell
// requests apart by Path. deviceFlow checks that client-1 and these scopes are the values sent.
Client clientOf(const ScriptedHttpServer &server)
{
    Client c;
    c.ClientId = QStringLiteral("client-1");
    c.Where.TokenUrl = QUrl(server.url(QStringLiteral("/token")));
    c.Where.DeviceAuthorizationUrl = QUrl(server.url(QStringLiteral("/device")));
    c.Where.AuthorizationUrl = QUrl(server.url(QStringLiteral("/authorize")));
    c.Where.Scopes = QStringLiteral("mail offline_access");
    return c;
}

// A token source against a scripted token endpoint, its refresh token RT-1 kept in memory,
// on a clock the test moves.
struct SourceFixture {
    // The constructor body runs after every member, source included, is built. RT-1 therefore
    // reaches the source only through the keeper's later load calls.
    SourceFixture() { keeper.m_stored = QStringLiteral("RT-1"); }
    ScriptedHttpServer server;
    MemoryKeeper keeper;
    Http http{5};
    FakeClock clock;
    // Declared last because its initializer uses server, keeper, http and clock, and members are
    // built in declaration order.
    TokenSource source{clientOf(server), keeper, http, clock};
};

// A device-authorization reply carrying DEV-1 and WDJB-MJHT, which deviceFlow checks in the poll
// form and in the shown code. The default interval of 5 s is the first wait deviceFlow expects.
QByteArray deviceCodes(int interval = 5, int expires = 600)
{
    return QByteArrayLiteral("{\"device_code\":\"DEV-1\",\"user_code\":\"WDJB-MJHT\","
                             "\"verification_uri\":\"https://example.com/device\","
                             "\"expires_in\":") +
           QByteArray::number(expires) + ",\"interval\":" + QByteArray::number(interval) + "}";
}

// The code is pasted into the JSON unescaped, so only plain error codes can be passed.
QByteArray error(const char *code)
{
    return QByteArrayLiteral("{\"error\":\"") + code + "\"}";
}

} // namespace

// Each private slot is one test. Qt runs a slot ending in _data first to supply the rows for the
// slot of the same name.
class TestOAuth : public QObject
{
    Q_OBJECT

private slots:
    void pkceRfc7636AppendixB();
    void tokenReply_data();
    void tokenReply();
    void accountOf_data();
    void accountOf();
    void deviceAuthorization_data();
    void deviceAuthorization();
    void providers();
    void discovery_data();
    void discovery();
    void deviceFlow_data();
    void deviceFlow();
    void browserFlow_data();
    void browserFlow();
    void tokenCommand_data();
    void tokenCommand();
    void tokenSourceRefreshesBeforeExpiry();
    void tokenSourceSavesRotatedTokenFirst();
    void tokenSourceInvalidGrant();
    void tokenSourceOneRetryAfterRefusal();
    void tokenSourceTakesTokenRotatedElsewhere();
};

// A fixed octet string must give a fixed verifier, and that verifier a fixed challenge. This pins
// both the base64url encoding without padding and the hash step.
void TestOAuth::pkceRfc7636AppendixB()
{
    const QByteArray octets = QByteArray::fromHex("7418dfb49799e0254ffa607dd8adbbba16d4254d69d6bff0"
                                                  "5b58055853848d79");
    // 32 octets encode to ceil(32 × 4 / 3) = 43 base64url characters once padding is dropped. That
    // is the same length the fresh-verifier check below expects.
    const QByteArray verifier = Pkce::verifierFromOctets(octets);
    QCOMPARE(verifier, QByteArrayLiteral("dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk"));
    QCOMPARE(Pkce::challenge(verifier),
             QByteArrayLiteral("E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM"));
    const QByteArray fresh = Pkce::makeVerifier();
    QCOMPARE(fresh.size(), 43); // RFC 7636 section 4.1: 43 to 128 characters
    // Two calls must give different verifiers, showing that makeVerifier draws new random input
    // each time.
    QVERIFY(fresh != Pkce::makeVerifier());
}

void TestOAuth::tokenReply_data()
{
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<TokenReply>("expected");

    QTest::newRow("success") << 200
                             << QByteArray("{\"access_token\":\"AT-1\",\"token_type\":\"Bearer\","
                                           "\"expires_in\":3599,\"scope\":\"mail\"}")
                             << [] {
                                    TokenReply r = granted("AT-1", {}, 3599);
                                    r.Scope = QStringLiteral("mail");
                                    return r;
                                }();
    // token_type is matched without regard to case ("bearer"), and an expires_in sent as the
    // string "60" is read as the number 60.
    QTest::newRow("rotated refresh token, expires_in as text")
        << 200
        << QByteArray("{\"access_token\":\"AT-2\",\"token_type\":\"bearer\",\"expires_in\":\"60\","
                      "\"refresh_token\":\"RT-2\"}")
        << granted("AT-2", "RT-2", 60);
    // The escape character is removed from the description while the printable "[31m" after it
    // stays. Control characters are dropped one by one, not whole escape sequences.
    QTest::newRow("invalid_grant")
        << 400
        << QByteArray("{\"error\":\"invalid_grant\",\"error_description\":"
                      "\"AADSTS70008: expired\\u001b[31m\"}")
        << failed(TokenOutcome::InvalidGrant, "invalid_grant", "AADSTS70008: expired[31m");
    // Any error code other than the ones with their own outcome becomes ServerError, with the code
    // kept in Error, whatever the HTTP status.
    QTest::newRow("other error") << 401 << error("invalid_client")
                                 << failed(TokenOutcome::ServerError, "invalid_client");
    QTest::newRow("pending") << 400 << error("authorization_pending")
                             << failed(TokenOutcome::AuthorizationPending, "authorization_pending");
    // A 200 status does not save a body that is not JSON: it is Malformed.
    QTest::newRow("not json") << 200 << QByteArray("<html>502</html>")
                              << replyOf(TokenOutcome::Malformed);
    // An error status needs an error field to count as a server refusal. Without one, the reply is
    // Malformed.
    QTest::newRow("error status without error")
        << 500 << QByteArray("{}") << replyOf(TokenOutcome::Malformed);
    // Each of the following rows has a body that is valid JSON yet unusable, and each must yield
    // Malformed rather than a grant.
    QTest::newRow("no access token")
        << 200 << QByteArray("{\"token_type\":\"Bearer\"}") << replyOf(TokenOutcome::Malformed);
    QTest::newRow("not a bearer token")
        << 200 << QByteArray("{\"access_token\":\"AT\",\"token_type\":\"mac\"}")
        << replyOf(TokenOutcome::Malformed);
    // A line end in a token would end the SASL line early and start a command of its own.
    QTest::newRow("token with CR LF")
        << 200 << QByteArray("{\"access_token\":\"AT\\r\\nDELE 1\",\"token_type\":\"Bearer\"}")
        << replyOf(TokenOutcome::Malformed);
    QTest::newRow("negative lifetime")
        << 200 << QByteArray("{\"access_token\":\"AT\",\"expires_in\":-5}")
        << replyOf(TokenOutcome::Malformed);
    // A body just over 70,000 bytes is reported as TooLong, an outcome of its own, separate from
    // Malformed.
    QTest::newRow("oversized") << 200
                               << QByteArray("{\"access_token\":\"") + QByteArray(70000, 'a') +
                                      "\"}"
                               << replyOf(TokenOutcome::TooLong);
}

void TestOAuth::tokenReply()
{
    QFETCH(int, status);
    QFETCH(QByteArray, body);
    QFETCH(TokenReply, expected);
    // Compares the whole struct, so a parser that sets any extra field also fails the row.
    QCOMPARE(parseTokenReply(status, body), expected);
}

void TestOAuth::accountOf_data()
{
    QTest::addColumn<QString>("idToken");
    QTest::addColumn<QString>("account");
    // An ID token as a server signs it: header, claims, signature (not checked).
    const auto token = [](const QByteArray &claims) {
        const auto part = [](const QByteArray &b) {
            return QString::fromLatin1(
                b.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals));
        };
        return part("{\"alg\":\"RS256\"}") + u'.' + part(claims) + QStringLiteral(".c2ln");
    };
    // preferred_username is chosen over email when both are present.
    QTest::newRow("preferred_username before email")
        << token("{\"sub\":\"x1\",\"preferred_username\":\"ann@corp.example\","
                 "\"email\":\"ann@mail.example\"}")
        << QStringLiteral("ann@corp.example");
    QTest::newRow("email") << token("{\"sub\":\"x1\",\"email\":\"bob@example.org\"}")
                           << QStringLiteral("bob@example.org");
    // sub is never used as the account, so a token with only sub gives an empty account.
    QTest::newRow("sub only") << token("{\"sub\":\"x1\"}") << QString();
    // ESC and BEL are dropped and the printable characters between them are kept, so the result
    // still reads as one line.
    QTest::newRow("terminal escape cleaned")
        << token("{\"email\":\"eve\\u001b]0;x\\u0007@example.org\"}")
        << QStringLiteral("eve]0;x@example.org");
    // This row and the two after it each give an empty account: claims that are not JSON, a token
    // with only two dot-separated parts, and no token at all.
    QTest::newRow("claims not JSON") << token("not json") << QString();
    QTest::newRow("two parts") << QStringLiteral("e30.e30") << QString();
    QTest::newRow("none") << QString() << QString();
}

void TestOAuth::accountOf()
{
    QFETCH(QString, idToken);
    QFETCH(QString, account);
    QCOMPARE(OAuth::accountOf(idToken), account);
}

void TestOAuth::deviceAuthorization_data()
{
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<bool>("ok");
    QTest::addColumn<qint64>("interval");

    // The interval is taken from the reply when one is present.
    QTest::newRow("RFC 8628 example") << deviceCodes(5, 1800) << true << qint64(5);
    // Without an interval the poll interval defaults to 5 s. The field is spelled verification_url
    // here, and that spelling is accepted as well as verification_uri.
    QTest::newRow("no interval: 5 s")
        << QByteArray("{\"device_code\":\"D\",\"user_code\":\"U\",\"verification_url\":"
                      "\"https://www.google.com/device\",\"expires_in\":1800}")
        << true << qint64(5);
    // A control character in the address the user is told to visit rejects the whole reply.
    QTest::newRow("address with terminal escape")
        << QByteArray("{\"device_code\":\"D\",\"user_code\":\"U\",\"verification_uri\":"
                      "\"https://x/\\u001b]0;owned\\u0007\",\"expires_in\":1800}")
        << false << qint64(0);
    // Plain http to a host other than the loopback address is rejected.
    QTest::newRow("plain http elsewhere")
        << QByteArray("{\"device_code\":\"D\",\"user_code\":\"U\",\"verification_uri\":"
                      "\"http://evil.example/\",\"expires_in\":1800}")
        << false << qint64(0);
    // A reply without expires_in is rejected, so the flow always has a deadline.
    QTest::newRow("no expiry")
        << QByteArray("{\"device_code\":\"D\",\"user_code\":\"U\",\"verification_uri\":"
                      "\"https://x/\"}")
        << false << qint64(0);
}

void TestOAuth::deviceAuthorization()
{
    QFETCH(QByteArray, body);
    QFETCH(bool, ok);
    QFETCH(qint64, interval);
    DeviceAuthorization d;
    QString why;
    // Checks the interval only on success. On failure it checks only that a reason was given.
    QCOMPARE(parseDeviceAuthorization(200, body, d, why), ok);
    if (ok)
        QCOMPARE(d.Interval, interval);
    else
        QVERIFY(!why.isEmpty());
}

void TestOAuth::providers()
{
    Protocols popSmtp;
    popSmtp.Pop3 = popSmtp.Smtp = true;
    // The preset depends on the protocols asked for. POP3 plus SMTP gives one scope per protocol,
    // with offline_access added.
    const Endpoints ms = preset(Provider::Microsoft365, popSmtp);
    QCOMPARE(ms.TokenUrl.toString(),
             QStringLiteral("https://login.microsoftonline.com/common/oauth2/v2.0/token"));
    QCOMPARE(ms.DeviceAuthorizationUrl.toString(),
             QStringLiteral("https://login.microsoftonline.com/common/oauth2/v2.0/devicecode"));
    QCOMPARE(ms.Scopes, QStringLiteral("https://outlook.office.com/POP.AccessAsUser.All "
                                       "https://outlook.office.com/SMTP.Send offline_access"));
    const Endpoints g = preset(Provider::Google, popSmtp);
    QCOMPARE(g.Scopes, QStringLiteral("https://mail.google.com/"));
    QCOMPARE(g.TokenUrl.toString(), QStringLiteral("https://oauth2.googleapis.com/token"));

    // A tenant of one's own, and scopes of one's own, replace the preset's.
    const Endpoints own =
        resolve(Provider::Microsoft365, popSmtp, {},
                QStringLiteral("https://login.microsoftonline.com/contoso.com/oauth2/v2.0/token"),
                {}, QStringLiteral(" a  b "));
    QCOMPARE(own.TokenUrl.host(), QStringLiteral("login.microsoftonline.com"));
    QVERIFY(own.TokenUrl.path().startsWith(u"/contoso.com/"));
    QCOMPARE(own.Scopes, QStringLiteral("a b"));
    QVERIFY(own.AuthorizationUrl.path().startsWith(u"/common/"));

    // Plain http is allowed only for the loopback address, and a URL carrying user and password is
    // rejected even over https.
    QVERIFY(isAcceptableEndpoint(QUrl(QStringLiteral("http://127.0.0.1:8080/token"))));
    QVERIFY(!isAcceptableEndpoint(QUrl(QStringLiteral("http://login.example/token"))));
    QVERIFY(!isAcceptableEndpoint(QUrl(QStringLiteral("https://user:pw@login.example/"))));
    // The well-known path is appended below the base path, so the tenant segment is kept.
    QCOMPARE(discoveryUrl(QUrl(QStringLiteral("https://id.example/tenant/"))).toString(),
             QStringLiteral("https://id.example/tenant/.well-known/openid-configuration"));
}

void TestOAuth::discovery_data()
{
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<bool>("ok");

    QTest::newRow("all endpoints")
        << QByteArray("{\"issuer\":\"https://id.example\",\"authorization_endpoint\":"
                      "\"https://id.example/auth\",\"token_endpoint\":\"https://id.example/token\","
                      "\"device_authorization_endpoint\":\"https://id.example/device\"}")
        << true;
    QTest::newRow("another issuer")
        << QByteArray("{\"issuer\":\"https://evil.example\",\"token_endpoint\":"
                      "\"https://id.example/token\"}")
        << false;
    // An http token endpoint is refused even when the issuer matches.
    QTest::newRow("token endpoint over http")
        << QByteArray("{\"issuer\":\"https://id.example\",\"token_endpoint\":"
                      "\"http://id.example/token\"}")
        << false;
    QTest::newRow("no token endpoint")
        << QByteArray("{\"issuer\":\"https://id.example\"}") << false;
    // A body of over 70,000 bytes is refused before its fields are checked.
    QTest::newRow("oversized") << QByteArray("{\"issuer\":\"") + QByteArray(70000, 'x') + "\"}"
                               << false;
}

void TestOAuth::discovery()
{
    QFETCH(QByteArray, body);
    QFETCH(bool, ok);
    Endpoints e;
    QString why;
    // When the document lacks device_authorization_endpoint, the test's second comparison would
    // fail, so the first row includes it.
    QCOMPARE(parseDiscovery(body, QUrl(QStringLiteral("https://id.example/")), e, why), ok);
    if (ok) {
        QCOMPARE(e.TokenUrl.toString(), QStringLiteral("https://id.example/token"));
        QCOMPARE(e.DeviceAuthorizationUrl.toString(), QStringLiteral("https://id.example/device"));
    }
}

void TestOAuth::deviceFlow_data()
{
    QTest::addColumn<QList<QByteArray>>("polls");
    QTest::addColumn<bool>("ok");
    QTest::addColumn<QList<qint64>>("waits");
    QTest::addColumn<QString>("error");

    const QByteArray token("{\"access_token\":\"AT\",\"token_type\":\"Bearer\",\"expires_in\":3600,"
                           "\"refresh_token\":\"RT\"}");
    // A wait comes before every poll, the first included. Traced: wait 5 → pending; wait 5 →
    // slow_down; wait 10 → pending; wait 10 → token. slow_down raises the interval by 5 s for
    // every later poll.
    QTest::newRow("pending, slow_down, granted")
        << QList<QByteArray>{error("authorization_pending"), error("slow_down"),
                             error("authorization_pending"), token}
        << true << QList<qint64>{5, 5, 10, 10} << QString();
    // access_denied ends polling at once with its own message. The two waits belong to the two
    // polls made.
    QTest::newRow("denied") << QList<QByteArray>{error("authorization_pending"),
                                                 error("access_denied")}
                            << false << QList<qint64>{5, 5}
                            << QStringLiteral("the sign-in was declined");
    // expired_token also ends the flow after the single poll.
    QTest::newRow("expired at the server")
        << QList<QByteArray>{error("expired_token")} << false << QList<qint64>{5}
        << QStringLiteral("the code expired before the sign-in was finished");
}

void TestOAuth::deviceFlow()
{
    QFETCH(QList<QByteArray>, polls);
    QFETCH(bool, ok);
    QFETCH(QList<qint64>, waits);
    QFETCH(QString, error);

    ScriptedHttpServer server;
    // Replies are served in order: the device codes first, then each poll body with status 400 for
    // an error and 200 for a token.
    server.add(200, deviceCodes());
    for (const QByteArray &p : polls)
        server.add(p.contains("\"error\"") ? 400 : 200, p);
    Http http(5);
    FakeClock clock;
    DeviceAuthorization shown;
    const SignInResult r = signInOnDevice(http, clock, clientOf(server),
                                          [&](const DeviceAuthorization &d) { shown = d; });
    QCOMPARE(r.Ok, ok);
    QCOMPARE(r.Error, error);
    QCOMPARE(clock.m_waits, waits);
    QCOMPARE(shown.UserCode, QStringLiteral("WDJB-MJHT"));
    const auto requests = server.requests();
    // One request per scripted reply, so nothing is polled after a final answer.
    QCOMPARE(requests.size(), polls.size() + 1);
    QCOMPARE(requests[0].Path, QByteArray("/device"));
    QCOMPARE(requests[0].form().queryItemValue(QStringLiteral("scope"), QUrl::FullyDecoded),
             QStringLiteral("mail offline_access"));
    // The first poll's form must carry the device grant type, DEV-1 and the client id.
    const QUrlQuery poll = requests[1].form();
    QCOMPARE(poll.queryItemValue(QStringLiteral("grant_type"), QUrl::FullyDecoded),
             QStringLiteral("urn:ietf:params:oauth:grant-type:device_code"));
    QCOMPARE(poll.queryItemValue(QStringLiteral("device_code")), QStringLiteral("DEV-1"));
    QCOMPARE(poll.queryItemValue(QStringLiteral("client_id")), QStringLiteral("client-1"));
    if (ok)
        QCOMPARE(r.Tokens.RefreshToken, QStringLiteral("RT"));
}

void TestOAuth::browserFlow_data()
{
    QTest::addColumn<QString>("redirect"); // what the browser brings back; {state} is replaced
    QTest::addColumn<bool>("ok");
    QTest::addColumn<QString>("error");

    // The browser echoes the state the flow sent, so the code is exchanged.
    QTest::newRow("code and state")
        << QStringLiteral("?code=CODE-1&state={state}") << true << QString();
    // A state that differs from the one sent is refused before any token exchange.
    QTest::newRow("forged state") << QStringLiteral("?code=CODE-1&state=guess") << false
                                  << QStringLiteral("the browser came back with a wrong state: "
                                                    "the sign-in is refused");
    // An error parameter ends the flow with the provider's error code in the message.
    QTest::newRow("declined") << QStringLiteral("?error=access_denied&state={state}") << false
                              << QStringLiteral("the provider refused the sign-in: access_denied");
    // An empty redirect means the browser never calls back, and the flow gives up after the
    // 2-second limit passed below.
    QTest::newRow("browser never comes back") << QString() << false
                                              << QStringLiteral("no sign-in came back from the "
                                                                "browser within 2 seconds");
}

void TestOAuth::browserFlow()
{
    QFETCH(QString, redirect);
    QFETCH(bool, ok);
    QFETCH(QString, error);

    ScriptedHttpServer server;
    // Only the code exchange reaches this server, so one reply is queued.
    server.add(200, "{\"access_token\":\"AT\",\"token_type\":\"Bearer\",\"refresh_token\":\"RT\"}");
    Client client = clientOf(server);
    // An authorization URL that already has a query: the tenant parameter must survive the
    // parameters the flow adds.
    client.Where.AuthorizationUrl = QUrl(QStringLiteral("https://id.example/authorize?tenant=x"));
    Http http(5);
    // Real time, because the flow waits for a real HTTP callback on its loopback listener.
    SystemClock clock;
    // Plays the browser by sending the callback request to the flow's listener.
    QNetworkAccessManager browser;
    QUrl asked;
    // The "browser": follows the redirect the provider would send, back to the listener.
    const auto open = [&](const QUrl &url) {
        asked = url;
        // No request is sent, so the flow waits out its timeout.
        if (redirect.isEmpty())
            return true;
        const QUrlQuery q(url);
        QString back = redirect;
        // Copies the real state from the authorization URL into the scripted redirect. The
        // forged-state row has no placeholder and keeps "guess".
        back.replace(QStringLiteral("{state}"), q.queryItemValue(QStringLiteral("state")));
        // The callback address is the redirect_uri the flow sent, with the scripted query
        // appended.
        const QUrl target(q.queryItemValue(QStringLiteral("redirect_uri"), QUrl::FullyDecoded) +
                          back);
        browser.get(QNetworkRequest(target));
        return true;
    };
    // The last argument is the wait in seconds, matching "within 2 seconds" in the timeout row.
    const SignInResult r = signInWithBrowser(
        http, clock, client, open, [](const QUrl &) {}, 2);
    QCOMPARE(r.Error, error);
    QCOMPARE(r.Ok, ok);

    const QUrlQuery q(asked);
    // The authorization request goes to the configured host, keeps tenant=x and uses S256.
    QCOMPARE(asked.host(), QStringLiteral("id.example"));
    QCOMPARE(q.queryItemValue(QStringLiteral("tenant")), QStringLiteral("x"));
    QCOMPARE(q.queryItemValue(QStringLiteral("code_challenge_method")), QStringLiteral("S256"));
    const QUrl redirectUri(q.queryItemValue(QStringLiteral("redirect_uri"), QUrl::FullyDecoded));
    // The flow listens on the loopback address on a port it chose, which it reports in
    // redirect_uri.
    QCOMPARE(redirectUri.host(), QStringLiteral("127.0.0.1"));
    QVERIFY(redirectUri.port() > 0);
    if (!ok) {
        QCOMPARE(server.requests().size(), 0); // nothing exchanged
        return;
    }
    // One exchange carrying the code, the same redirect_uri and a verifier whose challenge equals
    // the one sent earlier. That ties the exchange to the authorization request.
    QCOMPARE(server.requests().size(), 1);
    const QUrlQuery exchange = server.requests()[0].form();
    QCOMPARE(exchange.queryItemValue(QStringLiteral("code")), QStringLiteral("CODE-1"));
    QCOMPARE(exchange.queryItemValue(QStringLiteral("redirect_uri"), QUrl::FullyDecoded),
             redirectUri.toString());
    const QByteArray verifier = exchange.queryItemValue(QStringLiteral("code_verifier")).toLatin1();
    QCOMPARE(Pkce::challenge(verifier),
             q.queryItemValue(QStringLiteral("code_challenge")).toLatin1());
    QCOMPARE(r.Tokens.RefreshToken, QStringLiteral("RT"));
}

void TestOAuth::tokenCommand_data()
{
    QTest::addColumn<QString>("command");
    QTest::addColumn<int>("timeout");
    QTest::addColumn<bool>("ok");
    QTest::addColumn<QString>("result"); // the token, or the error

    // Only the first line of output becomes the token.
    QTest::newRow("first line of output") << QStringLiteral("printf 'tok-1\\nsecond line\\n'") << 5
                                          << true << QStringLiteral("tok-1");
    // Two quoted arguments reach the program as two: no shell splits them again.
    QTest::newRow("quoted arguments with blanks")
        << QStringLiteral("sh -c 'printf %s \"$1\" | tr \" \" _' zero \"a b\" 'c d'") << 5 << true
        << QStringLiteral("a_b");
    // A backslash-escaped double quote inside double quotes stays in the argument.
    QTest::newRow("escaped quote inside double quotes")
        << QStringLiteral("printf %s \"x\\\"y\"") << 5 << true << QStringLiteral("x\"y");
    // zero fills $0, so "a b" and 'c d' arrive as exactly two arguments.
    QTest::newRow("arguments counted")
        << QStringLiteral("sh -c 'printf %s \"$#\"' zero \"a b\" 'c d'") << 5 << true
        << QStringLiteral("2");
    // No shell runs: $HOME and ;id reach printf as literal text.
    QTest::newRow("no expansion, no second command")
        << QStringLiteral("printf %s $HOME;id") << 5 << true << QStringLiteral("$HOME;id");
    // A nonzero exit reports the status and only the first line of stderr; "more" is dropped.
    QTest::newRow("failure with stderr")
        << QStringLiteral("sh -c 'echo \"vault is locked\" >&2; echo more >&2; exit 3'") << 5
        << false << QStringLiteral("the token command failed with exit status 3: vault is locked");
    // A command that succeeds but prints nothing is still a failure.
    QTest::newRow("no output") << QStringLiteral("true") << 5 << false
                               << QStringLiteral("the token command printed no token");
    // With a 1-second limit the 30-second sleep must be ended early.
    QTest::newRow("never ends") << QStringLiteral("sleep 30") << 1 << false
                                << QStringLiteral("the token command did not finish within 1 "
                                                  "seconds");
    // An unclosed quote is reported from parsing, without running anything.
    QTest::newRow("open quote") << QStringLiteral("printf 'x") << 5 << false
                                << QStringLiteral("the token command has an unclosed ' quote");
    // An empty expected result means only the message prefix is checked.
    QTest::newRow("not found") << QStringLiteral("/nonexistent/token-tool") << 5 << false
                               << QString();
}

void TestOAuth::tokenCommand()
{
    QFETCH(QString, command);
    QFETCH(int, timeout);
    QFETCH(bool, ok);
    QFETCH(QString, result);
    QElapsedTimer t;
    t.start();
    const CommandResult r = runTokenCommand(command, timeout);
    QCOMPARE(r.Ok, ok);
    if (ok)
        QCOMPARE(r.AccessToken, result);
    else if (!result.isEmpty())
        QCOMPARE(r.Error, result);
    else
        QVERIFY(r.Error.startsWith(u"the token command /nonexistent/token-tool cannot be started"));
    QVERIFY(t.elapsed() < 10000); // a hung command is ended, not waited for
}

void TestOAuth::tokenSourceRefreshesBeforeExpiry()
{
    SourceFixture f;
    // Two replies, each good for 3600 s. The second is used only once the first is close to
    // expiring.
    f.server.add(200, "{\"access_token\":\"AT-1\",\"token_type\":\"Bearer\",\"expires_in\":3600}");
    f.server.add(200, "{\"access_token\":\"AT-2\",\"token_type\":\"Bearer\",\"expires_in\":3600}");
    auto &[server, keeper, http, clock, source] = f;
    QString token;
    QVERIFY(source.accessToken(token));
    QCOMPARE(token, QStringLiteral("AT-1"));
    clock.m_now += 50 * 60 * 1000; // 10 minutes left: still good
    QVERIFY(source.accessToken(token));
    QCOMPARE(token, QStringLiteral("AT-1"));
    QCOMPARE(server.requests().size(), 1);
    clock.m_now += 6 * 60 * 1000; // 4 minutes left: renewed
    QVERIFY(source.accessToken(token));
    QCOMPARE(token, QStringLiteral("AT-2"));
    // The renewal uses the refresh grant with the stored RT-1.
    const QUrlQuery refresh = server.requests()[1].form();
    QCOMPARE(refresh.queryItemValue(QStringLiteral("grant_type")), QStringLiteral("refresh_token"));
    QCOMPARE(refresh.queryItemValue(QStringLiteral("refresh_token")), QStringLiteral("RT-1"));
    QCOMPARE(keeper.m_stored, QStringLiteral("RT-1")); // not rotated: kept as it was
}

void TestOAuth::tokenSourceSavesRotatedTokenFirst()
{
    SourceFixture f;
    // Each grant rotates the refresh token: RT-1 gives RT-2, then RT-2 gives RT-3.
    f.server.add(
        200, "{\"access_token\":\"AT-1\",\"token_type\":\"Bearer\",\"refresh_token\":\"RT-2\"}");
    f.server.add(
        200, "{\"access_token\":\"AT-2\",\"token_type\":\"Bearer\",\"refresh_token\":\"RT-3\"}");
    auto &[server, keeper, http, clock, source] = f;
    QString token;
    QVERIFY(source.accessToken(token));
    // The rotated token is saved as soon as it arrives.
    QCOMPARE(keeper.m_stored, QStringLiteral("RT-2"));

    // The store fails: no token is handed out, and the one on disk is the last one stored.
    keeper.m_failSaves = true;
    // AT-1 came without expires_in, and two hours are enough to force a renewal; the save error
    // below shows one was tried.
    clock.m_now += 2 * 3600 * 1000;
    QVERIFY(!source.accessToken(token));
    QCOMPARE(source.state(), TokenSource::State::Failed);
    QVERIFY(source.error().contains(u"disk full"));
    QCOMPARE(keeper.m_stored, QStringLiteral("RT-2"));
    // The error text must not leak the new refresh or access token.
    QVERIFY(!source.error().contains(u"RT-3") && !source.error().contains(u"AT-2"));
}

void TestOAuth::tokenSourceInvalidGrant()
{
    SourceFixture f;
    // The server answers the refresh with invalid_grant and the description "revoked".
    f.server.add(400, "{\"error\":\"invalid_grant\",\"error_description\":\"revoked\"}");
    auto &[server, keeper, http, clock, source] = f;
    QString token;
    QVERIFY(!source.accessToken(token));
    QCOMPARE(source.state(), TokenSource::State::MustSignInAgain);
    QCOMPARE(source.error(), QStringLiteral("the server no longer accepts the sign-in "
                                            "(invalid_grant) (revoked): the profile must be "
                                            "signed in again"));
    // The keeper is told that sign-in is needed, and the stored token is left in place.
    QVERIFY(keeper.m_marked);
    QCOMPARE(keeper.m_stored, QStringLiteral("RT-1"));

    MemoryKeeper never;
    // A source whose keeper holds no refresh token must need sign-in without making a request.
    TokenSource unsigned_(clientOf(server), never, http, clock);
    QVERIFY(!unsigned_.accessToken(token));
    QCOMPARE(unsigned_.state(), TokenSource::State::MustSignInAgain);
    QCOMPARE(server.requests().size(), 1); // nothing asked without a refresh token

    // Signed in meanwhile (pcnconf3 --sign-in): the same source picks the new token up.
    keeper.m_stored = QStringLiteral("RT-new");
    // The same source reads the keeper again after MustSignInAgain, so a newly stored token brings
    // it back to Ready.
    server.add(200, "{\"access_token\":\"AT-9\",\"token_type\":\"Bearer\"}");
    QVERIFY(source.accessToken(token));
    QCOMPARE(token, QStringLiteral("AT-9"));
    QCOMPARE(source.state(), TokenSource::State::Ready);
}

void TestOAuth::tokenSourceOneRetryAfterRefusal()
{
    SourceFixture f;
    f.server.add(200, "{\"access_token\":\"AT-1\",\"token_type\":\"Bearer\",\"expires_in\":3600}");
    f.server.add(200, "{\"access_token\":\"AT-2\",\"token_type\":\"Bearer\",\"expires_in\":3600}");
    auto &[server, keeper, http, clock, source] = f;
    QString token;
    QVERIFY(source.accessToken(token));
    // The refused token is passed in, and the same variable receives the new one. It matches the
    // current token, so one renewal is forced.
    QVERIFY(source.refreshAfterRefusal(token, token));
    QCOMPARE(token, QStringLiteral("AT-2"));
    // The fresh token refused too: no third request.
    QVERIFY(!source.refreshAfterRefusal(QStringLiteral("AT-2"), token));
    // An older token also gets nothing, and the source ends in Failed after exactly two requests.
    QVERIFY(!source.refreshAfterRefusal(QStringLiteral("AT-1"), token));
    QCOMPARE(source.state(), TokenSource::State::Failed);
    QCOMPARE(server.requests().size(), 2);
}

// The connection test (another process) rotated the refresh token the engine still holds:
// the stored one is sent, never the one rotated away (a provider that sees a rotated token
// again may revoke the whole sign-in).
void TestOAuth::tokenSourceTakesTokenRotatedElsewhere()
{
    SourceFixture f;
    // A 60-second lifetime falls inside the renewal lead time, so the second call renews at once.
    f.server.add(200, "{\"access_token\":\"AT-1\",\"token_type\":\"Bearer\",\"expires_in\":60}");
    f.server.add(200, "{\"access_token\":\"AT-2\",\"token_type\":\"Bearer\",\"expires_in\":60}");
    auto &[server, keeper, http, clock, source] = f;
    QString token;
    QVERIFY(source.accessToken(token));
    // Another process has replaced RT-1 in storage since the first grant.
    keeper.m_stored = QStringLiteral("RT-2");
    QVERIFY(source.accessToken(token)); // within the lead time: renewed
    QCOMPARE(token, QStringLiteral("AT-2"));
    QCOMPARE(server.requests().size(), 2);
    QCOMPARE(server.requests()[1].form().queryItemValue(QStringLiteral("refresh_token")),
             QStringLiteral("RT-2"));
    // Picking up the rotated token is not treated as a failure, so sign-in is not marked as
    // needed.
    QVERIFY(!keeper.m_marked);
}

// QTEST_MAIN provides main, and the moc include is needed because the Q_OBJECT class is defined in
// this .cpp file.
QTEST_MAIN(TestOAuth)
#include "tst_oauth.moc"
