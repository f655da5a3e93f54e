// The connection test dialog against the local Dovecot and Postfix of the "mailservers"
// fixture (user frank, whose mailbox no other test uses): a good account shows
// "POP3 Server OK" and "SMTP Server OK"; a wrong password shows the servers' refusals.

#include "DialogTestSupport.h"

#include "config/FrmConfigPrf.h"
#include "config/FrmIntMailMoreSettings.h"
#include "config/Frm_TestConnect.h"
#include "config/PendingValues.h"
#include "tests/common/MailServers.h"

#include <QCheckBox>
#include <QPushButton>
#include <QtTest>

using namespace prftest;
using pcntest::MailServers;

namespace
{
// This is the fixture account all three tests log on with.
const QString kUser = QStringLiteral("frank");
// A line of 143 dashes that frames each server's section in the dialog's output lines.
const QString kSeparator = QString(143, u'-');

// Both servers point at the fixture host with its POP3 and SMTP ports, and SMTP log-on is on. Only
// the password varies, which lets one helper build both the good and the wrong account.
Frm_TestConnect::Settings account(const QString &password)
{
    Frm_TestConnect::Settings s;
    s.UserName = kUser;
    s.Password = password;
    s.Pop3Server = MailServers::host();
    s.SmtpServer = MailServers::host();
    s.Pop3Port = qint16(MailServers::pop3Port());
    s.SmtpPort = qint16(MailServers::smtpPort());
    s.TimeOut = 10;
    s.SmtpLogon = true; // Postfix authenticates through Dovecot
    s.FromAddress = MailServers::address(kUser);
    return s;
}

// An empty list is returned when the dialog cannot be shown active, so later checks fail on
// missing lines. Lines is read straight after the click, so the whole connection test must finish
// inside that click.
QStringList runTest(Frm_TestConnect &dlg)
{
    if (!showActive(&dlg))
        return {};
    QTest::mouseClick(dlg.findChild<QPushButton *>("CmdTestConnect"), Qt::LeftButton);
    return dlg.Lines();
}
} // namespace

class TestTestConnectServers : public QObject
{
    Q_OBJECT
    std::unique_ptr<TempConfig> m_config;

private slots:
    void initTestCase() { PCN_REQUIRE_MAILSERVERS(); }
    // Each test gets a fresh TempConfig, and cleanup deletes it before the next test.
    void init() { m_config = std::make_unique<TempConfig>(); }
    void cleanup() { m_config.reset(); }
    void goodAccount();
    void wrongPassword();
    void fromTheEditor();
};

void TestTestConnectServers::goodAccount()
{
    Frm_TestConnect dlg;
    dlg.SetSettings(account(MailServers::password(kUser)));
    const QStringList lines = runTest(dlg);
    const QString all = lines.join(u'\n');

    // The expected layout is a separator, then the POP3 lines ending in "POP3 Server OK" and a
    // separator, then the SMTP lines ending in "SMTP Server OK" and a final separator. So smtp + 2
    // equals the line count.
    QCOMPARE(lines.value(0), kSeparator);
    const qsizetype pop3 = lines.indexOf("POP3 Server OK");
    const qsizetype smtp = lines.indexOf("SMTP Server OK");
    QVERIFY2(pop3 > 0, qPrintable(all));
    QVERIFY2(smtp > pop3, qPrintable(all));
    QCOMPARE(lines.value(pop3 + 1), kSeparator);
    QCOMPARE(lines.value(smtp + 1), kSeparator);
    QCOMPARE(smtp + 2, lines.size());
    QVERIFY2(lines.filter("ERROR").isEmpty(), qPrintable(all));
    // One attempt each: the first succeeded.
    QCOMPARE(lines.filter("Connecting to POP3 Server").size(), 1);
    QCOMPARE(lines.filter("Connecting to SMTP Server").size(), 1);
    // This line appears only because SmtpLogon is set in account.
    QVERIFY2(lines.contains("Host Login OK!"), qPrintable(all));
}

void TestTestConnectServers::wrongPassword()
{
    Frm_TestConnect dlg;
    dlg.SetSettings(account(QStringLiteral("not the password")));
    const QStringList lines = runTest(dlg);
    const QString all = lines.join(u'\n');

    const qsizetype pop3 = lines.indexOf("ERROR Connecting to POP3 Server");
    const qsizetype smtp = lines.indexOf("ERROR Connecting to SMTP Server");
    QVERIFY2(pop3 > 0, qPrintable(all));
    QVERIFY2(smtp > pop3, qPrintable(all));
    QVERIFY(!lines.contains("POP3 Server OK"));
    QVERIFY(!lines.contains("SMTP Server OK"));
    // Both attempts of each server, each refused in the server's own words: Dovecot's
    // "-ERR [AUTH] ..." text and Postfix's 535 reply.
    const QStringList pop3Part = lines.mid(1, pop3 - 1);
    QCOMPARE(pop3Part.filter("Connecting to POP3 Server").size(), 2);
    QCOMPARE(pop3Part.filter("[AUTH]").size(), 2);
    // No line may hold a CR or LF, so multi-line server replies reach the list already split into
    // single lines.
    for (const QString &line : lines)
        QVERIFY2(!line.contains(u'\r') && !line.contains(u'\n'), qPrintable(line));
    // The SMTP part starts after the POP3 error line and the separator that follows it, which is
    // why the offset is pop3 + 2.
    const QStringList smtpPart = lines.mid(pop3 + 2, smtp - pop3 - 2);
    QCOMPARE(smtpPart.filter("Connecting to SMTP Server").size(), 2);
    const QStringList refusals = smtpPart.filter(QRegularExpression("^535 "));
    QCOMPARE(refusals.size(), 2);
    QVERIFY2(all.contains("authentication failed", Qt::CaseInsensitive), qPrintable(all));
}

// "&Test Settings" of the profile editor runs the test with the editor's values: the
// boxes as typed and the pending additional settings (port, time-out, SMTP log-on).
void TestTestConnectServers::fromTheEditor()
{
    // The profiles file path points into the temporary directory, so the final check can prove the
    // editor wrote no profile.
    ConfModule::ProfilesFilePath = m_config->path("cfg/PCN3PF.PCF");
    FrmConfigPrf editor;
    editor.LoadForAdd();
    QVERIFY(showActive(&editor));
    typeInto(child<QLineEdit>(&editor, "txtSmtpServer"), MailServers::host());
    typeInto(child<QLineEdit>(&editor, "txtPop3Server"), MailServers::host());
    typeInto(child<QLineEdit>(&editor, "txtPop3SmtpUsername"), kUser);
    typeInto(child<QLineEdit>(&editor, "txtPop3SmtpPws"), MailServers::password(kUser));
    typeInto(child<QLineEdit>(&editor, "txtfromname"), "Frank");
    typeInto(child<QLineEdit>(&editor, "txtfromaddress"), MailServers::address(kUser));

    // Clicking Command3 blocks in the modal settings dialog. This zero-delay timer fires inside
    // that dialog's event loop and fills it through activeModalWidget, then presses its OK.
    QTimer::singleShot(0, [] {
        auto *more = qobject_cast<FrmIntMailMoreSettings *>(QApplication::activeModalWidget());
        QVERIFY(more);
        clickButton(more->findChild<QCheckBox *>("ckSmtpLogin"));
        typeInto(more->findChild<QLineEdit *>("txtPop3TcpPort"),
                 QString::number(MailServers::pop3Port()));
        typeInto(more->findChild<QLineEdit *>("txtSmtpTcpPort"),
                 QString::number(MailServers::smtpPort()));
        typeInto(more->findChild<QLineEdit *>("TxtServerTimeOut"), "10");
        clickButton(more->findChild<QPushButton *>("cmdOK"));
    });
    clickButton(child<QPushButton>(&editor, "Command3"));
    // The port typed in the settings dialog has reached the pending values before the test dialog
    // is opened.
    QCOMPARE(quint16(PendingValues::Values.Pop3Port), MailServers::pop3Port());

    QStringList lines;
    // Capturing lines by reference works because this lambda finishes inside the modal test
    // dialog, before the click on Command4 returns.
    QTimer::singleShot(0, [&lines] {
        auto *test = qobject_cast<Frm_TestConnect *>(QApplication::activeModalWidget());
        QVERIFY(test);
        clickButton(test->findChild<QPushButton *>("CmdTestConnect"));
        lines = test->Lines();
        clickButton(test->findChild<QPushButton *>("cmdClose"));
    });
    clickButton(child<QPushButton>(&editor, "Command4"));
    const QString all = lines.join(u'\n');
    QVERIFY2(lines.contains("POP3 Server OK"), qPrintable(all));
    QVERIFY2(lines.contains("SMTP Server OK"), qPrintable(all));
    QVERIFY2(lines.contains("Host Login OK!"), qPrintable(all)); // it logged on to SMTP
    QVERIFY(editor.isVisible()); // the editor stays open, nothing saved
    QVERIFY(!QFileInfo::exists(ConfModule::ProfilesFilePath));
}

QTEST_MAIN(TestTestConnectServers)
#include "tst_testconnect_servers.moc"
