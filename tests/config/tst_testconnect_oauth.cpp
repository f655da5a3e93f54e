// The connection test of an OAuth 2.0 profile against the OAuth stack (servers that take
// only tokens): it gets the token as the engine does, from the stored sign-in or from the
// token command, and each server's log-on shows "Authenticate User..." and the server's
// answer. A profile without a sign-in asks no server.

#include "DialogTestSupport.h"

#include "config/Frm_TestConnect.h"
#include "config/store/OAuthTokenStore.h"
#include "tests/common/OAuthStack.h"
#include "tests/common/TestFiles.h"

#include <QPushButton>
#include <QtTest>

using namespace prftest;
using pcntest::OAuthStack;

namespace
{

// Runs the connection test dialog for an OAuth 2.0 profile in three token cases: a stored sign-in,
// a token command, and no sign-in at all. stackAccount builds one profile that points both servers
// at the stack, using STARTTLS, device sign-in and a fresh token id. Each test changes that
// profile for its case, passes it in with SetSettings, shows the dialog, clicks Start and reads
// the lines it lists. initTestCase skips the whole run without the stack and sets the trusted
// certificates file first; init and cleanup give each test its own config and temporary folder.
enum class Tokens { SignedIn, Command, NotSignedIn };

Frm_TestConnect::Settings stackAccount(InboundProtocol protocol)
{
    Frm_TestConnect::Settings s;
    s.UserName = OAuthStack::user();
    s.Pop3Server = s.SmtpServer = OAuthStack::host();
    s.InboundMailProtocol = protocol;
    // For IMAP the inbound port still goes in Pop3Port, narrowed to the 16-bit signed field.
    s.Pop3Port =
        qint16(protocol == InboundProtocol::Imap ? OAuthStack::imapPort() : OAuthStack::pop3Port());
    s.SmtpPort = qint16(OAuthStack::smtpPort());
    s.Pop3Security = s.SmtpSecurity = qint16(TlsMode::StartTls);
    s.TimeOut = 10;
    s.SmtpLogon = true;
    s.FromAddress = OAuthStack::user();
    s.OAuth.MailLogOn = LogOnMethod::OAuth2;
    s.OAuth.OAuthProvider = OAuth::Provider::Other;
    s.OAuth.OAuthSignInMethod = OAuthSignIn::Device;
    s.OAuth.OAuthClientId = OAuthStack::clientId();
    s.OAuth.OAuthIssuer = OAuthStack::issuer();
    s.OAuth.OAuthScopes = OAuthStack::scope();
    // A new id per call means nothing is stored under it until logsOnWithToken saves a sign-in,
    // which notSignedIn relies on.
    s.OAuth.OAuthTokenId = OAuthTokenStore::newTokenId();
    return s;
}

} // namespace

// Lets both enums serve as QTest data column types.
Q_DECLARE_METATYPE(Tokens)
Q_DECLARE_METATYPE(InboundProtocol)

class TestTestConnectOAuth : public QObject
{
    Q_OBJECT
    std::unique_ptr<TempConfig> m_config;
    std::unique_ptr<QTemporaryDir> m_dir;

private slots:
    void initTestCase()
    {
        PCN_REQUIRE_OAUTHSTACK();
        // Set once for the whole run, so the clients accept the stack's certificates on the
        // STARTTLS upgrade.
        qputenv("PARCELON_TLS_CA_FILE", QFile::encodeName(OAuthStack::caFile()));
    }
    void init()
    {
        m_config = std::make_unique<TempConfig>();
        // Holds the Command row's token file, which is removed when cleanup resets it.
        m_dir = std::make_unique<QTemporaryDir>();
    }
    void cleanup()
    {
        m_config.reset();
        m_dir.reset();
    }

    void logsOnWithToken_data()
    {
        QTest::addColumn<InboundProtocol>("protocol");
        QTest::addColumn<Tokens>("tokens");
        QTest::newRow("POP3, signed in") << InboundProtocol::Pop3 << Tokens::SignedIn;
        QTest::newRow("IMAP, signed in") << InboundProtocol::Imap << Tokens::SignedIn;
        QTest::newRow("IMAP, token command") << InboundProtocol::Imap << Tokens::Command;
    }
    void logsOnWithToken()
    {
        QFETCH(InboundProtocol, protocol);
        QFETCH(Tokens, tokens);
        Frm_TestConnect::Settings s = stackAccount(protocol);
        // A real device sign-in against the stack. Its access token feeds the Command row and the
        // check that no line shows it; its refresh token feeds the SignedIn row.
        const QJsonObject signedIn = OAuthStack::deviceSignIn();
        const QString access = signedIn.value(QLatin1String("access_token")).toString();
        QVERIFY(!access.isEmpty());
        if (tokens == Tokens::SignedIn) {
            const QString refresh = signedIn.value(QLatin1String("refresh_token")).toString();
            QString why;
            // Only the refresh token is stored, so the dialog must turn it into an access token
            // itself.
            QVERIFY2(OAuthTokenStore::save(s.OAuth.OAuthTokenId, {refresh, false}, why),
                     qPrintable(why));
        } else {
            const QString file = m_dir->filePath(QStringLiteral("token"));
            QVERIFY(pcntest::writeFile(file, access.toUtf8() + "\n"));
            s.OAuth.OAuthSignInMethod = OAuthSignIn::Command;
            // The command prints the saved access token, followed by a newline.
            s.OAuth.OAuthTokenCommand = QStringLiteral("cat ") + file;
        }

        Frm_TestConnect dlg;
        dlg.SetSettings(s);
        QVERIFY(showActive(&dlg));
        QTest::mouseClick(dlg.findChild<QPushButton *>("CmdTestConnect"), Qt::LeftButton);
        const QStringList lines = dlg.Lines();
        const QString all = lines.join(u'\n');
        const QString inboundOk =
            protocol == InboundProtocol::Imap ? "IMAP Server OK" : "POP3 Server OK";
        QVERIFY2(lines.contains(inboundOk), qPrintable(all));
        QVERIFY2(lines.contains("SMTP Server OK"), qPrintable(all));
        QVERIFY2(lines.filter("ERROR").isEmpty(), qPrintable(all));
        // The inbound log-on as with a password: the step, then the server's answer.
        const qsizetype step = lines.indexOf("Authenticate User...");
        // step > 0 rules out both a missing line, since indexOf gives -1, and index 0, which holds
        // the separator.
        QVERIFY2(step > 0 && step + 1 < lines.size(), qPrintable(all));
        // The line after the step must be the server's answer, not the result line straight away.
        QVERIFY2(lines[step + 1] != inboundOk, qPrintable(all));
        QVERIFY2(!all.contains(access), "the token is shown");
    }

    // Never signed in: the reason, and no server asked.
    void notSignedIn()
    {
        Frm_TestConnect dlg;
        dlg.SetSettings(stackAccount(InboundProtocol::Pop3));
        QVERIFY(showActive(&dlg));
        QTest::mouseClick(dlg.findChild<QPushButton *>("CmdTestConnect"), Qt::LeftButton);
        const QStringList lines = dlg.Lines();
        const QString sep = Frm_TestConnect::SeparatorLine();
        // Only the reason and the two result lines appear between separators; with no connecting
        // line, no server was asked.
        QCOMPARE(lines, QStringList({sep,
                                     "Cannot log on with OAuth 2.0: the profile is not signed "
                                     "in: it must be signed in again",
                                     "ERROR Connecting to POP3 Server", sep,
                                     "ERROR Connecting to SMTP Server", sep}));
    }
};

QTEST_MAIN(TestTestConnectOAuth)
#include "tst_testconnect_oauth.moc"
