// The connection test dialog against the local Dovecot and Postfix of the "mailservers"
// fixture (user frank, whose mailbox no other test uses): a good account shows
// "POP3 Server OK" and "SMTP Server OK"; a wrong password shows the servers' refusals.

#include "DialogTestSupport.h"

#include "config/FrmConfigPrf.h"
#include "config/FrmIntMailMoreSettings.h"
#include "config/Frm_TestConnect.h"
#include "config/PendingValues.h"
#include "tests/common/MailServers.h"
#include "tests/common/TlsServerCases.h"

#include <QCheckBox>
#include <QComboBox>
#include <QPushButton>
#include <QtTest>

using namespace prftest;
using pcntest::MailServers;

namespace
{
const QString kUser = QStringLiteral("frank");
const QString kSeparator = QString(143, u'-');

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

QStringList runTest(Frm_TestConnect &dlg)
{
    if (!showActive(&dlg))
        return {};
    QTest::mouseClick(dlg.findChild<QPushButton *>("CmdTestConnect"), Qt::LeftButton);
    return dlg.Lines();
}
// A new profile in the editor with frank's account on the local servers.
bool fillEditor(FrmConfigPrf &editor)
{
    editor.LoadForAdd();
    if (!showActive(&editor))
        return false;
    typeInto(child<QLineEdit>(&editor, "txtSmtpServer"), MailServers::host());
    typeInto(child<QLineEdit>(&editor, "txtPop3Server"), MailServers::host());
    typeInto(child<QLineEdit>(&editor, "txtPop3SmtpUsername"), kUser);
    typeInto(child<QLineEdit>(&editor, "txtPop3SmtpPws"), MailServers::password(kUser));
    typeInto(child<QLineEdit>(&editor, "txtfromname"), "Frank");
    typeInto(child<QLineEdit>(&editor, "txtfromaddress"), MailServers::address(kUser));
    return true;
}

// "&Test Settings", Start, and the lines it lists; then Close.
QStringList runFromEditor(FrmConfigPrf &editor)
{
    QStringList lines;
    QTimer::singleShot(0, [&lines] {
        auto *test = qobject_cast<Frm_TestConnect *>(QApplication::activeModalWidget());
        QVERIFY(test);
        clickButton(test->findChild<QPushButton *>("CmdTestConnect"));
        lines = test->Lines();
        clickButton(test->findChild<QPushButton *>("cmdClose"));
    });
    clickButton(child<QPushButton>(&editor, "Command4"));
    return lines;
}
} // namespace

class TestTestConnectServers : public QObject
{
    Q_OBJECT
    std::unique_ptr<TempConfig> m_config;

private slots:
    void initTestCase() { PCN_REQUIRE_MAILSERVERS(); }
    void init() { m_config = std::make_unique<TempConfig>(); }
    void cleanup() { m_config.reset(); }
    void goodAccount();
    void wrongPassword();
    void fromTheEditor();
    void untrustedCertificate_data();
    void untrustedCertificate();
    void imapServer_data();
    void imapServer();
    void imapFromTheEditor();
};

void TestTestConnectServers::goodAccount()
{
    Frm_TestConnect dlg;
    dlg.SetSettings(account(MailServers::password(kUser)));
    const QStringList lines = runTest(dlg);
    const QString all = lines.join(u'\n');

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
    for (const QString &line : lines)
        QVERIFY2(!line.contains(u'\r') && !line.contains(u'\n'), qPrintable(line));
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
    ConfModule::ProfilesFilePath = m_config->filePath("cfg/PCN3PF.PCF");
    FrmConfigPrf editor;
    QVERIFY(fillEditor(editor));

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
    QCOMPARE(quint16(PendingValues::Values.Pop3Port), MailServers::pop3Port());

    const QStringList lines = runFromEditor(editor);
    const QString all = lines.join(u'\n');
    QVERIFY2(lines.contains("POP3 Server OK"), qPrintable(all));
    QVERIFY2(lines.contains("SMTP Server OK"), qPrintable(all));
    QVERIFY2(lines.contains("Host Login OK!"), qPrintable(all)); // it logged on to SMTP
    QVERIFY(editor.isVisible()); // the editor stays open, nothing saved
    QVERIFY(!QFileInfo::exists(ConfModule::ProfilesFilePath));
}

void TestTestConnectServers::untrustedCertificate_data()
{
    QTest::addColumn<bool>("pop3"); // the server with the self-signed certificate
    QTest::addColumn<bool>("trust");
    QTest::addColumn<bool>("imap"); // the inbound server is an IMAP one
    QTest::newRow("POP3, trusted") << true << true << false;
    QTest::newRow("POP3, not trusted") << true << false << false;
    QTest::newRow("SMTP, trusted") << false << true << false;
    QTest::newRow("IMAP, trusted") << true << true << true;
}

// A server showing a certificate nobody vouches for (self-signed here): the test shows its
// fingerprint and asks whether to trust it. Yes puts the pin into the editor's pending
// values and the server is tried again with it; No leaves everything as it was.
void TestTestConnectServers::untrustedCertificate()
{
    QFETCH(bool, pop3);
    QFETCH(bool, trust);
    QFETCH(bool, imap);
    PendingValues::ResetAuxValues();
    Frm_TestConnect::Settings s = account(MailServers::password(kUser));
    const InboundProtocol protocol = imap ? InboundProtocol::Imap : InboundProtocol::Pop3;
    const QString inbound = imap ? "IMAP" : "POP3";
    s.InboundMailProtocol = protocol;
    if (pop3) {
        s.Pop3Server = MailServers::selfSignedHost();
        s.Pop3Port = qint16(imap ? MailServers::imapsPort() : MailServers::pop3sPort());
        s.Pop3Security = qint16(TlsMode::Implicit);
    } else {
        s.SmtpPort = qint16(MailServers::smtpsSelfSignedPort());
        s.SmtpSecurity = qint16(TlsMode::Implicit);
    }
    const QByteArray sha = pcntest::certificateSha256(MailServers::selfSignedCertFile());
    QCOMPARE(sha.size(), 32);
    Boxes boxes;
    boxes.answers << (trust ? QMessageBox::Yes : QMessageBox::No);
    Frm_TestConnect dlg;
    dlg.SetSettings(s);
    const QStringList lines = runTest(dlg);
    const QString all = lines.join(u'\n');

    QVERIFY2(boxes.shown.size() == 1, qPrintable(all));
    QCOMPARE(boxes.shown[0].icon, QMessageBox::Question);
    QCOMPARE(boxes.shown[0].buttons, QMessageBox::Yes | QMessageBox::No);
    QCOMPARE(boxes.shown[0].text, Frm_TestConnect::TrustQuestion(pop3, sha, protocol));
    QVERIFY(boxes.shown[0].text.startsWith("The certificate of the " +
                                           (pop3 ? inbound : QString("SMTP")) + " server"));
    QVERIFY(boxes.shown[0].text.contains(QString::fromLatin1(sha.toHex(':').toUpper())));
    // The refusal in the list names the certificate too.
    const QString refusal = "TLS failure: The certificate is self-signed, and untrusted "
                            "(certificate SHA-256 fingerprint " +
                            QString::fromLatin1(sha.toHex(':').toUpper()) + ")";
    QVERIFY2(lines.contains(refusal), qPrintable(all));

    const QByteArray &pending =
        pop3 ? PendingValues::Values.Pop3CertificatePin : PendingValues::Values.SmtpCertificatePin;
    const QByteArray &other =
        pop3 ? PendingValues::Values.SmtpCertificatePin : PendingValues::Values.Pop3CertificatePin;
    QCOMPARE(pending, trust ? sha : QByteArray());
    QVERIFY(other.isEmpty());
    const QString ok = (pop3 ? inbound : QString("SMTP")) + " Server OK";
    const QString error = "ERROR Connecting to " + (pop3 ? inbound : QString("SMTP")) + " Server";
    QVERIFY2(lines.contains(trust ? ok : error), qPrintable(all));
    QVERIFY2(!lines.contains(trust ? error : ok), qPrintable(all));
    // The other server, reached in the clear, is not concerned.
    QVERIFY2(lines.contains(pop3 ? "SMTP Server OK" : inbound + " Server OK"), qPrintable(all));
}

// With IMAP chosen the inbound server is tested with the IMAP client: log-on, SELECT of the
// profile's folder, LOGOUT; "IMAP Server OK" in place of "POP3 Server OK", else the
// server's refusal. A folder the server does not have is not worth a second attempt.
void TestTestConnectServers::imapServer_data()
{
    QTest::addColumn<QString>("folder");
    QTest::addColumn<bool>("rightPassword");
    QTest::addColumn<int>("mode");
    QTest::addColumn<QString>("refusal"); // start of the server's refusal; "" for success
    QTest::addColumn<int>("attempts");
    QTest::newRow("INBOX") << "INBOX" << true << 0 << "" << 1;
    QTest::newRow("INBOX, STARTTLS") << "inbox" << true << 1 << "" << 1;
    QTest::newRow("INBOX, TLS from the start") << "INBOX" << true << 2 << "" << 1;
    QTest::newRow("no such folder")
        << "No Such Folder" << true << 0 << "IMAP server refused SELECT No Such Folder: " << 1;
    QTest::newRow("wrong password")
        << "INBOX" << false << 0 << "IMAP server refused the log-on of frank: " << 2;
}

void TestTestConnectServers::imapServer()
{
    QFETCH(QString, folder);
    QFETCH(bool, rightPassword);
    QFETCH(int, mode);
    QFETCH(QString, refusal);
    QFETCH(int, attempts);
    Frm_TestConnect::Settings s =
        account(rightPassword ? MailServers::password(kUser) : QStringLiteral("not it"));
    s.InboundMailProtocol = InboundProtocol::Imap;
    s.ImapFolder = folder;
    s.Pop3Security = qint16(mode);
    s.Pop3Port = qint16(mode == 2 ? MailServers::imapsPort() : MailServers::imapPort());
    s.SmtpLogon = false; // the SMTP half is the POP3 tests' concern
    qputenv("PARCELON_TLS_CA_FILE", QFile::encodeName(MailServers::tlsCaFile()));
    Frm_TestConnect dlg;
    dlg.SetSettings(s);
    const QStringList lines = runTest(dlg);
    qunsetenv("PARCELON_TLS_CA_FILE");
    const QString all = lines.join(u'\n');

    QVERIFY2(!lines.filter("POP3").size(), qPrintable(all));
    QCOMPARE(lines.filter("Connecting to IMAP Server...(" + MailServers::host()).size(), attempts);
    const qsizetype result =
        lines.indexOf(refusal.isEmpty() ? "IMAP Server OK" : "ERROR Connecting to IMAP Server");
    QVERIFY2(result > 0, qPrintable(all));
    QCOMPARE(lines.value(result + 1), kSeparator);
    QVERIFY2(lines.contains("SMTP Server OK"), qPrintable(all));
    const QStringList inbound = lines.mid(1, result - 1);
    if (refusal.isEmpty()) {
        QVERIFY2(inbound.filter("refused").isEmpty(), qPrintable(all));
        QVERIFY2(inbound.contains("Successful Disconnected from IMAP Server"), qPrintable(all));
    } else {
        const QStringList refusals =
            inbound.filter(QRegularExpression("^" + QRegularExpression::escape(refusal) + "\\S"));
        QVERIFY2(refusals.size() == attempts, qPrintable(all));
    }
    for (const QString &line : lines)
        QVERIFY2(!line.contains("not it") && !line.contains(MailServers::password(kUser)),
                 qPrintable(line));
}

// From the editor: IMAP and its folder chosen in the additional settings reach the test.
void TestTestConnectServers::imapFromTheEditor()
{
    ConfModule::ProfilesFilePath = m_config->filePath("cfg/PCN3PF.PCF");
    FrmConfigPrf editor;
    QVERIFY(fillEditor(editor));

    QTimer::singleShot(0, [] {
        auto *more = qobject_cast<FrmIntMailMoreSettings *>(QApplication::activeModalWidget());
        QVERIFY(more);
        QVERIFY(showActive(more));
        chooseEntry(more->findChild<QComboBox *>("CboInboundProtocol"), 1);
        QCOMPARE(more->findChild<QLineEdit *>("txtPop3TcpPort")->text(), QStringLiteral("143"));
        typeInto(more->findChild<QLineEdit *>("txtPop3TcpPort"),
                 QString::number(MailServers::imapPort()));
        typeInto(more->findChild<QLineEdit *>("txtSmtpTcpPort"),
                 QString::number(MailServers::smtpPort()));
        typeInto(more->findChild<QLineEdit *>("TxtImapFolder"), "Not There");
        clickButton(more->findChild<QPushButton *>("cmdOK"));
    });
    clickButton(child<QPushButton>(&editor, "Command3"));
    QCOMPARE(PendingValues::Values.InboundMailProtocol, InboundProtocol::Imap);

    const QStringList lines = runFromEditor(editor);
    const QString all = lines.join(u'\n');
    QVERIFY2(lines.contains("ERROR Connecting to IMAP Server"), qPrintable(all));
    QVERIFY2(!lines.filter("IMAP server refused SELECT Not There: ").isEmpty(), qPrintable(all));
    QVERIFY2(lines.contains("SMTP Server OK"), qPrintable(all));
}

QTEST_MAIN(TestTestConnectServers)
#include "tst_testconnect_servers.moc"
