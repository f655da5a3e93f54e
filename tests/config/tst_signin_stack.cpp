// Signing a profile in and out against the OAuth test stack (fixture oauthstack): the
// additional settings dialog driven by its controls as a user would (the user's side done
// at the server's pages), and pcnconf3 --sign-out revoking the sign-in at the server.
#include "DialogTestSupport.h"

#include "config/ConfModule.h"
#include "config/FrmConfigPrf.h"
#include "config/FrmIntMailMoreSettings.h"
#include "config/PendingValues.h"
#include "config/store/Mdl_FicheiroConf.h"
#include "config/store/OAuthTokenStore.h"
#include "tests/common/OAuthStack.h"

#include <QElapsedTimer>
#include <QProcess>
#include <QPushButton>
#include <QTimer>

using namespace prftest;
using pcntest::OAuthStack;

namespace
{

// What the token endpoint answers to a refresh with this token: 200 while it is valid.
int refreshStatus(const QString &refreshToken)
{
    QUrlQuery q;
    q.addQueryItem(QStringLiteral("grant_type"), QStringLiteral("refresh_token"));
    q.addQueryItem(QStringLiteral("refresh_token"), refreshToken);
    q.addQueryItem(QStringLiteral("client_id"), OAuthStack::clientId());
    return OAuthStack::post(OAuthStack::tokenEndpoint(), q).first;
}

QString storedToken(const QString &tokenId)
{
    OAuthTokenStore::Stored s;
    QString why;
    return OAuthTokenStore::load(tokenId, s, why) ? s.RefreshToken : QString();
}

// Runs step every 50 ms while the dialog's click below waits (the dialog's wait keeps the
// event loop running); step returns true when it is done.
class WhileWaiting
{
public:
    explicit WhileWaiting(std::function<bool()> step)
    {
        QObject::connect(&m_timer, &QTimer::timeout, [this, step] {
            if (step())
                m_timer.stop();
        });
        m_timer.start(50);
    }

private:
    QTimer m_timer;
};

} // namespace

class TestSignInStack : public QObject
{
    Q_OBJECT
    std::unique_ptr<TempConfig> m_config;
    QProcess m_browser;

    // The profile as the editor loaded it: "Other" with the stack's issuer, OAuth chosen.
    void loadProfile()
    {
        ProfileRecord &r = PendingValues::Values.OAuthFields;
        r.MailLogOn = LogOnMethod::OAuth2;
        r.OAuthProvider = OAuth::Provider::Other;
        r.OAuthIssuer = OAuthStack::issuer();
        r.OAuthScopes = OAuthStack::scope();
        r.OAuthClientId = OAuthStack::clientId();
    }

    // A profile file with one profile, "Stack", signing in on another device with the
    // OAuth fields loaded above and the token key given.
    bool writeProfile(const QString &tokenId)
    {
        const QString path = m_config->profileFile();
        ProfileRecord r;
        Mdl_FicheiroConf::CopyOAuthFields(PendingValues::Values.OAuthFields, r);
        r.Enabled = true;
        r.ProfileName = QStringLiteral("Stack");
        r.MailSystem = 2;
        r.Pop3Server = OAuthStack::host();
        r.MailUserName = OAuthStack::user();
        r.InboundDir = m_config->path();
        r.ServerTimeout = 30;
        r.ProcessInbound = true;
        r.OAuthSignInMethod = OAuthSignIn::Device;
        r.OAuthTokenId = tokenId;
        return Mdl_FicheiroConf::CreateProfileFile(path) &&
               Mdl_FicheiroConf::AddProfileRecord(path, r);
    }

private slots:
    void initTestCase()
    {
        PCN_REQUIRE_OAUTHSTACK();
        qputenv("PARCELON_TLS_CA_FILE", QFile::encodeName(OAuthStack::caFile()));
        // The user's browser: the stack's helper signs in at the pages and follows the
        // redirect to the dialog's listener, beside the dialog's wait.
        FrmIntMailMoreSettings::SetBrowserOpener([this](const QUrl &url) {
            m_browser.start(QStringLiteral("python3"),
                            {QStringLiteral(PCN_SOURCE_DIR "/tests/common/oauth_user.py"),
                             OAuthStack::envPath(), QStringLiteral("browse"),
                             url.toString(QUrl::FullyEncoded)});
            return true;
        });
    }
    void init()
    {
        m_config = std::make_unique<TempConfig>();
        PendingValues::ResetAuxValues();
        loadProfile();
    }
    void cleanup()
    {
        if (m_browser.state() != QProcess::NotRunning) {
            m_browser.kill();
            m_browser.waitForFinished(5000);
        }
        m_config.reset();
    }

    void signInAndOut_data()
    {
        QTest::addColumn<int>("method"); // OAuthSignIn, as "Tokens from" lists it
        QTest::newRow("browser") << int(OAuthSignIn::Browser);
        QTest::newRow("another device") << int(OAuthSignIn::Device);
    }
    void signInAndOut()
    {
        QFETCH(int, method);
        FrmIntMailMoreSettings dlg;
        Boxes boxes(&dlg);
        QVERIFY(showActive(&dlg));
        auto *state = child<QLabel>(&dlg, "LblOAuthState");
        QCOMPARE(state->text(), QStringLiteral("Not signed in"));
        QVERIFY(!child<QPushButton>(&dlg, "CmdOAuthSignOut")->isEnabled());
        chooseEntry(child<QComboBox>(&dlg, "CboOAuthSignIn"), method);

        // During the wait: the address (and for another device the code) shown, read-only,
        // OK out of reach. The user confirms the code at the server's pages.
        QString address, code;
        bool okDuringWait = true;
        WhileWaiting user([&] {
            if (!child<QWidget>(&dlg, "FraOAuthWait")->isVisible())
                return false;
            auto *url = child<QLineEdit>(&dlg, "TxtOAuthVerificationUrl");
            auto *codeBox = child<QLineEdit>(&dlg, "TxtOAuthUserCode");
            if (url->text().isEmpty() || !url->isReadOnly())
                return false;
            address = url->text();
            okDuringWait = child<QPushButton>(&dlg, "cmdOK")->isEnabled();
            if (method == int(OAuthSignIn::Browser))
                return !codeBox->isVisible();
            if (codeBox->text().isEmpty() || !codeBox->isReadOnly())
                return false;
            code = codeBox->text();
            QString why;
            if (!OAuthStack::confirmDevice(code, QString(), &why))
                qWarning("confirm: %s", qPrintable(why));
            return true;
        });
        QTest::mouseClick(child<QPushButton>(&dlg, "CmdOAuthSignIn"), Qt::LeftButton);
        m_browser.waitForFinished(30000);

        QVERIFY2(boxes.shown.isEmpty(), qPrintable(boxes.texts().join(u'\n')));
        QVERIFY(!okDuringWait);
        if (method == int(OAuthSignIn::Browser))
            QVERIFY2(address.startsWith(OAuthStack::authorizationEndpoint()), qPrintable(address));
        else
            QVERIFY(!code.isEmpty());
        // The stack's ID token names the user by sub alone, which is no name to show.
        QCOMPARE(state->text(), QStringLiteral("Signed in"));
        QVERIFY(!child<QWidget>(&dlg, "FraOAuthWait")->isVisible());
        QVERIFY(child<QPushButton>(&dlg, "cmdOK")->isEnabled());
        // Stored at once under a new key, which the editor's OK will write with the profile.
        const QString key = PendingValues::Values.OAuthFields.OAuthTokenId;
        QVERIFY(OAuthTokenStore::isSignedIn(key));
        const QString token = storedToken(key);

        // Sign out: revoked at the server, forgotten here.
        QTest::mouseClick(child<QPushButton>(&dlg, "CmdOAuthSignOut"), Qt::LeftButton);
        QCOMPARE(boxes.texts(),
                 QStringList{QStringLiteral("Signed out: the provider revoked the sign-in.")});
        QCOMPARE(state->text(), QStringLiteral("Not signed in"));
        QVERIFY(!QFile::exists(OAuthTokenStore::directory() + u'/' + key));
        QCOMPARE(refreshStatus(token), 400);
    }

    // Cancel (the button, or Esc as for the dialog) ends the wait at once: no message, the
    // dialog stays open, nothing is stored.
    void cancelEndsWait_data()
    {
        QTest::addColumn<int>("method");
        QTest::addColumn<bool>("escape");
        QTest::newRow("browser, Cancel Sign-in") << int(OAuthSignIn::Browser) << false;
        QTest::newRow("browser, Esc") << int(OAuthSignIn::Browser) << true;
        QTest::newRow("another device, Cancel Sign-in") << int(OAuthSignIn::Device) << false;
        QTest::newRow("another device, Esc") << int(OAuthSignIn::Device) << true;
    }
    void cancelEndsWait()
    {
        QFETCH(int, method);
        QFETCH(bool, escape);
        // The user never comes back from the browser.
        FrmIntMailMoreSettings::SetBrowserOpener([](const QUrl &) { return true; });
        FrmIntMailMoreSettings dlg;
        Boxes boxes(&dlg);
        QVERIFY(showActive(&dlg));
        chooseEntry(child<QComboBox>(&dlg, "CboOAuthSignIn"), method);

        QElapsedTimer sinceCancel;
        WhileWaiting user([&] {
            if (!child<QWidget>(&dlg, "FraOAuthWait")->isVisible() ||
                child<QLineEdit>(&dlg, "TxtOAuthVerificationUrl")->text().isEmpty())
                return false;
            sinceCancel.start();
            if (escape)
                QTest::keyClick(&dlg, Qt::Key_Escape);
            else
                QTest::mouseClick(child<QPushButton>(&dlg, "CmdOAuthCancel"), Qt::LeftButton);
            return true;
        });
        QTest::mouseClick(child<QPushButton>(&dlg, "CmdOAuthSignIn"), Qt::LeftButton);
        initTestCase(); // the stack's browser again for the other tests

        QVERIFY(sinceCancel.isValid());
        // Well inside the waits' own limits (minutes): the cancel ended it, not a time-out.
        QVERIFY2(sinceCancel.elapsed() < 3000, qPrintable(QString::number(sinceCancel.elapsed())));
        QVERIFY2(boxes.shown.isEmpty(), qPrintable(boxes.texts().join(u'\n')));
        QVERIFY(dlg.isVisible());
        QVERIFY(!child<QWidget>(&dlg, "FraOAuthWait")->isVisible());
        QCOMPARE(child<QLabel>(&dlg, "LblOAuthState")->text(), QStringLiteral("Not signed in"));
        QVERIFY(PendingValues::Values.OAuthFields.OAuthTokenId.isEmpty());
        QVERIFY(child<QPushButton>(&dlg, "CmdOAuthSignIn")->isEnabled());
    }

    // A saved profile without a token key gets the new one in the profile file at once, as
    // pcnconf3 --sign-in gives it: leaving the editor with Cancel keeps the sign-in.
    void signInKeptWhenEditorCancelled()
    {
        const QString path = m_config->profileFile();
        ConfModule::ProfilesFilePath = path;
        QVERIFY(writeProfile(QString()));

        FrmConfigPrf editor;
        QVERIFY(editor.LoadForEdit(2));
        FrmIntMailMoreSettings dlg(&editor);
        Boxes boxes(&dlg);
        QVERIFY(showActive(&dlg));
        WhileWaiting user([&] {
            const QString code = child<QLineEdit>(&dlg, "TxtOAuthUserCode")->text();
            return !code.isEmpty() && OAuthStack::confirmDevice(code);
        });
        QTest::mouseClick(child<QPushButton>(&dlg, "CmdOAuthSignIn"), Qt::LeftButton);
        QVERIFY2(boxes.shown.isEmpty(), qPrintable(boxes.texts().join(u'\n')));
        dlg.reject();
        editor.reject();

        ProfileRecord back;
        QVERIFY(Mdl_FicheiroConf::ReadProfileRecord(path, back, 2));
        QCOMPARE(back.OAuthTokenId, PendingValues::Values.OAuthFields.OAuthTokenId);
        QVERIFY(OAuthTokenStore::isSignedIn(back.OAuthTokenId));
    }

    // pcnconf3 --sign-out on a signed-in profile: the server no longer takes the refresh
    // token, and the token file is gone.
    void pcnconf3SignOutRevokes()
    {
        const QString key = OAuthTokenStore::newTokenId();
        QVERIFY(writeProfile(key));
        const QString token =
            OAuthStack::deviceSignIn().value(QLatin1String("refresh_token")).toString();
        QVERIFY(!token.isEmpty());
        QString why;
        QVERIFY(OAuthTokenStore::save(key, {token, false, {}}, why));

        QProcess p;
        p.setProcessChannelMode(QProcess::MergedChannels);
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.remove(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"));
        p.setProcessEnvironment(env);
        p.start(QStringLiteral(PCN_BIN_DIR "/pcnconf3"),
                {QStringLiteral("--sign-out"), QStringLiteral("Stack")});
        QVERIFY(p.waitForFinished(60000));
        const QByteArray out = p.readAll();
        QVERIFY2(p.exitCode() == 0, out.constData());
        QCOMPARE(out, QByteArray("Profile Stack is signed out: the provider revoked the "
                                 "sign-in; the sign-in was forgotten here.\n"));
        QVERIFY(!QFile::exists(OAuthTokenStore::directory() + u'/' + key));
        QCOMPARE(refreshStatus(token), 400);
    }
};

QTEST_MAIN(TestSignInStack)
#include "tst_signin_stack.moc"
