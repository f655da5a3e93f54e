/*
 * Builds and runs the dialog that adds or edits one record of the profile file named by
 * ConfModule::ProfilesFilePath. The three tabs are built once in the constructor. LoadForAdd and
 * LoadForEdit first bring every control back to a blank state with loadInitialContents. They then
 * fill the controls from defaults or from a stored record, copying the settings kept outside the
 * controls into PendingValues::Values. OK runs the ProfileValidation checks in a fixed order on a
 * record built from the controls and those values, then appends or rewrites that record. Cancel
 * and the title bar's close box both drop an unsaved OAuth sign-in, but only Cancel sets
 * ConfModule::EditorCancelled.
 */
#include "config/FrmConfigPrf.h"

#include "config/ConfHelp.h"
#include "config/ConfModule.h"
#include "config/DlgBrowse.h"
#include "config/FrmInfFileContens.h"
#include "config/FrmIntMailMoreSettings.h"
#include "config/FrmOutSendOptions.h"
#include "config/Frm_TestConnect.h"
#include "config/PendingValues.h"
#include "config/store/Mdl_FicheiroConf.h"
#include "config/store/OAuthTokenStore.h"
#include "config/store/ServerPorts.h"
#include "support/fileops/HomePath.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QDesktopServices>
#include <QDir>
#include <QFileInfo>
#include <QFormLayout>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QShortcut>
#include <QStackedWidget>
#include <QTabWidget>
#include <QUrl>
#include <QVBoxLayout>

namespace
{
using K = DialogText::Kind;
using ServerPorts::Service;

// The boxes' own maximum lengths; boxes made without one keep makeBox's limit of 32767.
constexpr int ProfileNameChars = 100;
constexpr int LocalMailProfileChars = 254; // a Maildir path, like the directories
constexpr int LocalMailPasswordChars = 100;
constexpr int DirectoryChars = 254;
constexpr int FileTypeChars = 20;
// The timeout used when a stored one lies outside 1 to 300.
constexpr qint16 DefaultTimeout = 30;

// The texts that never change. "Windows Messaging" reads "Local Mail" on this platform;
// the accelerators of each tab stay unique.
const QList<DialogText> kTexts = {
    {"tbsOptions", K::Tab, 0, QStringLiteral("Profile")},
    {"tbsOptions", K::Tab, 1, QStringLiteral("Inbound")},
    {"tbsOptions", K::Tab, 2, QStringLiteral("Outbound")},
    {"tbsOptions", K::TabToolTip, 0, QStringLiteral("Profile Options")},
    {"tbsOptions", K::TabToolTip, 1, QStringLiteral("Inbound Options")},
    {"tbsOptions", K::TabToolTip, 2, QStringLiteral("Outbound Options")},
    // Profile
    {"FraProfile", K::Caption, 0, QStringLiteral("Profile")},
    {"TxtTdrProfileName", K::BuddyLabel, 0, QStringLiteral("&Profile Name:")},
    {"ChkPrfEnabled", K::Caption, 0, QStringLiteral("&Active")},
    {"FraUse", K::Caption, 0, QStringLiteral("Use")},
    {"OptUseIntMail", K::Caption, 0, QStringLiteral("&Internet Mail (POP3/SMTP)")},
    {"OptUseWinMsg", K::Caption, 0, QStringLiteral("&Local Mail")},
    {"FrmInternetMail", K::Caption, 0, QStringLiteral("Internet Mail (POP3/SMTP)")},
    {"FraServerInfo", K::Caption, 0, QStringLiteral("Server Information")},
    {"txtSmtpServer", K::BuddyLabel, 0, QStringLiteral("&SMTP Server:")},
    {"txtPop3Server", K::BuddyLabel, 0, QStringLiteral("POP&3 Server:")},
    {"FraLogonInfo", K::Caption, 0, QStringLiteral("Logon Information")},
    {"txtPop3SmtpUsername", K::BuddyLabel, 0, QStringLiteral("&Username:")},
    {"txtPop3SmtpPws", K::BuddyLabel, 0, QStringLiteral("Passw&ord:")},
    {"FraUserInfo", K::Caption, 0, QStringLiteral("User Information")},
    {"txtfromname", K::BuddyLabel, 0, QStringLiteral("&Name:")},
    {"txtfromaddress", K::BuddyLabel, 0, QStringLiteral("&E-Mail Address:")},
    {"Command3", K::Caption, 0, QStringLiteral("&More Settings")},
    {"Command4", K::Caption, 0, QStringLiteral("&Test Settings")},
    {"FrmWinMsg", K::Caption, 0, QStringLiteral("Local Mail")},
    {"TxtWinMsgProfileName", K::BuddyLabel, 0, QStringLiteral("Local &Mail Profile:")},
    {"CmdBrowseWinMsgProfile", K::Caption, 0, QStringLiteral("...")},
    {"TxtWinMsgPws", K::BuddyLabel, 0, QStringLiteral("Pa&ssword:")},
    {"CmdWinMsging", K::Caption, 0, QStringLiteral("Lo&cal Mail")},
    // Inbound
    {"chkPrcInboundMessages", K::Caption, 0, QStringLiteral("Process Inbound Messages")},
    {"FraInbound", K::Caption, 0, QStringLiteral("Inbound")},
    {"TxtInBoundDir", K::BuddyLabel, 0, QStringLiteral("&Inbound Directory:")},
    {"CmdBrowseInbound", K::Caption, 0, QStringLiteral("...")},
    {"ChkCreateInfFileForInMsgs", K::Caption, 0,
     QStringLiteral("Create &Result Files for Inbound Messages")},
    {"TxtFilesRES", K::BuddyLabel, 0, QStringLiteral("&Files of Type:")},
    {"TxtFilesRES", K::Content, 0, QStringLiteral("*.RES")},
    {"ChkCreateAttchFilesInMsgs", K::Caption, 0, QStringLiteral("Create &Attachments Files")},
    {"TxtFilesInbound", K::BuddyLabel, 0, QStringLiteral("&Convert Files to Type:")},
    {"TxtFilesInbound", K::Content, 0, QStringLiteral("*.TXT")},
    // Outbound
    {"chkPrcOutboundMessages", K::Caption, 0, QStringLiteral("Process Outbound Messages")},
    {"FraOutboundOptions", K::Caption, 0, QStringLiteral("Outbound Options")},
    {"OptSndFilesFromDir", K::Caption, 0, QStringLiteral("&Send Files From Directory")},
    {"OptUseInfFiles", K::Caption, 0, QStringLiteral("&Use Information Files")},
    {"TxtOutBoundDir", K::BuddyLabel, 0, QStringLiteral("&Directory:")},
    {"CmdBrowseOutbound", K::Caption, 0, QStringLiteral("...")},
    {"TxtFilesOutbound", K::BuddyLabel, 0, QStringLiteral("&Type of Files:")},
    {"TxtFilesOutbound", K::Content, 0, QStringLiteral("*.INF")},
    {"FraAfterProcessing", K::Caption, 0, QStringLiteral("After Processing")},
    {"OptFlesDelete", K::Caption, 0, QStringLiteral("D&elete")},
    {"OptFlesRename", K::Caption, 0, QStringLiteral("Con&vert Files to Type:")},
    {"TxtFilesRenamed", K::Content, 0, QStringLiteral("*.PRC")},
    // Foot
    {"cmdOK", K::Caption, 0, QStringLiteral("OK")},
    {"cmdCancel", K::Caption, 0, QStringLiteral("Cancel")},
    {"cmdHelp", K::Caption, 0, QStringLiteral("Help")},
};

// The inbound server's label when the profile reads its mail over IMAP (the table holds the
// POP3 one); its accelerator is free on the Profile tab.
const QString kImapServerLabel = QStringLiteral("IMAP Se&rver:");

// What the outbound group, its button and the file type read in each mode.
struct OutboundModeTexts {
    QString group;
    QString button;
    QString fileType;
};
// The texts used when Use Information Files is chosen. outboundModeChosen writes all three, so
// switching mode also replaces whatever outbound file type was typed.
const OutboundModeTexts kInformationFiles{QStringLiteral("Information Files"),
                                          QStringLiteral("&Contents"), QStringLiteral("*.INF")};
const OutboundModeTexts kFilesFromDirectory{QStringLiteral("Files From Directory"),
                                            QStringLiteral("Send &Options"),
                                            QStringLiteral("*.TXT")};

// Written into the rename type box only when that box is blank at the moment rename is chosen.
const QString kProcessedDefault = QStringLiteral("*.PRC");

QString quoted(const QString &text)
{
    // The text is wrapped as it is; quotes inside it are not escaped.
    return QLatin1Char('"') + text + QLatin1Char('"');
}

bool isBlank(const QLineEdit *box)
{
    // A box holding only spaces counts as blank.
    return box->text().trimmed().isEmpty();
}

QLineEdit *makeBox(QWidget *parent, const char *name, int maxLength = 32767)
{
    auto *box = new QLineEdit(parent);
    box->setObjectName(QLatin1String(name));
    box->setMaxLength(maxLength);
    return box;
}

QPushButton *makeButton(QWidget *parent, const char *name)
{
    auto *button = new QPushButton(parent);
    button->setObjectName(QLatin1String(name));
    // Auto-default is off, so giving one of these buttons focus does not make it the button that
    // Enter presses.
    button->setAutoDefault(false);
    return button;
}

QPushButton *makeBrowseButton(QWidget *parent, const char *name)
{
    QPushButton *button = makeButton(parent, name);
    const QFontMetrics fm(button->font());
    // The width fits the "..." text plus four average characters of padding, which keeps the
    // browse buttons narrow beside their path boxes.
    button->setMaximumWidth(fm.horizontalAdvance(QStringLiteral("...")) +
                            fm.averageCharWidth() * 4);
    return button;
}

QGroupBox *makeGroup(QWidget *parent, const char *name)
{
    auto *group = new QGroupBox(parent);
    group->setObjectName(QLatin1String(name));
    return group;
}

} // namespace

// ---- texts -----------------------------------------------------------------------------------

const QList<DialogText> &FrmConfigPrf::Texts()
{
    // The same static table is returned by reference each time; the constructor applies it and
    // loadInitialContents applies its Content rows.
    return kTexts;
}

QString FrmConfigPrf::Message(Msg msg, const QString &arg)
{
    // The established spellings and spacing are kept: users' scripts compare these texts.
    switch (msg) {
    // The three file errors end with the path in double quotes. SelectProcessing takes no argument
    // and ignores arg.
    case Msg::ErrorCreatingFile:
        return QStringLiteral("Error creating configuration file: ") + quoted(arg);
    case Msg::ErrorReadingFile:
        return QStringLiteral("Error reading configuration file: ") + quoted(arg);
    case Msg::ErrorWritingFile:
        return QStringLiteral("Error writing configuration file: ") + quoted(arg);
    case Msg::SelectProcessing:
        return QStringLiteral(
            "Please select 'Process Inbound Messages' or 'Process Outbound Messages'");
    case Msg::FolderNotFound:
        return QStringLiteral("Directory not found: ") + quoted(arg);
    }
    // Reached only for a Msg value outside the cases above, and gives an empty text.
    return QString();
}

QString FrmConfigPrf::AddCaption()
{
    return QStringLiteral("Add Profile");
}

QString FrmConfigPrf::EditCaption(const QString &profileName)
{
    return QStringLiteral("Edit Profile: ") + profileName;
}

QString FrmConfigPrf::HelpTopic(int tab)
{
    // Any index other than the inbound or outbound tab gives the profile page, and so does the
    // profile tab itself.
    switch (tab) {
    case TabInbound:
        return QStringLiteral("Html/CfgInboundFiles.htm");
    case TabOutbound:
        return QStringLiteral("Html/CfgOutboundFiles.htm");
    default:
        return QStringLiteral("Html/CfgUmPerfil.htm");
    }
}

// ---- file types ------------------------------------------------------------------------------

QString FrmConfigPrf::RemoveAsterisco(const QString &text)
{
    // These three forward to ProfileValidation, so the focus-out normalisation and the checks use
    // the same rules.
    return ProfileValidation::RemoveAsterisco(text);
}

QString FrmConfigPrf::RemoveRightDot(const QString &text)
{
    return ProfileValidation::RemoveRightDot(text);
}

QString FrmConfigPrf::SetFileTypeExtention(const QString &text)
{
    return ProfileValidation::SetFileTypeExtention(text);
}

void FrmConfigPrf::ResetAuxValues()
{
    // Both loads call this before filling anything, so side settings from one profile do not carry
    // into the next.
    PendingValues::ResetAuxValues();
}

// ---- construction ----------------------------------------------------------------------------

FrmConfigPrf::FrmConfigPrf(QWidget *parent) : QDialog(parent)
{
    // The object names set here and on every control below are how ApplyDialogTexts and findChild
    // find them; renaming a control breaks its text or its lookup.
    setObjectName(QStringLiteral("FrmConfigPrf"));
    auto *top = new QVBoxLayout(this);
    // The header label is returned through LblProfile, and setCaption writes it.
    top->addWidget(MakeDialogHeader(this, QStringLiteral("LblProfile"), &LblProfile));

    tbsOptions = new QTabWidget(this);
    tbsOptions->setObjectName(QStringLiteral("tbsOptions"));
    // The build calls below pick pages by TabProfile, TabInbound and TabOutbound, so those
    // constants must match the order pages are added here.
    const char *pages[] = {"PagProfile", "PagInbound", "PagOutbound"};
    for (const char *name : pages) {
        auto *page = new QWidget(tbsOptions);
        page->setObjectName(QLatin1String(name));
        tbsOptions->addTab(page, QString());
    }
    buildProfileTab(tbsOptions->widget(TabProfile));
    buildInboundTab(tbsOptions->widget(TabInbound));
    buildOutboundTab(tbsOptions->widget(TabOutbound));
    top->addWidget(tbsOptions, 1);
    top->addLayout(MakeDialogButtons(this, [this] { cmdHelp_Click(); }));

    // cmdOK_Click returns a bool that the signal ignores; the dialog closes only through the
    // accept call at its end.
    connect(findChild<QPushButton *>(QStringLiteral("cmdOK")), &QPushButton::clicked, this,
            &FrmConfigPrf::cmdOK_Click);
    // Whatever this dialog had already tied to Cancel is cut first, so a click runs
    // cmdCancel_Click alone and sets the cancelled flag.
    disconnect(findChild<QPushButton *>(QStringLiteral("cmdCancel")), nullptr, this, nullptr);
    connect(findChild<QPushButton *>(QStringLiteral("cmdCancel")), &QPushButton::clicked, this,
            &FrmConfigPrf::cmdCancel_Click);

    // Ctrl+Tab: the next tab, from the last back to the first (Ctrl+Shift+Tab backwards).
    // The dialog sees these keys before its controls.
    auto *next = new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_Tab), this);
    next->setObjectName(QStringLiteral("keyNextTab"));
    connect(next, &QShortcut::activated, this, [this] {
        // The remainder wraps from the last tab to the first: with three tabs, index 2 goes to 0.
        tbsOptions->setCurrentIndex((tbsOptions->currentIndex() + 1) % tbsOptions->count());
    });
    auto *previous = new QShortcut(QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_Backtab), this);
    previous->setObjectName(QStringLiteral("keyPreviousTab"));
    connect(previous, &QShortcut::activated, this, [this] {
        const int n = tbsOptions->count();
        // n is added before 1 is subtracted so the value never goes negative: from index 0 with n
        // = 3, (0 + 3 − 1) % 3 = 2.
        tbsOptions->setCurrentIndex((tbsOptions->currentIndex() + n - 1) % n);
    });

    // Texts are applied only after every control exists, because they are matched by object name.
    ApplyDialogTexts(this, kTexts);
    SetFixedDialogWindow(this, true);
    // The dialog is left in its blank state; a caller still has to choose LoadForAdd or
    // LoadForEdit before showing it.
    loadInitialContents();
}

FrmConfigPrf::~FrmConfigPrf() = default;

void FrmConfigPrf::buildProfileTab(QWidget *page)
{
    auto *rows = new QVBoxLayout(page);

    QGroupBox *profile = makeGroup(page, "FraProfile");
    auto *profileRow = new QHBoxLayout(profile);
    // The box itself stops profile names at 100 characters.
    TxtTdrProfileName = makeBox(profile, "TxtTdrProfileName", ProfileNameChars);
    ChkPrfEnabled = new QCheckBox(profile);
    ChkPrfEnabled->setObjectName(QStringLiteral("ChkPrfEnabled"));
    profileRow->addWidget(MakeBuddyLabel(TxtTdrProfileName));
    profileRow->addWidget(TxtTdrProfileName, 1);
    profileRow->addSpacing(12);
    profileRow->addWidget(ChkPrfEnabled);
    rows->addWidget(profile);

    QGroupBox *use = makeGroup(page, "FraUse");
    auto *useRow = new QHBoxLayout(use);
    // Both radios have the use group as parent, so Qt's auto-exclusive radios keep at most one of
    // them checked.
    OptUseIntMail = new QRadioButton(use);
    OptUseIntMail->setObjectName(QStringLiteral("OptUseIntMail"));
    OptUseWinMsg = new QRadioButton(use);
    OptUseWinMsg->setObjectName(QStringLiteral("OptUseWinMsg"));
    useRow->addWidget(OptUseIntMail);
    useRow->addSpacing(24);
    useRow->addWidget(OptUseWinMsg);
    useRow->addStretch(1);
    rows->addWidget(use);

    // The two mail groups share one place; only the chosen one is shown.
    StkMailSystem = new QStackedWidget(page);
    StkMailSystem->setObjectName(QStringLiteral("StkMailSystem"));

    // The internet-mail group and the local-mail group share the stack; mailSystemChosen switches
    // between them by widget, not by index.
    FrmInternetMail = makeGroup(StkMailSystem, "FrmInternetMail");
    QGroupBox *internet = FrmInternetMail;
    auto *grid = new QGridLayout(internet);
    QGroupBox *server = makeGroup(internet, "FraServerInfo");
    auto *serverForm = new QFormLayout(server);
    txtSmtpServer = makeBox(server, "txtSmtpServer");
    txtPop3Server = makeBox(server, "txtPop3Server");
    serverForm->addRow(MakeBuddyLabel(txtSmtpServer), txtSmtpServer);
    serverForm->addRow(MakeBuddyLabel(txtPop3Server), txtPop3Server);
    QGroupBox *logon = makeGroup(internet, "FraLogonInfo");
    auto *logonForm = new QFormLayout(logon);
    txtPop3SmtpUsername = makeBox(logon, "txtPop3SmtpUsername");
    txtPop3SmtpPws = makeBox(logon, "txtPop3SmtpPws");
    // Password mode only hides what is shown; text() still returns what was typed, and buildRecord
    // stores it from there.
    txtPop3SmtpPws->setEchoMode(QLineEdit::Password);
    logonForm->addRow(MakeBuddyLabel(txtPop3SmtpUsername), txtPop3SmtpUsername);
    logonForm->addRow(MakeBuddyLabel(txtPop3SmtpPws), txtPop3SmtpPws);
    QGroupBox *user = makeGroup(internet, "FraUserInfo");
    auto *userForm = new QFormLayout(user);
    txtfromname = makeBox(user, "txtfromname");
    txtfromaddress = makeBox(user, "txtfromaddress");
    userForm->addRow(MakeBuddyLabel(txtfromname), txtfromname);
    userForm->addRow(MakeBuddyLabel(txtfromaddress), txtfromaddress);
    auto *internetButtons = new QHBoxLayout;
    Command3 = makeButton(internet, "Command3");
    Command4 = makeButton(internet, "Command4");
    internetButtons->addStretch(1);
    internetButtons->addWidget(Command3);
    internetButtons->addWidget(Command4);
    grid->addWidget(server, 0, 0);
    grid->addWidget(logon, 0, 1);
    grid->addWidget(user, 1, 0, 1, 2);
    grid->addLayout(internetButtons, 2, 0, 1, 2);
    // Row 3 is empty and takes the spare height, which keeps the groups at the top.
    grid->setRowStretch(3, 1);
    StkMailSystem->addWidget(internet);

    FrmWinMsg = makeGroup(StkMailSystem, "FrmWinMsg");
    QGroupBox *local = FrmWinMsg;
    auto *localForm = new QGridLayout(local);
    // The Maildir path and its password have their own limits; the internet-mail boxes keep the
    // 32767 default.
    TxtWinMsgProfileName = makeBox(local, "TxtWinMsgProfileName", LocalMailProfileChars);
    CmdBrowseWinMsgProfile = makeBrowseButton(local, "CmdBrowseWinMsgProfile");
    TxtWinMsgPws = makeBox(local, "TxtWinMsgPws", LocalMailPasswordChars);
    TxtWinMsgPws->setEchoMode(QLineEdit::Password);
    CmdWinMsging = makeButton(local, "CmdWinMsging");
    localForm->addWidget(MakeBuddyLabel(TxtWinMsgProfileName), 0, 0);
    localForm->addWidget(TxtWinMsgProfileName, 0, 1);
    localForm->addWidget(CmdBrowseWinMsgProfile, 0, 2);
    localForm->addWidget(MakeBuddyLabel(TxtWinMsgPws), 1, 0);
    localForm->addWidget(TxtWinMsgPws, 1, 1);
    localForm->addWidget(CmdWinMsging, 2, 1, Qt::AlignLeft);
    localForm->setRowStretch(3, 1);
    StkMailSystem->addWidget(local);
    rows->addWidget(StkMailSystem, 1);

    // Both radios are wired to mailSystemChosen, so one switch runs it twice. It only reads which
    // radio is checked, so both runs show the same page.
    connect(OptUseIntMail, &QRadioButton::toggled, this, &FrmConfigPrf::mailSystemChosen);
    connect(OptUseWinMsg, &QRadioButton::toggled, this, &FrmConfigPrf::mailSystemChosen);
    connect(Command3, &QPushButton::clicked, this, &FrmConfigPrf::Command3_Click);
    connect(Command4, &QPushButton::clicked, this, &FrmConfigPrf::Command4_Click);
    connect(CmdBrowseWinMsgProfile, &QPushButton::clicked, this,
            &FrmConfigPrf::CmdBrowseWinMsgProfile_Click);
    connect(CmdWinMsging, &QPushButton::clicked, this, &FrmConfigPrf::CmdWinMsging_Click);
}

void FrmConfigPrf::buildInboundTab(QWidget *page)
{
    auto *rows = new QVBoxLayout(page);
    chkPrcInboundMessages = new QCheckBox(page);
    chkPrcInboundMessages->setObjectName(QStringLiteral("chkPrcInboundMessages"));
    rows->addWidget(chkPrcInboundMessages);

    QGroupBox *inbound = makeGroup(page, "FraInbound");
    auto *grid = new QGridLayout(inbound);
    TxtInBoundDir = makeBox(inbound, "TxtInBoundDir", DirectoryChars);
    // At least 48 average characters wide, so common paths fit without scrolling.
    TxtInBoundDir->setMinimumWidth(QFontMetrics(font()).averageCharWidth() * 48);
    CmdBrowseInbound = makeBrowseButton(inbound, "CmdBrowseInbound");
    ChkCreateInfFileForInMsgs = new QCheckBox(inbound);
    ChkCreateInfFileForInMsgs->setObjectName(QStringLiteral("ChkCreateInfFileForInMsgs"));
    TxtFilesRES = makeBox(inbound, "TxtFilesRES", FileTypeChars);
    ChkCreateAttchFilesInMsgs = new QCheckBox(inbound);
    ChkCreateAttchFilesInMsgs->setObjectName(QStringLiteral("ChkCreateAttchFilesInMsgs"));
    TxtFilesInbound = makeBox(inbound, "TxtFilesInbound", FileTypeChars);
    SetWidthInChars(TxtFilesRES, 12);
    SetWidthInChars(TxtFilesInbound, 12);

    auto *dirRow = new QHBoxLayout;
    dirRow->addWidget(TxtInBoundDir, 1);
    dirRow->addWidget(CmdBrowseInbound);
    grid->addWidget(MakeBuddyLabel(TxtInBoundDir), 0, 0, 1, 3);
    grid->addLayout(dirRow, 1, 0, 1, 3);
    grid->setRowMinimumHeight(2, 8);
    grid->addWidget(ChkCreateInfFileForInMsgs, 3, 0);
    grid->addWidget(MakeBuddyLabel(TxtFilesRES), 3, 1, Qt::AlignRight);
    grid->addWidget(TxtFilesRES, 3, 2);
    grid->addWidget(ChkCreateAttchFilesInMsgs, 4, 0);
    grid->addWidget(MakeBuddyLabel(TxtFilesInbound), 4, 1, Qt::AlignRight);
    grid->addWidget(TxtFilesInbound, 4, 2);
    grid->setColumnStretch(0, 1);
    rows->addWidget(inbound);
    rows->addStretch(1);

    connect(chkPrcInboundMessages, &QCheckBox::toggled, this, &FrmConfigPrf::processInboundChanged);
    // The type boxes follow their own checkboxes directly. While inbound processing is off,
    // processInboundChanged has disabled both the checkboxes and the boxes.
    connect(ChkCreateInfFileForInMsgs, &QCheckBox::toggled, TxtFilesRES, &QWidget::setEnabled);
    connect(ChkCreateAttchFilesInMsgs, &QCheckBox::toggled, TxtFilesInbound, &QWidget::setEnabled);
    connect(CmdBrowseInbound, &QPushButton::clicked, this, &FrmConfigPrf::CmdBrowseInbound_Click);
    // These two type boxes are normalised when they lose focus; see eventFilter.
    for (QLineEdit *box : {TxtFilesRES, TxtFilesInbound})
        box->installEventFilter(this);
}

void FrmConfigPrf::buildOutboundTab(QWidget *page)
{
    auto *rows = new QVBoxLayout(page);
    chkPrcOutboundMessages = new QCheckBox(page);
    chkPrcOutboundMessages->setObjectName(QStringLiteral("chkPrcOutboundMessages"));
    rows->addWidget(chkPrcOutboundMessages);

    QGroupBox *modes = makeGroup(page, "FraOutboundOptions");
    auto *modeRow = new QHBoxLayout(modes);
    OptSndFilesFromDir = new QRadioButton(modes);
    OptSndFilesFromDir->setObjectName(QStringLiteral("OptSndFilesFromDir"));
    OptUseInfFiles = new QRadioButton(modes);
    OptUseInfFiles->setObjectName(QStringLiteral("OptUseInfFiles"));
    modeRow->addWidget(OptSndFilesFromDir);
    modeRow->addSpacing(24);
    modeRow->addWidget(OptUseInfFiles);
    modeRow->addStretch(1);
    rows->addWidget(modes);

    // The title of this group, the text of its button and its file type all change with the
    // outbound mode.
    Frme_OutboundOptions = makeGroup(page, "Frme_OutboundOptions");
    QGroupBox *files = Frme_OutboundOptions;
    auto *grid = new QGridLayout(files);
    TxtOutBoundDir = makeBox(files, "TxtOutBoundDir", DirectoryChars);
    TxtOutBoundDir->setMinimumWidth(QFontMetrics(font()).averageCharWidth() * 48);
    CmdBrowseOutbound = makeBrowseButton(files, "CmdBrowseOutbound");
    TxtFilesOutbound = makeBox(files, "TxtFilesOutbound", FileTypeChars);
    SetWidthInChars(TxtFilesOutbound, 12);
    CmdOutContens_options = makeButton(files, "CmdOutContens_options");

    auto *dirRow = new QHBoxLayout;
    dirRow->addWidget(TxtOutBoundDir, 1);
    dirRow->addWidget(CmdBrowseOutbound);
    grid->addWidget(MakeBuddyLabel(TxtOutBoundDir), 0, 0, 1, 3);
    grid->addLayout(dirRow, 1, 0, 1, 3);
    grid->addWidget(MakeBuddyLabel(TxtFilesOutbound), 2, 0);
    grid->addWidget(TxtFilesOutbound, 2, 1, Qt::AlignLeft);
    grid->addWidget(CmdOutContens_options, 2, 2, Qt::AlignRight);

    QGroupBox *after = makeGroup(files, "FraAfterProcessing");
    auto *afterRows = new QGridLayout(after);
    OptFlesDelete = new QRadioButton(after);
    OptFlesDelete->setObjectName(QStringLiteral("OptFlesDelete"));
    OptFlesRename = new QRadioButton(after);
    OptFlesRename->setObjectName(QStringLiteral("OptFlesRename"));
    TxtFilesRenamed = makeBox(after, "TxtFilesRenamed", FileTypeChars);
    SetWidthInChars(TxtFilesRenamed, 12);
    afterRows->addWidget(OptFlesDelete, 0, 0);
    afterRows->addWidget(OptFlesRename, 1, 0);
    afterRows->addWidget(TxtFilesRenamed, 1, 1, Qt::AlignLeft);
    afterRows->setColumnStretch(2, 1);
    grid->addWidget(after, 3, 0, 1, 3);
    grid->setColumnStretch(1, 1);
    rows->addWidget(files);
    rows->addStretch(1);

    connect(chkPrcOutboundMessages, &QCheckBox::toggled, this,
            &FrmConfigPrf::processOutboundChanged);
    // toggled fires for the radio that turns off as well as the one that turns on. Only the one
    // turning on runs the handler, so each change runs it once; the after-processing pair below
    // works the same way.
    connect(OptSndFilesFromDir, &QRadioButton::toggled, this, [this](bool on) {
        if (on)
            outboundModeChosen();
    });
    connect(OptUseInfFiles, &QRadioButton::toggled, this, [this](bool on) {
        if (on)
            outboundModeChosen();
    });
    connect(OptFlesDelete, &QRadioButton::toggled, this, [this](bool on) {
        if (on)
            afterProcessingChosen();
    });
    connect(OptFlesRename, &QRadioButton::toggled, this, [this](bool on) {
        if (on)
            afterProcessingChosen();
    });
    connect(CmdBrowseOutbound, &QPushButton::clicked, this, &FrmConfigPrf::CmdBrowseOutbound_Click);
    connect(CmdOutContens_options, &QPushButton::clicked, this,
            &FrmConfigPrf::CmdOutContens_options_Click);
    // Of this tab's type boxes, only the renamed type is filtered; the outbound type is left
    // exactly as typed.
    TxtFilesRenamed->installEventFilter(this);
}

// The initial contents of the layout: every load starts from them, so one editor object
// may serve several AddProfile/EditProfile calls.
void FrmConfigPrf::loadInitialContents()
{
    // Cleared here so that a cancel from an earlier run does not carry into this load.
    ConfModule::EditorCancelled = false;
    m_closingFromTitleBar = false;
    m_recordNumber = 0;
    // findChildren reaches every box on all three tabs, including the hidden page of the stack, so
    // no box keeps text from an earlier profile.
    for (QLineEdit *box : findChildren<QLineEdit *>())
        box->clear();
    for (QCheckBox *box : findChildren<QCheckBox *>())
        box->setChecked(false);
    // The radio choices go through their select functions so the stack, the outbound texts and the
    // rename box follow them. Internet mail, Files From Directory and Delete are the defaults.
    selectMailSystem(false);
    selectOutboundMode(false);
    selectAfterProcessing(false);
    // This runs after selectOutboundMode, so the outbound type ends here as *.INF even in Files
    // From Directory mode. Rows are applied one at a time so that only Content rows are touched.
    for (const DialogText &row : kTexts) {
        if (row.kind == K::Content)
            ApplyDialogTexts(this, {row});
    }
    // Processing is turned off last, which disables every tab control whatever the calls above
    // left enabled.
    setProcessInbound(false);
    setProcessOutbound(false);
    tbsOptions->setCurrentIndex(TabProfile);
}

void FrmConfigPrf::setCaption(const QString &caption)
{
    setWindowTitle(caption);
    // The caption shows both in the title bar and in the header label.
    LblProfile->setText(caption);
}

// ---- AddProfile / EditProfile -----------------------------------------------------------------

void FrmConfigPrf::LoadForAdd()
{
    // The blank state is rebuilt before the caption and mode are set, so an editor reused after an
    // edit starts from the same defaults.
    loadInitialContents();
    setCaption(AddCaption());
    m_mode = Mode::Adding;
    // A new profile starts active, with both directions, result files and attachment files turned
    // on.
    ChkPrfEnabled->setChecked(true);
    setProcessOutbound(true);
    setProcessInbound(true);
    setCreateResultFiles(true);
    setCreateAttachmentFiles(true);
    // The handlers run: the outbound group reads "Files From Directory", the type "*.TXT".
    selectMailSystem(false);
    selectOutboundMode(false);
    // The aux values are reset before inboundProtocolChosen reads the protocol from them, so the
    // server label follows the reset protocol.
    ResetAuxValues();
    inboundProtocolChosen();
}

void FrmConfigPrf::AddProfile()
{
    LoadForAdd();
    // exec's result is dropped; callers learn of a cancel through ConfModule::EditorCancelled.
    exec();
}

bool FrmConfigPrf::LoadForEdit(qint32 n)
{
    loadInitialContents();
    m_mode = Mode::Editing;
    // The aux values are reset before the read, so after a failed read they stay at their
    // defaults.
    ResetAuxValues();

    ProfileRecord r;
    // If the read fails, the warning names the profile file and the dialog stays blank in editing
    // mode with no caption set; EditProfile then does not show it.
    if (!Mdl_FicheiroConf::ReadProfileRecord(ConfModule::ProfilesFilePath, r, n)) {
        ConfModule::ShowMessage(this, QMessageBox::Warning,
                                Message(Msg::ErrorReadingFile, ConfModule::ProfilesFilePath));
        return false;
    }
    // The record number used for the later update comes from the record read, not from n.
    m_recordNumber = r.RecordNumber;
    TxtTdrProfileName->setText(r.ProfileName);
    ChkPrfEnabled->setChecked(r.Enabled);

    PendingValues::AuxValues &v = PendingValues::Values;
    // MailSystem 1 is local mail. Any other value loads as internet mail, and buildRecord writes
    // that back as 2.
    if (r.MailSystem == 1) {
        selectMailSystem(true);
        TxtWinMsgProfileName->setText(r.WinMsgProfile);
        // Only the local-mail password is unscrambled here; the internet-mail password is put in
        // its box as stored.
        TxtWinMsgPws->setText(Mdl_FicheiroConf::UnscrambleText(r.WinMsgPassword));
    } else {
        selectMailSystem(false);
        txtSmtpServer->setText(r.SmtpServer);
        txtPop3Server->setText(r.Pop3Server);
        txtPop3SmtpUsername->setText(r.MailUserName);
        txtPop3SmtpPws->setText(r.MailPassword);
        txtfromname->setText(r.FromName);
        txtfromaddress->setText(r.FromAddress);
        // Any nonzero stored flag reads as true; buildRecord writes true back as -1.
        v.SmtpAuthentication = r.SmtpAuthentication != 0;
        v.Pop3BeforeSmtp = r.Pop3BeforeSmtp != 0;
        v.Pop3Security = qint16(r.Pop3Security);
        v.SmtpSecurity = qint16(r.SmtpSecurity);
        v.Pop3CertificatePin = r.Pop3CertificatePin;
        v.SmtpCertificatePin = r.SmtpCertificatePin;
        v.InboundMailProtocol = r.InboundMailProtocol;
        v.ImapFolder = r.ImapFolder;
        v.AfterFiling = r.AfterFiling;
        v.ImapFiledFolder = r.ImapFiledFolder;
        Mdl_FicheiroConf::CopyOAuthFields(r, v.OAuthFields);
        // A port of 0 is the port of its mode; others are kept (above 32767 too).
        const Service inbound =
            r.InboundMailProtocol == InboundProtocol::Imap ? Service::Imap : Service::Pop3;
        // The inbound port is resolved as IMAP or POP3 according to the protocol, although it is
        // kept in Pop3Port either way.
        v.Pop3Port = qint16(ServerPorts::EffectivePort(inbound, r.Pop3Port, r.Pop3Security));
        v.SmtpPort = qint16(ServerPorts::EffectivePort(Service::Smtp, r.SmtpPort, r.SmtpSecurity));
        // Timeouts from 1 to 300 are kept; 0, negative values and values above 300 become 30.
        v.ServerTimeout =
            r.ServerTimeout >= 1 && r.ServerTimeout <= 300 ? r.ServerTimeout : DefaultTimeout;
    }

    // From here on the fields are loaded for either mail system.
    TxtInBoundDir->setText(r.InboundDir);
    setCreateResultFiles(r.CreateResultFiles);
    setCreateAttachmentFiles(r.CreateAttachmentFiles);
    TxtFilesRES->setText(r.ResultFileType);
    TxtOutBoundDir->setText(r.OutboundDir);
    TxtFilesInbound->setText(r.InboundFileType);
    TxtFilesRenamed->setText(r.ProcessedFileType);
    // An empty stored processed type means delete, and any other value selects rename. The box is
    // filled before the choice is made, so afterProcessingChosen keeps that text instead of
    // putting in *.PRC.
    selectAfterProcessing(!r.ProcessedFileType.isEmpty());

    // OutboundMode 1 is Files From Directory, and any other value loads the information-file
    // layout. Only the chosen mode's aux values are copied.
    if (r.OutboundMode == 1) {
        v.SendRecipient = r.SendRecipient;
        v.SendSubject = r.SendSubject;
        v.SendMessageText = r.SendMessageText;
        // selectOutboundMode writes the mode's default type into the outbound box, which is why
        // the stored type is set only after this branch.
        selectOutboundMode(false);
    } else {
        v.AddressLine = r.AddressLine;
        v.AddressSep1 = r.AddressSep1;
        v.AddressSep2 = r.AddressSep2;
        v.AttachmentLine = r.AttachmentLine;
        v.AttachmentSep1 = r.AttachmentSep1;
        v.AttachmentSep2 = r.AttachmentSep2;
        v.SubjectLine = r.SubjectLine;
        v.SubjectSep1 = r.SubjectSep1;
        v.SubjectSep2 = r.SubjectSep2;
        v.MessageLine = r.MessageLine;
        v.MessageSep1 = r.MessageSep1;
        v.MessageSep2 = r.MessageSep2;
        selectOutboundMode(true);
    }
    TxtFilesOutbound->setText(r.OutboundFileType); // the stored type, not the mode's
    v.DeleteAttachmentFile = r.DeleteAttachmentFile;

    // Processing is applied last. setCreateResultFiles and setCreateAttachmentFiles enabled their
    // boxes unconditionally, and these calls disable them again when a direction is off.
    setProcessInbound(r.ProcessInbound);
    setProcessOutbound(r.ProcessOutbound);
    // Names the inbound server's label after the protocol copied into the pending values above.
    inboundProtocolChosen();
    // The caption is set only once the record has loaded.
    setCaption(EditCaption(r.ProfileName));
    return true;
}

void FrmConfigPrf::EditProfile(qint32 n)
{
    // A record that cannot be read opens no dialog; its warning has already been shown.
    if (LoadForEdit(n))
        exec();
}

// ---- change handlers -------------------------------------------------------------------------

void FrmConfigPrf::selectMailSystem(bool localMail)
{
    (localMail ? OptUseWinMsg : OptUseIntMail)->setChecked(true);
    // Called directly because setChecked on a radio that is already checked emits no toggled, and
    // the page must still follow.
    mailSystemChosen();
}

void FrmConfigPrf::mailSystemChosen()
{
    // The internet-mail group is shown unless local mail is checked, including when neither radio
    // is checked.
    StkMailSystem->setCurrentWidget(OptUseWinMsg->isChecked() ? FrmWinMsg : FrmInternetMail);
}

void FrmConfigPrf::setProcessInbound(bool on)
{
    chkPrcInboundMessages->setChecked(on);
    // Called directly because setChecked emits nothing when the state does not change, and the
    // enabled states must still be applied.
    processInboundChanged();
}

void FrmConfigPrf::processInboundChanged()
{
    const bool on = chkPrcInboundMessages->isChecked();
    // All six controls first follow the checkbox. When it is on, the two type boxes are then
    // narrowed to their own checkboxes: with inbound on and result files off, TxtFilesRES ends
    // disabled.
    for (QWidget *w : std::initializer_list<QWidget *>{
             TxtInBoundDir, CmdBrowseInbound, ChkCreateInfFileForInMsgs, ChkCreateAttchFilesInMsgs,
             TxtFilesRES, TxtFilesInbound})
        w->setEnabled(on);
    if (on) {
        TxtFilesRES->setEnabled(ChkCreateInfFileForInMsgs->isChecked());
        TxtFilesInbound->setEnabled(ChkCreateAttchFilesInMsgs->isChecked());
    }
}

void FrmConfigPrf::setCreateResultFiles(bool on)
{
    ChkCreateInfFileForInMsgs->setChecked(on);
    // The enabled state is also set here directly, because toggled does not fire when the checkbox
    // already holds that state.
    TxtFilesRES->setEnabled(on);
}

void FrmConfigPrf::setCreateAttachmentFiles(bool on)
{
    ChkCreateAttchFilesInMsgs->setChecked(on);
    TxtFilesInbound->setEnabled(on);
}

void FrmConfigPrf::setProcessOutbound(bool on)
{
    chkPrcOutboundMessages->setChecked(on);
    processOutboundChanged();
}

void FrmConfigPrf::processOutboundChanged()
{
    const bool on = chkPrcOutboundMessages->isChecked();
    // All nine outbound controls follow the checkbox first.
    for (QWidget *w : std::initializer_list<QWidget *>{
             OptSndFilesFromDir, OptUseInfFiles, TxtOutBoundDir, CmdBrowseOutbound,
             TxtFilesOutbound, CmdOutContens_options, OptFlesDelete, OptFlesRename,
             TxtFilesRenamed})
        w->setEnabled(on);
    // When on, the rename box is enabled only while rename is chosen.
    if (on)
        TxtFilesRenamed->setEnabled(OptFlesRename->isChecked());
}

void FrmConfigPrf::selectOutboundMode(bool informationFiles)
{
    (informationFiles ? OptUseInfFiles : OptSndFilesFromDir)->setChecked(true);
    // Called directly for the same reason as in selectMailSystem: a radio already checked emits
    // nothing.
    outboundModeChosen();
}

void FrmConfigPrf::outboundModeChosen()
{
    // Anything but Use Information Files gets the Files From Directory texts.
    const OutboundModeTexts &t =
        OptUseInfFiles->isChecked() ? kInformationFiles : kFilesFromDirectory;
    Frme_OutboundOptions->setTitle(t.group);
    CmdOutContens_options->setText(t.button);
    // Changing mode replaces the typed outbound type; LoadForEdit puts the stored one back
    // afterwards.
    TxtFilesOutbound->setText(t.fileType);
}

void FrmConfigPrf::selectAfterProcessing(bool rename)
{
    (rename ? OptFlesRename : OptFlesDelete)->setChecked(true);
    // Called directly so that the rename box's state and its default are applied even when the
    // radio was already checked.
    afterProcessingChosen();
}

void FrmConfigPrf::afterProcessingChosen()
{
    if (OptFlesRename->isChecked()) {
        TxtFilesRenamed->setEnabled(true);
        if (isBlank(TxtFilesRenamed))
            TxtFilesRenamed->setText(kProcessedDefault);
    } else {
        // The typed type is kept while the box is disabled. buildRecord stores an empty type for
        // delete, so switching back to rename shows the old text again.
        TxtFilesRenamed->setEnabled(false);
    }
}

// The three normalised type boxes take SetFileTypeExtention of their text when they lose
// the focus; the outbound type keeps its text as typed (it is a pattern for the engine).
bool FrmConfigPrf::eventFilter(QObject *watched, QEvent *event)
{
    // The text is written back only when the normalised form differs, which avoids a setText that
    // would reset the box's cursor and undo history.
    if (event->type() == QEvent::FocusOut &&
        (watched == TxtFilesRES || watched == TxtFilesInbound || watched == TxtFilesRenamed)) {
        // The static_cast holds because only these three QLineEdit boxes pass the test above.
        auto *box = static_cast<QLineEdit *>(watched);
        const QString normalised = SetFileTypeExtention(box->text());
        if (normalised != box->text())
            box->setText(normalised);
    }
    // The event is never consumed, so the box still gets its own focus-out handling.
    return QDialog::eventFilter(watched, event);
}

// ---- buttons ---------------------------------------------------------------------------------

void FrmConfigPrf::CmdBrowseInbound_Click()
{
    // A cancelled browser leaves the folder empty, so this box is emptied too; the Maildir browser
    // below keeps its text instead.
    DlgBrowse browse;
    browse.hWnd = this;
    browse.Title = QStringLiteral("Select INBOUND directory");
    browse.Show();
    TxtInBoundDir->setText(browse.Folder()); // a cancelled browser empties the box
}

void FrmConfigPrf::CmdBrowseOutbound_Click()
{
    DlgBrowse browse;
    browse.hWnd = this;
    browse.Title = QStringLiteral("Select OUTBOUND directory");
    browse.Show();
    TxtOutBoundDir->setText(browse.Folder()); // a cancelled browser empties the box
}

void FrmConfigPrf::CmdBrowseWinMsgProfile_Click()
{
    DlgBrowse browse;
    browse.hWnd = this;
    browse.Title = QStringLiteral("Select the Local Mail Maildir");
    browse.Show();
    if (!browse.Folder().isEmpty()) // a cancelled browser keeps the path
        TxtWinMsgProfileName->setText(browse.Folder());
}

void FrmConfigPrf::CmdOutContens_options_Click()
{
    // The button opens the dialog for the current outbound mode: send options for files from a
    // directory, information-file contents otherwise.
    if (OptSndFilesFromDir->isChecked()) {
        FrmOutSendOptions dialog(this);
        dialog.exec();
    } else {
        FrmInfFileContens dialog(this);
        dialog.exec();
    }
}

void FrmConfigPrf::Command3_Click()
{
    FrmIntMailMoreSettings dialog(this);
    dialog.exec();
    // The protocol is read again once the more-settings dialog closes, whichever button closed it,
    // so the server label names the protocol now held in the pending values.
    inboundProtocolChosen();
}

QString FrmConfigPrf::InboundServerLabel(InboundProtocol protocol)
{
    // IMAP gets its own label. Every other protocol gets the POP3 buddy label from kTexts, or an
    // empty text if no such row exists.
    if (protocol == InboundProtocol::Imap)
        return kImapServerLabel;
    for (const DialogText &t : kTexts) {
        if (t.kind == K::BuddyLabel && qstrcmp(t.control, "txtPop3Server") == 0)
            return t.text;
    }
    return QString();
}

// The inbound server's label names the protocol chosen in the additional settings.
void FrmConfigPrf::inboundProtocolChosen()
{
    // The POP3 server's buddy label is found by the name lbltxtPop3Server; if no label has that
    // name, nothing changes.
    if (auto *label = findChild<QLabel *>(QStringLiteral("lbltxtPop3Server")))
        label->setText(InboundServerLabel(PendingValues::Values.InboundMailProtocol));
}

void FrmConfigPrf::Command4_Click()
{
    // Testing applies only to internet mail, and only after the POP3/SMTP fields pass their check,
    // which reports its own messages.
    if (!OptUseIntMail->isChecked() || !TesteParamsPop3_Smtp())
        return;
    const PendingValues::AuxValues &v = PendingValues::Values;
    Frm_TestConnect dialog(this);
    // Ports, timeout and security come from the pending values, so changes made in More Settings
    // are tested before anything is saved.
    dialog.Test_Pop3_Smtp_Connection(
        txtPop3SmtpUsername->text(), txtPop3SmtpPws->text(), txtPop3Server->text(),
        txtSmtpServer->text(), v.Pop3Port, v.SmtpPort, v.ServerTimeout, v.SmtpAuthentication,
        v.Pop3BeforeSmtp, v.Pop3Security, v.SmtpSecurity, txtfromaddress->text());
}

// The platform's mail panel has no counterpart here: the button opens the Maildir's
// folder in the desktop's file manager.
void FrmConfigPrf::CmdWinMsging_Click()
{
    // The typed path is trimmed and expanded by HomePath::Expand, and it must name an existing
    // directory; otherwise the warning names the expanded path.
    const QString path = HomePath::Expand(TxtWinMsgProfileName->text().trimmed());
    if (path.isEmpty() || !QFileInfo(path).isDir()) {
        ConfModule::ShowMessage(this, QMessageBox::Warning, Message(Msg::FolderNotFound, path));
        return;
    }
    // The result of openUrl is not checked.
    QDesktopServices::openUrl(QUrl::fromLocalFile(path));
}

void FrmConfigPrf::cmdHelp_Click()
{
    // The help topic depends on the tab showing when Help is pressed.
    ConfHelp::ShowHelpTopic(HelpTopic(tbsOptions->currentIndex()));
}

void FrmConfigPrf::cmdCancel_Click()
{
    // The flag is set before the dialog closes, so callers that read it after exec see the cancel.
    ConfModule::EditorCancelled = true;
    forgetUnsavedSignIn();
    QDialog::reject();
}

void FrmConfigPrf::forgetUnsavedSignIn()
{
    // There is nothing to forget without both a token id and a profile file path.
    const QString key = PendingValues::Values.OAuthFields.OAuthTokenId;
    const QString path = ConfModule::ProfilesFilePath;
    if (key.isEmpty() || path.isEmpty())
        return;
    // why receives the store's reason text, which this function does not show.
    QString why;
    if (!QFileInfo::exists(path))
        OAuthTokenStore::remove(key, why); // the first profile, never saved
    else
        OAuthTokenStore::forgetDeleted(key, path, why);
}

// Esc is Cancel; the title bar's close box closes without setting the cancelled flag, so
// the caller refreshes its list as after OK (as it always has).
void FrmConfigPrf::reject()
{
    // The flag is true only while closeEvent runs. Esc reaches here with it false and goes through
    // cmdCancel_Click, which sets the cancelled flag.
    if (m_closingFromTitleBar) {
        forgetUnsavedSignIn();
        QDialog::reject();
        return;
    }
    cmdCancel_Click();
}

void FrmConfigPrf::closeEvent(QCloseEvent *event)
{
    // QDialog::closeEvent calls reject for a visible dialog, so this flag tells reject that the
    // close came from the title bar. It is cleared again afterwards.
    m_closingFromTitleBar = true;
    QDialog::closeEvent(event);
    m_closingFromTitleBar = false;
}

// ---- validation ------------------------------------------------------------------------------

ProfileValidation::ProfileForm FrmConfigPrf::form() const
{
    // Validation works on a record built from the controls exactly as OK would save it, plus the
    // rename choice, which buildRecord only shows as an empty or filled processed type.
    ProfileValidation::ProfileForm f;
    buildRecord(f.Record);
    f.RenameProcessedFiles = OptFlesRename->isChecked();
    return f;
}

ProfileValidation::Reporter FrmConfigPrf::reporter()
{
    using ProfileValidation::FollowUp;
    using ProfileValidation::Tab;
    // Maps validation's tab to this dialog's tab index; anything other than inbound or outbound
    // goes to the profile tab.
    auto showPage = [this](Tab page) {
        tbsOptions->setCurrentIndex(page == Tab::Inbound    ? TabInbound
                                    : page == Tab::Outbound ? TabOutbound
                                                            : TabProfile);
    };
    // The values missing are entered in their dialog; OK must then be pressed again.
    auto followUp = [this](FollowUp then) {
        // SendOptions opens the send options dialog; any other follow-up opens the
        // information-file contents.
        if (then == FollowUp::SendOptions) {
            FrmOutSendOptions dialog(this);
            dialog.exec();
        } else {
            FrmInfFileContens dialog(this);
            dialog.exec();
        }
    };
    return DialogReporter(this, showPage, followUp);
}

bool FrmConfigPrf::TesteTdrProfileName()
{
    // -2: the profile file could not be read, and the store has shown its message.
    auto lookup = [](const QString &name) {
        // The lookup reads the profile file named in ConfModule on every call, so it sees records
        // saved since the dialog opened.
        return Mdl_FicheiroConf::FindProfileByName(ConfModule::ProfilesFilePath, name);
    };
    // The static_cast requires Mode and ProfileValidation::EditorMode to list their values in the
    // same order.
    return ProfileValidation::TesteTdrProfileName(
        form(), static_cast<ProfileValidation::EditorMode>(m_mode), lookup, reporter());
}

bool FrmConfigPrf::TesteParamsMessaging()
{
    // Each check builds a fresh form, so it sees the controls as they stand when it runs.
    return ProfileValidation::TesteParamsMessaging(form(), reporter());
}

bool FrmConfigPrf::TesteParamsPop3_Smtp()
{
    return ProfileValidation::TesteParamsPop3_Smtp(form(), reporter());
}

bool FrmConfigPrf::TesteParamsInbound()
{
    return ProfileValidation::TesteParamsInbound(form(), reporter());
}

bool FrmConfigPrf::TesteParamsOutbound()
{
    return ProfileValidation::TesteParamsOutbound(form(), reporter());
}

bool FrmConfigPrf::TesteInfFileContens()
{
    return ProfileValidation::TesteInfFileContens(form(), reporter());
}

bool FrmConfigPrf::TesteSndOptions()
{
    return ProfileValidation::TesteSndOptions(form(), reporter());
}

// ---- OK ------------------------------------------------------------------------------------

void FrmConfigPrf::buildRecord(ProfileRecord &r) const
{
    const PendingValues::AuxValues &v = PendingValues::Values;
    // The record is reset first, so the fields of the mail system or outbound mode not chosen keep
    // their defaults rather than older values.
    r = ProfileRecord();
    r.Enabled = ChkPrfEnabled->isChecked();
    r.ProfileName = TxtTdrProfileName->text();
    r.ProcessInbound = chkPrcInboundMessages->isChecked();
    r.ProcessOutbound = chkPrcOutboundMessages->isChecked();

    if (OptUseWinMsg->isChecked()) {
        r.MailSystem = 1;
        r.WinMsgProfile = TxtWinMsgProfileName->text();
        r.WinMsgPassword = Mdl_FicheiroConf::ScrambleText(TxtWinMsgPws->text());
    } else {
        // 2 marks internet mail; LoadForEdit treats every value but 1 the same way.
        r.MailSystem = 2;
        r.SmtpServer = txtSmtpServer->text();
        r.Pop3Server = txtPop3Server->text();
        r.MailUserName = txtPop3SmtpUsername->text();
        r.MailPassword = txtPop3SmtpPws->text(); // the store protects it
        r.FromName = txtfromname->text();
        r.FromAddress = txtfromaddress->text();
        // True flags are stored as -1 and false ones as 0; LoadForEdit reads any nonzero value as
        // true.
        r.SmtpAuthentication = v.SmtpAuthentication ? -1 : 0;
        r.Pop3BeforeSmtp = v.Pop3BeforeSmtp ? -1 : 0;
        r.Pop3Port = v.Pop3Port;
        r.SmtpPort = v.SmtpPort;
        r.ServerTimeout = v.ServerTimeout;
        // The security settings held as qint16 in the pending values are turned back into TlsMode.
        r.Pop3Security = TlsMode(v.Pop3Security);
        r.SmtpSecurity = TlsMode(v.SmtpSecurity);
        r.Pop3CertificatePin = v.Pop3CertificatePin;
        r.SmtpCertificatePin = v.SmtpCertificatePin;
        r.InboundMailProtocol = v.InboundMailProtocol;
        r.ImapFolder = v.ImapFolder;
        r.AfterFiling = v.AfterFiling;
        r.ImapFiledFolder = v.ImapFiledFolder;
        Mdl_FicheiroConf::CopyOAuthFields(v.OAuthFields, r);
    }

    r.InboundDir = TxtInBoundDir->text();
    r.CreateResultFiles = ChkCreateInfFileForInMsgs->isChecked();
    r.CreateAttachmentFiles = ChkCreateAttchFilesInMsgs->isChecked();
    r.ResultFileType = TxtFilesRES->text();
    r.InboundFileType = TxtFilesInbound->text();
    r.OutboundDir = TxtOutBoundDir->text();
    r.OutboundFileType = TxtFilesOutbound->text();
    // Delete is saved as an empty processed type; that is how LoadForEdit tells delete apart from
    // rename.
    r.ProcessedFileType = OptFlesRename->isChecked() ? TxtFilesRenamed->text() : QString();

    if (OptSndFilesFromDir->isChecked()) {
        // 1 is Files From Directory and 2 is information files; only the chosen mode's aux values
        // go into the record.
        r.OutboundMode = 1;
        r.SendRecipient = v.SendRecipient;
        r.SendSubject = v.SendSubject;
        r.SendMessageText = v.SendMessageText;
    } else {
        r.OutboundMode = 2;
        r.AddressLine = v.AddressLine;
        r.AddressSep1 = v.AddressSep1;
        r.AddressSep2 = v.AddressSep2;
        r.AttachmentLine = v.AttachmentLine;
        r.AttachmentSep1 = v.AttachmentSep1;
        r.AttachmentSep2 = v.AttachmentSep2;
        r.SubjectLine = v.SubjectLine;
        r.SubjectSep1 = v.SubjectSep1;
        r.SubjectSep2 = v.SubjectSep2;
        r.MessageLine = v.MessageLine;
        r.MessageSep1 = v.MessageSep1;
        r.MessageSep2 = v.MessageSep2;
    }
    // This flag is saved whatever the outbound mode.
    r.DeleteAttachmentFile = v.DeleteAttachmentFile;
}

bool FrmConfigPrf::cmdOK_Click()
{
    const QString &path = ConfModule::ProfilesFilePath;
    // Any existing file counts (FileExists would pass over a hidden one, and creating the
    // file anew resets its header, which would lose every profile in it).
    if (!QFileInfo::exists(path) && !Mdl_FicheiroConf::CreateProfileFile(path)) {
        // A missing file that cannot be created stops OK before any check, with a warning that
        // names the path.
        ConfModule::ShowMessage(this, QMessageBox::Warning, Message(Msg::ErrorCreatingFile, path));
        return false;
    }
    // Checks run in this order and stop at the first failure: the name, then the chosen mail
    // system, then inbound if it is on, then outbound and its mode's settings if it is on, and
    // finally that at least one direction is on.
    if (!TesteTdrProfileName())
        return false;
    if (OptUseWinMsg->isChecked() ? !TesteParamsMessaging() : !TesteParamsPop3_Smtp())
        return false;
    if (chkPrcInboundMessages->isChecked() && !TesteParamsInbound())
        return false;
    if (chkPrcOutboundMessages->isChecked()) {
        if (!TesteParamsOutbound())
            return false;
        if (OptSndFilesFromDir->isChecked() ? !TesteSndOptions() : !TesteInfFileContens())
            return false;
    }
    // With both directions off, the name and mail checks above still had to pass before this
    // message shows.
    if (!chkPrcInboundMessages->isChecked() && !chkPrcOutboundMessages->isChecked()) {
        ConfModule::ShowMessage(this, QMessageBox::Warning, Message(Msg::SelectProcessing));
        return false;
    }

    ProfileRecord record;
    buildRecord(record);
    bool written;
    // Adding appends a record. Editing rewrites the record whose number was kept by LoadForEdit.
    if (m_mode == Mode::Adding) {
        written = Mdl_FicheiroConf::AddProfileRecord(path, record);
    } else {
        record.RecordNumber = m_recordNumber;
        written = Mdl_FicheiroConf::UpdateProfileRecord(path, record);
    }
    // On a write failure the dialog stays open with its values, so OK can be pressed again.
    if (!written) {
        ConfModule::ShowMessage(this, QMessageBox::Warning, Message(Msg::ErrorWritingFile, path));
        return false;
    }
    accept(); // the cancelled flag stays false
    return true;
}
