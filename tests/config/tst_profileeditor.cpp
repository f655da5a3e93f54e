// The profile editor driven as a user would: its texts and accelerators, the
// initial contents of Add and Edit, the change handlers and enable rules, every validation
// message in the established order (tab, focus, whole text selected), the round trip of every
// field through the profile file, Cancel, the buttons that open other dialogs, and help.

#include "DialogTestSupport.h"

#include "config/FrmConfigPrf.h"
#include "config/FrmInfFileContens.h"
#include "config/FrmIntMailMoreSettings.h"
#include "config/FrmOutSendOptions.h"
#include "config/Frm_TestConnect.h"
#include "config/PendingValues.h"
#include "config/store/Mdl_FicheiroConf.h"
#include "config/store/OAuthTokenStore.h"
#include "tests/common/TestFiles.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDesktopServices>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QGroupBox>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QStackedWidget>
#include <QTabWidget>
#include <QtTest>

#include <functional>

using namespace prftest;
using K = DialogText::Kind;
using Setup = std::function<void(FrmConfigPrf &)>;
// Registering the std::function type lets a QTest data column hold it, so each validation row
// carries the form changes it makes.
Q_DECLARE_METATYPE(Setup)

namespace
{

// Receives the URLs the dialogs open (help pages, the Local Mail folder).
class UrlCatcher : public QObject
{
    Q_OBJECT
public:
    // The URLs passed to open, in the order they came; tests read the last one or compare the
    // whole list.
    QList<QUrl> urls;
public slots:
    // QDesktopServices calls this slot by the name given to setUrlHandler, "open", so that name
    // must stay as it is.
    void open(const QUrl &url) { urls << url; }
};

// These helpers find a child by the object name used in the form layout and return it with the
// widget type the test needs.
QLineEdit *box(QWidget *dlg, const char *name)
{
    return child<QLineEdit>(dlg, name);
}
QCheckBox *check(QWidget *dlg, const char *name)
{
    return child<QCheckBox>(dlg, name);
}
QRadioButton *option(QWidget *dlg, const char *name)
{
    return child<QRadioButton>(dlg, name);
}
QPushButton *button(QWidget *dlg, const char *name)
{
    return child<QPushButton>(dlg, name);
}
QTabWidget *tabs(QWidget *dlg)
{
    return child<QTabWidget>(dlg, "tbsOptions");
}
// All clicks go through clickButton from the support header, so every test presses buttons the
// same way.
void click(QAbstractButton *b)
{
    clickButton(b);
}
// Check boxes and options are set by clicking them, as a user would.
void setChecked(QAbstractButton *b, bool on)
{
    // A click happens only when the state differs. A checked box clicked again would clear itself,
    // and the click handlers would run for a state nobody asked for.
    if (b->isChecked() != on)
        click(b);
}
void showTab(FrmConfigPrf &dlg, int tab)
{
    // Tab indexes follow the Texts table: 0 Profile, 1 Inbound, 2 Outbound.
    tabs(&dlg)->setCurrentIndex(tab);
}
void typeOn(FrmConfigPrf &dlg, int tab, const char *name, const QString &text)
{
    // The tab is brought to the front before typing, so the box is on a visible page when it gets
    // the keys.
    showTab(dlg, tab);
    typeInto(box(&dlg, name), text);
}

// Runs `drive` on the next modal dialog that opens (from a timer, while it runs its loop).
template <typename T> void whenModal(const std::function<void(T *)> &drive, bool *seen = nullptr)
{
    // A zero-time single shot runs only once the event loop turns. When the caller's click has
    // started the modal dialog's loop, that dialog is the active modal widget.
    QTimer::singleShot(0, [drive, seen] {
        auto *dialog = qobject_cast<T *>(QApplication::activeModalWidget());
        // The seen flag records whether a dialog of the expected type came up, so a test can
        // assert that the right dialog opened.
        if (seen)
            *seen = dialog != nullptr;
        if (!dialog) {
            // An unexpected modal dialog is rejected, so the click that opened it returns and the
            // test goes on to fail instead of hanging.
            if (QWidget *other = QApplication::activeModalWidget())
                qobject_cast<QDialog *>(other)->reject();
            return;
        }
        // drive runs inside the dialog's own loop. It has to close the dialog, by reject or by its
        // OK, or the click that opened it never returns.
        drive(dialog);
    });
}

// The macro compares one member on both sides by name, so a failure report names the field. It is
// undefined right after compareRecords.
#define COMPARE_FIELD(f) QCOMPARE(actual.f, expected.f)
// Every field of the record, by name.
void compareRecords(const ProfileRecord &actual, const ProfileRecord &expected)
{
    // The fields are compared one by one rather than with one ==, so a mismatch points to a single
    // field.
    COMPARE_FIELD(RecordNumber);
    COMPARE_FIELD(Enabled);
    COMPARE_FIELD(ProfileName);
    COMPARE_FIELD(MailSystem);
    COMPARE_FIELD(WinMsgProfile);
    // Scrambled with a random key: compared in clear.
    QCOMPARE(Mdl_FicheiroConf::UnscrambleText(actual.WinMsgPassword),
             Mdl_FicheiroConf::UnscrambleText(expected.WinMsgPassword));
    // The clear texts are compared first, then whether each side is empty, so a value stored on
    // one side only is still caught.
    QCOMPARE(actual.WinMsgPassword.isEmpty(), expected.WinMsgPassword.isEmpty());
    COMPARE_FIELD(SmtpServer);
    COMPARE_FIELD(Pop3Server);
    COMPARE_FIELD(MailUserName);
    COMPARE_FIELD(MailPassword);
    COMPARE_FIELD(FromName);
    COMPARE_FIELD(FromAddress);
    COMPARE_FIELD(SmtpAuthentication);
    COMPARE_FIELD(Pop3BeforeSmtp);
    COMPARE_FIELD(Pop3Port);
    COMPARE_FIELD(SmtpPort);
    COMPARE_FIELD(ServerTimeout);
    COMPARE_FIELD(ProcessInbound);
    COMPARE_FIELD(ProcessOutbound);
    COMPARE_FIELD(InboundDir);
    COMPARE_FIELD(CreateAttachmentFiles);
    COMPARE_FIELD(CreateResultFiles);
    COMPARE_FIELD(InboundFileType);
    COMPARE_FIELD(ResultFileType);
    COMPARE_FIELD(OutboundMode);
    COMPARE_FIELD(OutboundDir);
    COMPARE_FIELD(OutboundFileType);
    COMPARE_FIELD(ProcessedFileType);
    COMPARE_FIELD(AddressLine);
    COMPARE_FIELD(AddressSep1);
    COMPARE_FIELD(AddressSep2);
    COMPARE_FIELD(AttachmentLine);
    COMPARE_FIELD(AttachmentSep1);
    COMPARE_FIELD(AttachmentSep2);
    COMPARE_FIELD(SubjectLine);
    COMPARE_FIELD(SubjectSep1);
    COMPARE_FIELD(SubjectSep2);
    COMPARE_FIELD(MessageLine);
    COMPARE_FIELD(MessageSep1);
    COMPARE_FIELD(MessageSep2);
    COMPARE_FIELD(SendRecipient);
    COMPARE_FIELD(SendSubject);
    COMPARE_FIELD(SendMessageText);
    COMPARE_FIELD(DeleteAttachmentFile);
    COMPARE_FIELD(Pop3Security);
    COMPARE_FIELD(SmtpSecurity);
    COMPARE_FIELD(Pop3CertificatePin);
    COMPARE_FIELD(SmtpCertificatePin);
}
#undef COMPARE_FIELD

} // namespace

// Every slot starts from a fresh temporary configuration (init) and the editor's global state
// reset. Store and readBack reach the profile file through the global path, so a test that
// reassigns that path redirects both.
class TestProfileEditor : public QObject
{
    Q_OBJECT

    std::unique_ptr<TempConfig> m_config;
    // The inbound and outbound folders that init creates; they pass the directory checks when
    // typed into a form or put in a record.
    QString m_in, m_out;

    // The path is read from ConfModule each time rather than kept, so a test that changes it moves
    // store and readBack with it.
    QString profileFile() const { return ConfModule::ProfilesFilePath; }

    // On a failed read this warns and returns a default record, so the comparison that follows
    // reports the difference instead of the test stopping here.
    ProfileRecord readBack(qint32 n)
    {
        ProfileRecord r;
        if (!Mdl_FicheiroConf::ReadProfileRecord(profileFile(), r, n))
            qWarning("record %d cannot be read", n);
        return r;
    }
    // Record 1 is the header. Its RecordNumber reads 1 in a file with no profiles and grows by one
    // with each profile: after one store and one Add it is 3.
    qint32 headerCount() { return readBack(1).RecordNumber; }

    // A stored profile to edit: Internet Mail, information files, every value distinct.
    ProfileRecord internetRecord(const QString &name)
    {
        // The values differ from each default the editor loads for Add, so a load that fell back
        // to defaults would show.
        ProfileRecord r;
        r.Enabled = true;
        r.ProfileName = name;
        // 2 is Internet Mail and 1 is Local Mail, as the round trips store them.
        r.MailSystem = 2;
        r.SmtpServer = "smtp.example.org";
        r.Pop3Server = "pop.example.org";
        r.MailUserName = "orders";
        r.MailPassword = "pw-1";
        r.FromName = QString::fromUtf8("José Müller");
        r.FromAddress = "jose@example.org";
        // Flags are stored as -1 for on and 0 for off. editLoadsRecord expects -1 to load as true.
        r.SmtpAuthentication = -1;
        r.Pop3BeforeSmtp = 0;
        // Ports 995 and 465 with TLS from the start, and a time-out of 45, are not the Add
        // defaults of 110, 25 and 30, so loading must keep them.
        r.Pop3Port = 995;
        r.SmtpPort = 465;
        r.ServerTimeout = 45;
        r.Pop3Security = TlsMode::Implicit;
        r.SmtpSecurity = TlsMode::Implicit;
        // Two pins of the same length with different bytes, so a swap between POP3 and SMTP would
        // show.
        r.Pop3CertificatePin = QByteArray(32, '\x5a');
        r.SmtpCertificatePin = QByteArray(32, '\xa5');
        r.ProcessInbound = true;
        r.ProcessOutbound = true;
        r.InboundDir = m_in;
        r.CreateAttachmentFiles = true;
        r.CreateResultFiles = false;
        // None of these types is an editor default (*.TXT, *.RES, *.INF, *.PRC), so a reset would
        // show.
        r.InboundFileType = "*.DAT";
        r.ResultFileType = "*.OUT";
        // Mode 2 selects information files; the line and separator values that follow describe
        // their layout.
        r.OutboundMode = 2;
        r.OutboundDir = m_out;
        r.OutboundFileType = "*.ORD";
        r.ProcessedFileType = "*.DONE";
        r.AddressLine = 1;
        r.AddressSep1 = "To:";
        r.AddressSep2 = ";";
        r.AttachmentLine = 4;
        r.AttachmentSep1 = "File=";
        r.AttachmentSep2 = "|";
        r.SubjectLine = 2;
        r.SubjectSep1 = "Subject:";
        r.SubjectSep2 = ";";
        r.MessageLine = 3;
        r.MessageSep1 = "<";
        r.MessageSep2 = ">";
        // Add resets this flag to true, so a false here proves that the record's value was loaded.
        r.DeleteAttachmentFile = false;
        return r;
    }

    // The file is created with its header on first use. AddProfileRecord gives r its number, which
    // is returned: the first profile in a new file gets 2.
    qint32 store(ProfileRecord r)
    {
        if (!QFileInfo::exists(profileFile()))
            Mdl_FicheiroConf::CreateProfileFile(profileFile());
        Mdl_FicheiroConf::AddProfileRecord(profileFile(), r);
        return r.RecordNumber;
    }

    // An Add form that OK accepts: Internet Mail, both directions, send options pending.
    void fillValidAdd(FrmConfigPrf &dlg, const QString &name = "New")
    {
        // LoadForAdd resets the form and the pending values, so only what follows differs from a
        // fresh Add.
        dlg.LoadForAdd();
        // typeOn brings tab 0 forward for the name; the other Profile-tab boxes are on the same
        // page and need no switch.
        typeOn(dlg, 0, "TxtTdrProfileName", name);
        typeInto(box(&dlg, "txtSmtpServer"), "smtp.example.org");
        typeInto(box(&dlg, "txtPop3Server"), "pop.example.org");
        typeInto(box(&dlg, "txtPop3SmtpUsername"), "user");
        typeInto(box(&dlg, "txtPop3SmtpPws"), "secret");
        typeInto(box(&dlg, "txtfromname"), "Sender");
        typeInto(box(&dlg, "txtfromaddress"), "sender@example.org");
        typeOn(dlg, 1, "TxtInBoundDir", m_in);
        typeOn(dlg, 2, "TxtOutBoundDir", m_out);
        // Send-from-directory, the default mode for Add, refuses OK without a recipient. The
        // recipient lives in the pending values, so it is set there instead of through the send
        // options dialog.
        PendingValues::Values.SendRecipient = "to@example.org";
        // Each caller starts on tab 0. Validation then proves that the editor itself brings the
        // failing box's tab to the front.
        showTab(dlg, 0);
    }

private slots:
    // The profile path points into the new temporary folder, but the file is not created.
    // invalidDataStillCreatesFile depends on it being missing. The cancelled flag and the pending
    // values are process-wide, so they are reset to keep one test's state out of the next.
    void init()
    {
        m_config = std::make_unique<TempConfig>();
        ConfModule::ProfilesFilePath = m_config->filePath("cfg/PCN3PF.PCF");
        ConfModule::EditorCancelled = false;
        PendingValues::ResetAuxValues();
        m_in = m_config->filePath("in");
        m_out = m_config->filePath("out");
        QDir().mkpath(m_in);
        QDir().mkpath(m_out);
    }
    // Releases the temporary configuration after each test, before the next init makes a new one.
    void cleanup() { m_config.reset(); }

    void texts();
    void captionsAndHeader();
    // Each slot ending in _data fills the QTest rows for the slot of the same name without the
    // suffix.
    void accelerators_data();
    void accelerators();
    void setFileTypeExtention_data();
    void setFileTypeExtention();
    void typeBoxesNormaliseOnLeaving();
    void addStartsWith();
    void editLoadsRecord();
    void editLoadsDefaultsForPortsAndTimeout_data();
    void editLoadsDefaultsForPortsAndTimeout();
    void editReadError();
    void enableRules();
    void outboundModeTexts();
    void ctrlTabCyclesTabs();
    void validation_data();
    void validation();
    void contentsMissingOpensContents();
    void sendOptionsMissingOpensSendOptions();
    void createAndWriteErrors();
    void invalidDataStillCreatesFile();
    void roundTripInternet();
    void roundTripLocalMail();
    void editKeepsOAuthSignIn();
    void cancelForgetsUnsavedSignIn_data();
    void cancelForgetsUnsavedSignIn();
    void imapProfile();
    void addAppends();
    void editMayTakeAnotherProfilesName();
    void addAndEditThroughPublicCalls();
    void cancelLeavesFileUnchanged_data();
    void cancelLeavesFileUnchanged();
    void testSettingsGetsPendingValues();
    void testSettingsNeedsInternetValues();
    void browseButtons();
    void localMailButtonOpensFolder();
    void helpTopics();
};

// ---- texts -----------------------------------------------------------------------------------

void TestProfileEditor::texts()
{
    // Each entry gives the object name, which text of it is meant, an index (the tab's index for
    // tab texts) and the text. '&' marks the accelerator letter.
    const QList<DialogText> expected = {
        {"tbsOptions", K::Tab, 0, "Profile"},
        {"tbsOptions", K::Tab, 1, "Inbound"},
        {"tbsOptions", K::Tab, 2, "Outbound"},
        {"tbsOptions", K::TabToolTip, 0, "Profile Options"},
        {"tbsOptions", K::TabToolTip, 1, "Inbound Options"},
        {"tbsOptions", K::TabToolTip, 2, "Outbound Options"},
        {"FraProfile", K::Caption, 0, "Profile"},
        {"TxtTdrProfileName", K::BuddyLabel, 0, "&Profile Name:"},
        {"ChkPrfEnabled", K::Caption, 0, "&Active"},
        {"FraUse", K::Caption, 0, "Use"},
        {"OptUseIntMail", K::Caption, 0, "&Internet Mail (POP3/SMTP)"},
        {"OptUseWinMsg", K::Caption, 0, "&Local Mail"},
        {"FrmInternetMail", K::Caption, 0, "Internet Mail (POP3/SMTP)"},
        {"FraServerInfo", K::Caption, 0, "Server Information"},
        {"txtSmtpServer", K::BuddyLabel, 0, "&SMTP Server:"},
        {"txtPop3Server", K::BuddyLabel, 0, "POP&3 Server:"},
        {"FraLogonInfo", K::Caption, 0, "Logon Information"},
        {"txtPop3SmtpUsername", K::BuddyLabel, 0, "&Username:"},
        {"txtPop3SmtpPws", K::BuddyLabel, 0, "Passw&ord:"},
        {"FraUserInfo", K::Caption, 0, "User Information"},
        {"txtfromname", K::BuddyLabel, 0, "&Name:"},
        {"txtfromaddress", K::BuddyLabel, 0, "&E-Mail Address:"},
        {"Command3", K::Caption, 0, "&More Settings"},
        {"Command4", K::Caption, 0, "&Test Settings"},
        {"FrmWinMsg", K::Caption, 0, "Local Mail"},
        {"TxtWinMsgProfileName", K::BuddyLabel, 0, "Local &Mail Profile:"},
        {"CmdBrowseWinMsgProfile", K::Caption, 0, "..."},
        {"TxtWinMsgPws", K::BuddyLabel, 0, "Pa&ssword:"},
        {"CmdWinMsging", K::Caption, 0, "Lo&cal Mail"},
        {"chkPrcInboundMessages", K::Caption, 0, "Process Inbound Messages"},
        {"FraInbound", K::Caption, 0, "Inbound"},
        {"TxtInBoundDir", K::BuddyLabel, 0, "&Inbound Directory:"},
        {"CmdBrowseInbound", K::Caption, 0, "..."},
        {"ChkCreateInfFileForInMsgs", K::Caption, 0, "Create &Result Files for Inbound Messages"},
        {"TxtFilesRES", K::BuddyLabel, 0, "&Files of Type:"},
        {"TxtFilesRES", K::Content, 0, "*.RES"},
        {"ChkCreateAttchFilesInMsgs", K::Caption, 0, "Create &Attachments Files"},
        {"TxtFilesInbound", K::BuddyLabel, 0, "&Convert Files to Type:"},
        {"TxtFilesInbound", K::Content, 0, "*.TXT"},
        {"chkPrcOutboundMessages", K::Caption, 0, "Process Outbound Messages"},
        {"FraOutboundOptions", K::Caption, 0, "Outbound Options"},
        {"OptSndFilesFromDir", K::Caption, 0, "&Send Files From Directory"},
        {"OptUseInfFiles", K::Caption, 0, "&Use Information Files"},
        {"TxtOutBoundDir", K::BuddyLabel, 0, "&Directory:"},
        {"CmdBrowseOutbound", K::Caption, 0, "..."},
        {"TxtFilesOutbound", K::BuddyLabel, 0, "&Type of Files:"},
        {"TxtFilesOutbound", K::Content, 0, "*.INF"},
        {"FraAfterProcessing", K::Caption, 0, "After Processing"},
        {"OptFlesDelete", K::Caption, 0, "D&elete"},
        {"OptFlesRename", K::Caption, 0, "Con&vert Files to Type:"},
        {"TxtFilesRenamed", K::Content, 0, "*.PRC"},
        {"cmdOK", K::Caption, 0, "OK"},
        {"cmdCancel", K::Caption, 0, "Cancel"},
        {"cmdHelp", K::Caption, 0, "Help"},
    };
    // The static table is checked first. A new dialog is then checked against that same table, so
    // the table and the layout cannot drift apart.
    compareTables(FrmConfigPrf::Texts(), expected);
    // A new editor shows the layout's initial contents.
    FrmConfigPrf dlg;
    compareTexts(&dlg, FrmConfigPrf::Texts());
    // Before any Load, Delete is selected and the renamed-type box is disabled.
    QVERIFY(option(&dlg, "OptFlesDelete")->isChecked());
    QVERIFY(!box(&dlg, "TxtFilesRenamed")->isEnabled());

    // Limits.
    const QList<QPair<const char *, int>> limits = {
        {"TxtTdrProfileName", 100}, {"TxtWinMsgProfileName", 254}, {"TxtWinMsgPws", 100},
        {"TxtInBoundDir", 254},     {"TxtOutBoundDir", 254},       {"TxtFilesRES", 20},
        {"TxtFilesInbound", 20},    {"TxtFilesOutbound", 20},      {"TxtFilesRenamed", 20}};
    // Each limit is the box's maxLength, so typing stops there.
    for (const auto &[name, limit] : limits)
        QCOMPARE(box(&dlg, name)->maxLength(), limit);
    // Both password boxes mask their text.
    QCOMPARE(box(&dlg, "txtPop3SmtpPws")->echoMode(), QLineEdit::Password);
    QCOMPARE(box(&dlg, "TxtWinMsgPws")->echoMode(), QLineEdit::Password);
}

void TestProfileEditor::captionsAndHeader()
{
    QCOMPARE(FrmConfigPrf::AddCaption(), QStringLiteral("Add Profile"));
    QCOMPARE(FrmConfigPrf::EditCaption("Orders"), QStringLiteral("Edit Profile: Orders"));

    // The same dialog object serves Add and then Edit, so the title and the header must both be
    // rewritten on each load.
    FrmConfigPrf dlg;
    dlg.LoadForAdd();
    auto *header = child<QLabel>(&dlg, "LblProfile");
    QCOMPARE(dlg.windowTitle(), QStringLiteral("Add Profile"));
    QCOMPARE(header->text(), QStringLiteral("Add Profile"));
    QVERIFY(header->font().bold());
    // The header label is bold, 12 point and dark blue, and the image beside it has a pixmap.
    QCOMPARE(header->font().pointSize(), 12);
    QCOMPARE(header->palette().color(QPalette::WindowText), QColor(Qt::darkBlue));
    QVERIFY(child<QLabel>(&dlg, "LblProfileImage")->pixmap().width() > 0);

    // The first profile in a new file gets 2, hence LoadForEdit(2).
    store(internetRecord("Orders"));
    QVERIFY(dlg.LoadForEdit(2));
    QCOMPARE(dlg.windowTitle(), QStringLiteral("Edit Profile: Orders"));
    QCOMPARE(header->text(), QStringLiteral("Edit Profile: Orders"));
    // The title bar has a close box but no minimise or maximise buttons.
    QVERIFY(dlg.windowFlags() & Qt::WindowCloseButtonHint);
    QVERIFY(!(dlg.windowFlags() & Qt::WindowMinMaxButtonsHint));
}

// Within what a user can reach at one time (a tab, one mail group, one outbound mode) no
// two controls share an accelerator.
void TestProfileEditor::accelerators_data()
{
    QTest::addColumn<int>("tab");
    QTest::addColumn<bool>("localMail");
    QTest::addColumn<bool>("informationFiles");
    // The number of accelerators reachable in that state; a control that leaves or joins the
    // reachable set changes it.
    QTest::addColumn<int>("count");

    // Local Mail shows fewer controls than Internet Mail on the Profile tab (7 against 12); both
    // outbound modes give 7.
    QTest::newRow("profile, internet") << 0 << false << false << 12;
    QTest::newRow("profile, local mail") << 0 << true << false << 7;
    QTest::newRow("inbound") << 1 << false << false << 5;
    QTest::newRow("outbound, send files") << 2 << false << false << 7;
    QTest::newRow("outbound, information files") << 2 << false << true << 7;
}

void TestProfileEditor::accelerators()
{
    QFETCH(int, tab);
    QFETCH(bool, localMail);
    QFETCH(bool, informationFiles);
    QFETCH(int, count);

    FrmConfigPrf dlg;
    dlg.LoadForAdd();
    // The dialog is shown so that switching tabs, mail groups and modes changes what is visible.
    QVERIFY(showActive(&dlg));
    setChecked(option(&dlg, localMail ? "OptUseWinMsg" : "OptUseIntMail"), true);
    // The outbound mode is chosen on tab 2, where its options are, before the row's own tab is
    // brought forward.
    showTab(dlg, 2);
    setChecked(option(&dlg, informationFiles ? "OptUseInfFiles" : "OptSndFilesFromDir"), true);
    showTab(dlg, tab);
    compareUniqueAccelerators(&dlg);
    // The qualification is needed: inside this member, the unqualified name would find the slot
    // called accelerators instead of the free function.
    QCOMPARE(prftest::accelerators(&dlg).size(), count);
}

// ---- file types ------------------------------------------------------------------------------

void TestProfileEditor::setFileTypeExtention_data()
{
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("normalised");

    // The rows trace the rules: blanks are trimmed, every '*' is removed, one leading dot and all
    // trailing dots go, and "*." is put in front. "T*X*T" gives "*.TXT". "PRC..." gives "*.PRC".
    // "..b" loses one dot and gives "*..b".
    QTest::newRow("TXT") << "TXT"
                         << "*.TXT";
    QTest::newRow(".RES") << ".RES"
                          << "*.RES";
    QTest::newRow("*.PRC") << "*.PRC"
                           << "*.PRC";
    QTest::newRow("PRC.") << "PRC."
                          << "*.PRC";
    QTest::newRow("PRC...") << "PRC..."
                            << "*.PRC";
    // When nothing is left, as for "*.*", "*", "..." or blanks, the result is empty rather than
    // "*.".
    QTest::newRow("*.*") << "*.*"
                         << "";
    QTest::newRow("*") << "*"
                       << "";
    QTest::newRow("dots only") << "..."
                               << "";
    QTest::newRow("empty") << ""
                           << "";
    QTest::newRow("blanks") << "   "
                            << "";
    // Case is kept: "  txt  " gives "*.txt".
    QTest::newRow("blanks around") << "  txt  "
                                   << "*.txt";
    QTest::newRow("asterisk inside") << "T*X*T"
                                     << "*.TXT";
    QTest::newRow("*TXT") << "*TXT"
                          << "*.TXT";
    QTest::newRow("*.R*ES") << "*.R*ES"
                            << "*.RES";
    QTest::newRow(".RES.") << ".RES."
                           << "*.RES";
    QTest::newRow("a.b") << "a.b"
                         << "*.a.b";
    QTest::newRow("..b") << "..b"
                         << "*..b";
}

void TestProfileEditor::setFileTypeExtention()
{
    QFETCH(QString, typed);
    QFETCH(QString, normalised);
    QCOMPARE(FrmConfigPrf::SetFileTypeExtention(typed), normalised);
    // Only trailing dots go, so "a.b.." keeps its inner dot and gives "a.b". These two checks do
    // not depend on the row and run with every row.
    QCOMPARE(FrmConfigPrf::RemoveAsterisco("*a*b*"), QStringLiteral("ab"));
    QCOMPARE(FrmConfigPrf::RemoveRightDot("a.b.."), QStringLiteral("a.b"));
}

// Leaving the result, inbound or processed type box normalises it; the outbound type box
// keeps what was typed.
void TestProfileEditor::typeBoxesNormaliseOnLeaving()
{
    FrmConfigPrf dlg;
    dlg.LoadForAdd();
    QVERIFY(showActive(&dlg));
    struct {
        int tab;
        const char *name;
        QString typed;
        QString left;
    } rows[] = {
        {1, "TxtFilesRES", "TXT", "*.TXT"},       {1, "TxtFilesRES", "*.*", ""},
        {1, "TxtFilesInbound", ".dat.", "*.dat"}, {2, "TxtFilesRenamed", "PRC", "*.PRC"},
        {2, "TxtFilesOutbound", "TXT", "TXT"},
    };
    // Rename is selected first, so the renamed-type box is enabled and can take focus.
    showTab(dlg, 2);
    click(option(&dlg, "OptFlesRename"));
    for (const auto &row : rows) {
        showTab(dlg, row.tab);
        QLineEdit *b = box(&dlg, row.name);
        typeInto(b, row.typed);
        // Before leaving, the box still holds the raw text: normalising happens on focus out, not
        // on each key.
        QCOMPARE(b->text(), row.typed);
        QTest::keyClick(b, Qt::Key_Tab);
        // Focus must have left, or the next comparison would not test leaving at all.
        QVERIFY(!b->hasFocus());
        QCOMPARE(b->text(), row.left);
    }
}

// ---- Add and Edit ----------------------------------------------------------------------------

void TestProfileEditor::addStartsWith()
{
    // Values left over from earlier use and a set cancelled flag; LoadForAdd must clear both.
    PendingValues::Values.SendRecipient = "left over";
    PendingValues::Values.Pop3Port = 1;
    ConfModule::EditorCancelled = true;
    FrmConfigPrf dlg;
    dlg.LoadForAdd();
    QVERIFY(!ConfModule::EditorCancelled);
    QCOMPARE(dlg.EditorMode(), FrmConfigPrf::Mode::Adding);
    // The pending values must equal a default-constructed set after LoadForAdd.
    QCOMPARE(PendingValues::Values, PendingValues::AuxValues());
    QCOMPARE(tabs(&dlg)->currentIndex(), 0);
    // Every check box of a new profile starts on.
    for (const char *name : {"ChkPrfEnabled", "chkPrcInboundMessages", "chkPrcOutboundMessages",
                             "ChkCreateInfFileForInMsgs", "ChkCreateAttchFilesInMsgs"})
        QVERIFY2(check(&dlg, name)->isChecked(), name);
    QVERIFY(option(&dlg, "OptUseIntMail")->isChecked());
    QVERIFY(option(&dlg, "OptSndFilesFromDir")->isChecked());
    QVERIFY(option(&dlg, "OptFlesDelete")->isChecked());
    // Send-from-directory titles the group "Files From Directory", and the shared button reads
    // "Send &Options".
    QCOMPARE(child<QGroupBox>(&dlg, "Frme_OutboundOptions")->title(),
             QStringLiteral("Files From Directory"));
    QCOMPARE(button(&dlg, "CmdOutContens_options")->text(), QStringLiteral("Send &Options"));
    // The outbound type shows the mode's type, "*.TXT", not the "*.INF" the layout starts with.
    QCOMPARE(box(&dlg, "TxtFilesOutbound")->text(), QStringLiteral("*.TXT"));
    QCOMPARE(box(&dlg, "TxtFilesRES")->text(), QStringLiteral("*.RES"));
    QCOMPARE(box(&dlg, "TxtFilesInbound")->text(), QStringLiteral("*.TXT"));
    QCOMPARE(box(&dlg, "TxtFilesRenamed")->text(), QStringLiteral("*.PRC"));
    QVERIFY(!box(&dlg, "TxtFilesRenamed")->isEnabled());
    QVERIFY(box(&dlg, "TxtFilesRES")->isEnabled());
    QVERIFY(box(&dlg, "TxtFilesInbound")->isEnabled());
    QVERIFY(box(&dlg, "TxtTdrProfileName")->text().isEmpty());
    auto *stack = child<QStackedWidget>(&dlg, "StkMailSystem");
    QCOMPARE(stack->currentWidget()->objectName(), QStringLiteral("FrmInternetMail"));

    // The same object loaded again starts afresh.
    typeInto(box(&dlg, "TxtTdrProfileName"), "typed");
    // Changes made before a second LoadForAdd are discarded, and the mail system goes back to
    // Internet Mail.
    click(option(&dlg, "OptUseWinMsg"));
    dlg.LoadForAdd();
    QVERIFY(box(&dlg, "TxtTdrProfileName")->text().isEmpty());
    QVERIFY(option(&dlg, "OptUseIntMail")->isChecked());
}

void TestProfileEditor::editLoadsRecord()
{
    ProfileRecord r = internetRecord("Orders");
    // 40110 does not fit a qint16, so it is stored as its bit pattern, 40110 - 65536 = -25426, and
    // must load unchanged.
    r.Pop3Port = qint16(quint16(40110)); // a port above 32767, as stored
    // With outbound processing off, the outbound controls are still filled but disabled.
    r.ProcessOutbound = false;
    // Record 2 goes to another profile, so the edited one is 3, and the load is proved to pick the
    // record by number.
    store(internetRecord("First"));
    const qint32 n = store(r);
    QCOMPARE(n, 3);
    // The expected pending values below leave SendRecipient empty, so this leftover must be
    // cleared.
    PendingValues::Values.SendRecipient = "left over";

    FrmConfigPrf dlg;
    // The flag is set after construction, so it is LoadForEdit that has to clear it.
    ConfModule::EditorCancelled = true;
    QVERIFY(dlg.LoadForEdit(n));
    QVERIFY(!ConfModule::EditorCancelled);
    QCOMPARE(dlg.EditorMode(), FrmConfigPrf::Mode::Editing);
    QCOMPARE(dlg.EditedRecordNumber(), n);
    QCOMPARE(box(&dlg, "TxtTdrProfileName")->text(), r.ProfileName);
    QVERIFY(check(&dlg, "ChkPrfEnabled")->isChecked());
    QVERIFY(option(&dlg, "OptUseIntMail")->isChecked());
    QCOMPARE(box(&dlg, "txtSmtpServer")->text(), r.SmtpServer);
    QCOMPARE(box(&dlg, "txtPop3Server")->text(), r.Pop3Server);
    QCOMPARE(box(&dlg, "txtPop3SmtpUsername")->text(), r.MailUserName);
    QCOMPARE(box(&dlg, "txtPop3SmtpPws")->text(), r.MailPassword);
    QCOMPARE(box(&dlg, "txtfromname")->text(), r.FromName);
    QCOMPARE(box(&dlg, "txtfromaddress")->text(), r.FromAddress);
    QCOMPARE(box(&dlg, "TxtInBoundDir")->text(), r.InboundDir);
    // With result files off, the result-type box is disabled yet still shows the record's type.
    QVERIFY(!check(&dlg, "ChkCreateInfFileForInMsgs")->isChecked());
    QVERIFY(!box(&dlg, "TxtFilesRES")->isEnabled());
    QVERIFY(check(&dlg, "ChkCreateAttchFilesInMsgs")->isChecked());
    QVERIFY(box(&dlg, "TxtFilesInbound")->isEnabled());
    QCOMPARE(box(&dlg, "TxtFilesRES")->text(), r.ResultFileType);
    QCOMPARE(box(&dlg, "TxtFilesInbound")->text(), r.InboundFileType);
    QCOMPARE(box(&dlg, "TxtOutBoundDir")->text(), r.OutboundDir);
    QVERIFY(option(&dlg, "OptUseInfFiles")->isChecked());
    QCOMPARE(child<QGroupBox>(&dlg, "Frme_OutboundOptions")->title(),
             QStringLiteral("Information Files"));
    QCOMPARE(button(&dlg, "CmdOutContens_options")->text(), QStringLiteral("&Contents"));
    QCOMPARE(box(&dlg, "TxtFilesOutbound")->text(), r.OutboundFileType); // not the mode's
    QVERIFY(option(&dlg, "OptFlesRename")->isChecked());
    QCOMPARE(box(&dlg, "TxtFilesRenamed")->text(), r.ProcessedFileType);
    QVERIFY(check(&dlg, "chkPrcInboundMessages")->isChecked());
    QVERIFY(!check(&dlg, "chkPrcOutboundMessages")->isChecked());
    // Every outbound control is disabled with outbound processing off, the renamed-type box
    // included.
    for (const char *name : {"OptSndFilesFromDir", "OptUseInfFiles", "TxtOutBoundDir",
                             "CmdBrowseOutbound", "TxtFilesOutbound", "CmdOutContens_options",
                             "OptFlesDelete", "OptFlesRename", "TxtFilesRenamed"})
        QVERIFY2(!child<QWidget>(&dlg, name)->isEnabled(), name);

    // Loading turns the record's -1 and 0 flags into true and false, and TLS from the start into
    // 2.
    PendingValues::AuxValues expected;
    expected.SmtpAuthentication = true;
    expected.Pop3BeforeSmtp = false;
    expected.Pop3Port = r.Pop3Port;
    expected.SmtpPort = 465;
    expected.ServerTimeout = 45;
    expected.Pop3Security = 2;
    expected.SmtpSecurity = 2;
    expected.AddressLine = 1;
    expected.AddressSep1 = "To:";
    expected.AddressSep2 = ";";
    expected.AttachmentLine = 4;
    expected.AttachmentSep1 = "File=";
    expected.AttachmentSep2 = "|";
    expected.SubjectLine = 2;
    expected.SubjectSep1 = "Subject:";
    expected.SubjectSep2 = ";";
    expected.MessageLine = 3;
    expected.MessageSep1 = "<";
    expected.MessageSep2 = ">";
    expected.DeleteAttachmentFile = false;
    expected.Pop3CertificatePin = r.Pop3CertificatePin;
    expected.SmtpCertificatePin = r.SmtpCertificatePin;
    // Comparing the whole set also proves that fields not named here, SendRecipient among them,
    // are back at their defaults.
    QCOMPARE(PendingValues::Values, expected);

    // A Local Mail profile shows its password unscrambled.
    ProfileRecord local;
    local.Enabled = false;
    local.ProfileName = "Local";
    local.MailSystem = 1;
    local.WinMsgProfile = "~/Maildir";
    // The record holds the scrambled form; the editor must show the clear text.
    local.WinMsgPassword = Mdl_FicheiroConf::ScrambleText("local-pw");
    local.ProcessInbound = true;
    // Mode 1 is send-from-directory, so that option is selected after the load.
    local.OutboundMode = 1;
    local.SendRecipient = "r@example.org";
    const qint32 l = store(local);
    QVERIFY(dlg.LoadForEdit(l));
    QVERIFY(option(&dlg, "OptUseWinMsg")->isChecked());
    QCOMPARE(child<QStackedWidget>(&dlg, "StkMailSystem")->currentWidget()->objectName(),
             QStringLiteral("FrmWinMsg"));
    QCOMPARE(box(&dlg, "TxtWinMsgProfileName")->text(), QStringLiteral("~/Maildir"));
    QCOMPARE(box(&dlg, "TxtWinMsgPws")->text(), QStringLiteral("local-pw"));
    QVERIFY(!check(&dlg, "ChkPrfEnabled")->isChecked());
    QVERIFY(option(&dlg, "OptSndFilesFromDir")->isChecked());
    QVERIFY(option(&dlg, "OptFlesDelete")->isChecked());
    // The Local Mail record's recipient replaces the pending one.
    QCOMPARE(PendingValues::Values.SendRecipient, QStringLiteral("r@example.org"));
    // The additional Internet settings of a Local Mail profile are not loaded.
    QCOMPARE(PendingValues::Values.Pop3Port, qint16(110));
    QCOMPARE(PendingValues::Values.ServerTimeout, qint16(30));
}

// Port 0 is the port of its mode (ServerPorts); a time-out outside 1..300 becomes 30.
void TestProfileEditor::editLoadsDefaultsForPortsAndTimeout_data()
{
    // The stored port, security mode and time-out, then the values the pending set must hold after
    // loading.
    QTest::addColumn<int>("pop3Port");
    QTest::addColumn<int>("pop3Mode");
    QTest::addColumn<int>("smtpPort");
    QTest::addColumn<int>("smtpMode");
    QTest::addColumn<int>("timeout");
    QTest::addColumn<int>("pop3Pending");
    QTest::addColumn<int>("smtpPending");
    QTest::addColumn<int>("timeoutPending");

    // A port of 0 takes its mode's port: modes 0 and 1 give 110 and 25, mode 2 gives 995 and 465.
    // A time-out of 0, 301 or -1 is outside 1..300 and becomes 30.
    QTest::newRow("0 plain") << 0 << 0 << 0 << 0 << 0 << 110 << 25 << 30;
    QTest::newRow("0 starttls") << 0 << 1 << 0 << 1 << 301 << 110 << 25 << 30;
    QTest::newRow("0 tls") << 0 << 2 << 0 << 2 << -1 << 995 << 465 << 30;
    // Nonzero ports are kept whatever the mode, and 300, the upper bound, is kept.
    QTest::newRow("kept") << 1110 << 0 << 2525 << 1 << 300 << 1110 << 2525 << 300;
    // 40000 is stored as -25536 and 65535 as -1. Both are nonzero and pass through unchanged; the
    // time-out of 1, the lower bound, is kept.
    QTest::newRow("above 32767") << int(qint16(quint16(40000))) << 0 << int(qint16(quint16(65535)))
                                 << 2 << 1 << int(qint16(quint16(40000)))
                                 << int(qint16(quint16(65535))) << 1;
}

void TestProfileEditor::editLoadsDefaultsForPortsAndTimeout()
{
    QFETCH(int, pop3Port);
    QFETCH(int, pop3Mode);
    QFETCH(int, smtpPort);
    QFETCH(int, smtpMode);
    QFETCH(int, timeout);
    QFETCH(int, pop3Pending);
    QFETCH(int, smtpPending);
    QFETCH(int, timeoutPending);

    // The rest of the record comes from internetRecord, so only the columns vary.
    ProfileRecord r = internetRecord("P");
    r.Pop3Port = qint16(pop3Port);
    r.Pop3Security = TlsMode(pop3Mode);
    r.SmtpPort = qint16(smtpPort);
    r.SmtpSecurity = TlsMode(smtpMode);
    r.ServerTimeout = qint16(timeout);
    FrmConfigPrf dlg;
    QVERIFY(dlg.LoadForEdit(store(r)));
    QCOMPARE(int(PendingValues::Values.Pop3Port), pop3Pending);
    QCOMPARE(int(PendingValues::Values.SmtpPort), smtpPending);
    QCOMPARE(int(PendingValues::Values.ServerTimeout), timeoutPending);

    // And the additional settings show them.
    FrmIntMailMoreSettings more(&dlg);
    // The settings dialog is built without being shown and reads the pending values. Its port box
    // shows the unsigned value, so -25536 reads "40000".
    QCOMPARE(box(&more, "txtPop3TcpPort")->text(), QString::number(quint16(qint16(pop3Pending))));
    QCOMPARE(box(&more, "TxtServerTimeOut")->text(), QString::number(timeoutPending));
}

void TestProfileEditor::editReadError()
{
    // The file holds only record 2, so record 7 cannot be read.
    store(internetRecord("Only"));
    FrmConfigPrf dlg;
    // Boxes collects the message boxes shown while it exists; texts() and shown report their texts
    // and details.
    Boxes boxes;
    // The failed load returns false and warns, naming the file in quotes.
    QVERIFY(!dlg.LoadForEdit(7));
    QCOMPARE(boxes.texts(),
             QStringList{"Error reading configuration file: \"" + profileFile() + "\""});
    QCOMPARE(boxes.shown[0].icon, QMessageBox::Warning);
    // EditProfile returns without showing the dialog.
    bool shown = false;
    // If the dialog ever became modal it is closed at once, so the test fails instead of hanging.
    QTimer::singleShot(0, [&] {
        shown = QApplication::activeModalWidget() == &dlg;
        if (shown)
            dlg.reject();
    });
    // EditProfile gets the same read error, shows a second box and returns without opening the
    // dialog.
    dlg.EditProfile(7);
    QTest::qWait(20); // the timer runs while the dialog object lives
    QVERIFY(!shown);
    QCOMPARE(boxes.shown.size(), 2);
}

// ---- change handlers -------------------------------------------------------------------------

void TestProfileEditor::enableRules()
{
    FrmConfigPrf dlg;
    dlg.LoadForAdd();
    QVERIFY(showActive(&dlg));
    // Enabled states are read from the widgets themselves, so the rules are checked as the user
    // sees them.
    auto enabled = [&](const char *name) { return child<QWidget>(&dlg, name)->isEnabled(); };
    const char *inbound[] = {"TxtInBoundDir",
                             "CmdBrowseInbound",
                             "ChkCreateInfFileForInMsgs",
                             "ChkCreateAttchFilesInMsgs",
                             "TxtFilesRES",
                             "TxtFilesInbound"};
    const char *outbound[] = {"OptSndFilesFromDir", "OptUseInfFiles",   "TxtOutBoundDir",
                              "CmdBrowseOutbound",  "TxtFilesOutbound", "CmdOutContens_options",
                              "OptFlesDelete",      "OptFlesRename"};

    // Mail system: one group at a time, in the same place.
    auto *stack = child<QStackedWidget>(&dlg, "StkMailSystem");
    // The two mail groups share a stacked widget, and only the current one is visible.
    click(option(&dlg, "OptUseWinMsg"));
    QCOMPARE(stack->currentWidget()->objectName(), QStringLiteral("FrmWinMsg"));
    QVERIFY(child<QWidget>(&dlg, "FrmWinMsg")->isVisible());
    QVERIFY(!child<QWidget>(&dlg, "FrmInternetMail")->isVisible());
    click(option(&dlg, "OptUseIntMail"));
    QVERIFY(child<QWidget>(&dlg, "FrmInternetMail")->isVisible());
    QVERIFY(!child<QWidget>(&dlg, "FrmWinMsg")->isVisible());

    // Inbound.
    showTab(dlg, 1);
    // Result files off disables only the result-type box.
    click(check(&dlg, "ChkCreateInfFileForInMsgs"));
    QVERIFY(!enabled("TxtFilesRES"));
    QVERIFY(enabled("TxtFilesInbound"));
    // Inbound processing off disables all six inbound controls.
    click(check(&dlg, "chkPrcInboundMessages"));
    for (const char *name : inbound)
        QVERIFY2(!enabled(name), name);
    // Back on, every control returns except the result-type box, whose own check box is still off.
    // Each control follows every check box it depends on.
    click(check(&dlg, "chkPrcInboundMessages"));
    for (const char *name : inbound)
        QVERIFY2(enabled(name) == (QLatin1String(name) != "TxtFilesRES"), name);
    click(check(&dlg, "ChkCreateInfFileForInMsgs"));
    QVERIFY(enabled("TxtFilesRES"));
    // Attachment files off disables the box for their type.
    click(check(&dlg, "ChkCreateAttchFilesInMsgs"));
    QVERIFY(!enabled("TxtFilesInbound"));

    // Outbound.
    showTab(dlg, 2);
    // Delete is selected by default, so the renamed-type box starts disabled.
    QVERIFY(!enabled("TxtFilesRenamed"));
    click(option(&dlg, "OptFlesRename"));
    QVERIFY(enabled("TxtFilesRenamed"));
    QCOMPARE(box(&dlg, "TxtFilesRenamed")->text(), QStringLiteral("*.PRC"));
    // A typed type survives a switch to Delete and back. A blank one is replaced by the default
    // "*.PRC" when Rename is chosen again.
    typeInto(box(&dlg, "TxtFilesRenamed"), "*.OLD");
    click(option(&dlg, "OptFlesDelete"));
    QVERIFY(!enabled("TxtFilesRenamed"));
    click(option(&dlg, "OptFlesRename"));
    QCOMPARE(box(&dlg, "TxtFilesRenamed")->text(), QStringLiteral("*.OLD")); // kept
    typeInto(box(&dlg, "TxtFilesRenamed"), "  ");
    click(option(&dlg, "OptFlesDelete"));
    click(option(&dlg, "OptFlesRename"));
    QCOMPARE(box(&dlg, "TxtFilesRenamed")->text(), QStringLiteral("*.PRC")); // blank: default
    // Outbound processing off disables every outbound control and the renamed-type box.
    click(check(&dlg, "chkPrcOutboundMessages"));
    for (const char *name : outbound)
        QVERIFY2(!enabled(name), name);
    QVERIFY(!enabled("TxtFilesRenamed"));
    click(check(&dlg, "chkPrcOutboundMessages"));
    for (const char *name : outbound)
        QVERIFY2(enabled(name), name);
    QVERIFY(enabled("TxtFilesRenamed")); // follows the rename option
    // With Delete selected, turning outbound processing off and on again must leave the
    // renamed-type box disabled.
    click(option(&dlg, "OptFlesDelete"));
    click(check(&dlg, "chkPrcOutboundMessages"));
    click(check(&dlg, "chkPrcOutboundMessages"));
    QVERIFY(!enabled("TxtFilesRenamed"));
}

void TestProfileEditor::outboundModeTexts()
{
    FrmConfigPrf dlg;
    dlg.LoadForAdd();
    QVERIFY(showActive(&dlg));
    showTab(dlg, 2);
    auto *group = child<QGroupBox>(&dlg, "Frme_OutboundOptions");
    auto *contents = button(&dlg, "CmdOutContens_options");
    // A typed type is discarded on a mode switch: information files put "*.INF" in the box,
    // send-from-directory "*.TXT".
    typeInto(box(&dlg, "TxtFilesOutbound"), "*.ORD");
    click(option(&dlg, "OptUseInfFiles"));
    QCOMPARE(group->title(), QStringLiteral("Information Files"));
    QCOMPARE(contents->text(), QStringLiteral("&Contents"));
    QCOMPARE(box(&dlg, "TxtFilesOutbound")->text(), QStringLiteral("*.INF"));
    click(option(&dlg, "OptSndFilesFromDir"));
    QCOMPARE(group->title(), QStringLiteral("Files From Directory"));
    QCOMPARE(contents->text(), QStringLiteral("Send &Options"));
    QCOMPARE(box(&dlg, "TxtFilesOutbound")->text(), QStringLiteral("*.TXT"));

    // The button opens the dialog of the mode.
    bool seen = false;
    // The driver is queued before the click, because the click blocks in the dialog's loop. The
    // same button opens the send options in one mode and the contents dialog in the other.
    whenModal<FrmOutSendOptions>([](FrmOutSendOptions *d) { d->reject(); }, &seen);
    click(contents);
    QVERIFY(seen);
    click(option(&dlg, "OptUseInfFiles"));
    seen = false;
    whenModal<FrmInfFileContens>([](FrmInfFileContens *d) { d->reject(); }, &seen);
    click(contents);
    QVERIFY(seen);
    // More Settings opens the additional Internet settings.
    showTab(dlg, 0);
    seen = false;
    whenModal<FrmIntMailMoreSettings>([](FrmIntMailMoreSettings *d) { d->reject(); }, &seen);
    // Command3 is the More Settings button of the Profile tab.
    click(button(&dlg, "Command3"));
    QVERIFY(seen);
}

void TestProfileEditor::ctrlTabCyclesTabs()
{
    FrmConfigPrf dlg;
    dlg.LoadForAdd();
    QVERIFY(showActive(&dlg));
    QLineEdit *name = box(&dlg, "TxtTdrProfileName");
    name->setFocus();
    // From tab 0, four presses give 1, 2, 0, 1: after the last tab it wraps to the first.
    const int expected[] = {1, 2, 0, 1};
    for (int tab : expected) {
        // The key goes to whatever has focus, so the editor must catch Ctrl+Tab from any child;
        // the dialog is used when nothing has focus.
        QWidget *from = QApplication::focusWidget() ? QApplication::focusWidget() : &dlg;
        QTest::keyClick(from, Qt::Key_Tab, Qt::ControlModifier);
        QCOMPARE(tabs(&dlg)->currentIndex(), tab);
    }
    // Also from a button outside the tabs, and backwards with Shift.
    button(&dlg, "cmdOK")->setFocus();
    // From the OK button, outside the tab widget, Ctrl+Tab goes from 1 to 2. Ctrl+Shift+Tab
    // arrives as Backtab with Shift and goes back to 1.
    QTest::keyClick(button(&dlg, "cmdOK"), Qt::Key_Tab, Qt::ControlModifier);
    QCOMPARE(tabs(&dlg)->currentIndex(), 2);
    QTest::keyClick(button(&dlg, "cmdOK"), Qt::Key_Backtab,
                    Qt::ControlModifier | Qt::ShiftModifier);
    QCOMPARE(tabs(&dlg)->currentIndex(), 1);
}

// ---- validation ------------------------------------------------------------------------------

namespace
{
// A brace list cannot follow operator<<, so rows that give no answers stream this empty list
// instead.
QList<int> noAnswers()
{
    return {};
}
} // namespace

// One row per message of OK, from a valid Add form changed by `setup`. The box's answers
// (Yes/No) come from `answers`, then Yes. `saved` says whether a record was written.
void TestProfileEditor::validation_data()
{
    QTest::addColumn<Setup>("setup");
    QTest::addColumn<QList<int>>("answers");
    QTest::addColumn<QString>("message");
    QTest::addColumn<int>("icon");
    QTest::addColumn<int>("buttons");
    QTest::addColumn<int>("tab");
    QTest::addColumn<QString>("focus"); // "" when no box is named
    QTest::addColumn<bool>("saved");

    // The icon and buttons columns hold ints, so the enum values are stored as int and compared
    // after a cast.
    const int warn = QMessageBox::Warning, ask = QMessageBox::Question;
    const int ok = QMessageBox::Ok, yesNo = QMessageBox::Yes | QMessageBox::No;
    const int no = QMessageBox::No, yes = QMessageBox::Yes;
    // The Setup captures by value because it runs long after this lambda has returned.
    auto type = [](int tab, const char *name, const QString &text) {
        return Setup([=](FrmConfigPrf &d) { typeOn(d, tab, name, text); });
    };

    // The unchanged form must save without any message.
    QTest::newRow("valid") << Setup([](FrmConfigPrf &) {}) << noAnswers() << "" << 0 << 0 << 0 << ""
                           << true;
    QTest::newRow("profile name blank")
        << type(0, "TxtTdrProfileName", "   ") << noAnswers() << "Invalid profile name" << warn
        << ok << 0 << "TxtTdrProfileName" << false;
    // validation() stores "Orders" first, so adding the same name is refused.
    QTest::newRow("profile exists")
        << type(0, "TxtTdrProfileName", "Orders") << noAnswers()
        << "This profile already exists: Orders" << warn << ok << 0 << "TxtTdrProfileName" << false;
    // "ORDERS" is accepted, so the name check on Add tells upper and lower case apart.
    QTest::newRow("profile exists in other case is new")
        << type(0, "TxtTdrProfileName", "ORDERS") << noAnswers() << "" << 0 << 0 << 0 << "" << true;
    QTest::newRow("local mail profile blank") << Setup([](FrmConfigPrf &d) {
        click(option(&d, "OptUseWinMsg"));
        typeInto(box(&d, "TxtWinMsgProfileName"), " ");
    }) << noAnswers() << "Invalid Local Mail profile name"
                                              << warn << ok << 0 << "TxtWinMsgProfileName" << false;
    // With Local Mail chosen, a blank SMTP server is never checked and the profile saves.
    QTest::newRow("local mail without Internet values") << Setup([](FrmConfigPrf &d) {
        typeInto(box(&d, "txtSmtpServer"), "");
        click(option(&d, "OptUseWinMsg"));
        typeInto(box(&d, "TxtWinMsgProfileName"), "~/Maildir");
    }) << noAnswers() << "" << 0 << 0 << 0 << "" << true;
    QTest::newRow("smtp server blank")
        << type(0, "txtSmtpServer", " ") << noAnswers() << "Invalid SMTP Server" << warn << ok << 0
        << "txtSmtpServer" << false;
    QTest::newRow("pop3 server blank")
        << type(0, "txtPop3Server", "") << noAnswers() << "Invalid POP3 Server" << warn << ok << 0
        << "txtPop3Server" << false;
    QTest::newRow("user name blank")
        << type(0, "txtPop3SmtpUsername", "  ") << noAnswers() << "Invalid UserName" << warn << ok
        << 0 << "txtPop3SmtpUsername" << false;
    // A password of blanks counts as empty. No keeps the dialog open; Yes goes on and saves.
    QTest::newRow("password blank, No")
        << type(0, "txtPop3SmtpPws", "") << QList<int>{no} << "Password is empty. Continue?" << ask
        << yesNo << 0 << "txtPop3SmtpPws" << false;
    QTest::newRow("password blank, Yes")
        << type(0, "txtPop3SmtpPws", " ") << QList<int>{yes} << "Password is empty. Continue?"
        << ask << yesNo << 0 << "txtPop3SmtpPws" << true;
    QTest::newRow("from name blank")
        << type(0, "txtfromname", "") << noAnswers() << "Invalid Name for User Information" << warn
        << ok << 0 << "txtfromname" << false;
    QTest::newRow("from address blank") << type(0, "txtfromaddress", " ") << noAnswers()
                                        << "Invalid E-Mail Address for User Information" << warn
                                        << ok << 0 << "txtfromaddress" << false;
    QTest::newRow("inbound dir blank, No")
        << type(1, "TxtInBoundDir", " ") << QList<int>{no}
        << "Invalid Inbound directory\rContinue ?" << ask << yesNo << 1 << "TxtInBoundDir" << false;
    QTest::newRow("inbound dir blank, Yes")
        << type(1, "TxtInBoundDir", "") << QList<int>{yes}
        << "Invalid Inbound directory\rContinue ?" << ask << yesNo << 1 << "TxtInBoundDir" << true;
    // The message shows the path trimmed and without its trailing slash.
    QTest::newRow("inbound dir missing, No")
        << type(1, "TxtInBoundDir", " /nonexistent/parcelon/in/ ") << QList<int>{no}
        << "Directory not found: /nonexistent/parcelon/in\rContinue ?" << ask << yesNo << 1
        << "TxtInBoundDir" << false;
    QTest::newRow("inbound dir missing, Yes")
        << type(1, "TxtInBoundDir", "/nonexistent/parcelon/in") << QList<int>{yes}
        << "Directory not found: /nonexistent/parcelon/in\rContinue ?" << ask << yesNo << 1
        << "TxtInBoundDir" << true;
    // With both create-file boxes off, a Warning with Yes and No comes up on the Inbound tab, with
    // no box named. The rows return to tab 0 or not; validation() brings tab 0 forward either way.
    QTest::newRow("no files created, No")
        << Setup([](FrmConfigPrf &d) {
               showTab(d, 1);
               click(check(&d, "ChkCreateInfFileForInMsgs"));
               click(check(&d, "ChkCreateAttchFilesInMsgs"));
               showTab(d, 0);
           })
        << QList<int>{no}
        << "WARNING!\r\nNo files will be created for inbound messages.\r\nContinue ?" << warn
        << yesNo << 1 << "" << false;
    QTest::newRow("no files created, Yes")
        << Setup([](FrmConfigPrf &d) {
               showTab(d, 1);
               click(check(&d, "ChkCreateInfFileForInMsgs"));
               click(check(&d, "ChkCreateAttchFilesInMsgs"));
           })
        << QList<int>{yes}
        << "WARNING!\r\nNo files will be created for inbound messages.\r\nContinue ?" << warn
        << yesNo << 1 << "" << true;
    // Leaving the box turns "*.*" into an empty type, and the message still shows "*.*": an empty
    // type is reported that way.
    QTest::newRow("result type *.* typed") // normalised to "" on leaving the box
        << Setup([](FrmConfigPrf &d) {
               typeOn(d, 1, "TxtFilesRES", "*.*");
               QTest::keyClick(box(&d, "TxtFilesRES"), Qt::Key_Tab);
           })
        << noAnswers() << "This type of file cannot be used: *.*" << warn << ok << 1
        << "TxtFilesRES" << false;
    QTest::newRow("result type *.*")
        << type(1, "TxtFilesRES", "*.*") << noAnswers() << "This type of file cannot be used: *.*"
        << warn << ok << 1 << "TxtFilesRES" << false;
    // "*.Dat" and "*.dAT" clash, so this comparison ignores case.
    QTest::newRow("result type of inbound files")
        << Setup([](FrmConfigPrf &d) {
               typeOn(d, 1, "TxtFilesInbound", "*.Dat");
               typeOn(d, 1, "TxtFilesRES", "*.dAT");
           })
        << noAnswers()
        << "This type of file cannot be used because this is de type of inbound files " << warn
        << ok << 1 << "TxtFilesRES" << false;
    // With result files off, even "*.*" is not checked.
    QTest::newRow("result type not checked without result files") << Setup([](FrmConfigPrf &d) {
        typeOn(d, 1, "TxtFilesRES", "*.*");
        click(check(&d, "ChkCreateInfFileForInMsgs"));
    }) << noAnswers() << "" << 0 << 0 << 0 << "" << true;
    // With inbound processing off, the blank directory is not checked.
    QTest::newRow("inbound not checked without processing") << Setup([](FrmConfigPrf &d) {
        typeOn(d, 1, "TxtInBoundDir", "");
        click(check(&d, "chkPrcInboundMessages"));
    }) << noAnswers() << "" << 0 << 0 << 0 << "" << true;
    QTest::newRow("outbound dir blank, No") << type(2, "TxtOutBoundDir", "") << QList<int>{no}
                                            << "Invalid Outbound directory\rContinue ?" << ask
                                            << yesNo << 2 << "TxtOutBoundDir" << false;
    QTest::newRow("outbound dir missing, No")
        << type(2, "TxtOutBoundDir", "/nonexistent/parcelon/out/") << QList<int>{no}
        << "Directory not found: /nonexistent/parcelon/out\rContinue ?" << ask << yesNo << 2
        << "TxtOutBoundDir" << false;
    QTest::newRow("outbound dir missing, Yes")
        << type(2, "TxtOutBoundDir", "/nonexistent/parcelon/out") << QList<int>{yes}
        << "Directory not found: /nonexistent/parcelon/out\rContinue ?" << ask << yesNo << 2
        << "TxtOutBoundDir" << true;
    QTest::newRow("outbound type BAD") << type(2, "TxtFilesOutbound", "*.BAD") << noAnswers()
                                       << "This type of file cannot be used: *.BAD" << warn << ok
                                       << 2 << "TxtFilesOutbound" << false;
    // "out.bad" is refused with the same message as "*.BAD": the type is reported in capitals.
    QTest::newRow("outbound type bad") << type(2, "TxtFilesOutbound", "out.bad") << noAnswers()
                                       << "This type of file cannot be used: *.BAD" << warn << ok
                                       << 2 << "TxtFilesOutbound" << false;
    // A blank type is reported as "*.*", like an empty one.
    QTest::newRow("outbound type blank") << type(2, "TxtFilesOutbound", " ") << noAnswers()
                                         << "This type of file cannot be used: *.*" << warn << ok
                                         << 2 << "TxtFilesOutbound" << false;
    QTest::newRow("outbound type *.*") << type(2, "TxtFilesOutbound", "*.*") << noAnswers()
                                       << "This type of file cannot be used: *.*" << warn << ok << 2
                                       << "TxtFilesOutbound" << false;
    // Sets the outbound type, selects Rename and types the processed type, all on the Outbound
    // tab.
    auto rename = [](const QString &outbound, const QString &processed) {
        return Setup([=](FrmConfigPrf &d) {
            typeOn(d, 2, "TxtFilesOutbound", outbound);
            click(option(&d, "OptFlesRename"));
            typeInto(box(&d, "TxtFilesRenamed"), processed);
        });
    };
    QTest::newRow("processed type blank")
        << rename("*.TXT", "  ") << noAnswers() << "This type of file cannot be used: *.*" << warn
        << ok << 2 << "TxtFilesRenamed" << false;
    QTest::newRow("processed type *.*")
        << rename("*.TXT", "*.*") << noAnswers() << "This type of file cannot be used: *.*" << warn
        << ok << 2 << "TxtFilesRenamed" << false;
    QTest::newRow("processed type BAD")
        << rename("*.TXT", "*.Bad") << noAnswers() << "This type of file cannot be used: *.BAD"
        << warn << ok << 2 << "TxtFilesRenamed" << false;
    // A processed type equal to the outbound type, ignoring case, is refused.
    QTest::newRow("processed type of outbound files")
        << rename("*.TXT", "*.txt") << noAnswers()
        << "This type of file cannot be used because this is de type of information files " << warn
        << ok << 2 << "TxtFilesRenamed" << false;
    QTest::newRow("processed type other")
        << rename("*.TXT", "*.SENT") << noAnswers() << "" << 0 << 0 << 0 << "" << true;
    // With outbound processing off, neither the bad type nor the missing recipient stops the save.
    QTest::newRow("outbound not checked without processing") << Setup([](FrmConfigPrf &d) {
        typeOn(d, 2, "TxtFilesOutbound", "*.BAD");
        PendingValues::Values.SendRecipient.clear();
        click(check(&d, "chkPrcOutboundMessages"));
    }) << noAnswers() << "" << 0 << 0 << 0 << "" << true;
    // With both directions off, the Profile tab stays in front, and no box is focused.
    QTest::newRow("no processing") << Setup([](FrmConfigPrf &d) {
        showTab(d, 1);
        click(check(&d, "chkPrcInboundMessages"));
        showTab(d, 2);
        click(check(&d, "chkPrcOutboundMessages"));
    }) << noAnswers() << "Please select 'Process Inbound Messages' or 'Process Outbound Messages'"
                                   << warn << ok << 0 << "" << false;
}

void TestProfileEditor::validation()
{
    QFETCH(Setup, setup);
    QFETCH(QList<int>, answers);
    QFETCH(QString, message);
    QFETCH(int, icon);
    QFETCH(int, buttons);
    QFETCH(int, tab);
    QFETCH(QString, focus);
    QFETCH(bool, saved);

    // A stored profile makes the duplicate-name row possible and makes the expected count after a
    // save 3.
    store(internetRecord("Orders"));
    // The file's bytes before OK; a refused row must leave them identical.
    const QByteArray before = pcntest::readFile(profileFile());
    FrmConfigPrf dlg;
    fillValidAdd(dlg);
    QVERIFY(showActive(&dlg));
    // The setup runs after the dialog is shown, so focus-out normalising works as it does for a
    // user.
    setup(dlg);
    // The form goes back to tab 0, so the tab column proves that the editor brings the failing
    // box's tab forward.
    showTab(dlg, 0);
    Boxes boxes(&dlg);
    // Boxes answers from this queue first; once it is empty, it answers Yes.
    for (int a : answers)
        boxes.answers << QMessageBox::StandardButton(a);
    click(button(&dlg, "cmdOK"));

    if (message.isEmpty()) {
        // On failure the message lists the texts of every box that came up.
        QVERIFY2(boxes.shown.isEmpty(), qPrintable(boxes.texts().join('|')));
    } else {
        QVERIFY(!boxes.shown.isEmpty());
        const Shown &s = boxes.shown[0];
        QCOMPARE(s.text, message);
        QCOMPARE(int(s.icon), icon);
        QCOMPARE(int(s.buttons), buttons);
        QCOMPARE(s.tab, tab); // the tab is in front when the box appears
        if (!focus.isEmpty()) {
            QCOMPARE(s.focus, focus);
            // At the moment the box appears, the selection must be the whole text of the focused
            // box.
            QCOMPARE(s.selected, box(&dlg, qPrintable(focus))->text()); // the whole text
        }
    }
    // A save accepts and hides the dialog and adds one record to the one stored.
    if (saved) {
        QCOMPARE(dlg.result(), int(QDialog::Accepted));
        QVERIFY(!dlg.isVisible());
        QCOMPARE(headerCount(), 3);
        QVERIFY(!ConfModule::EditorCancelled);
        return;
    }
    // Refused: the dialog stays open on the tab of the failing box, nothing written.
    QCOMPARE(boxes.shown.size(), 1);
    QVERIFY(dlg.isVisible());
    QCOMPARE(tabs(&dlg)->currentIndex(), tab);
    if (!focus.isEmpty()) {
        QCOMPARE(dlg.focusWidget()->objectName(), focus);
        QCOMPARE(box(&dlg, qPrintable(focus))->selectedText(),
                 box(&dlg, qPrintable(focus))->text());
    }
    QCOMPARE(pcntest::readFile(profileFile()), before);
}

// With information files and no contents, OK says so, opens the contents dialog and saves
// nothing; the second OK saves.
void TestProfileEditor::contentsMissingOpensContents()
{
    FrmConfigPrf dlg;
    fillValidAdd(dlg);
    QVERIFY(showActive(&dlg));
    showTab(dlg, 2);
    // Information files start with no contents after LoadForAdd, so OK has nothing to save them
    // with.
    click(option(&dlg, "OptUseInfFiles"));
    showTab(dlg, 0);
    Boxes boxes(&dlg);
    bool seen = false;
    // The contents dialog is given an address line and its separators, then closed with its own
    // OK.
    whenModal<FrmInfFileContens>(
        [](FrmInfFileContens *d) {
            typeInto(box(d, "TxtAdressLin"), "2");
            typeInto(box(d, "TxtAdress1Sep"), "To:");
            typeInto(box(d, "TxtAdress2Sep"), ";");
            click(button(d, "cmdOK"));
        },
        &seen);
    // The first OK warns, opens the contents dialog, and keeps the editor open on the Outbound
    // tab.
    click(button(&dlg, "cmdOK"));
    QVERIFY(seen);
    QCOMPARE(boxes.texts(), QStringList{"Configure the contents of information file!"});
    QCOMPARE(boxes.shown[0].icon, QMessageBox::Warning);
    QCOMPARE(tabs(&dlg)->currentIndex(), 2);
    QVERIFY(dlg.isVisible());
    // The file did not exist, so the first OK created it with just the header.
    QCOMPARE(headerCount(), 1); // created by the first OK, nothing added

    // The second OK saves, with the contents dialog's values in record 2.
    click(button(&dlg, "cmdOK"));
    QCOMPARE(dlg.result(), int(QDialog::Accepted));
    const ProfileRecord r = readBack(2);
    QCOMPARE(r.OutboundMode, qint16(2));
    QCOMPARE(r.AddressLine, qint16(2));
    QCOMPARE(r.AddressSep1, QStringLiteral("To:"));
}

void TestProfileEditor::sendOptionsMissingOpensSendOptions()
{
    FrmConfigPrf dlg;
    fillValidAdd(dlg);
    // A recipient of blanks counts as missing.
    PendingValues::Values.SendRecipient = "   ";
    QVERIFY(showActive(&dlg));
    Boxes boxes(&dlg);
    bool seen = false;
    // The first time the send options are rejected, so the recipient is still missing and the
    // editor stays open.
    whenModal<FrmOutSendOptions>([](FrmOutSendOptions *d) { d->reject(); }, &seen);
    click(button(&dlg, "cmdOK"));
    QVERIFY(seen);
    QCOMPARE(boxes.texts(), QStringList{"Configure the Send Options!"});
    QCOMPARE(tabs(&dlg)->currentIndex(), 2);
    QVERIFY(dlg.isVisible());

    whenModal<FrmOutSendOptions>(
        [](FrmOutSendOptions *d) {
            typeInto(box(d, "TxtRecAddress"), "a@example.org");
            click(button(d, "cmdOK"));
        },
        &seen);
    // The second OK shows the box again and opens the dialog, which sets a recipient; that click
    // still saves nothing, and the third OK saves.
    click(button(&dlg, "cmdOK")); // opens the dialog again, which now sets a recipient
    QCOMPARE(boxes.shown.size(), 2);
    click(button(&dlg, "cmdOK"));
    QCOMPARE(dlg.result(), int(QDialog::Accepted));
    QCOMPARE(readBack(2).SendRecipient, QStringLiteral("a@example.org"));
}

void TestProfileEditor::createAndWriteErrors()
{
    // The profile file cannot be created: its folder is a file.
    QFile blocker(m_config->filePath("blocker"));
    QVERIFY(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    ConfModule::ProfilesFilePath = m_config->filePath("blocker/PCN3PF.PCF");
    {
        FrmConfigPrf dlg;
        fillValidAdd(dlg);
        Boxes boxes(&dlg);
        click(button(&dlg, "cmdOK"));
        QCOMPARE(boxes.texts(), QStringList{"Error creating configuration file: \"" +
                                            m_config->filePath("blocker/PCN3PF.PCF") + "\""});
        QCOMPARE(boxes.shown[0].icon, QMessageBox::Warning);
        // The error box names the path in quotes, and the dialog ends not accepted.
        QCOMPARE(dlg.result(), int(QDialog::Rejected));
    }

    // A write that fails: the record's slot cannot be written (the path became a folder).
    ConfModule::ProfilesFilePath = m_config->filePath("cfg/PCN3PF.PCF");
    // The usable path is restored long enough to store a record to edit.
    const qint32 n = store(internetRecord("Orders"));
    FrmConfigPrf dlg;
    QVERIFY(dlg.LoadForEdit(n));
    QVERIFY(showActive(&dlg));
    typeInto(box(&dlg, "TxtTdrProfileName"), "Renamed");
    QVERIFY(QDir().mkpath(m_config->filePath("folder")));
    // After the load, the path is switched to a folder, so the write on OK fails. The editor stays
    // open and keeps the typed name.
    ConfModule::ProfilesFilePath = m_config->filePath("folder");
    Boxes boxes(&dlg);
    click(button(&dlg, "cmdOK"));
    QCOMPARE(boxes.texts(), QStringList{"Error writing configuration file: \"" +
                                        m_config->filePath("folder") + "\""});
    QVERIFY(dlg.isVisible());
    QCOMPARE(box(&dlg, "TxtTdrProfileName")->text(), QStringLiteral("Renamed")); // kept
}

// OK with invalid data on a system without a profile file still creates the empty file.
void TestProfileEditor::invalidDataStillCreatesFile()
{
    // init leaves the file uncreated, so this OK is the first to need it.
    QVERIFY(!QFileInfo::exists(profileFile()));
    FrmConfigPrf dlg;
    dlg.LoadForAdd();
    Boxes boxes(&dlg);
    click(button(&dlg, "cmdOK"));
    QCOMPARE(boxes.texts(), QStringList{"Invalid profile name"});
    QVERIFY(QFileInfo::exists(profileFile()));
    // The refused OK leaves a file holding only the header.
    QCOMPARE(headerCount(), 1);
}

// ---- round trips -----------------------------------------------------------------------------

// Open a stored Internet Mail profile, change every field (the smaller dialogs' values too),
// OK, and read the record back.
void TestProfileEditor::roundTripInternet()
{
    store(internetRecord("First"));
    const qint32 n = store(internetRecord("Orders"));
    store(internetRecord("Last"));
    // The neighbours on both sides are read back now, to prove later that saving record 3 leaves
    // them alone.
    const ProfileRecord first = readBack(2), last = readBack(4);
    // New folders, so the changed directories pass the existence check.
    const QString in2 = m_config->filePath("in2"), out2 = m_config->filePath("out2");
    QDir().mkpath(in2);
    QDir().mkpath(out2);

    FrmConfigPrf dlg;
    QVERIFY(dlg.LoadForEdit(n));
    QVERIFY(showActive(&dlg));
    Boxes boxes(&dlg);

    // Profile tab.
    typeInto(box(&dlg, "TxtTdrProfileName"), "Orders 2");
    click(check(&dlg, "ChkPrfEnabled"));
    typeInto(box(&dlg, "txtSmtpServer"), "mail.example.net");
    typeInto(box(&dlg, "txtPop3Server"), "pop3.example.net");
    typeInto(box(&dlg, "txtPop3SmtpUsername"), "orders2");
    typeInto(box(&dlg, "txtPop3SmtpPws"), QString::fromUtf8("pässwörd"));
    typeInto(box(&dlg, "txtfromname"), "Orders Desk");
    typeInto(box(&dlg, "txtfromaddress"), "desk@example.net");
    // Both login boxes are flipped from the record's on and off, both security boxes go to index
    // 1, and the time-out goes to 300, the upper bound.
    whenModal<FrmIntMailMoreSettings>([](FrmIntMailMoreSettings *d) {
        click(check(d, "ckSmtpLogin"));
        click(check(d, "ckPop3Login"));
        child<QComboBox>(d, "CboPop3Security")->setCurrentIndex(1);
        child<QComboBox>(d, "CboSmtpSecurity")->setCurrentIndex(1);
        typeInto(box(d, "txtPop3TcpPort"), "40110");
        typeInto(box(d, "txtSmtpTcpPort"), "587");
        typeInto(box(d, "TxtServerTimeOut"), "300");
        click(button(d, "cmdOK"));
    });
    click(button(&dlg, "Command3"));
    // The offscreen platform has no window manager to give the editor back its activation
    // when a modal dialog closes; without it no focus events reach the type boxes.
    QVERIFY(showActive(&dlg));

    // Inbound tab.
    showTab(dlg, 1);
    typeInto(box(&dlg, "TxtInBoundDir"), in2);
    // Result files go from off to on. Attachments go off and back on, ending where they started.
    click(check(&dlg, "ChkCreateInfFileForInMsgs"));
    click(check(&dlg, "ChkCreateAttchFilesInMsgs"));
    click(check(&dlg, "ChkCreateAttchFilesInMsgs"));
    // "res2" and ".att" are normalised to "*.res2" and "*.att" when focus leaves each box.
    typeInto(box(&dlg, "TxtFilesRES"), "res2");
    typeInto(box(&dlg, "TxtFilesInbound"), ".att");

    // Outbound tab.
    showTab(dlg, 2);
    typeInto(box(&dlg, "TxtOutBoundDir"), out2);
    typeInto(box(&dlg, "TxtFilesOutbound"), "*.ORD2");
    // The record's processed type selected Rename, so this box is enabled; "SENT" becomes
    // "*.SENT".
    typeInto(box(&dlg, "TxtFilesRenamed"), "SENT");
    // The twelve contents boxes take, in order, the address, subject, message and file line plus
    // both separators. A negative line and blank separators must be stored as typed.
    whenModal<FrmInfFileContens>([](FrmInfFileContens *d) {
        const char *names[] = {"TxtAdressLin",   "TxtAdress1Sep",  "TxtAdress2Sep", "TxtSubjectLin",
                               "TxtSubject1Sep", "TxtSubject2Sep", "TxtMsgLin",     "TxtMsg1Sep",
                               "TxtMsg2Sep",     "TxtFileLin",     "TxtFile1Sep",   "TxtFile2Sep"};
        const char *values[] = {"5", "A1", "A2", "6", "S1", "S2", "-7", " ", "  ", "8", "F1", "F2"};
        for (int i = 0; i < 12; ++i)
            typeInto(box(d, names[i]), values[i]);
        click(check(d, "ChkDeleteInterchange"));
        click(button(d, "cmdOK"));
    });
    click(button(&dlg, "CmdOutContens_options"));
    QVERIFY(showActive(&dlg));
    showTab(dlg, 1);
    click(check(&dlg, "chkPrcInboundMessages")); // off: its values are stored all the same

    click(button(&dlg, "cmdOK"));
    QVERIFY2(boxes.shown.isEmpty(), qPrintable(boxes.texts().join('|')));
    QCOMPARE(dlg.result(), int(QDialog::Accepted));
    QVERIFY(!ConfModule::EditorCancelled);

    ProfileRecord expected;
    expected.RecordNumber = n;
    expected.Enabled = false;
    expected.ProfileName = "Orders 2";
    expected.MailSystem = 2;
    expected.SmtpServer = "mail.example.net";
    expected.Pop3Server = "pop3.example.net";
    expected.MailUserName = "orders2";
    expected.MailPassword = QString::fromUtf8("pässwörd");
    expected.FromName = "Orders Desk";
    expected.FromAddress = "desk@example.net";
    // The flipped flags come out as 0 and -1.
    expected.SmtpAuthentication = 0;
    expected.Pop3BeforeSmtp = -1;
    // 40110 is stored as its qint16 bit pattern.
    expected.Pop3Port = qint16(quint16(40110));
    expected.SmtpPort = 587;
    expected.ServerTimeout = 300;
    expected.Pop3Security = TlsMode::StartTls;
    expected.SmtpSecurity = TlsMode::StartTls;
    expected.ProcessInbound = false;
    expected.ProcessOutbound = true;
    expected.InboundDir = in2;
    expected.CreateAttachmentFiles = true;
    expected.CreateResultFiles = true;
    expected.ResultFileType = "*.res2";
    expected.InboundFileType = "*.att";
    expected.OutboundMode = 2;
    expected.OutboundDir = out2;
    expected.OutboundFileType = "*.ORD2";
    expected.ProcessedFileType = "*.SENT";
    expected.AddressLine = 5;
    expected.AddressSep1 = "A1";
    expected.AddressSep2 = "A2";
    expected.SubjectLine = 6;
    expected.SubjectSep1 = "S1";
    expected.SubjectSep2 = "S2";
    expected.MessageLine = -7;
    expected.MessageSep1 = " ";
    expected.MessageSep2 = "  ";
    expected.AttachmentLine = 8;
    expected.AttachmentSep1 = "F1";
    expected.AttachmentSep2 = "F2";
    expected.DeleteAttachmentFile = true;
    // Only the connection test sets pins; the editor keeps those it was given.
    expected.Pop3CertificatePin = internetRecord("Orders").Pop3CertificatePin;
    expected.SmtpCertificatePin = internetRecord("Orders").SmtpCertificatePin;
    // Record 3 must match field by field; the count and the two neighbours must be untouched.
    compareRecords(readBack(n), expected);
    QCOMPARE(headerCount(), 4);
    QCOMPARE(readBack(2), first);
    QCOMPARE(readBack(4), last);

    // Opened again, the editor shows what was saved.
    FrmConfigPrf again;
    QVERIFY(again.LoadForEdit(n));
    QCOMPARE(box(&again, "txtPop3SmtpPws")->text(), QString::fromUtf8("pässwörd"));
    FrmIntMailMoreSettings more(&again);
    // Loaded again, the port shows unsigned as "40110" rather than its stored negative value.
    QCOMPARE(box(&more, "txtPop3TcpPort")->text(), QStringLiteral("40110"));
}

// The editor shows no OAuth 2.0 control yet: OK on a signed-in profile keeps every OAuth
// field, the token key above all (without it the profile would have to sign in again).
void TestProfileEditor::editKeepsOAuthSignIn()
{
    ProfileRecord r = internetRecord("Orders");
    r.MailLogOn = LogOnMethod::OAuth2;
    r.OAuthProvider = OAuth::Provider::Google;
    r.OAuthSignInMethod = OAuthSignIn::Browser;
    r.OAuthClientId = "client-1.apps.example";
    r.OAuthClientSecret = "client-secret-1";
    r.OAuthScopes = "https://mail.google.com/";
    // A token key on the record; it must come through the save unchanged.
    r.OAuthTokenId = "0123456789abcdef0123456789abcdef";
    const qint32 n = store(r);
    FrmConfigPrf dlg;
    QVERIFY(dlg.LoadForEdit(n));
    QVERIFY(showActive(&dlg));
    Boxes boxes(&dlg);
    // Only the sender name changes, so the record read back must equal the stored one in every
    // other field, the OAuth fields included.
    typeInto(box(&dlg, "txtfromname"), "Orders Desk");
    click(button(&dlg, "cmdOK"));
    QVERIFY2(boxes.shown.isEmpty(), qPrintable(boxes.texts().join('|')));
    QCOMPARE(dlg.result(), int(QDialog::Accepted));
    ProfileRecord expected = r;
    expected.RecordNumber = n;
    expected.FromName = "Orders Desk";
    QCOMPARE(readBack(n), expected);
}

// A sign-in made in the additional settings, then the editor left without saving: the
// token file of a profile never saved goes; a saved profile's (its key is in the file,
// where the sign-in put it) stays.
void TestProfileEditor::cancelForgetsUnsavedSignIn_data()
{
    // How the editor is left: with Cancel, or with the title bar's close box.
    QTest::addColumn<bool>("saved");
    QTest::addColumn<QString>("how");
    QTest::newRow("new profile, Cancel") << false << "Cancel";
    QTest::newRow("new profile, close box") << false << "close";
    QTest::newRow("saved profile, Cancel") << true << "Cancel";
}

void TestProfileEditor::cancelForgetsUnsavedSignIn()
{
    QFETCH(bool, saved);
    QFETCH(QString, how);
    // A fresh key with a token saved under it, so isSignedIn can tell at the end whether the token
    // survived.
    const QString key = OAuthTokenStore::newTokenId();
    ProfileRecord r = internetRecord("Orders");
    r.OAuthTokenId = key;
    const qint32 n = store(r);
    QString why;
    QVERIFY(OAuthTokenStore::save(key, {QStringLiteral("RT"), false, {}}, why));
    FrmConfigPrf dlg;
    if (saved) {
        QVERIFY(dlg.LoadForEdit(n));
    } else {
        // For a new profile the record is removed again, so the key lives only in the pending
        // values, as an unsaved Add leaves it.
        QVERIFY(Mdl_FicheiroConf::DeleteProfileRecord(profileFile(), n));
        fillValidAdd(dlg);
        PendingValues::Values.OAuthFields.OAuthTokenId = key; // as the sign-in leaves it
    }
    QVERIFY(showActive(&dlg));
    if (how == "Cancel")
        click(button(&dlg, "cmdCancel"));
    else
        QVERIFY(dlg.close());
    // The token stays only for the saved profile.
    QCOMPARE(OAuthTokenStore::isSignedIn(key), saved);
}

// A Local Mail profile in send-from-directory mode, changed from an Internet Mail one: the
// Internet fields and the other mode's fields are stored empty and 0.
void TestProfileEditor::roundTripLocalMail()
{
    const qint32 n = store(internetRecord("Orders"));
    FrmConfigPrf dlg;
    QVERIFY(dlg.LoadForEdit(n));
    QVERIFY(showActive(&dlg));
    Boxes boxes(&dlg);

    // Switching an Internet Mail profile to Local Mail; its Internet fields are left out of what
    // is saved.
    click(option(&dlg, "OptUseWinMsg"));
    typeInto(box(&dlg, "TxtWinMsgProfileName"), "~/Maildir");
    typeInto(box(&dlg, "TxtWinMsgPws"), "local-secret");
    showTab(dlg, 2);
    click(option(&dlg, "OptSndFilesFromDir"));
    click(option(&dlg, "OptFlesDelete"));
    // Two recipients separated by ';', a subject with accented letters, and two lines typed with
    // Return between them.
    whenModal<FrmOutSendOptions>([](FrmOutSendOptions *d) {
        typeInto(box(d, "TxtRecAddress"), "a@example.org;b@example.org");
        typeInto(box(d, "TxtSubject"), QString::fromUtf8("Relatório"));
        auto *text = child<QPlainTextEdit>(d, "TxtMsgText");
        text->setFocus();
        QTest::keyClicks(text, "one");
        QTest::keyClick(text, Qt::Key_Return);
        QTest::keyClicks(text, "two");
        click(button(d, "cmdOK"));
    });
    click(button(&dlg, "CmdOutContens_options"));
    QVERIFY(showActive(&dlg));
    // No message comes up: none of the Internet Mail checks applies to Local Mail.
    click(button(&dlg, "cmdOK"));
    QVERIFY2(boxes.shown.isEmpty(), qPrintable(boxes.texts().join('|')));
    QCOMPARE(dlg.result(), int(QDialog::Accepted));

    ProfileRecord expected;
    expected.RecordNumber = n;
    expected.Enabled = true;
    expected.ProfileName = "Orders";
    expected.MailSystem = 1;
    expected.WinMsgProfile = "~/Maildir";
    // Scrambled here because compareRecords compares passwords in clear.
    expected.WinMsgPassword = Mdl_FicheiroConf::ScrambleText("local-secret");
    expected.ProcessInbound = true;
    expected.ProcessOutbound = true;
    expected.InboundDir = m_in;
    expected.CreateAttachmentFiles = true;
    expected.CreateResultFiles = false;
    expected.InboundFileType = "*.DAT";
    expected.ResultFileType = "*.OUT";
    expected.OutboundMode = 1;
    expected.OutboundDir = m_out;
    expected.OutboundFileType = "*.TXT"; // the mode's type, as chosen
    // With Delete selected the processed type is stored empty. The Internet fields, left unset
    // here, are expected empty and 0.
    expected.ProcessedFileType = "";
    expected.SendRecipient = "a@example.org;b@example.org";
    expected.SendSubject = QString::fromUtf8("Relatório");
    // Return in the message text is stored as a single "\n".
    expected.SendMessageText = "one\ntwo";
    expected.DeleteAttachmentFile = false; // the pending flag, from the record
    const ProfileRecord got = readBack(n);
    compareRecords(got, expected);
    QVERIFY(!got.WinMsgPassword.isEmpty());
    QVERIFY(got.WinMsgPassword != "local-secret"); // stored scrambled
}

void TestProfileEditor::addAppends()
{
    // Two profiles first, so the Add must append as record 4 without rewriting records 2 and 3.
    store(internetRecord("A"));
    store(internetRecord("B"));
    const QByteArray before = pcntest::readFile(profileFile());
    FrmConfigPrf dlg;
    fillValidAdd(dlg, "C");
    QVERIFY(showActive(&dlg));
    click(button(&dlg, "cmdOK"));
    QCOMPARE(dlg.result(), int(QDialog::Accepted));
    QCOMPARE(headerCount(), 4);
    const QByteArray after = pcntest::readFile(profileFile());
    // Records 2 and 3 are untouched, byte for byte.
    QCOMPARE(after.mid(5000, 10000), before.mid(5000, 10000));

    ProfileRecord expected;
    expected.RecordNumber = 4;
    expected.Enabled = true;
    expected.ProfileName = "C";
    expected.MailSystem = 2;
    expected.SmtpServer = "smtp.example.org";
    expected.Pop3Server = "pop.example.org";
    expected.MailUserName = "user";
    expected.MailPassword = "secret";
    expected.FromName = "Sender";
    expected.FromAddress = "sender@example.org";
    // The Add defaults: ports 110 and 25 and a time-out of 30, with both login flags 0.
    expected.Pop3Port = 110;
    expected.SmtpPort = 25;
    expected.ServerTimeout = 30;
    expected.ProcessInbound = true;
    expected.ProcessOutbound = true;
    expected.InboundDir = m_in;
    expected.CreateAttachmentFiles = true;
    expected.CreateResultFiles = true;
    expected.InboundFileType = "*.TXT";
    expected.ResultFileType = "*.RES";
    // Add starts in send-from-directory mode, 1, with its type "*.TXT".
    expected.OutboundMode = 1;
    expected.OutboundDir = m_out;
    expected.OutboundFileType = "*.TXT";
    expected.SendRecipient = "to@example.org";
    expected.DeleteAttachmentFile = true; // the reset value
    compareRecords(readBack(4), expected);
    // The password is not stored in clear.
    QVERIFY(!after.mid(15000, 5000).contains("secret"));
}

void TestProfileEditor::editMayTakeAnotherProfilesName()
{
    store(internetRecord("A"));
    const qint32 b = store(internetRecord("B"));
    FrmConfigPrf dlg;
    QVERIFY(dlg.LoadForEdit(b));
    QVERIFY(showActive(&dlg));
    Boxes boxes(&dlg);
    // The duplicate-name check that refuses an Add lets an edited profile take another profile's
    // name.
    typeInto(box(&dlg, "TxtTdrProfileName"), "A");
    click(button(&dlg, "cmdOK"));
    QVERIFY(boxes.shown.isEmpty());
    QCOMPARE(readBack(b).ProfileName, QStringLiteral("A"));
}

// The public entries show the dialog modally; the caller reads the cancelled flag.
void TestProfileEditor::addAndEditThroughPublicCalls()
{
    FrmConfigPrf dlg;
    bool modal = false;
    // The timer runs once AddProfile's modal loop is turning. It fills the form while the dialog
    // is modal, then clicks OK.
    QTimer::singleShot(0, [&] {
        modal = QApplication::activeModalWidget() == &dlg;
        typeInto(box(&dlg, "TxtTdrProfileName"), "Public");
        typeInto(box(&dlg, "txtSmtpServer"), "s");
        typeInto(box(&dlg, "txtPop3Server"), "p");
        typeInto(box(&dlg, "txtPop3SmtpUsername"), "u");
        typeInto(box(&dlg, "txtPop3SmtpPws"), "w");
        typeInto(box(&dlg, "txtfromname"), "n");
        typeInto(box(&dlg, "txtfromaddress"), "a@b.c");
        typeInto(box(&dlg, "TxtInBoundDir"), m_in);
        typeInto(box(&dlg, "TxtOutBoundDir"), m_out);
        PendingValues::Values.SendRecipient = "r@b.c";
        click(button(&dlg, "cmdOK"));
    });
    // AddProfile returns only when the dialog closes.
    dlg.AddProfile();
    QVERIFY(modal);
    QVERIFY(!ConfModule::EditorCancelled);
    QCOMPARE(readBack(2).ProfileName, QStringLiteral("Public"));

    QTimer::singleShot(0, [&] {
        typeInto(box(&dlg, "TxtTdrProfileName"), "Public 2");
        click(button(&dlg, "cmdOK"));
    });
    // The same object edits record 2; the record count stays the same.
    dlg.EditProfile(2);
    QVERIFY(!ConfModule::EditorCancelled);
    QCOMPARE(readBack(2).ProfileName, QStringLiteral("Public 2"));
    QCOMPARE(headerCount(), 2);

    // Cancel through the public entry sets the cancelled flag and adds nothing.
    QTimer::singleShot(0, [&] { click(button(&dlg, "cmdCancel")); });
    dlg.AddProfile();
    QVERIFY(ConfModule::EditorCancelled);
    QCOMPARE(headerCount(), 2);
}

// Cancel (button or Esc) writes nothing and sets the cancelled flag; the title bar's close
// box writes nothing and leaves the flag false (as it always has).
void TestProfileEditor::cancelLeavesFileUnchanged_data()
{
    QTest::addColumn<QString>("how");
    QTest::addColumn<bool>("cancelled");
    QTest::newRow("Cancel") << "Cancel" << true;
    QTest::newRow("Esc") << "Esc" << true;
    QTest::newRow("close box") << "close box" << false;
}

void TestProfileEditor::cancelLeavesFileUnchanged()
{
    QFETCH(QString, how);
    QFETCH(bool, cancelled);

    const qint32 n = store(internetRecord("Orders"));
    const QByteArray before = pcntest::readFile(profileFile());
    // Mode 0 tries a new profile and mode 1 an edited one, each in a fresh dialog.
    for (int mode = 0; mode < 2; ++mode) {
        FrmConfigPrf dlg;
        if (mode == 0)
            fillValidAdd(dlg);
        else
            QVERIFY(dlg.LoadForEdit(n));
        QVERIFY(showActive(&dlg));
        typeInto(box(&dlg, "TxtTdrProfileName"), "Changed");
        click(check(&dlg, "ChkPrfEnabled"));
        // The time-out goes into the pending values; after leaving without saving it must not
        // reach the file.
        whenModal<FrmIntMailMoreSettings>([](FrmIntMailMoreSettings *d) {
            typeInto(box(d, "TxtServerTimeOut"), "99");
            click(button(d, "cmdOK"));
        });
        click(button(&dlg, "Command3"));
        QVERIFY(showActive(&dlg));
        if (how == "Cancel")
            click(button(&dlg, "cmdCancel"));
        else if (how == "Esc")
            QTest::keyClick(box(&dlg, "TxtTdrProfileName"), Qt::Key_Escape);
        else
            QVERIFY(dlg.close());
        QVERIFY(!dlg.isVisible());
        QCOMPARE(dlg.result(), int(QDialog::Rejected));
        // Cancel and Esc set the cancelled flag; the close box leaves it false. Neither changes
        // the file.
        QCOMPARE(ConfModule::EditorCancelled, cancelled);
        QCOMPARE(pcntest::readFile(profileFile()), before);
    }
}

// A new IMAP profile as a user makes it: IMAP chosen in the additional settings proposes
// IMAP's port, "Move to folder" with its folder; the editor then shows an IMAP server, and
// the record in the store holds the IMAP settings. Opened again, all of it is back.
void TestProfileEditor::imapProfile()
{
    FrmConfigPrf dlg;
    fillValidAdd(dlg, "Mailbox");
    QVERIFY(showActive(&dlg));
    // The server label names POP3 before IMAP is chosen.
    QCOMPARE(child<QLabel>(&dlg, "lbltxtPop3Server")->text(), QStringLiteral("POP&3 Server:"));
    QString portAfterChoice;
    whenModal<FrmIntMailMoreSettings>([&portAfterChoice](FrmIntMailMoreSettings *d) {
        QVERIFY(showActive(d));
        // Entry 1 of the protocol box is IMAP; choosing it proposes port 143 at once. Entry 1 of
        // the after-filing box is "Move to folder".
        chooseEntry(child<QComboBox>(d, "CboInboundProtocol"), 1);
        portAfterChoice = box(d, "txtPop3TcpPort")->text();
        chooseEntry(child<QComboBox>(d, "CboAfterFiling"), 1);
        typeInto(box(d, "TxtImapFolder"), "Orders");
        typeInto(box(d, "TxtImapFiledFolder"), "Orders/Filed");
        click(button(d, "cmdOK"));
    });
    click(button(&dlg, "Command3"));
    QVERIFY(showActive(&dlg));
    QCOMPARE(portAfterChoice, QStringLiteral("143"));
    // The label now names IMAP, with 'r' as its accelerator, and no accelerator is shared.
    QCOMPARE(child<QLabel>(&dlg, "lbltxtPop3Server")->text(), QStringLiteral("IMAP Se&rver:"));
    compareUniqueAccelerators(&dlg);
    QCOMPARE(FrmConfigPrf::InboundServerLabel(InboundProtocol::Imap),
             QStringLiteral("IMAP Se&rver:"));
    click(button(&dlg, "cmdOK"));
    QCOMPARE(dlg.result(), int(QDialog::Accepted));

    const ProfileRecord r = readBack(2);
    QCOMPARE(r.ProfileName, QStringLiteral("Mailbox"));
    // The server is stored in the Pop3Server field whatever the protocol.
    QCOMPARE(r.Pop3Server, QStringLiteral("pop.example.org"));
    QCOMPARE(r.InboundMailProtocol, InboundProtocol::Imap);
    QCOMPARE(r.Pop3Port, qint16(143));
    QCOMPARE(r.ImapFolder, QStringLiteral("Orders"));
    QCOMPARE(r.AfterFiling, AfterFilingAction::MoveToFolder);
    QCOMPARE(r.ImapFiledFolder, QStringLiteral("Orders/Filed"));

    // Opened again; a port of 0 with TLS from the start shows IMAP's 993.
    ProfileRecord stored = r;
    // With port 0 and TLS from the start, IMAP's default of 993 is shown.
    stored.Pop3Port = 0;
    stored.Pop3Security = TlsMode::Implicit;
    QVERIFY(Mdl_FicheiroConf::UpdateProfileRecord(profileFile(), stored));
    FrmConfigPrf again;
    QVERIFY(again.LoadForEdit(2));
    QCOMPARE(child<QLabel>(&again, "lbltxtPop3Server")->text(), QStringLiteral("IMAP Se&rver:"));
    FrmIntMailMoreSettings more(&again);
    QCOMPARE(child<QComboBox>(&more, "CboInboundProtocol")->currentText(), QStringLiteral("IMAP"));
    QCOMPARE(child<QComboBox>(&more, "CboAfterFiling")->currentText(),
             QStringLiteral("Move to folder"));
    QCOMPARE(box(&more, "TxtImapFolder")->text(), QStringLiteral("Orders"));
    QCOMPARE(box(&more, "TxtImapFiledFolder")->text(), QStringLiteral("Orders/Filed"));
    QCOMPARE(box(&more, "txtPop3TcpPort")->text(), QStringLiteral("993"));

    // A POP3 profile opened after it reads POP3 again.
    const qint32 pop3 = store(internetRecord("Pop3"));
    FrmConfigPrf third;
    QVERIFY(third.LoadForEdit(pop3));
    QCOMPARE(child<QLabel>(&third, "lbltxtPop3Server")->text(), QStringLiteral("POP&3 Server:"));
}

// ---- buttons ---------------------------------------------------------------------------------

void TestProfileEditor::testSettingsGetsPendingValues()
{
    FrmConfigPrf dlg;
    fillValidAdd(dlg);
    QVERIFY(showActive(&dlg));
    // Both login boxes go on, POP3 security goes to index 2 and SMTP to index 1, and the time-out
    // becomes 12.
    whenModal<FrmIntMailMoreSettings>([](FrmIntMailMoreSettings *d) {
        click(check(d, "ckSmtpLogin"));
        click(check(d, "ckPop3Login"));
        child<QComboBox>(d, "CboPop3Security")->setCurrentIndex(2);
        child<QComboBox>(d, "CboSmtpSecurity")->setCurrentIndex(1);
        typeInto(box(d, "TxtServerTimeOut"), "12");
        click(button(d, "cmdOK"));
    });
    click(button(&dlg, "Command3"));

    Frm_TestConnect::Settings seen;
    bool shown = false;
    whenModal<Frm_TestConnect>(
        [&seen](Frm_TestConnect *d) {
            seen = d->CurrentSettings();
            // The connection test dialog is opened but not started, so it has written no output
            // lines yet.
            QVERIFY(d->Lines().isEmpty()); // the test waits for Start
            d->reject();
        },
        &shown);
    click(button(&dlg, "Command4"));
    QVERIFY(shown);
    Frm_TestConnect::Settings expected;
    expected.UserName = "user";
    expected.Password = "secret";
    expected.Pop3Server = "pop.example.org";
    expected.SmtpServer = "smtp.example.org";
    // No port was typed, so each follows its chosen security mode: 995 for index 2 and 587 for
    // index 1.
    expected.Pop3Port = 995; // proposed with the mode
    expected.SmtpPort = 587;
    expected.TimeOut = 12;
    expected.SmtpLogon = true;
    expected.Pop3LogonBeforeSending = true;
    expected.Pop3Security = 2;
    expected.SmtpSecurity = 1;
    expected.FromAddress = "sender@example.org";
    QVERIFY(seen == expected);
}

void TestProfileEditor::testSettingsNeedsInternetValues()
{
    FrmConfigPrf dlg;
    fillValidAdd(dlg);
    QVERIFY(showActive(&dlg));
    // A blank POP3 server makes Test Settings fail the same check as OK.
    typeInto(box(&dlg, "txtPop3Server"), "");
    Boxes boxes(&dlg);
    bool shown = false;
    whenModal<Frm_TestConnect>([](Frm_TestConnect *d) { d->reject(); }, &shown);
    click(button(&dlg, "Command4"));
    // A short wait gives any wrongly opened dialog time to appear before the check.
    QTest::qWait(20);
    QVERIFY(!shown);
    QCOMPARE(boxes.texts(), QStringList{"Invalid POP3 Server"});
    QCOMPARE(boxes.shown[0].focus, QStringLiteral("txtPop3Server"));
}

void TestProfileEditor::browseButtons()
{
    FrmConfigPrf dlg;
    dlg.LoadForAdd();
    QVERIFY(showActive(&dlg));
    // A cleaned path, so the comparison matches what the file dialog reports.
    const QString chosen = QDir::cleanPath(m_in);

    struct {
        int tab;
        const char *button;
        const char *box;
        QString title;
        bool cancelKeeps;
    } rows[] = {
        {1, "CmdBrowseInbound", "TxtInBoundDir", "Select INBOUND directory", false},
        {2, "CmdBrowseOutbound", "TxtOutBoundDir", "Select OUTBOUND directory", false},
        {0, "CmdBrowseWinMsgProfile", "TxtWinMsgProfileName", "Select the Local Mail Maildir",
         true},
    };
    // Local Mail is chosen so that its browse button is shown on the Profile tab.
    click(option(&dlg, "OptUseWinMsg"));
    for (const auto &row : rows) {
        showTab(dlg, row.tab);
        QString title;
        whenModal<QFileDialog>([&](QFileDialog *d) {
            title = d->windowTitle();
            // Into the folder, then the dialog's accept button, as a user would.
            d->setDirectory(chosen);
            // The accept button is taken from Qt's widget file dialog through the button box's
            // object name.
            auto *buttons = d->findChild<QDialogButtonBox *>("buttonBox");
            click(buttons->button(QDialogButtonBox::Open));
        });
        click(button(&dlg, row.button));
        QCOMPARE(title, row.title);
        QCOMPARE(box(&dlg, row.box)->text(), chosen);

        // Each row then cancels the browser, to see what the box keeps.
        whenModal<QFileDialog>([](QFileDialog *d) { d->reject(); });
        click(button(&dlg, row.button));
        // A cancelled browser empties the directory box; the Local Mail path stays.
        QCOMPARE(box(&dlg, row.box)->text(), row.cancelKeeps ? chosen : QString());
    }
}

// The platform's mail panel has no counterpart: the button opens the Maildir's folder.
void TestProfileEditor::localMailButtonOpensFolder()
{
    UrlCatcher catcher;
    // File URLs go to the catcher instead of the desktop, so nothing opens outside the test.
    QDesktopServices::setUrlHandler("file", &catcher, "open");
    FrmConfigPrf dlg;
    dlg.LoadForAdd();
    QVERIFY(showActive(&dlg));
    click(option(&dlg, "OptUseWinMsg"));
    Boxes boxes(&dlg);

    // A trailing blank is trimmed, so the URL is the folder itself.
    typeInto(box(&dlg, "TxtWinMsgProfileName"), m_in + " ");
    click(button(&dlg, "CmdWinMsging"));
    QCOMPARE(catcher.urls, QList<QUrl>{QUrl::fromLocalFile(m_in)});

    // "~" opens the home folder.
    typeInto(box(&dlg, "TxtWinMsgProfileName"), "~");
    click(button(&dlg, "CmdWinMsging"));
    QCOMPARE(catcher.urls.value(1), QUrl::fromLocalFile(QDir::homePath()));

    // A missing folder opens nothing (the list stays at two URLs) and shows a warning that names
    // it in quotes.
    typeInto(box(&dlg, "TxtWinMsgProfileName"), m_config->filePath("no-maildir"));
    click(button(&dlg, "CmdWinMsging"));
    QCOMPARE(catcher.urls.size(), 2);
    QCOMPARE(boxes.texts(),
             QStringList{"Directory not found: \"" + m_config->filePath("no-maildir") + "\""});
    QCOMPARE(boxes.shown[0].icon, QMessageBox::Warning);
    // The handler is removed before the catcher goes out of scope.
    QDesktopServices::unsetUrlHandler("file");
}

// Help and F1 open the page of the tab (the editor) or of the dialog.
void TestProfileEditor::helpTopics()
{
    // A temporary help tree of empty pages, so topics resolve without the installed help; tst_help
    // shows a topic with no file gives no URL.
    QTemporaryDir help;
    const QStringList pages = {
        "CfgUmPerfil.htm",       "CfgInboundFiles.htm",         "CfgOutboundFiles.htm",
        "ConteudoFileInf.htm",   "Cfg_Outbound_SndOptions.htm", "IMail_AdicSettings.htm",
        "IMail_TestSettings.htm"};
    QDir(help.path()).mkpath("html");
    for (const QString &p : pages) {
        QFile f(help.path() + "/html/" + p);
        QVERIFY(f.open(QIODevice::WriteOnly));
    }
    // The variable points the help lookup at the temporary tree; it is cleared at the end.
    qputenv("PARCELON_HELP_DIR", QFile::encodeName(help.path()));
    UrlCatcher catcher;
    QDesktopServices::setUrlHandler("file", &catcher, "open");
    // The file name of the last URL opened, or empty when none was.
    auto opened = [&] {
        return catcher.urls.isEmpty() ? QString()
                                      : QFileInfo(catcher.urls.last().toLocalFile()).fileName();
    };

    FrmConfigPrf dlg;
    dlg.LoadForAdd();
    QVERIFY(showActive(&dlg));
    // On each tab, F1 and the Help button must open that tab's page. The list is cleared between
    // them, so the second check cannot pass on the first URL.
    for (int tab = 0; tab < 3; ++tab) {
        showTab(dlg, tab);
        QTest::keyClick(&dlg, Qt::Key_F1);
        QCOMPARE(opened(), pages[tab]);
        catcher.urls.clear();
        click(button(&dlg, "cmdHelp"));
        QCOMPARE(opened(), pages[tab]);
    }
    // The topics begin with "Html/" while the files lie in "html", so the lookup must ignore case.
    QCOMPARE(FrmConfigPrf::HelpTopic(0), QStringLiteral("Html/CfgUmPerfil.htm"));
    QCOMPARE(FrmConfigPrf::HelpTopic(1), QStringLiteral("Html/CfgInboundFiles.htm"));
    QCOMPARE(FrmConfigPrf::HelpTopic(2), QStringLiteral("Html/CfgOutboundFiles.htm"));

    FrmInfFileContens contents;
    FrmOutSendOptions send;
    FrmIntMailMoreSettings more;
    Frm_TestConnect test;
    // Each smaller dialog opens its own page, with F1 and with its Help button.
    const QList<QPair<QDialog *, QString>> dialogs = {
        {&contents, pages[3]}, {&send, pages[4]}, {&more, pages[5]}, {&test, pages[6]}};
    for (const auto &[d, page] : dialogs) {
        QVERIFY(showActive(d));
        catcher.urls.clear();
        QTest::keyClick(d, Qt::Key_F1);
        QCOMPARE(opened(), page);
        catcher.urls.clear();
        click(button(d, "cmdHelp"));
        QCOMPARE(opened(), page);
        // Each dialog is hidden before the next, so the next one can be shown active.
        d->hide();
    }
    QDesktopServices::unsetUrlHandler("file");
    qunsetenv("PARCELON_HELP_DIR");
}

// A full application main, since the editor and its dialogs are widgets.
QTEST_MAIN(TestProfileEditor)
#include "tst_profileeditor.moc"
