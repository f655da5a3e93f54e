// The engine process logs on with OAuth 2.0 tokens against the OAuth stack (an
// authorization server, Dovecot and Postfix that take only tokens): profiles signed in
// with pcnconf3 send and fetch, tokens are refreshed and rotated across runs, a revoked
// sign-in stops only its own profile, a token command's output is used and its failure
// reported. Mailboxes: olive and oscar of the stack, dave of the mail servers.
#include "E2eHarness.h"
#include "tests/common/OAuthStack.h"

#include "config/store/OAuthTokenStore.h"
#include "engine/client/EngineClient.h"

#include <QDeadlineTimer>
#include <QRegularExpression>
#include <QtTest>

#include <csignal>

using pcntest::MailServers;
using pcntest::OAuthStack;

Q_DECLARE_METATYPE(InboundProtocol)

namespace
{

const char *const kOlive = "olive";
const char *const kOscar = "oscar";

QString address(const char *user)
{
    return QLatin1String(user) + QLatin1Char('@') +
           OAuthStack::value(QStringLiteral("PCN_OAUTH_MAIL_DOMAIN"));
}

QStringList mailbox(const char *user)
{
    return e2e::maildirMessages(OAuthStack::maildir(address(user)));
}

void clearMailbox(const char *user)
{
    for (const QString &m : mailbox(user))
        QFile::remove(m);
}

QString deliver(const char *user, int i)
{
    return MailServers::deliverInto(OAuthStack::maildir(address(user)),
                                    e2e::attachmentMessage(i, QLatin1String(user), "Token", 300));
}

// A profile of USER on the stack's servers that logs on with tokens of the client; it
// fetches into in (none when empty) and sends the information files of out.
ProfileRecord stackProfile(const QString &name, const char *user, InboundProtocol protocol,
                           const QString &in, const QString &out,
                           const QString &clientId = OAuthStack::clientId())
{
    ProfileRecord p = pcntest::ProfileBuilder(name).inbound(in).outbound(out).keyFields();
    p.Pop3Server = p.SmtpServer = OAuthStack::host();
    p.InboundMailProtocol = protocol;
    p.Pop3Port =
        qint16(protocol == InboundProtocol::Imap ? OAuthStack::imapPort() : OAuthStack::pop3Port());
    p.SmtpPort = qint16(OAuthStack::smtpPort());
    p.Pop3Security = p.SmtpSecurity = TlsMode::StartTls;
    p.MailUserName = address(user);
    p.FromName = QLatin1String(user);
    p.FromAddress = address(user);
    p.SmtpAuthentication = -1;
    p.ServerTimeout = 10;
    p.CreateAttachmentFiles = true;
    p.MailLogOn = LogOnMethod::OAuth2;
    p.OAuthProvider = OAuth::Provider::Other;
    p.OAuthSignInMethod = OAuthSignIn::Device;
    p.OAuthClientId = clientId;
    p.OAuthIssuer = OAuthStack::issuer();
    p.OAuthScopes = OAuthStack::scope();
    return p;
}

// The stored profile of that name (it gets its token key at the sign-in).
ProfileRecord stored(const QString &name)
{
    const QString path = Mdl_FicheiroConf::profileFilePath();
    ProfileRecord r;
    const qint16 n = Mdl_FicheiroConf::FindProfileByName(path, name);
    if (n < 2 || !Mdl_FicheiroConf::ReadProfileRecord(path, r, n))
        return ProfileRecord();
    return r;
}

QString refreshTokenOf(const QString &name)
{
    OAuthTokenStore::Stored s;
    QString error;
    OAuthTokenStore::load(stored(name).OAuthTokenId, s, error);
    return s.RefreshToken;
}

// The revocation endpoint forgets a refresh token, as a user or an administrator would.
bool revoke(const QString &refreshToken, const QString &clientId)
{
    QUrlQuery form;
    form.addQueryItem(QStringLiteral("token"), refreshToken);
    form.addQueryItem(QStringLiteral("token_type_hint"), QStringLiteral("refresh_token"));
    form.addQueryItem(QStringLiteral("client_id"), clientId);
    return OAuthStack::post(OAuthStack::revocationEndpoint(), form).first == 200;
}

class OAuthHarness : public e2e::Harness
{
public:
    OAuthHarness() { setEngineEnv(QStringLiteral("PARCELON_TLS_CA_FILE"), OAuthStack::caFile()); }

    // pcnconf3 --sign-in NAME as its user does it: the device code confirmed at the
    // server's pages as USER, or (browser) the address it prints followed by the browser.
    bool signIn(const QString &name, const char *user, bool browser, QString &why) const
    {
        QProcess p;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("PARCELON_CONFIG_DIR"), configDir());
        env.insert(QStringLiteral("PARCELON_TLS_CA_FILE"), OAuthStack::caFile());
        env.remove(QStringLiteral("DISPLAY"));
        env.remove(QStringLiteral("WAYLAND_DISPLAY"));
        env.remove(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"));
        p.setProcessEnvironment(env);
        QStringList args{QStringLiteral("--sign-in"), name};
        if (browser)
            args << QStringLiteral("--browser");
        p.start(QStringLiteral(PCN_BIN_DIR "/pcnconf3"), args);
        static const QRegularExpression device(QStringLiteral("enter the code (\\S+)\n"));
        static const QRegularExpression page(QStringLiteral("\n(https?://\\S+)\n"));
        QByteArray out;
        QRegularExpressionMatch m;
        QDeadlineTimer deadline(60000);
        while (!(m = (browser ? page : device).match(QString::fromUtf8(out))).hasMatch() &&
               !deadline.hasExpired() && p.state() != QProcess::NotRunning) {
            p.waitForReadyRead(200);
            out += p.readAllStandardOutput();
        }
        if (!m.hasMatch()) {
            why = QString::fromUtf8(out + p.readAllStandardError());
            return false;
        }
        const bool confirmed = browser
                                   ? OAuthStack::browse(m.captured(1), address(user), &why)
                                   : OAuthStack::confirmDevice(m.captured(1), address(user), &why);
        if (!p.waitForFinished(60000) || !confirmed) {
            why += QString::fromUtf8(p.readAllStandardError());
            return false;
        }
        why = QString::fromUtf8(p.readAllStandardError());
        return p.exitCode() == 0;
    }

    // The log holds no token of the profile (none of its stored refresh token either).
    bool logFreeOf(const QStringList &tokens) const
    {
        const QByteArray log = e2e::readFile(logFile());
        for (const QString &t : tokens)
            if (!t.isEmpty() && log.contains(t.toUtf8()))
                return false;
        return true;
    }
};

} // namespace

class TstE2eOAuth : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase()
    {
        PCN_REQUIRE_MAILSERVERS();
        PCN_REQUIRE_OAUTHSTACK();
        // For the engine the bus starts (the harness hands it to the engines it starts).
        qputenv("PARCELON_TLS_CA_FILE", QFile::encodeName(OAuthStack::caFile()));
    }
    void init()
    {
        clearMailbox(kOlive);
        clearMailbox(kOscar);
    }

    // Signed in by the device flow (or the browser's), the profile sends a file (it arrives
    // in oscar's mailbox) and fetches olive's message (its files on disk, the message gone).
    void signedInSendsAndFetches_data()
    {
        QTest::addColumn<InboundProtocol>("protocol");
        QTest::addColumn<bool>("browser");
        QTest::newRow("device, POP3") << InboundProtocol::Pop3 << false;
        QTest::newRow("device, IMAP") << InboundProtocol::Imap << false;
        QTest::newRow("browser, IMAP") << InboundProtocol::Imap << true;
    }
    void signedInSendsAndFetches()
    {
        QFETCH(InboundProtocol, protocol);
        QFETCH(bool, browser);
        OAuthHarness h;
        const QString in = h.mkdir("in"), out = h.mkdir("out"), data = h.mkdir("data");
        QVERIFY(e2e::writeSettledFile(data + "/a.csv", "order;17\r\n"));
        QVERIFY(e2e::writeSettledFile(
            out + "/m.INF", e2e::infoFile(address(kOscar), data + "/a.csv", "Signed", "x")));
        QVERIFY(h.configure({stackProfile("Olive", kOlive, protocol, in, out)}));
        QString why;
        QVERIFY2(h.signIn("Olive", kOlive, browser, why), qPrintable(why));
        QVERIFY(!deliver(kOlive, 1).isEmpty());

        QCOMPARE(h.runOnce(), 0);
        QVERIFY2(h.logLinesWith({"ERROR"}).isEmpty(), qPrintable(h.logTexts().join('\n')));
        QCOMPARE(e2e::listDir(out), QStringList({"m.PRC"}));
        QTRY_COMPARE_WITH_TIMEOUT(mailbox(kOscar).size(), 1, 30000);
        QCOMPARE(e2e::listDir(in), e2e::filedNames({1}));
        QCOMPARE(mailbox(kOlive), QStringList());
        QVERIFY(h.logFreeOf({refreshTokenOf("Olive")}));
    }

    // Five-second access tokens: the one of the sign-in has expired by the first run, the
    // first run's by the second; each run refreshes (the server rotating the refresh token)
    // and succeeds.
    void expiredAccessTokenRefreshed()
    {
        OAuthHarness h;
        const QString in = h.mkdir("in");
        QVERIFY(h.configure({stackProfile("Olive", kOlive, InboundProtocol::Pop3, in, QString(),
                                          OAuthStack::shortClientId())}));
        QString why;
        QVERIFY2(h.signIn("Olive", kOlive, false, why), qPrintable(why));
        for (int i : {1, 2}) {
            QTest::qWait(6000);
            const QString before = refreshTokenOf("Olive");
            QVERIFY(!deliver(kOlive, i).isEmpty());
            h.clearLog();
            QCOMPARE(h.runOnce(), 0);
            QVERIFY2(h.logLinesWith({"ERROR"}).isEmpty(), qPrintable(h.logTexts().join('\n')));
            QVERIFY(QFile::exists(in + QStringLiteral("/m%1.TXT").arg(i)));
            QVERIFY(refreshTokenOf("Olive") != before); // rotated and stored
        }
        QCOMPARE(mailbox(kOlive), QStringList());
    }

    // A sign-in revoked at the server: one ERROR line says the profile must be signed in
    // again; its file stays unsent and its message on the server; the password profile of
    // the same pass fetches its message all the same.
    void revokedSignInStopsOnlyItsProfile()
    {
        OAuthHarness h;
        const QString in = h.mkdir("in"), out = h.mkdir("out"), data = h.mkdir("data");
        const QString daveIn = h.mkdir("daveIn");
        QVERIFY(e2e::writeSettledFile(data + "/a.csv", "x\r\n"));
        QVERIFY(e2e::writeSettledFile(
            out + "/m.INF", e2e::infoFile(address(kOscar), data + "/a.csv", "Revoked", "x")));
        MailServers::clearMaildir(QStringLiteral("dave"));
        QVERIFY(!MailServers::deliver(QStringLiteral("dave"),
                                      e2e::attachmentMessage(5, QStringLiteral("dave"), "Pw", 100))
                     .isEmpty());
        QVERIFY(h.configure({stackProfile("Olive", kOlive, InboundProtocol::Imap, in, out),
                             h.profile("Dave", QStringLiteral("dave"), daveIn, QString())}));
        QString why;
        QVERIFY2(h.signIn("Olive", kOlive, false, why), qPrintable(why));
        const QString refresh = refreshTokenOf("Olive");
        QVERIFY(revoke(refresh, OAuthStack::clientId()));
        const QString waiting = deliver(kOlive, 3);

        QCOMPARE(h.runOnce(), 0);
        const QStringList lines = h.logLinesWith({"must be signed in again"});
        QCOMPARE(lines.size(), 1);
        QVERIFY2(lines[0].startsWith("ERROR:") && lines[0].contains("Profile: \"Olive\""),
                 qPrintable(lines[0]));
        QCOMPARE(h.logLinesWith({"ERROR"}).size(), 1);
        QCOMPARE(e2e::listDir(out), QStringList({"m.INF"}));
        QCOMPARE(e2e::listDir(in), QStringList());
        QVERIFY(QFile::exists(waiting));
        QCOMPARE(mailbox(kOscar), QStringList());
        QCOMPARE(e2e::listDir(daveIn), e2e::filedNames({5}));
        QVERIFY(h.logFreeOf({refresh}));
    }

    // The engine killed the moment it stored a rotated refresh token: the server has voided
    // the old one, and the next run logs on with the one stored.
    void rotatedTokenSurvivesKill()
    {
        OAuthHarness h;
        const QString in = h.mkdir("in");
        QVERIFY(h.configure({stackProfile("Olive", kOlive, InboundProtocol::Pop3, in, QString())}));
        QString why;
        QVERIFY2(h.signIn("Olive", kOlive, false, why), qPrintable(why));
        const QString first = refreshTokenOf("Olive");
        QVERIFY(!deliver(kOlive, 1).isEmpty());

        QProcess engine;
        h.startOnce(engine);
        QVERIFY(engine.waitForStarted());
        QDeadlineTimer deadline(60000);
        while (refreshTokenOf("Olive") == first && !deadline.hasExpired() &&
               engine.state() == QProcess::Running)
            QThread::usleep(500);
        ::kill(pid_t(engine.processId()), SIGKILL);
        engine.waitForFinished(10000);
        QVERIFY(refreshTokenOf("Olive") != first);

        h.clearLog();
        QCOMPARE(h.runOnce(), 0);
        QVERIFY2(h.logLinesWith({"ERROR"}).isEmpty(), qPrintable(h.logTexts().join('\n')));
        QCOMPARE(e2e::listDir(in), e2e::filedNames({1}));
    }

    // A running engine watches the folder of a signed-in IMAP profile with IDLE, logged on
    // with a token, and files a message delivered meanwhile by a pass of its own. Five-second
    // tokens: the watcher and the pass each renew, and the refresh token the server rotates
    // at each renewal stays in one hand (else the second would be refused).
    void idleWatchWithToken()
    {
        OAuthHarness h;
        const QString in = h.mkdir("in");
        QVERIFY(h.configure({stackProfile("Olive", kOlive, InboundProtocol::Imap, in, QString(),
                                          OAuthStack::shortClientId())}));
        QVERIFY(MdlRegistry::WriteProductValue(QStringLiteral("GlobalConfig"),
                                               QStringLiteral("AutoExit"), QStringLiteral("12")));
        QString why;
        QVERIFY2(h.signIn("Olive", kOlive, false, why), qPrintable(why));
        QProcess engine;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("PARCELON_CONFIG_DIR"), h.configDir());
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        env.remove(QStringLiteral("DISPLAY"));
        engine.setProcessEnvironment(env);
        engine.setProcessChannelMode(QProcess::ForwardedChannels);
        engine.start(QStringLiteral(PCN_BIN_DIR "/pcneng3"), {QStringLiteral("--run")});
        QVERIFY(engine.waitForStarted());
        QTRY_VERIFY_WITH_TIMEOUT(!h.logLinesWith({"Waiting For New Mail (IMAP IDLE)"}).isEmpty(),
                                 30000);
        QTest::qWait(6000); // the token the watcher logged on with has expired
        QVERIFY(!deliver(kOlive, 4).isEmpty());
        QTRY_COMPARE_WITH_TIMEOUT(e2e::listDir(in), e2e::filedNames({4}), 30000);
        engine.terminate();
        QVERIFY(engine.waitForFinished(20000));
        QVERIFY2(h.logLinesWith({"ERROR", "ALERT"}).isEmpty(), qPrintable(h.logTexts().join('\n')));
        QCOMPARE(mailbox(kOlive), QStringList());
        QVERIFY(h.logFreeOf({refreshTokenOf("Olive")}));
    }

    // The token command's output is the token; a failing command is reported with its
    // exit status and the first line it wrote to standard error, and nothing is fetched.
    void tokenCommand()
    {
        OAuthHarness h;
        const QString in = h.mkdir("in");
        const QString tokenFile = h.path("token");
        const QString token = OAuthStack::deviceSignIn(address(kOscar))
                                  .value(QLatin1String("access_token"))
                                  .toString();
        QVERIFY(!token.isEmpty());
        QVERIFY(e2e::writeSettledFile(tokenFile, token.toUtf8() + "\n"));
        ProfileRecord p = stackProfile("Oscar", kOscar, InboundProtocol::Imap, in, QString());
        p.OAuthSignInMethod = OAuthSignIn::Command;
        p.OAuthTokenCommand = QStringLiteral("cat '") + tokenFile + QLatin1Char('\'');
        QVERIFY(h.configure({p}));
        QVERIFY(!deliver(kOscar, 1).isEmpty());
        QCOMPARE(h.runOnce(), 0);
        QVERIFY2(h.logLinesWith({"ERROR"}).isEmpty(), qPrintable(h.logTexts().join('\n')));
        QCOMPARE(e2e::listDir(in), e2e::filedNames({1}));

        // In debug mode (set through the bus, as the console does) the clients' steps are
        // logged, but neither the token nor the wire forms that carry it.
        QVERIFY(!deliver(kOscar, 2).isEmpty());
        const QStringList firstRun = h.logTexts();
        h.clearLog();
        {
            ClsStartStopEng control;
            QVERIFY2(control.isValid(), qPrintable(control.lastError()));
            control.setModeDebug(true);
            QVERIFY(control.StartMailAgent());
            QTRY_VERIFY_WITH_TIMEOUT(h.logTexts().contains("INFORMATION: Parcelon Agent Stopped"),
                                     60000);
        }
        QVERIFY2(!h.logLinesWith({"DEBUG IMAP"}).isEmpty(), qPrintable(h.logTexts().join('\n')));
        QCOMPARE(e2e::listDir(in), e2e::filedNames({1, 2}));
        const QByteArray user = address(kOscar).toUtf8();
        const QByteArray xoauth2 = "user=" + user + "\1auth=Bearer " + token.toUtf8() + "\1\1";
        const QByteArray bearer = "n,a=" + user + ",\1host=" + OAuthStack::host().toUtf8() +
                                  "\1port=" + QByteArray::number(OAuthStack::imapPort()) +
                                  "\1auth=Bearer " + token.toUtf8() + "\1\1";
        QVERIFY(!firstRun.join(u'\n').contains(token));
        QVERIFY(h.logFreeOf({token, QString::fromLatin1(xoauth2.toBase64()),
                             QString::fromLatin1(bearer.toBase64())}));

        p.OAuthTokenCommand = QStringLiteral("sh -c 'echo \"vault is locked\" >&2; exit 3'");
        QVERIFY(h.configure({p}));
        const QString waiting = deliver(kOscar, 3);
        h.clearLog();
        QCOMPARE(h.runOnce(), 0);
        QCOMPARE(h.logLinesWith({"ERROR"}),
                 QStringList({"ERROR:\t Profile: \"Oscar\" Cannot log on with OAuth 2.0: the "
                              "token command failed with exit status 3: vault is locked"}));
        QVERIFY(QFile::exists(waiting));
    }
};

QTEST_GUILESS_MAIN(TstE2eOAuth)
#include "tst_e2e_oauth.moc"
