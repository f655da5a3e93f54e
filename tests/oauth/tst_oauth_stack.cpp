// The sign-in against the real authorization server of the OAuth test stack (fixture
// oauthstack): its discovery document, the device flow confirmed through its pages, the
// browser flow's redirect followed to the loopback listener, a refresh that rotates the
// refresh token, and a revoked token that asks for a new sign-in.
#include "config/store/Mdl_FicheiroConf.h"
#include "config/store/OAuthTokenStore.h"
#include "mailengine/oauth/BrowserSignIn.h"
#include "mailengine/oauth/TokenEndpoint.h"
#include "mailengine/oauth/TokenSource.h"
#include "tests/common/OAuthStack.h"

#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

using namespace OAuth;
using pcntest::OAuthStack;

namespace
{

class MemoryKeeper : public RefreshTokenKeeper
{
public:
    bool load(QString &token, QString &) override
    {
        token = m_stored;
        return true;
    }
    bool save(const QString &token, QString &) override
    {
        m_stored = token;
        ++m_saves;
        return true;
    }
    bool markSignInNeeded(QString &) override
    {
        m_marked = true;
        return true;
    }
    QString m_stored;
    int m_saves = 0;
    bool m_marked = false;
};

} // namespace

class TestOAuthStack : public QObject
{
    Q_OBJECT

    Client m_client;

private slots:
    void initTestCase()
    {
        PCN_REQUIRE_OAUTHSTACK();
        qputenv("PARCELON_TLS_CA_FILE", QFile::encodeName(OAuthStack::caFile()));
        // The endpoints as a profile of the provider "Other" finds them: from the issuer.
        Http http(30);
        const QUrl issuer(OAuthStack::issuer());
        const HttpResult got = http.get(discoveryUrl(issuer));
        QVERIFY2(got.Answered && got.Status == 200, qPrintable(got.Error));
        QString why;
        QVERIFY2(parseDiscovery(got.Body, issuer, m_client.Where, why), qPrintable(why));
        QCOMPARE(m_client.Where.TokenUrl.toString(), OAuthStack::tokenEndpoint());
        m_client.ClientId = OAuthStack::clientId();
        m_client.Where.Scopes = OAuthStack::scope();
    }

    void deviceSignInRefreshAndRevocation()
    {
        Http http(30);
        SystemClock clock;
        QString confirmed;
        const SignInResult r =
            signInOnDevice(http, clock, m_client, [&](const DeviceAuthorization &d) {
                QString why;
                if (!OAuthStack::confirmDevice(d.UserCode, QString(), &why))
                    confirmed = why;
            });
        QVERIFY2(confirmed.isEmpty(), qPrintable(confirmed));
        QVERIFY2(r.Ok, qPrintable(r.Error));
        QVERIFY(!r.Tokens.RefreshToken.isEmpty());

        // The server rotates refresh tokens: the new one is stored before it is used.
        MemoryKeeper keeper;
        keeper.m_stored = r.Tokens.RefreshToken;
        TokenSource source(m_client, keeper, http, clock);
        QString token;
        QVERIFY2(source.accessToken(token), qPrintable(source.error()));
        QVERIFY(token != r.Tokens.AccessToken);
        QCOMPARE(keeper.m_saves, 1);
        QVERIFY(keeper.m_stored != r.Tokens.RefreshToken);

        // The old refresh token, used up by the rotation, is refused: a new sign-in is due.
        MemoryKeeper stale;
        stale.m_stored = r.Tokens.RefreshToken;
        TokenSource old(m_client, stale, http, clock);
        QVERIFY(!old.accessToken(token));
        QCOMPARE(old.state(), TokenSource::State::MustSignInAgain);
        QVERIFY(stale.m_marked);

        // Revoked at the server: the next refresh says the profile must be signed in again.
        QUrlQuery revoke;
        revoke.addQueryItem(QStringLiteral("token"), keeper.m_stored);
        revoke.addQueryItem(QStringLiteral("token_type_hint"), QStringLiteral("refresh_token"));
        revoke.addQueryItem(QStringLiteral("client_id"), OAuthStack::clientId());
        QCOMPARE(OAuthStack::post(OAuthStack::revocationEndpoint(), revoke).first, 200);
        QVERIFY(!source.refreshAfterRefusal(token, token));
        QCOMPARE(source.state(), TokenSource::State::MustSignInAgain);
        QVERIFY(keeper.m_marked);
    }

    // pcnconf3 --sign-in as a user on a server runs it: an "Other" profile with the
    // issuer only, the code read from its output and confirmed at the server's pages.
    void pcnconf3SignIn()
    {
        QTemporaryDir dir;
        const QString config = dir.path() + QStringLiteral("/cfg");
        QVERIFY(QDir().mkpath(config));
        qputenv("PARCELON_CONFIG_DIR", QFile::encodeName(config));
        const QString path = config + QStringLiteral("/PCN3PF.PCF");
        QVERIFY(Mdl_FicheiroConf::CreateProfileFile(path));
        ProfileRecord r;
        r.Enabled = true;
        r.ProfileName = QStringLiteral("Stack");
        r.MailSystem = 2;
        r.Pop3Server = OAuthStack::host();
        r.MailUserName = OAuthStack::user();
        r.ServerTimeout = 30;
        r.ProcessInbound = true;
        r.MailLogOn = LogOnMethod::OAuth2;
        r.OAuthProvider = Provider::Other;
        r.OAuthSignInMethod = OAuthSignIn::Device;
        r.OAuthClientId = OAuthStack::clientId();
        r.OAuthIssuer = OAuthStack::issuer();
        r.OAuthScopes = OAuthStack::scope();
        QVERIFY(Mdl_FicheiroConf::AddProfileRecord(path, r));

        QProcess p;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("PARCELON_CONFIG_DIR"), config);
        env.insert(QStringLiteral("PARCELON_TLS_CA_FILE"), OAuthStack::caFile());
        env.remove(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"));
        p.setProcessEnvironment(env);
        p.start(QStringLiteral(PCN_BIN_DIR "/pcnconf3"),
                {QStringLiteral("--sign-in"), QStringLiteral("Stack")});
        QByteArray out;
        static const QRegularExpression code(QStringLiteral("enter the code (\\S+)\n"));
        QRegularExpressionMatch m;
        QDeadlineTimer deadline(60000);
        while (!(m = code.match(QString::fromUtf8(out))).hasMatch() && !deadline.hasExpired() &&
               p.state() != QProcess::NotRunning) {
            p.waitForReadyRead(200);
            out += p.readAllStandardOutput();
        }
        QVERIFY2(m.hasMatch(), out.constData());
        QString why;
        QVERIFY2(OAuthStack::confirmDevice(m.captured(1), QString(), &why), qPrintable(why));
        QVERIFY(p.waitForFinished(60000));
        out += p.readAllStandardOutput();
        QVERIFY2(p.exitCode() == 0, p.readAllStandardError().constData());
        QVERIFY(out.contains("Profile Stack is signed in."));
        ProfileRecord back;
        QVERIFY(Mdl_FicheiroConf::ReadProfileRecord(path, back, 2));
        QVERIFY(OAuthTokenStore::isSignedIn(back.OAuthTokenId));
        qunsetenv("PARCELON_CONFIG_DIR");
    }

    void browserSignIn()
    {
        Http http(30);
        SystemClock clock;
        // The user's browser: the stack's helper signs in at the pages and follows the
        // redirect to the listener, while the sign-in waits with its event loop running.
        QProcess user;
        const auto open = [&](const QUrl &url) {
            user.start(QStringLiteral("python3"),
                       {QStringLiteral(PCN_SOURCE_DIR "/tests/common/oauth_user.py"),
                        OAuthStack::envPath(), QStringLiteral("browse"),
                        url.toString(QUrl::FullyEncoded)});
            return true;
        };
        const SignInResult r = signInWithBrowser(
            http, clock, m_client, open, [](const QUrl &) {}, 90);
        user.waitForFinished(30000);
        QVERIFY2(r.Ok, qPrintable(r.Error + u' ' + QString::fromUtf8(user.readAllStandardError())));
        QVERIFY(!r.Tokens.AccessToken.isEmpty());
        QVERIFY(!r.Tokens.RefreshToken.isEmpty());
    }
};

QTEST_GUILESS_MAIN(TestOAuthStack)
#include "tst_oauth_stack.moc"
