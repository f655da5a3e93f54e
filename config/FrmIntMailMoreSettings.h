#pragma once

#include "config/PrfDialogSupport.h"
#include "config/store/Mdl_FicheiroConf.h"
#include "config/store/ServerPorts.h"

#include <QDialog>

class QCheckBox;
class QComboBox;
class QLineEdit;
class QRadioButton;

// Additional Internet Mail settings: the log-on (password or OAuth 2.0 with its provider,
// client ID and how tokens are got), the two log-on switches, the inbound protocol (POP3 or
// IMAP) with the IMAP folder and the action after filing, the TCP port and the TLS mode of
// each server, and the server time-out. Loads from and writes to the editor's
// pending values; Cancel leaves them unchanged. Ports go through ServerPorts, the one
// place that knows each mode's usual port.
class FrmIntMailMoreSettings : public QDialog
{
    Q_OBJECT
public:
    enum class Msg { InvalidTcpPort };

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

private:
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
};
