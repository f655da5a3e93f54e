// pcn_config_screenshots OUTDIR: opens every configuration dialog and tab on a demo
// configuration (in a temporary directory) and saves each as OUTDIR/<name>.png.
// Run it on a real display (scripts/screenshots-config.sh uses Xvfb).
#include "ConfigTestSupport.h"

#include "config/FrmConfigPrf.h"
#include "config/FrmInfFileContens.h"
#include "config/FrmIntMailMoreSettings.h"
#include "config/FrmMain.h"
#include "config/FrmOutSendOptions.h"
#include "config/Frm_TestConnect.h"
#include "config/PendingValues.h"
#include "config/store/OAuthTokenStore.h"
#include "tests/common/ScriptedHttpServer.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>
#include <QTabWidget>
#include <QTimer>
#include <QTreeWidget>

#include <QListWidget>

#include <cstdio>

namespace
{
QString g_out;
int g_failures = 0;

// Lets the window be mapped and painted before it is grabbed.
void settle(QWidget *w)
{
    w->raise();
    w->activateWindow();
    for (int i = 0; i < 20; ++i) {
        QApplication::processEvents();
        QThread::msleep(10);
    }
}

void save(QWidget *w, const QString &name)
{
    settle(w);
    const QString path = g_out + '/' + name + ".png";
    if (!w->grab().save(path)) {
        std::fprintf(stderr, "cannot write %s\n", qPrintable(path));
        ++g_failures;
        return;
    }
    std::printf("%s\n", qPrintable(path));
}

// The demo configuration the pictures show: two Internet Mail profiles and a local one.
void writeDemo(const conftest::Environment &env)
{
    using conftest::Environment;
    Environment::setGlobal("AutoExit", "51");
    Environment::setGlobal("AutoInit", "1");
    Environment::setGlobal("ShowErrorMsgs", "0");
    Environment::setGlobal("UseLogFile", "1");
    Environment::setGlobal("LogFileName", QDir::homePath() + "/parcelon/processing.log");
    env.writeProfiles({"Orders", "Reports", "-~Local inbox", "Support desk", "Sales"});
    ProfileRecord r;
    Mdl_FicheiroConf::ReadProfileRecord(env.profileFile(), r, 2);
    r.SmtpServer = "smtp.example.org";
    r.Pop3Server = "pop.example.org";
    r.MailUserName = "orders";
    r.MailPassword = "not-a-real-password";
    r.FromName = "Order desk";
    r.FromAddress = "orders@example.org";
    r.Pop3Port = 995;
    r.SmtpPort = 465;
    r.Pop3Security = r.SmtpSecurity = TlsMode::Implicit;
    r.SmtpAuthentication = -1;
    r.ServerTimeout = 30;
    r.InboundDir = QDir::homePath() + "/orders/in";
    r.ProcessOutbound = true;
    r.OutboundMode = 2;
    r.OutboundDir = QDir::homePath() + "/orders/out";
    r.OutboundFileType = "*.INF";
    r.ProcessedFileType = "*.PRC";
    r.AddressLine = 1;
    r.AddressSep1 = "<";
    r.AddressSep2 = ">";
    r.AttachmentLine = 2;
    r.AttachmentSep1 = "[";
    r.AttachmentSep2 = "]";
    r.SubjectLine = 3;
    r.SubjectSep1 = "Subject: {";
    r.SubjectSep2 = "}";
    r.DeleteAttachmentFile = false;
    r.CreateAttachmentFiles = true;
    Mdl_FicheiroConf::UpdateProfileRecord(env.profileFile(), r);

    // Reports reads its mail over IMAP and moves what it filed to a folder of its own.
    ProfileRecord imap;
    Mdl_FicheiroConf::ReadProfileRecord(env.profileFile(), imap, 3);
    imap.SmtpServer = "smtp.example.org";
    imap.Pop3Server = "imap.example.org";
    imap.MailUserName = "reports";
    imap.MailPassword = "not-a-real-password";
    imap.FromName = "Reports";
    imap.FromAddress = "reports@example.org";
    imap.Pop3Port = 993;
    imap.SmtpPort = 587;
    imap.Pop3Security = TlsMode::Implicit;
    imap.SmtpSecurity = TlsMode::StartTls;
    imap.SmtpAuthentication = -1;
    imap.ServerTimeout = 30;
    imap.InboundMailProtocol = InboundProtocol::Imap;
    imap.ImapFolder = "Reports/Incoming";
    imap.AfterFiling = AfterFilingAction::MoveToFolder;
    imap.ImapFiledFolder = "Reports/Filed";
    imap.InboundDir = QDir::homePath() + "/reports/in";
    Mdl_FicheiroConf::UpdateProfileRecord(env.profileFile(), imap);

    ProfileRecord local;
    Mdl_FicheiroConf::ReadProfileRecord(env.profileFile(), local, 4);
    local.WinMsgProfile = "~/Maildir";
    local.InboundDir = QDir::homePath() + "/local/in";
    Mdl_FicheiroConf::UpdateProfileRecord(env.profileFile(), local);

    // Two profiles logging on with OAuth 2.0: Support desk signed in at Microsoft 365, Sales
    // at Google with a sign-in the provider has since refused.
    const auto oauth = [&env](qint32 n, OAuth::Provider provider, const QString &user,
                              bool refused) {
        ProfileRecord r;
        Mdl_FicheiroConf::ReadProfileRecord(env.profileFile(), r, n);
        r.SmtpServer =
            provider == OAuth::Provider::Google ? "smtp.gmail.com" : "smtp.office365.com";
        r.Pop3Server =
            provider == OAuth::Provider::Google ? "imap.gmail.com" : "outlook.office365.com";
        r.InboundMailProtocol = InboundProtocol::Imap;
        r.Pop3Port = 993;
        r.SmtpPort = 587;
        r.Pop3Security = TlsMode::Implicit;
        r.SmtpSecurity = TlsMode::StartTls;
        r.SmtpAuthentication = -1;
        r.ServerTimeout = 30;
        r.MailUserName = user;
        r.FromAddress = user;
        r.MailLogOn = LogOnMethod::OAuth2;
        r.OAuthProvider = provider;
        r.OAuthSignInMethod = OAuthSignIn::Browser;
        r.OAuthClientId = provider == OAuth::Provider::Google
                              ? "123456789012-demo.apps.googleusercontent.com"
                              : "00001111-aaaa-2222-bbbb-3333cccc4444";
        r.OAuthTokenId = OAuthTokenStore::newTokenId();
        QString why;
        OAuthTokenStore::save(r.OAuthTokenId, {"demo-refresh-token", refused, user}, why);
        Mdl_FicheiroConf::UpdateProfileRecord(env.profileFile(), r);
    };
    oauth(5, OAuth::Provider::Microsoft365, "support@example.org", false);
    oauth(6, OAuth::Provider::Google, "sales@example.org", true);
}

// The additional settings of the profile open in editor while a sign-in on another device
// waits: a scripted authorization server hands out the code and keeps the sign-in pending;
// the picture is taken during the wait, which is then cancelled.
void shootDeviceWait(QWidget *editor)
{
    ScriptedHttpServer server;
    server.add(200, "{\"device_code\":\"demo\",\"user_code\":\"WDJB-MJHT\","
                    "\"verification_uri\":\"https://microsoft.com/devicelogin\","
                    "\"expires_in\":900,\"interval\":5}");
    for (int i = 0; i < 5; ++i)
        server.add(400, "{\"error\":\"authorization_pending\"}");
    ProfileRecord &r = PendingValues::Values.OAuthFields;
    r.OAuthSignInMethod = OAuthSignIn::Device;
    r.OAuthDeviceUrl = server.url("/devicecode");
    r.OAuthTokenUrl = server.url("/token");
    r.OAuthTokenId.clear();
    FrmIntMailMoreSettings more(editor);
    more.show();
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        if (more.findChild<QLineEdit *>("TxtOAuthUserCode")->text().isEmpty())
            return;
        poll.stop();
        save(&more, "FrmIntMailMoreSettings-DeviceCode");
        more.findChild<QPushButton *>("CmdOAuthCancel")->click();
    });
    poll.start(50);
    more.findChild<QPushButton *>("CmdOAuthSignIn")->click();
    if (poll.isActive()) {
        std::fprintf(stderr, "the device sign-in did not wait\n");
        ++g_failures;
    }
    more.reject();
}

// The connection test: against the mail servers named in the environment
// (PCN_MAIL_HOST, ..., as scripts/mailservers.sh writes them), else not started. With imap
// the inbound server is the IMAP one.
void shootConnectionTest(bool imap)
{
    Frm_TestConnect test;
    const QString host = qEnvironmentVariable("PCN_MAIL_HOST");
    Frm_TestConnect::Settings s;
    if (imap)
        s.InboundMailProtocol = InboundProtocol::Imap;
    if (!host.isEmpty()) {
        s.UserName = "alice";
        s.Password = qEnvironmentVariable("PCN_PASSWORD_alice");
        s.Pop3Server = s.SmtpServer = host;
        s.Pop3Port = qint16(qEnvironmentVariableIntValue(imap ? "PCN_IMAP_PORT" : "PCN_POP3_PORT"));
        s.SmtpPort = qint16(qEnvironmentVariableIntValue("PCN_SMTP_PORT"));
        s.SmtpLogon = true;
        s.TimeOut = 10;
        s.FromAddress = "alice@" + qEnvironmentVariable("PCN_MAIL_DOMAIN");
    }
    test.SetSettings(s);
    test.show();
    if (!host.isEmpty()) {
        settle(&test);
        test.findChild<QPushButton *>("CmdTestConnect")->click();
    } else {
        std::fprintf(stderr, "note: no mail servers (PCN_MAIL_HOST): the test is not run\n");
    }
    save(&test, imap ? "Frm_TestConnect-IMAP" : "Frm_TestConnect");
}
} // namespace

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s OUTDIR\n", argv[0]);
        return 2;
    }
    g_out = QString::fromLocal8Bit(argv[1]);
    QDir().mkpath(g_out);
    if (QGuiApplication::platformName() == QLatin1String("offscreen"))
        std::fprintf(stderr, "note: offscreen platform; the pictures want a real display\n");

    conftest::MessageBoxes boxes;
    // What a new account sees first: the settings proposed for OK to confirm.
    {
        conftest::Environment fresh;
        FrmMain first;
        if (!first.Form_Load())
            return 1;
        first.show();
        save(&first, "FrmMain-FirstStart");
    }

    conftest::Environment env;
    writeDemo(env);

    FrmMain main;
    if (!main.Form_Load())
        return 1;
    main.show();
    save(&main, "FrmMain-General");
    main.findChild<QTabWidget *>("TabStrip")->setCurrentIndex(1);
    save(&main, "FrmMain-Profiles");

    // The profile editor on the first profile, each tab; then on the local one.
    {
        FrmConfigPrf editor(&main);
        if (!editor.LoadForEdit(2))
            return 1;
        editor.show();
        auto *tabs = editor.findChild<QTabWidget *>("tbsOptions");
        const char *names[] = {"FrmConfigPrf-Profile", "FrmConfigPrf-Inbound",
                               "FrmConfigPrf-Outbound"};
        for (int i = 0; i < 3; ++i) {
            tabs->setCurrentIndex(i);
            save(&editor, names[i]);
        }
        // The smaller dialogs show the editor's pending values.
        FrmInfFileContens contents(&editor);
        contents.show();
        save(&contents, "FrmInfFileContens");
        contents.reject();
        FrmIntMailMoreSettings more(&editor);
        more.show();
        save(&more, "FrmIntMailMoreSettings");
        more.reject();
        editor.reject();
    }
    {
        FrmConfigPrf editor(&main);
        if (!editor.LoadForEdit(4))
            return 1;
        editor.show();
        save(&editor, "FrmConfigPrf-LocalMail");
        editor.reject();
    }
    {
        FrmConfigPrf editor(&main);
        editor.LoadForAdd();
        PendingValues::Values.SendRecipient = "reports@example.org";
        PendingValues::Values.SendSubject = "Daily report";
        PendingValues::Values.SendMessageText = "The report of the day is attached.\n\nParcelon";
        FrmOutSendOptions send(&editor);
        send.show();
        save(&send, "FrmOutSendOptions");
        send.reject();
        editor.reject();
    }
    // The IMAP profile: its server's label, and the additional settings with IMAP chosen.
    {
        FrmConfigPrf editor(&main);
        if (!editor.LoadForEdit(3))
            return 1;
        editor.show();
        save(&editor, "FrmConfigPrf-IMAP");
        FrmIntMailMoreSettings more(&editor);
        more.show();
        save(&more, "FrmIntMailMoreSettings-IMAP");
        more.reject();
        // The same profile logging on with OAuth 2.0 at Microsoft 365.
        ProfileRecord &oauth = PendingValues::Values.OAuthFields;
        oauth.MailLogOn = LogOnMethod::OAuth2;
        oauth.OAuthProvider = OAuth::Provider::Microsoft365;
        oauth.OAuthSignInMethod = OAuthSignIn::Device;
        oauth.OAuthClientId = QStringLiteral("00001111-aaaa-2222-bbbb-3333cccc4444");
        FrmIntMailMoreSettings signedIn(&editor);
        signedIn.show();
        save(&signedIn, "FrmIntMailMoreSettings-OAuth");
        signedIn.reject();
        editor.reject();
    }
    // Support desk: signed in, then signing in on another device.
    {
        FrmConfigPrf editor(&main);
        if (!editor.LoadForEdit(5))
            return 1;
        editor.show();
        FrmIntMailMoreSettings more(&editor);
        more.show();
        save(&more, "FrmIntMailMoreSettings-SignedIn");
        more.reject();
        shootDeviceWait(&editor);
        editor.reject();
    }
    shootConnectionTest(false);
    shootConnectionTest(true);
    main.reject();

    return g_failures == 0 ? 0 : 1;
}
