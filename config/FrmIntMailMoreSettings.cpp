/*
 * Edits the mail profile's extra settings: SMTP authentication and POP3-before-SMTP, the log-on
 * method with its OAuth 2.0 options, the inbound protocol and IMAP folders, each server's port and
 * TLS mode, and the server timeout. The constructor builds the widgets, names them for kTexts and
 * loads PendingValues::Values. It runs the enabling slots once by hand and only then connects the
 * change signals. Sign-in and sign-out act at once on the token store, using a record that
 * signInRecord builds from the controls. A successful sign-in writes its token key into the
 * pending OAuth fields even if the dialog is later cancelled. m_waiting and m_cancelled are shared
 * by the sign-in, the Cancel Sign-in button and reject. OK checks the ports itself, leaves the
 * rest to ProfileValidation, and copies into the pending values only after both pass.
 */
#include "config/FrmIntMailMoreSettings.h"

#include "config/ConfHelp.h"
#include "config/ConfModule.h"
#include "config/FrmConfigPrf.h"
#include "config/PendingValues.h"
#include "config/ProfileSignIn.h"
#include "config/oauth/ProfileToken.h"
#include "config/store/OAuthTokenStore.h"
#include "config/store/ServerPorts.h"
#include "mailengine/oauth/BrowserSignIn.h"
#include "mailengine/oauth/OAuthJson.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDesktopServices>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>

namespace
{
using K = DialogText::Kind;
using ServerPorts::Service;

// Port boxes take 5 digits: 4 cannot hold the ports above 9999 that servers use.
constexpr int PortDigits = 5;
// Three digits let the box hold up to 999; loading replaces stored values outside 1 to 300.
constexpr int TimeoutDigits = 3;
// Shown when the stored timeout is outside 1 to 300, for example 0 or 500.
constexpr int DefaultTimeout = 30;
// Folder names are kept as typed; the limit of the other long boxes of the editor.
constexpr int FolderChars = 254;

// Item entries fill the combo boxes by index. Code converts those indexes straight to
// AfterFilingAction, OAuthSignIn, OAuth::Provider and TlsMode, so the item order must follow those
// enum values.
const QList<DialogText> kTexts = {
    {"FrmIntMailMoreSettings", K::Caption, 0, QStringLiteral("Internet Mail Additional Settings")},
    {"LblCaption", K::Caption, 0, QStringLiteral("Internet Mail Additional Settings")},
    {"ckSmtpLogin", K::Caption, 0, QStringLiteral("SMTP Requires &Authentication")},
    {"ckPop3Login", K::Caption, 0, QStringLiteral("&Logon to POP3 Before Sending Mail")},
    {"ckPop3Login", K::ToolTip, 0,
     QStringLiteral("Use Login Authorization When Connecting to a Host")},
    {"FraLogOn", K::Caption, 0, QStringLiteral("Log on with")},
    {"OptLogOnPassword", K::Caption, 0, QStringLiteral("Pass&word")},
    {"OptLogOnOAuth", K::Caption, 0, QStringLiteral("OAut&h 2.0")},
    {"CboOAuthProvider", K::BuddyLabel, 0, QStringLiteral("Provid&er:")},
    {"CboOAuthProvider", K::Item, 0, QStringLiteral("Other")},
    {"CboOAuthProvider", K::Item, 1, QStringLiteral("Microsoft 365")},
    {"CboOAuthProvider", K::Item, 2, QStringLiteral("Google")},
    {"TxtOAuthClientId", K::BuddyLabel, 0, QStringLiteral("&Client ID:")},
    {"CboOAuthSignIn", K::BuddyLabel, 0, QStringLiteral("Toke&ns from:")},
    {"CboOAuthSignIn", K::Item, 0, QStringLiteral("Sign-in with the browser")},
    {"CboOAuthSignIn", K::Item, 1, QStringLiteral("Sign-in on another device")},
    {"CboOAuthSignIn", K::Item, 2, QStringLiteral("Token command")},
    {"TxtOAuthTokenCommand", K::BuddyLabel, 0, QStringLiteral("Token Co&mmand:")},
    // Every letter of "Sign in" carries another control's accelerator.
    {"CmdOAuthSignIn", K::Caption, 0, QStringLiteral("Sign in...")},
    {"CmdOAuthSignOut", K::Caption, 0, QStringLiteral("Sign o&ut")},
    {"TxtOAuthVerificationUrl", K::BuddyLabel, 0, QStringLiteral("Address:")},
    {"TxtOAuthUserCode", K::BuddyLabel, 0, QStringLiteral("Code:")},
    {"CmdOAuthCancel", K::Caption, 0, QStringLiteral("Cancel Sign-in")},
    {"FraInboundMail", K::Caption, 0, QStringLiteral("Inbound Mail")},
    {"CboInboundProtocol", K::BuddyLabel, 0, QStringLiteral("Pr&otocol:")},
    {"CboInboundProtocol", K::Item, 0, QStringLiteral("POP3")},
    {"CboInboundProtocol", K::Item, 1, QStringLiteral("IMAP")},
    {"TxtImapFolder", K::BuddyLabel, 0, QStringLiteral("IMAP &Folder:")},
    {"CboAfterFiling", K::BuddyLabel, 0, QStringLiteral("After Filin&g:")},
    {"CboAfterFiling", K::Item, 0, QStringLiteral("Delete")},
    {"CboAfterFiling", K::Item, 1, QStringLiteral("Move to folder")},
    {"CboAfterFiling", K::Item, 2, QStringLiteral("Keep and mark as seen")},
    {"TxtImapFiledFolder", K::BuddyLabel, 0, QStringLiteral("Mo&ve to Folder:")},
    {"FraTcpPorts", K::Caption, 0, QStringLiteral("TCP Ports")},
    {"txtPop3TcpPort", K::BuddyLabel, 0, QStringLiteral("&POP3:")},
    {"txtSmtpTcpPort", K::BuddyLabel, 0, QStringLiteral("&SMTP:")},
    {"CboPop3Security", K::BuddyLabel, 0, QStringLiteral("Securit&y:")},
    {"CboPop3Security", K::Item, 0, QStringLiteral("None")},
    {"CboPop3Security", K::Item, 1, QStringLiteral("STARTTLS")},
    {"CboPop3Security", K::Item, 2, QStringLiteral("SSL/TLS")},
    {"CboSmtpSecurity", K::BuddyLabel, 0, QStringLiteral("Secu&rity:")},
    {"CboSmtpSecurity", K::Item, 0, QStringLiteral("None")},
    {"CboSmtpSecurity", K::Item, 1, QStringLiteral("STARTTLS")},
    {"CboSmtpSecurity", K::Item, 2, QStringLiteral("SSL/TLS")},
    {"CmdDefTcpPorts", K::Caption, 0, QStringLiteral("Use &Defaults")},
    {"FraTimeouts", K::Caption, 0, QStringLiteral("Server Timeouts")},
    {"TxtServerTimeOut", K::BuddyLabel, 0, QStringLiteral("Seconds")},
    {"cmdOK", K::Caption, 0, QStringLiteral("OK")},
    {"cmdCancel", K::Caption, 0, QStringLiteral("Cancel")},
    {"cmdHelp", K::Caption, 0, QStringLiteral("Help")},
};

// The inbound port box's label for each protocol (the table holds the POP3 one).
const QString kPop3PortLabel = QStringLiteral("&POP3:");
// protocolChosen swaps this into the inbound port's label. kPop3PortLabel repeats the table's text
// so that switching back to POP3 restores it.
const QString kImapPortLabel = QStringLiteral("&IMAP:");

// A stored mode outside 0 to 2 falls back to 0, so 5 gives 0 and 2 stays 2.
qint16 validMode(qint16 mode)
{
    return mode >= 0 && mode <= 2 ? mode : 0;
}

// The box's number, or -1 when it holds none (the boxes take digits only).
qint64 boxNumber(const QLineEdit *box)
{
    // Empty text fails toLongLong and gives -1. Callers refuse anything at or below 0, so an empty
    // box counts as invalid. "0110" gives 110.
    bool ok = false;
    const qint64 n = box->text().toLongLong(&ok);
    return ok ? n : -1;
}

// The width in characters matches the digit limit.
QLineEdit *numberBox(QWidget *parent, const char *name, int digits)
{
    auto *box = new QLineEdit(parent);
    box->setObjectName(QLatin1String(name));
    MakeDigitsOnly(box, digits);
    SetWidthInChars(box, digits);
    return box;
}

// A drop-down list of n entries, their texts from the table.
QComboBox *choiceBox(QWidget *parent, const char *name, int n)
{
    // The items start blank and ApplyDialogTexts later fills them from the Item entries with
    // indexes 0 to n-1.
    auto *box = new QComboBox(parent);
    box->setObjectName(QLatin1String(name));
    for (int i = 0; i < n; ++i)
        box->addItem(QString());
    return box;
}

// Also used for the client ID and the token command, not just folders. All of them keep the
// FolderChars limit and show 24 characters.
QLineEdit *folderBox(QWidget *parent, const char *name)
{
    auto *box = new QLineEdit(parent);
    box->setObjectName(QLatin1String(name));
    box->setMaxLength(FolderChars);
    SetWidthInChars(box, 24);
    return box;
}

// Shared by every instance of the dialog. It is empty until SetBrowserOpener sets it, and while
// empty openInBrowser falls back to QDesktopServices.
FrmIntMailMoreSettings::Opener g_opener;

bool openInBrowser(const QUrl &url)
{
    return g_opener ? g_opener(url) : QDesktopServices::openUrl(url);
}

// One row per control from row on: its label, then the control.
void addLabelledRows(QGridLayout *grid, int row, std::initializer_list<QWidget *> controls)
{
    // Labels go in column 0 and controls in column 1, one row each. Four controls starting at row
    // 1 fill rows 1 to 4, which is why the sign-in state row goes in row 5.
    for (QWidget *control : controls) {
        grid->addWidget(MakeBuddyLabel(control), row, 0);
        grid->addWidget(control, row, 1, Qt::AlignLeft);
        ++row;
    }
    // The empty column 2 takes the spare width, so controls keep their own width on the left.
    grid->setColumnStretch(2, 1);
}

// The label a control got from MakeBuddyLabel.
QLabel *labelOf(QWidget *control)
{
    // Looks among the control's siblings for a label named "lbl" followed by the control's name,
    // for example "lblCboAfterFiling". Renaming a control therefore moves its label lookup as
    // well.
    return control->parentWidget()->findChild<QLabel *>(QStringLiteral("lbl") +
                                                        control->objectName());
}
} // namespace

const QList<DialogText> &FrmIntMailMoreSettings::Texts()
{
    return kTexts;
}

QString FrmIntMailMoreSettings::Message(Msg msg)
{
    // Texts with %1 are filled by callers through arg().
    switch (msg) {
    case Msg::InvalidTcpPort:
        return QStringLiteral("Invalid Tcp Port");
    case Msg::NotSignedIn:
        return QStringLiteral("Not signed in");
    case Msg::SignedIn:
        return QStringLiteral("Signed in");
    case Msg::SignedInAs:
        return QStringLiteral("Signed in as %1");
    case Msg::SignInNeeded:
        return QStringLiteral("Sign-in needed");
    case Msg::DeviceWait:
        return QStringLiteral("To sign in, open this address in a browser on any device and "
                              "enter the code:");
    case Msg::BrowserWait:
        return QStringLiteral("Finish the sign-in in the browser. If it did not open, open "
                              "this address:");
    case Msg::SignInFailed:
        return QStringLiteral("Not signed in: %1");
    case Msg::SignedOut:
        return QStringLiteral("Signed out: %1.");
    case Msg::SignOutFailed:
        return QStringLiteral("The sign-in could not be removed: %1");
    }
    // Reached only for a value that none of the cases above names.
    return QString();
}

QString FrmIntMailMoreSettings::HelpTopic()
{
    return QStringLiteral("Html/IMail_AdicSettings.htm");
}

FrmIntMailMoreSettings::FrmIntMailMoreSettings(QWidget *parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("FrmIntMailMoreSettings"));
    auto *top = new QVBoxLayout(this);
    top->addWidget(MakeDialogHeader(this, QStringLiteral("LblCaption"), nullptr));

    m_smtpLogin = new QCheckBox(this);
    m_smtpLogin->setObjectName(QStringLiteral("ckSmtpLogin"));
    m_pop3Login = new QCheckBox(this);
    m_pop3Login->setObjectName(QStringLiteral("ckPop3Login"));
    top->addWidget(m_smtpLogin);
    top->addWidget(m_pop3Login);

    auto *logOn = new QGroupBox(this);
    logOn->setObjectName(QStringLiteral("FraLogOn"));
    auto *logOnGrid = new QGridLayout(logOn);
    m_logOnPassword = new QRadioButton(logOn);
    m_logOnPassword->setObjectName(QStringLiteral("OptLogOnPassword"));
    m_logOnOAuth = new QRadioButton(logOn);
    m_logOnOAuth->setObjectName(QStringLiteral("OptLogOnOAuth"));
    logOnGrid->addWidget(m_logOnPassword, 0, 0);
    logOnGrid->addWidget(m_logOnOAuth, 0, 1);
    m_provider = choiceBox(logOn, "CboOAuthProvider", 3);
    m_clientId = folderBox(logOn, "TxtOAuthClientId");
    // The limit stays FolderChars; only the shown width is widened.
    SetWidthInChars(m_clientId, 38); // a GUID (Microsoft) whole
    m_signIn = choiceBox(logOn, "CboOAuthSignIn", 3);
    m_tokenCommand = folderBox(logOn, "TxtOAuthTokenCommand");
    addLabelledRows(logOnGrid, 1, {m_provider, m_clientId, m_signIn, m_tokenCommand});
    m_signInState = new QLabel(logOn);
    m_signInState->setObjectName(QStringLiteral("LblOAuthState"));
    // Selectable so that the signed-in account can be copied.
    m_signInState->setTextInteractionFlags(Qt::TextSelectableByMouse);
    m_signInButton = new QPushButton(logOn);
    m_signInButton->setObjectName(QStringLiteral("CmdOAuthSignIn"));
    // With auto-default off, pressing Enter in a box does not press this button.
    m_signInButton->setAutoDefault(false);
    m_signOutButton = new QPushButton(logOn);
    m_signOutButton->setObjectName(QStringLiteral("CmdOAuthSignOut"));
    m_signOutButton->setAutoDefault(false);
    auto *stateRow = new QHBoxLayout;
    stateRow->addWidget(m_signInState, 1);
    stateRow->addWidget(m_signInButton);
    stateRow->addWidget(m_signOutButton);
    // Row 5 spans all three columns under the four labelled rows.
    logOnGrid->addLayout(stateRow, 5, 0, 1, 3);
    // What the user needs while a sign-in waits: the address and, for another device, the
    // code, both selectable so they can be copied.
    m_wait = new QWidget(logOn);
    m_wait->setObjectName(QStringLiteral("FraOAuthWait"));
    auto *waitGrid = new QGridLayout(m_wait);
    waitGrid->setContentsMargins(0, 0, 0, 0);
    m_waitText = new QLabel(m_wait);
    m_waitText->setObjectName(QStringLiteral("LblOAuthWait"));
    m_waitText->setWordWrap(true);
    m_waitUrl = new QLineEdit(m_wait);
    m_waitUrl->setObjectName(QStringLiteral("TxtOAuthVerificationUrl"));
    m_waitUrl->setReadOnly(true);
    SetWidthInChars(m_waitUrl, 38);
    m_userCode = new QLineEdit(m_wait);
    m_userCode->setObjectName(QStringLiteral("TxtOAuthUserCode"));
    m_userCode->setReadOnly(true);
    QFont codeFont = m_userCode->font();
    codeFont.setBold(true);
    m_userCode->setFont(codeFont);
    SetWidthInChars(m_userCode, 16);
    m_cancelWait = new QPushButton(m_wait);
    m_cancelWait->setObjectName(QStringLiteral("CmdOAuthCancel"));
    m_cancelWait->setAutoDefault(false);
    waitGrid->addWidget(m_waitText, 0, 0, 1, 3);
    addLabelledRows(waitGrid, 1, {m_waitUrl, m_userCode});
    // Row 3 comes after the address and code rows (1 and 2) that addLabelledRows filled.
    waitGrid->addWidget(m_cancelWait, 3, 1, Qt::AlignLeft);
    // Hidden until setWaiting(true) shows it.
    m_wait->hide();
    logOnGrid->addWidget(m_wait, 6, 0, 1, 3);
    top->addWidget(logOn);

    auto *inbound = new QGroupBox(this);
    inbound->setObjectName(QStringLiteral("FraInboundMail"));
    auto *inboundGrid = new QGridLayout(inbound);
    m_protocol = choiceBox(inbound, "CboInboundProtocol", 2);
    m_imapFolder = folderBox(inbound, "TxtImapFolder");
    m_afterFiling = choiceBox(inbound, "CboAfterFiling", 3);
    m_filedFolder = folderBox(inbound, "TxtImapFiledFolder");
    addLabelledRows(inboundGrid, 0, {m_protocol, m_imapFolder, m_afterFiling, m_filedFolder});
    top->addWidget(inbound);

    auto *ports = new QGroupBox(this);
    ports->setObjectName(QStringLiteral("FraTcpPorts"));
    auto *grid = new QGridLayout(ports);
    // Holds the inbound port for POP3 or IMAP alike; protocolChosen relabels it.
    m_pop3Port = numberBox(ports, "txtPop3TcpPort", PortDigits);
    m_smtpPort = numberBox(ports, "txtSmtpTcpPort", PortDigits);
    m_pop3Security = choiceBox(ports, "CboPop3Security", 3);
    m_smtpSecurity = choiceBox(ports, "CboSmtpSecurity", 3);
    grid->addWidget(MakeBuddyLabel(m_pop3Port), 0, 0);
    grid->addWidget(m_pop3Port, 0, 1);
    grid->addWidget(MakeBuddyLabel(m_pop3Security), 0, 3);
    grid->addWidget(m_pop3Security, 0, 4);
    grid->addWidget(MakeBuddyLabel(m_smtpPort), 1, 0);
    grid->addWidget(m_smtpPort, 1, 1);
    grid->addWidget(MakeBuddyLabel(m_smtpSecurity), 1, 3);
    grid->addWidget(m_smtpSecurity, 1, 4);
    // A gap between the port and security columns. Column 5 takes the spare width.
    grid->setColumnMinimumWidth(2, 12);
    grid->setColumnStretch(5, 1);
    auto *defaults = new QPushButton(ports);
    defaults->setObjectName(QStringLiteral("CmdDefTcpPorts"));
    defaults->setAutoDefault(false);
    grid->addWidget(defaults, 2, 0, 1, 2, Qt::AlignLeft);
    top->addWidget(ports);

    auto *timeouts = new QGroupBox(this);
    timeouts->setObjectName(QStringLiteral("FraTimeouts"));
    auto *timeoutRow = new QHBoxLayout(timeouts);
    m_timeout = numberBox(timeouts, "TxtServerTimeOut", TimeoutDigits);
    timeoutRow->addWidget(m_timeout);
    timeoutRow->addWidget(MakeBuddyLabel(m_timeout));
    timeoutRow->addStretch(1);
    top->addWidget(timeouts);

    top->addLayout(MakeDialogButtons(this, [] { ConfHelp::ShowHelpTopic(HelpTopic()); }));
    connect(findChild<QPushButton *>(QStringLiteral("cmdOK")), &QPushButton::clicked, this,
            &FrmIntMailMoreSettings::cmdOK_Click);
    connect(defaults, &QPushButton::clicked, this, &FrmIntMailMoreSettings::CmdDefTcpPorts_Click);
    connect(m_signInButton, &QPushButton::clicked, this,
            &FrmIntMailMoreSettings::CmdOAuthSignIn_Click);
    connect(m_signOutButton, &QPushButton::clicked, this,
            &FrmIntMailMoreSettings::CmdOAuthSignOut_Click);
    // Only raises the flag. The running sign-in sees it through the cancelled predicate given to
    // its Http and clock.
    connect(m_cancelWait, &QPushButton::clicked, this, [this] { m_cancelled = true; });

    ApplyDialogTexts(this, kTexts);
    SetFixedDialogWindow(this, false);

    // Loading: the modes first, so that setting them proposes nothing.
    const PendingValues::AuxValues &v = PendingValues::Values;
    m_smtpLogin->setChecked(v.SmtpAuthentication);
    m_pop3Login->setChecked(v.Pop3BeforeSmtp);
    // Index 1 only for IMAP; any other stored protocol shows as POP3.
    m_protocol->setCurrentIndex(v.InboundMailProtocol == InboundProtocol::Imap ? 1 : 0);
    m_imapFolder->setText(v.ImapFolder);
    m_afterFiling->setCurrentIndex(
        int(v.AfterFiling) >= 0 && int(v.AfterFiling) <= 2 ? int(v.AfterFiling) : 0);
    m_filedFolder->setText(v.ImapFiledFolder);
    const qint16 pop3Mode = validMode(v.Pop3Security);
    const qint16 smtpMode = validMode(v.SmtpSecurity);
    m_pop3Security->setCurrentIndex(pop3Mode);
    m_smtpSecurity->setCurrentIndex(smtpMode);
    // The protocol must already be set, because inboundService reads m_protocol to choose between
    // POP3 and IMAP for the stored port.
    m_pop3Port->setText(QString::number(
        ServerPorts::EffectivePort(inboundService(), v.Pop3Port, TlsMode(pop3Mode))));
    m_smtpPort->setText(
        QString::number(ServerPorts::EffectivePort(Service::Smtp, v.SmtpPort, TlsMode(smtpMode))));
    // For example, 45 stays 45 while 0 or 301 becomes 30.
    const qint16 timeout =
        v.ServerTimeout >= 1 && v.ServerTimeout <= 300 ? v.ServerTimeout : DefaultTimeout;
    m_timeout->setText(QString::number(timeout));

    const ProfileRecord &oauth = v.OAuthFields;
    (oauth.MailLogOn == LogOnMethod::OAuth2 ? m_logOnOAuth : m_logOnPassword)->setChecked(true);
    // qBound keeps a stored provider or sign-in method outside 0 to 2 within the three items.
    m_provider->setCurrentIndex(qBound(0, int(oauth.OAuthProvider), 2));
    m_clientId->setText(oauth.OAuthClientId);
    m_signIn->setCurrentIndex(qBound(0, int(oauth.OAuthSignInMethod), 2));
    m_tokenCommand->setText(oauth.OAuthTokenCommand);

    // Called directly because the signals are connected only afterwards. protocolChosen already
    // runs afterFilingChosen, and logOnChosen ends with showSignInState.
    protocolChosen();
    afterFilingChosen();
    logOnChosen();
    connect(m_logOnOAuth, &QRadioButton::toggled, this, &FrmIntMailMoreSettings::logOnChosen);
    // A change of sign-in method also changes which OAuth controls apply.
    connect(m_signIn, &QComboBox::currentIndexChanged, this, &FrmIntMailMoreSettings::logOnChosen);
    // currentIndexChanged fires after the index changes, so securityChosen already sees the new
    // protocol. Because of that, a usual port in the box is replaced by the new protocol's port
    // for the current mode.
    connect(m_protocol, &QComboBox::currentIndexChanged, this, [this] {
        // The port follows as for a change of mode: a usual port becomes the new protocol's.
        securityChosen(true, m_pop3Security->currentIndex());
        protocolChosen();
    });
    connect(m_afterFiling, &QComboBox::currentIndexChanged, this,
            &FrmIntMailMoreSettings::afterFilingChosen);
    connect(m_pop3Security, &QComboBox::currentIndexChanged, this,
            [this](int mode) { securityChosen(true, mode); });
    connect(m_smtpSecurity, &QComboBox::currentIndexChanged, this,
            [this](int mode) { securityChosen(false, mode); });
}

QString FrmIntMailMoreSettings::InboundPortLabel(InboundProtocol protocol)
{
    return protocol == InboundProtocol::Imap ? kImapPortLabel : kPop3PortLabel;
}

InboundProtocol FrmIntMailMoreSettings::protocol() const
{
    // Any index other than 1 means POP3.
    return m_protocol->currentIndex() == 1 ? InboundProtocol::Imap : InboundProtocol::Pop3;
}

Service FrmIntMailMoreSettings::inboundService() const
{
    return protocol() == InboundProtocol::Imap ? Service::Imap : Service::Pop3;
}

// The IMAP settings mean nothing to a POP3 profile: they stay as they are, greyed.
void FrmIntMailMoreSettings::protocolChosen()
{
    // Reads the protocol once and uses it for the folder controls and their labels.
    const bool imap = protocol() == InboundProtocol::Imap;
    for (QWidget *w :
         {static_cast<QWidget *>(m_imapFolder), static_cast<QWidget *>(m_afterFiling)}) {
        w->setEnabled(imap);
        labelOf(w)->setEnabled(imap);
    }
    // The label text follows the protocol, while the box keeps the same object name.
    labelOf(m_pop3Port)->setText(InboundPortLabel(protocol()));
    // The moved-to folder also depends on the protocol, so its enabling is refreshed here.
    afterFilingChosen();
}

void FrmIntMailMoreSettings::afterFilingChosen()
{
    // Enabled only when both IMAP and the move action are chosen. A POP3 profile that has the move
    // action stored keeps the folder greyed.
    const bool move = protocol() == InboundProtocol::Imap &&
                      m_afterFiling->currentIndex() == int(AfterFilingAction::MoveToFolder);
    m_filedFolder->setEnabled(move);
    labelOf(m_filedFolder)->setEnabled(move);
}

// The OAuth settings mean nothing to a password log-on, the client ID nothing to a token
// command, the command nothing to a sign-in: greyed, kept as they are.
void FrmIntMailMoreSettings::logOnChosen()
{
    // For example, OAuth with the token command enables only the sign-in method and the command.
    // OAuth with a browser sign-in enables the provider, the client ID and the method.
    const bool oauth = m_logOnOAuth->isChecked();
    const bool command = m_signIn->currentIndex() == int(OAuthSignIn::Command);
    const auto enable = [this](QWidget *w, bool on) {
        w->setEnabled(on);
        labelOf(w)->setEnabled(on);
    };
    enable(m_provider, oauth && !command);
    enable(m_clientId, oauth && !command);
    enable(m_signIn, oauth);
    enable(m_tokenCommand, oauth && command);
    // The sign-in buttons depend on the same choices, so they are refreshed too.
    showSignInState();
}

// The stored sign-in of the profile's token key; meaningful for tokens that come from a
// sign-in, greyed otherwise.
void FrmIntMailMoreSettings::showSignInState()
{
    // The sign-in state applies only to OAuth with a sign-in method other than the token command.
    const bool signIn =
        m_logOnOAuth->isChecked() && m_signIn->currentIndex() != int(OAuthSignIn::Command);
    QString account;
    // The state comes from the token store under the pending token key, not from the controls.
    // account receives the signed-in account when the store knows it.
    const OAuthTokenStore::SignInState state =
        OAuthTokenStore::stateOf(PendingValues::Values.OAuthFields.OAuthTokenId, &account);
    switch (state) {
    case OAuthTokenStore::SignInState::NotSignedIn:
        m_signInState->setText(Message(Msg::NotSignedIn));
        break;
    case OAuthTokenStore::SignInState::SignedIn:
        // The plain "Signed in" text is used when the store gives no account name.
        m_signInState->setText(account.isEmpty() ? Message(Msg::SignedIn)
                                                 : Message(Msg::SignedInAs).arg(account));
        break;
    case OAuthTokenStore::SignInState::SignInNeeded:
        m_signInState->setText(Message(Msg::SignInNeeded));
        break;
    }
    // The state text is always set and only greyed, so it still shows when it does not apply.
    m_signInState->setEnabled(signIn);
    m_signInButton->setEnabled(signIn && !m_waiting);
    // Signing out also needs some stored sign-in, whether it is valid or needs renewal.
    m_signOutButton->setEnabled(signIn && !m_waiting &&
                                state != OAuthTokenStore::SignInState::NotSignedIn);
}

void FrmIntMailMoreSettings::SetBrowserOpener(Opener open)
{
    // Replaces the opener for every dialog. An empty Opener brings back the desktop default.
    g_opener = std::move(open);
}

// The profile as the dialog shows it now, for signing in and out: the stored OAuth fields
// with the controls' choices. The editor's inbound and outbound switches are not known
// here, so the sign-in asks for what both directions need.
ProfileRecord FrmIntMailMoreSettings::signInRecord() const
{
    ProfileRecord r;
    // Starting from the stored OAuth fields carries the existing token key into the sign-in.
    Mdl_FicheiroConf::CopyOAuthFields(PendingValues::Values.OAuthFields, r);
    r.MailSystem = 2;
    r.MailLogOn = LogOnMethod::OAuth2;
    r.OAuthProvider = OAuth::Provider(m_provider->currentIndex());
    // Trimmed here and in cmdOK_Click alike, so both see the same client ID.
    r.OAuthClientId = m_clientId->text().trimmed();
    r.OAuthSignInMethod = OAuthSignIn(m_signIn->currentIndex());
    r.OAuthTokenCommand = m_tokenCommand->text();
    r.ProcessInbound = true;
    r.ProcessOutbound = true;
    r.Pop3BeforeSmtp = m_pop3Login->isChecked();
    r.InboundMailProtocol = protocol();
    // Clamped to 5 to 300. An empty box (-1) gives 5 and 999 gives 300.
    r.ServerTimeout = qint16(qBound(qint64(5), boxNumber(m_timeout), qint64(300)));
    return r;
}

void FrmIntMailMoreSettings::setWaiting(bool on)
{
    m_waiting = on;
    // Cleared both when a wait starts and when it ends, so an earlier cancel cannot stop the next
    // sign-in.
    m_cancelled = false;
    // While waiting, the log-on choices, OK and both sign-in buttons are disabled.
    for (QWidget *w :
         {static_cast<QWidget *>(m_logOnPassword), static_cast<QWidget *>(m_logOnOAuth),
          static_cast<QWidget *>(m_provider), static_cast<QWidget *>(m_clientId),
          static_cast<QWidget *>(m_signIn), static_cast<QWidget *>(m_tokenCommand),
          static_cast<QWidget *>(findChild<QPushButton *>(QStringLiteral("cmdOK"))),
          static_cast<QWidget *>(m_signInButton), static_cast<QWidget *>(m_signOutButton)})
        w->setEnabled(!on);
    // The loop above enabled every control without condition, so logOnChosen restores the greying
    // that the choices call for.
    if (!on) {
        m_waitText->clear();
        m_waitUrl->clear();
        m_userCode->clear();
        logOnChosen();
    }
    m_wait->setVisible(on);
    // Focus goes to Cancel Sign-in so that the wait can be ended from the keyboard.
    if (on)
        m_cancelWait->setFocus();
}

void FrmIntMailMoreSettings::reject()
{
    // During a wait, Escape or Cancel only asks the sign-in to stop. The dialog stays open until
    // the sign-in returns and the wait ends.
    if (m_waiting) {
        m_cancelled = true;
        return;
    }
    QDialog::reject();
}

void FrmIntMailMoreSettings::CmdOAuthSignIn_Click()
{
    // Ignores a click that arrives while a sign-in is already waiting.
    if (m_waiting)
        return;
    ProfileValidation::ProfileForm form;
    form.Record = signInRecord();
    // A refused setting is reported through the dialog and nothing starts, not even the wait
    // panel.
    if (!ProfileValidation::TesteOAuthSettings(form, DialogReporter(this)))
        return;
    ProfileRecord r = form.Record;
    // The timeout is the clamped 5 to 300 from signInRecord.
    OAuth::Http http(r.ServerTimeout);
    // One predicate reads m_cancelled for both the Http and the clock, so Cancel Sign-in reaches
    // whichever one is waiting.
    const auto cancelled = [this] { return m_cancelled; };
    http.setCancelled(cancelled);
    OAuth::SystemClock clock(cancelled);
    setWaiting(true);
    // Fills the wait panel. The code box and its label show only when there is a code, which is
    // the device flow. The label is found by the "lbl" name prefix.
    const auto show = [this](const QString &text, const QUrl &url, const QString &code) {
        m_waitText->setText(text);
        m_waitUrl->setText(url.toString(QUrl::FullyEncoded));
        m_waitUrl->setCursorPosition(0);
        m_userCode->setText(code);
        m_userCode->setVisible(!code.isEmpty());
        m_waitUrl->parentWidget()
            ->findChild<QLabel *>(QStringLiteral("lblTxtOAuthUserCode"))
            ->setVisible(!code.isEmpty());
    };
    OAuth::Client client;
    OAuth::SignInResult result;
    if (!ProfileToken::ClientOf(r, http, client, result.Error)) {
        // result stays failed, with the reason
    } else if (r.OAuthSignInMethod == OAuthSignIn::Device) {
        // The device flow reports its address and user code through show while it waits.
        result = OAuth::signInOnDevice(http, clock, client,
                                       [&show](const OAuth::DeviceAuthorization &d) {
                                           show(Message(Msg::DeviceWait), d.VerificationUri,
                                                OAuth::displayText(d.UserCode, 64));
                                       });
    } else {
        // The browser flow opens its address through openInBrowser and also shows it, so it can be
        // opened by hand.
        result = OAuth::signInWithBrowser(
            http, clock, client, openInBrowser,
            [&show](const QUrl &url) { show(Message(Msg::BrowserWait), url, QString()); },
            ProfileSignIn::BrowserTimeoutSeconds);
    }
    // Read before setWaiting(false), because that clears m_cancelled.
    const bool byUser = m_cancelled;
    setWaiting(false);
    QString why = result.Error;
    // Taken before Store, since a successful Store leaves the key in r.OAuthTokenId, which is read
    // below.
    const bool newKey = r.OAuthTokenId.isEmpty();
    if (result.Ok && ProfileSignIn::Store(r, result.Tokens, why)) {
        // Written into the pending values at once, so showSignInState and a later OK both use the
        // new key.
        PendingValues::Values.OAuthFields.OAuthTokenId = r.OAuthTokenId;
        showSignInState();
        if (newKey)
            keepNewKey(r.OAuthTokenId);
        return;
    }
    // The state is refreshed on failure as well, because the wait may have left the store changed.
    showSignInState();
    // A wait the user ended needs no message.
    if (!byUser)
        ConfModule::ShowMessage(this, QMessageBox::Warning, Message(Msg::SignInFailed).arg(why));
}

// A profile already in the profile file gets its new token key there at once, as
// pcnconf3 --sign-in gives it, so that leaving the editor with Cancel does not lose the
// sign-in. A profile being added gets it when the editor saves it.
void FrmIntMailMoreSettings::keepNewKey(const QString &tokenId)
{
    // Without an FrmConfigPrf parent the number is 0 and nothing is written.
    const auto *editor = qobject_cast<const FrmConfigPrf *>(parentWidget());
    const qint32 n = editor ? editor->EditedRecordNumber() : 0;
    if (n < 2)
        return;
    const QString path = ConfModule::ProfilesFilePath;
    ProfileRecord stored;
    // Only the token key of the record read from the file changes; its other fields are written
    // back as read.
    if (Mdl_FicheiroConf::ReadProfileRecord(path, stored, n)) {
        if (!stored.OAuthTokenId.isEmpty())
            return; // the editor's OK stores the new key with the rest
        stored.OAuthTokenId = tokenId;
        if (Mdl_FicheiroConf::UpdateProfileRecord(path, stored))
            return;
    }
    // A failed read and a failed write give the same message.
    ConfModule::ShowMessage(this, QMessageBox::Warning,
                            QStringLiteral("Error writing configuration file: \"") + path + u'"');
}

void FrmIntMailMoreSettings::CmdOAuthSignOut_Click()
{
    // Signs out for the profile as the controls show it now, the same way a sign-in would use it.
    const ProfileRecord r = signInRecord();
    OAuth::Http http(r.ServerTimeout);
    // The revocation waits with the event loop running: no second click, no OK meanwhile.
    auto *ok = findChild<QPushButton *>(QStringLiteral("cmdOK"));
    // These three buttons are disabled while SignOut runs.
    for (QPushButton *b : {ok, m_signInButton, m_signOutButton})
        b->setEnabled(false);
    QString told, why;
    // told receives what was removed and why the reason for failure; the messages below use them.
    const bool forgotten = ProfileSignIn::SignOut(r, http, told, why);
    // Only OK is re-enabled here. showSignInState decides the sign-in buttons afterwards.
    ok->setEnabled(true);
    if (forgotten)
        ConfModule::ShowMessage(this, QMessageBox::Information, Message(Msg::SignedOut).arg(told));
    else
        ConfModule::ShowMessage(this, QMessageBox::Warning, Message(Msg::SignOutFailed).arg(why));
    showSignInState();
}

// A mode (or, for the inbound server, a protocol) proposes its usual port when the box holds
// the usual port of any mode of POP3 or IMAP (of SMTP for the SMTP box); a port of the user's
// own choosing stays.
void FrmIntMailMoreSettings::securityChosen(bool pop3, int mode)
{
    // For the inbound box the service follows the chosen protocol; the other box is always SMTP.
    QLineEdit *box = pop3 ? m_pop3Port : m_smtpPort;
    const Service service = pop3 ? inboundService() : Service::Smtp;
    const qint64 port = boxNumber(box);
    // A box that is empty, holds 0 or holds more than 65535 is left as it is.
    if (port <= 0 || port > 65535)
        return;
    // The inbound box accepts the usual ports of both POP3 and IMAP, so a protocol change still
    // recognises the old protocol's port.
    const bool usual = pop3 ? ServerPorts::IsDefaultPort(Service::Pop3, quint16(port)) ||
                                  ServerPorts::IsDefaultPort(Service::Imap, quint16(port))
                            : ServerPorts::IsDefaultPort(service, quint16(port));
    if (usual)
        box->setText(QString::number(ServerPorts::DefaultPort(service, TlsMode(mode))));
}

void FrmIntMailMoreSettings::CmdDefTcpPorts_Click()
{
    // Overwrites both boxes whatever they hold, using the current protocol and each box's mode.
    m_pop3Port->setText(QString::number(
        ServerPorts::DefaultPort(inboundService(), TlsMode(m_pop3Security->currentIndex()))));
    m_smtpPort->setText(QString::number(
        ServerPorts::DefaultPort(Service::Smtp, TlsMode(m_smtpSecurity->currentIndex()))));
}

bool FrmIntMailMoreSettings::cmdOK_Click()
{
    // Selects the bad text so it can be retyped. It returns false so that each check can return
    // its result directly.
    auto refuse = [this](QLineEdit *box, Msg msg) {
        SelectWholeText(box);
        ConfModule::ShowMessage(this, QMessageBox::Warning, Message(msg));
        return false;
    };
    const qint64 pop3Port = boxNumber(m_pop3Port);
    // An empty box (-1), 0 and 70000 are all refused here, and the POP3 box is checked before the
    // SMTP one.
    if (pop3Port <= 0 || pop3Port > 65535)
        return refuse(m_pop3Port, Msg::InvalidTcpPort);
    const qint64 smtpPort = boxNumber(m_smtpPort);
    if (smtpPort <= 0 || smtpPort > 65535)
        return refuse(m_smtpPort, Msg::InvalidTcpPort);
    // The ports stay checked here: a stored port of 0 stands for the protocol's own port, and
    // a port above 65535 cannot be stored, so the record alone cannot refuse them.
    ProfileValidation::ProfileForm form;
    // An empty box gives -1, which goes on to ProfileValidation as it is.
    form.Record.ServerTimeout = qint16(boxNumber(m_timeout)); // at most TimeoutDigits digits
    form.Record.InboundMailProtocol = protocol();
    form.Record.ImapFolder = m_imapFolder->text();
    form.Record.AfterFiling = AfterFilingAction(m_afterFiling->currentIndex());
    form.Record.ImapFiledFolder = m_filedFolder->text();
    // Starts from the stored OAuth fields so the token key survives, then the controls' choices
    // override the rest.
    Mdl_FicheiroConf::CopyOAuthFields(PendingValues::Values.OAuthFields, form.Record);
    form.Record.MailLogOn = m_logOnOAuth->isChecked() ? LogOnMethod::OAuth2 : LogOnMethod::Password;
    form.Record.OAuthProvider = OAuth::Provider(m_provider->currentIndex());
    form.Record.OAuthClientId = m_clientId->text().trimmed();
    form.Record.OAuthSignInMethod = OAuthSignIn(m_signIn->currentIndex());
    form.Record.OAuthTokenCommand = m_tokenCommand->text();
    // When a check fails, nothing is written and the dialog stays open.
    if (!ProfileValidation::TesteMoreSettingsValues(form, DialogReporter(this)))
        return false;

    PendingValues::AuxValues &v = PendingValues::Values;
    v.SmtpAuthentication = m_smtpLogin->isChecked();
    v.Pop3BeforeSmtp = m_pop3Login->isChecked();
    // Ports travel as the record stores them: the 16-bit pattern of the unsigned port.
    v.Pop3Port = qint16(quint16(pop3Port));
    v.SmtpPort = qint16(quint16(smtpPort));
    v.ServerTimeout = form.Record.ServerTimeout;
    // Each mode is stored as its combo box index: 0 None, 1 STARTTLS, 2 SSL/TLS.
    v.Pop3Security = qint16(m_pop3Security->currentIndex());
    v.SmtpSecurity = qint16(m_smtpSecurity->currentIndex());
    v.InboundMailProtocol = form.Record.InboundMailProtocol;
    v.ImapFolder = form.Record.ImapFolder;
    v.AfterFiling = form.Record.AfterFiling;
    v.ImapFiledFolder = form.Record.ImapFiledFolder;
    // Includes the token key, which a sign-in during this dialog may already have replaced.
    Mdl_FicheiroConf::CopyOAuthFields(form.Record, v.OAuthFields);
    accept();
    return true;
}
