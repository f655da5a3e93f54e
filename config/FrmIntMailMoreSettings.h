#pragma once

#include "config/PrfDialogSupport.h"
#include "config/store/Mdl_FicheiroConf.h"
#include "config/store/ServerPorts.h"

#include <QDialog>

#include <functional>

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;

// Additional Internet Mail settings: the log-on (password or OAuth 2.0 with its provider,
// client ID and how tokens are got, the sign-in itself and its state), the two log-on switches, the
// inbound protocol (POP3 or IMAP) with the IMAP folder and the action after filing, the TCP port
// and the TLS mode of each server, and the server time-out. Loads from and writes to the editor's
// pending values; Cancel leaves them unchanged. Ports go through ServerPorts, the one
// place that knows each mode's usual port.
class FrmIntMailMoreSettings : public QDialog
{
    Q_OBJECT
public:
    enum class Msg {
        InvalidTcpPort,
        NotSignedIn,
        SignedIn,
        SignedInAs, // %1: the account
        SignInNeeded,
        DeviceWait,
        BrowserWait,
        SignInFailed, // %1: why
        SignedOut,    // %1: what the provider was told
        SignOutFailed // %1: why
    };

    explicit FrmIntMailMoreSettings(QWidget *parent = nullptr);

    static const QList<DialogText> &Texts();
    static QString Message(Msg msg);
    static QString HelpTopic();

    // The label of the inbound port box, which names the protocol chosen.
    static QString InboundPortLabel(InboundProtocol protocol);

    // "Use &Defaults": each port box takes the usual port of its server's chosen mode (and,
    // for the inbound server, of the chosen protocol).
    void CmdDefTcpPorts_Click();
    // OK: the checks in order; when they pass, the pending values are set and the dialog
    // is accepted.
    bool cmdOK_Click();

    // "Sign in...": signs the profile in as its "Tokens from" says, waiting with the event
    // loop running until it is done, cancelled or timed out. The token is stored at once
    // and the profile's token key kept in the pending values, whatever the dialog's OK or
    // Cancel does later: the provider has granted it either way.
    void CmdOAuthSignIn_Click();
    void CmdOAuthSignOut_Click();
    // Whether a sign-in is waiting.
    bool signingIn() const { return m_waiting; }

    // Opens the sign-in address in the system browser; tests put the user's browser here.
    using Opener = std::function<bool(const QUrl &)>;
    static void SetBrowserOpener(Opener open);

    // While a sign-in waits, Cancel and Esc end the wait instead of closing the dialog.
    void reject() override;

private:
    void showSignInState();
    void setWaiting(bool on);
    ProfileRecord signInRecord() const;
    void keepNewKey(const QString &tokenId);

    void securityChosen(bool pop3, int mode);
    void protocolChosen();
    void afterFilingChosen();
    void logOnChosen();
    InboundProtocol protocol() const;
    ServerPorts::Service inboundService() const;

    QCheckBox *m_smtpLogin = nullptr;
    QCheckBox *m_pop3Login = nullptr;
    QLineEdit *m_pop3Port = nullptr;
    QLineEdit *m_smtpPort = nullptr;
    QComboBox *m_pop3Security = nullptr;
    QComboBox *m_smtpSecurity = nullptr;
    QLineEdit *m_timeout = nullptr;
    QComboBox *m_protocol = nullptr;
    QLineEdit *m_imapFolder = nullptr;
    QComboBox *m_afterFiling = nullptr;
    QLineEdit *m_filedFolder = nullptr;
    QRadioButton *m_logOnPassword = nullptr;
    QRadioButton *m_logOnOAuth = nullptr;
    QComboBox *m_provider = nullptr;
    QLineEdit *m_clientId = nullptr;
    QComboBox *m_signIn = nullptr;
    QLineEdit *m_tokenCommand = nullptr;
    QLabel *m_signInState = nullptr;
    QPushButton *m_signInButton = nullptr;
    QPushButton *m_signOutButton = nullptr;
    QWidget *m_wait = nullptr;
    QLabel *m_waitText = nullptr;
    QLineEdit *m_waitUrl = nullptr;
    QLineEdit *m_userCode = nullptr;
    QPushButton *m_cancelWait = nullptr;
    bool m_waiting = false;
    bool m_cancelled = false;
};
