#pragma once

#include "config/PrfDialogSupport.h"
#include "config/store/Mdl_FicheiroConf.h"

#include <QDialog>

#include <functional>
#include <memory>

class IMAP_InMail;
class POP3_InMail;
class QListWidget;
class QPushButton;
class SMTP_OutMail;
namespace ProfileToken
{
class Source;
}

// The connection test of the profile editor: logs on to the POP3 server (or to the IMAP
// server and selects the profile's folder) and connects to the SMTP server (with its log-on
// when the profile asks for it) with the editor's values, lists
// the clients' progress texts and a result line for each server. Sends and fetches no mail, changes
// nothing.
//
// The clients wait for their servers inside their calls with the event loop running, so
// the dialog stays responsive. While a test runs, Close reads "Cancel": a Cancel (or Esc,
// or the window's close box) ends the test at once: the host probe and a running server
// wait stop, and no further step is taken.
class Frm_TestConnect : public QDialog
{
    Q_OBJECT
public:
    // The values handed in by the editor. Ports as the record stores them: 16-bit
    // patterns, 0 for the protocol's port of the mode.
    struct Settings {
        QString UserName;
        QString Password;
        QString Pop3Server;
        QString SmtpServer;
        qint16 Pop3Port = 110;
        qint16 SmtpPort = 25;
        qint16 TimeOut = 30;
        bool SmtpLogon = false;              // SMTP requires authentication
        bool Pop3LogonBeforeSending = false; // handed in, not used by the test
        qint16 Pop3Security = 0;             // TlsMode as the record stores it
        qint16 SmtpSecurity = 0;
        // The profile's sender address: the engine sends with it, and the SMTP client
        // greets the server with its domain (a server refuses an EHLO without one).
        QString FromAddress;
        QByteArray Pop3CertificatePin; // the editor's pins (PendingValues)
        QByteArray SmtpCertificatePin;
        // The inbound server (Pop3Server, Pop3Port, Pop3Security, its pin) speaks this; for
        // IMAP the test selects ImapFolder (the editor's pending values).
        InboundProtocol InboundMailProtocol = InboundProtocol::Pop3;
        QString ImapFolder = QStringLiteral("INBOX");
        // The profile's OAuth 2.0 fields (the editor's pending ones, with its name): a
        // profile that logs on with a token gets it as the engine does.
        ProfileRecord OAuth;
        bool operator==(const Settings &) const = default;
    };
    enum class Line { Pop3Ok, Pop3Error, SmtpOk, SmtpError, Cancelled, ImapOk, ImapError };

    explicit Frm_TestConnect(QWidget *parent = nullptr);
    ~Frm_TestConnect() override;

    static const QList<DialogText> &Texts();
    static QString HelpTopic();
    static QString ResultLine(Line line);
    // The question shown for a server certificate that was refused: its fingerprint, and
    // whether to trust exactly this certificate from now on. inbound: the POP3 or IMAP server.
    static QString TrustQuestion(bool inbound, const QByteArray &sha256,
                                 InboundProtocol protocol = InboundProtocol::Pop3);
    // 143 "-".
    static QString SeparatorLine();

    // Stores the values (with the certificate pins, the inbound protocol and the IMAP folder
    // pending in the editor) and shows the dialog modally; the test starts with Start.
    void Test_Pop3_Smtp_Connection(const QString &UserName, const QString &Password,
                                   const QString &Pop3Server, const QString &SmtpServer,
                                   qint16 Pop3Port, qint16 SmtpPort, qint16 TimeOut, bool SmtpLogon,
                                   bool Pop3LogonBeforeSending, qint16 Pop3Security = 0,
                                   qint16 SmtpSecurity = 0, const QString &FromAddress = QString());
    // The window's title names the inbound protocol of the settings.
    void SetSettings(const Settings &settings);
    static QString Caption(InboundProtocol protocol);
    const Settings &CurrentSettings() const { return m_settings; }
    // The ports the test connects to (ServerPorts::EffectivePort); the first is the inbound
    // server's, POP3's or IMAP's.
    quint16 Pop3PortUsed() const;
    quint16 SmtpPortUsed() const;

    // Probes the POP3 host ("POP3"), the SMTP host ("SMTP") or both ("ALL") until it
    // answers or the time-out has passed.
    void ForceHostConnetivity(const QString &HostType);

    bool IsTesting() const { return m_testing; }
    QStringList Lines() const;

public slots:
    // Start: runs the whole test; returns when it has ended.
    void CmdTestConnect_Click();
    // Close, or Cancel while a test runs.
    void cmdClose_Click();
    // Esc: as cmdClose.
    void reject() override;

protected:
    void closeEvent(QCloseEvent *event) override;

private:
    class HostProbe;

    void addLine(const QString &text);
    void addEventText(const QString &text);
    bool testPop3();
    bool testImap();
    // A server's log-on (inbound: the POP3 or IMAP server, else SMTP) as the engine's pass
    // makes it (ConnectTwice): attempt(seconds) is one attempt, the seconds for reaching the
    // server; then once more when the user trusts a certificate the trust store refused.
    // With a token: after the server refused it (refused()), once more with a renewed one
    // (handed to setToken).
    bool logOn(bool inbound, const std::function<bool(qint16 seconds)> &attempt,
               const std::function<bool()> &stayedSilent,
               const std::function<QByteArray()> &certificate,
               const std::function<QString()> &lastError, const std::function<void()> &takePin,
               const std::function<bool()> &refused,
               const std::function<void(const QString &)> &setToken);
    // The record the token is got for: the OAuth fields with the servers the test uses.
    ProfileRecord tokenProfile() const;
    // An OAuth 2.0 profile's token for the test's log-ons; false (listed) without one.
    bool takeToken();
    TlsOptions inboundTls() const;
    bool testSmtp();
    bool offerToTrust(bool pop3, const QByteArray &sha256, const QString &failure);
    void setTesting(bool testing);
    void requestCancel();
    void releaseClients();

    Settings m_settings;
    QListWidget *m_list = nullptr;
    QPushButton *m_start = nullptr;
    QPushButton *m_close = nullptr;
    std::unique_ptr<POP3_InMail> Pop3_MailServer;
    std::unique_ptr<IMAP_InMail> Imap_MailServer;
    std::unique_ptr<SMTP_OutMail> SMTP_MailServer;
    bool m_testing = false;
    bool m_cancelRequested = false;
    QByteArray m_extraCa;                           // PARCELON_TLS_CA_FILE, as the engine reads it
    std::unique_ptr<ProfileToken::Source> m_tokens; // for a profile that logs on with a token
    QString m_token;
};
