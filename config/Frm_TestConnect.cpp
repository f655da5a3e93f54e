/*
 * Tests a profile's inbound (POP3 or IMAP) and SMTP servers, and lists each server's status lines
 * and a result line in a list box. The settings come from SetSettings, or from
 * Test_Pop3_Smtp_Connection, which fills them from its arguments and the pending values and then
 * runs the dialog modally. Start first obtains an OAuth token when the profile uses one. It then
 * tests the inbound server and, unless cancelled, the SMTP server. Each log-on goes through logOn:
 * ConnectTwice, then an offer to pin an untrusted certificate, then one renewal of a refused
 * token. Cancel sets m_cancelRequested and aborts the clients' waits, and each client is released
 * after its server.
 */
#include "config/Frm_TestConnect.h"

#include "config/ConfHelp.h"
#include "config/ConfModule.h"
#include "config/PendingValues.h"
#include "config/oauth/ProfileToken.h"
#include "config/store/ServerPorts.h"
#include "mailengine/imap/IMAP_InMail.h"
#include "mailengine/pop3/POP3_InMail.h"
#include "mailengine/smtp/SMTP_OutMail.h"
#include "mailengine/testcom/ConnectTwice.h"
#include "mailengine/testcom/Test_Com.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QHBoxLayout>
#include <QListWidget>
#include <QPushButton>
#include <QShortcut>
#include <QThread>
#include <QVBoxLayout>

namespace
{
using K = DialogText::Kind;

// The first attempt of each server gets 20 seconds for reaching it; the second the
// profile's time-out.
constexpr qint16 FirstAttemptTimeout = 20;

// cmdClose: idle, and while a test runs.
const QString kCloseCaption = QStringLiteral("Close");
const QString kCancelCaption = QStringLiteral("Cancel");

// The title when the inbound server is an IMAP one (the table holds the POP3 title).
const QString kImapCaption = QStringLiteral("Test IMAP and SMTP Connection");

// Caption returns the text of the first row as the POP3 title, so that row must stay first.
const QList<DialogText> kTexts = {
    {"Frm_TestConnect", K::Caption, 0, QStringLiteral("Test POP3 and SMTP Connection")},
    {"CmdTestConnect", K::Caption, 0, QStringLiteral("Start")},
    {"cmdClose", K::Caption, 0, kCloseCaption},
    {"cmdHelp", K::Caption, 0, QStringLiteral("Help")},
};
} // namespace

// The host probe of ForceHostConnetivity: the library's probe, which gives up at once
// when the user cancels the test.
class Frm_TestConnect::HostProbe : public Test_Com
{
public:
    // Holds a reference to the dialog's cancel flag, so the probe must not outlive the dialog;
    // ForceHostConnetivity keeps it as a local.
    explicit HostProbe(const bool &cancelled) : m_cancelled(cancelled) {}

protected:
    // The flag is read at every check, so a Cancel handled during PauseBetweenAttempts is seen at
    // the next one.
    bool Abandoned() override { return m_cancelled; }
    void PauseBetweenAttempts() override
    {
        // Processing events between attempts is what lets a Cancel click be handled while the
        // probe loops; the 10 ms sleep keeps the loop from spinning.
        QCoreApplication::processEvents();
        QThread::msleep(10);
    }

private:
    const bool &m_cancelled;
};

const QList<DialogText> &Frm_TestConnect::Texts()
{
    return kTexts;
}

QString Frm_TestConnect::HelpTopic()
{
    return QStringLiteral("Html/IMail_TestSettings.htm");
}

QString Frm_TestConnect::ResultLine(Line line)
{
    switch (line) {
    case Line::Pop3Ok:
        return QStringLiteral("POP3 Server OK");
    case Line::Pop3Error:
        return QStringLiteral("ERROR Connecting to POP3 Server");
    case Line::SmtpOk:
        return QStringLiteral("SMTP Server OK");
    case Line::SmtpError:
        return QStringLiteral("ERROR Connecting to SMTP Server");
    case Line::Cancelled:
        return QStringLiteral("Test cancelled");
    case Line::ImapOk:
        return QStringLiteral("IMAP Server OK");
    case Line::ImapError:
        return QStringLiteral("ERROR Connecting to IMAP Server");
    }
    return QString();
}

QString Frm_TestConnect::SeparatorLine()
{
    // A line of 143 dashes separates the sections of each run.
    return QString(143, QLatin1Char('-'));
}

Frm_TestConnect::Frm_TestConnect(QWidget *parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("Frm_TestConnect"));
    auto *top = new QVBoxLayout(this);
    m_list = new QListWidget(this);
    m_list->setObjectName(QStringLiteral("List1"));
    m_list->setSelectionMode(QAbstractItemView::SingleSelection);
    const QFontMetrics fm(m_list->font());
    // Room for about 90 average characters by 16 lines.
    m_list->setMinimumSize(fm.averageCharWidth() * 90, fm.lineSpacing() * 16);
    top->addWidget(m_list, 1);

    auto *buttons = new QHBoxLayout;
    buttons->addStretch(1);
    m_start = new QPushButton(this);
    m_start->setObjectName(QStringLiteral("CmdTestConnect"));
    // Enter starts the test; Close and Help never take the default.
    m_start->setDefault(true);
    m_close = new QPushButton(this);
    m_close->setObjectName(QStringLiteral("cmdClose"));
    m_close->setAutoDefault(false);
    auto *help = new QPushButton(this);
    help->setObjectName(QStringLiteral("cmdHelp"));
    help->setAutoDefault(false);
    buttons->addWidget(m_start);
    buttons->addWidget(m_close);
    buttons->addWidget(help);
    top->addLayout(buttons);

    auto showHelp = [] { ConfHelp::ShowHelpTopic(HelpTopic()); };
    connect(m_start, &QPushButton::clicked, this, &Frm_TestConnect::CmdTestConnect_Click);
    connect(m_close, &QPushButton::clicked, this, &Frm_TestConnect::cmdClose_Click);
    connect(help, &QPushButton::clicked, this, showHelp);
    // F1 opens the same topic as the Help button.
    auto *f1 = new QShortcut(QKeySequence(Qt::Key_F1), this);
    f1->setObjectName(QStringLiteral("keyF1"));
    connect(f1, &QShortcut::activated, this, showHelp);

    ApplyDialogTexts(this, kTexts);
    SetFixedDialogWindow(this, true);
}

Frm_TestConnect::~Frm_TestConnect()
{
    // Destruction goes through releaseClients, so each client is disconnected before it is
    // deleted.
    releaseClients();
}

void Frm_TestConnect::Test_Pop3_Smtp_Connection(const QString &UserName, const QString &Password,
                                                const QString &Pop3Server,
                                                const QString &SmtpServer, qint16 Pop3Port,
                                                qint16 SmtpPort, qint16 TimeOut, bool SmtpLogon,
                                                bool Pop3LogonBeforeSending, qint16 Pop3Security,
                                                qint16 SmtpSecurity, const QString &FromAddress)
{
    Settings s;
    s.UserName = UserName;
    s.Password = Password;
    s.Pop3Server = Pop3Server;
    s.SmtpServer = SmtpServer;
    s.Pop3Port = Pop3Port;
    s.SmtpPort = SmtpPort;
    s.TimeOut = TimeOut;
    s.SmtpLogon = SmtpLogon;
    s.Pop3LogonBeforeSending = Pop3LogonBeforeSending;
    s.Pop3Security = Pop3Security;
    s.SmtpSecurity = SmtpSecurity;
    s.FromAddress = FromAddress;
    // The certificate pins, the protocol, the IMAP folder and the OAuth fields are not arguments;
    // they come from the editor's pending values.
    s.Pop3CertificatePin = PendingValues::Values.Pop3CertificatePin;
    s.SmtpCertificatePin = PendingValues::Values.SmtpCertificatePin;
    s.InboundMailProtocol = PendingValues::Values.InboundMailProtocol;
    s.ImapFolder = PendingValues::Values.ImapFolder;
    s.OAuth = PendingValues::Values.OAuthFields;
    SetSettings(s);
    // Blocks until the dialog is closed.
    exec();
}

void Frm_TestConnect::SetSettings(const Settings &settings)
{
    m_settings = settings;
    setWindowTitle(Caption(settings.InboundMailProtocol));
}

QString Frm_TestConnect::Caption(InboundProtocol protocol)
{
    // The window title follows the inbound protocol.
    return protocol == InboundProtocol::Imap ? kImapCaption : kTexts.front().text;
}

quint16 Frm_TestConnect::Pop3PortUsed() const
{
    // The Pop3Port and Pop3Security fields serve IMAP as well. The port dialled is the one
    // ServerPorts::EffectivePort gives for the inbound service, the stored port and the TLS mode.
    const ServerPorts::Service inbound = m_settings.InboundMailProtocol == InboundProtocol::Imap
                                             ? ServerPorts::Service::Imap
                                             : ServerPorts::Service::Pop3;
    return ServerPorts::EffectivePort(inbound, m_settings.Pop3Port,
                                      TlsMode(m_settings.Pop3Security));
}

quint16 Frm_TestConnect::SmtpPortUsed() const
{
    return ServerPorts::EffectivePort(ServerPorts::Service::Smtp, m_settings.SmtpPort,
                                      TlsMode(m_settings.SmtpSecurity));
}

QStringList Frm_TestConnect::Lines() const
{
    QStringList out;
    for (int i = 0; i < m_list->count(); ++i)
        out << m_list->item(i)->text();
    return out;
}

void Frm_TestConnect::addLine(const QString &text)
{
    m_list->addItem(text);
    m_list->scrollToBottom();
}

// A server's reply may reach us with its line end; a list line shows none.
void Frm_TestConnect::addEventText(const QString &text)
{
    // Status texts that are empty or all whitespace add no line.
    if (text.trimmed().isEmpty())
        return;
    QString line = text;
    // All trailing CR and LF are removed: "+OK ready\r\n" becomes "+OK ready".
    while (line.endsWith(u'\n') || line.endsWith(u'\r'))
        line.chop(1);
    addLine(line);
}

void Frm_TestConnect::setTesting(bool testing)
{
    m_testing = testing;
    m_start->setEnabled(!testing);
    m_close->setText(testing ? kCancelCaption : kCloseCaption);
    // Close is enabled again each time, because requestCancel disables it.
    m_close->setEnabled(true);
}

void Frm_TestConnect::CmdTestConnect_Click()
{
    // A click that arrives while a test is running is ignored.
    if (m_testing)
        return;
    m_cancelRequested = false;
    setTesting(true);
    m_list->clear();
    addLine(SeparatorLine());
    // Read for each run and listed after the clearing: it is why TLS would then fail.
    QString why;
    // This fills m_extraCa for the run. If that fails, the reason is listed first and TLS later
    // falls back on the default trust store only.
    if (!extraCaFromEnvironment(m_extraCa, why))
        addEventText(why);

    if (!takeToken()) {
        // Without a token no server is asked: each would only refuse.
        addLine(ResultLine(m_settings.InboundMailProtocol == InboundProtocol::Imap
                               ? Line::ImapError
                               : Line::Pop3Error));
        addLine(SeparatorLine());
        addLine(ResultLine(Line::SmtpError));
        addLine(SeparatorLine());
    } else {
        if (m_settings.InboundMailProtocol == InboundProtocol::Imap)
            testImap();
        else
            testPop3();
        // A cancel during the inbound test skips SMTP entirely.
        if (!m_cancelRequested)
            testSmtp();
    }
    // The token lives for one run; the next Start asks the source again.
    m_token.clear();
    m_tokens.reset();
    if (m_cancelRequested)
        addLine(ResultLine(Line::Cancelled));

    setTesting(false);
}

ProfileRecord Frm_TestConnect::tokenProfile() const
{
    // Starts from the pending OAuth fields, overlaid with the dialog's protocol, log-on order and
    // time-out, so the token source sees the values under test.
    ProfileRecord r = m_settings.OAuth;
    r.MailSystem = 2;
    r.ProcessInbound = true;
    r.ProcessOutbound = true;
    r.InboundMailProtocol = m_settings.InboundMailProtocol;
    // The record stores the flag as -1 for true and 0 for false.
    r.Pop3BeforeSmtp = m_settings.Pop3LogonBeforeSending ? -1 : 0;
    r.ServerTimeout = m_settings.TimeOut;
    return r;
}

bool Frm_TestConnect::takeToken()
{
    m_token.clear();
    m_tokens.reset();
    const ProfileRecord r = tokenProfile();
    if (!ProfileToken::UsesToken(r))
        return true;
    // m_tokens is non-null only for token profiles, and logOn relies on that to decide whether a
    // refusal may be renewed.
    m_tokens = std::make_unique<ProfileToken::Source>(r);
    // Cancel ends the wait for the provider too.
    m_tokens->SetCancelled([this] { return m_cancelRequested; });
    if (m_tokens->Token(m_token))
        return true;
    addLine(QStringLiteral("Cannot log on with OAuth 2.0: ") + m_tokens->Error());
    return false;
}

TlsOptions Frm_TestConnect::inboundTls() const
{
    return {TlsMode(m_settings.Pop3Security), m_extraCa, m_settings.Pop3CertificatePin};
}

bool Frm_TestConnect::logOn(bool inbound, const std::function<bool(qint16)> &attempt,
                            const std::function<bool()> &stayedSilent,
                            const std::function<QByteArray()> &certificate,
                            const std::function<QString()> &lastError,
                            const std::function<void()> &takePin,
                            const std::function<bool()> &refused,
                            const std::function<void(const QString &)> &setToken)
{
    // The first attempt gets FirstAttemptTimeout (20 seconds) and the second the profile's
    // time-out.
    ConnectAttempts attempts;
    attempts.FirstSeconds = FirstAttemptTimeout;
    attempts.ProfileSeconds = m_settings.TimeOut;
    attempts.Attempt = attempt;
    // A refused token is not offered twice: a renewed one gets the next attempt.
    attempts.ReachedButSilent = [&] { return stayedSilent() || (m_tokens && refused()); };
    // The host probe is run for the inbound or the SMTP host, as ConnectTwice decides.
    attempts.ProbeHost = [this, inbound] {
        ForceHostConnetivity(inbound ? QStringLiteral("POP3") : QStringLiteral("SMTP"));
    };
    attempts.Abandoned = [this] { return m_cancelRequested; };
    // The token is handed over before the first attempt and again after a renewal.
    setToken(m_token);
    bool ok = ConnectTwice(attempts);
    // The pin offer is made only after ConnectTwice has failed without a cancel. On Yes, takePin
    // rebuilds the client's TLS options with the new pin, and one attempt follows with the
    // profile's time-out.
    if (!ok && !m_cancelRequested && offerToTrust(inbound, certificate(), lastError())) {
        takePin();
        ok = attempt(m_settings.TimeOut);
    }
    // A refused token is renewed once and tried once more. Only MustSignInAgain adds a line of its
    // own; any other failed renewal leaves just the result line.
    if (!ok && !m_cancelRequested && m_tokens && refused()) {
        QString renewed;
        if (m_tokens->RenewAfterRefusal(m_token, renewed)) {
            m_token = renewed;
            setToken(m_token);
            ok = attempt(m_settings.TimeOut);
        } else if (m_tokens->LastState() == ProfileToken::Source::State::MustSignInAgain) {
            addLine(QStringLiteral("Cannot log on with OAuth 2.0: ") + m_tokens->Error());
        }
    }
    return ok;
}

bool Frm_TestConnect::testPop3()
{
    Pop3_MailServer = std::make_unique<POP3_InMail>();
    POP3_InMail *pop = Pop3_MailServer.get();
    connect(pop, &POP3_InMail::Pop3OperationFailed, this, &Frm_TestConnect::addEventText);
    connect(pop, &POP3_InMail::Pop3Status, this, &Frm_TestConnect::addEventText);
    // TLS options and the time-out are set once; only the connect time-out changes between
    // attempts.
    pop->SetTls(inboundTls());
    qint16 timeout = m_settings.TimeOut;
    pop->SetTimeOutNSeconds(timeout);

    const bool ok = logOn(
        true,
        [&](qint16 seconds) {
            pop->SetConnectTimeOutNSeconds(seconds);
            // The port is worked out again for each attempt from the current settings.
            qint16 port = qint16(Pop3PortUsed());
            return pop->ConnectToPop3Server(m_settings.UserName, m_settings.Password,
                                            m_settings.Pop3Server, port);
        },
        [pop] { return pop->ServerStayedSilent(); }, [pop] { return pop->PeerCertificateSha256(); },
        [pop] { return pop->GetLastError(); }, [this, pop] { pop->SetTls(inboundTls()); },
        [pop] { return pop->TokenRefused(); },
        [pop](const QString &token) { pop->SetBearerToken(token); });
    addLine(ResultLine(ok ? Line::Pop3Ok : Line::Pop3Error));
    addLine(SeparatorLine());
    // The client lives only for this server's test.
    releaseClients();
    return ok;
}

// The IMAP server passes when the log-on is accepted and the profile's folder can be
// selected (a folder the server does not have is what most often goes wrong); the session
// ends with LOGOUT. Nothing is fetched, flagged or moved.
bool Frm_TestConnect::testImap()
{
    Imap_MailServer = std::make_unique<IMAP_InMail>();
    IMAP_InMail *imap = Imap_MailServer.get();
    connect(imap, &IMAP_InMail::ImapOperationFailed, this, &Frm_TestConnect::addEventText);
    connect(imap, &IMAP_InMail::ImapStatus, this, &Frm_TestConnect::addEventText);
    imap->SetTls(inboundTls());
    qint16 timeout = m_settings.TimeOut;
    imap->SetTimeOutNSeconds(timeout);

    bool ok = logOn(
        true,
        [&](qint16 seconds) {
            imap->SetConnectTimeOutNSeconds(seconds);
            qint16 port = qint16(Pop3PortUsed());
            return imap->ConnectToImapServer(m_settings.UserName, m_settings.Password,
                                             m_settings.Pop3Server, port);
        },
        [imap] { return imap->ServerStayedSilent(); },
        [imap] { return imap->PeerCertificateSha256(); }, [imap] { return imap->GetLastError(); },
        [this, imap] { imap->SetTls(inboundTls()); }, [imap] { return imap->TokenRefused(); },
        [imap](const QString &token) { imap->SetBearerToken(token); });
    if (ok && !m_cancelRequested) {
        ImapFolderStatus status;
        // SELECT runs only after an accepted log-on, and is skipped once cancel was asked. The
        // folder status is not used further.
        ok = imap->SelectFolder(m_settings.ImapFolder, status);
        // LOGOUT either way; only its own failure is news after a good SELECT.
        const bool loggedOut = imap->Logout();
        // A good SELECT followed by a failed LOGOUT still fails: true and false gives false.
        ok = ok && loggedOut;
    }
    addLine(ResultLine(ok ? Line::ImapOk : Line::ImapError));
    addLine(SeparatorLine());
    releaseClients();
    return ok;
}

bool Frm_TestConnect::testSmtp()
{
    SMTP_MailServer = std::make_unique<SMTP_OutMail>();
    SMTP_OutMail *smtp = SMTP_MailServer.get();
    connect(smtp, &SMTP_OutMail::SendFailed, this,
            [this](QString &explanation) { addEventText(explanation); });
    connect(smtp, &SMTP_OutMail::Status, this, [this](QString &status) { addEventText(status); });
    smtp->setSMTPPort(SmtpPortUsed());
    // The host is not checked beforehand, and addresses are checked only for syntax.
    smtp->setSMTPHostValidation(SMTP_OutMail::VALIDATE_HOST_NONE);
    smtp->setEmailAddressValidation(SMTP_OutMail::VALIDATE_SYNTAX);
    smtp->setDelimiter(QStringLiteral(";"));
    smtp->setFrom(m_settings.FromAddress); // as the engine sets it
    smtp->setSMTPHost(m_settings.SmtpServer);
    smtp->setUseAuthentication(m_settings.SmtpLogon);
    smtp->setUsername(m_settings.UserName);
    smtp->setPassword(m_settings.Password);
    smtp->setPOP3Host(m_settings.Pop3Server);
    smtp->setSMTPTls({TlsMode(m_settings.SmtpSecurity), m_extraCa, m_settings.SmtpCertificatePin});
    // UsePopAuthentication keeps its default (false): the test does no POP3 log-on here.

    const qint16 timeout = m_settings.TimeOut;
    smtp->setTimeOutNSeconds(timeout);

    const bool ok = logOn(
        false,
        [&](qint16 seconds) {
            smtp->setConnectTimeOutNSeconds(seconds);
            // Connect uses the host, port, credentials and TLS options set above.
            return smtp->Connect();
        },
        [smtp] { return smtp->ServerStayedSilent(); },
        [smtp] { return smtp->PeerCertificateSha256(); }, [smtp] { return smtp->GetLastError(); },
        [this, smtp] {
            smtp->setSMTPTls(
                {TlsMode(m_settings.SmtpSecurity), m_extraCa, m_settings.SmtpCertificatePin});
        },
        [smtp] { return smtp->TokenRefused(); },
        [smtp](const QString &token) { smtp->setBearerToken(token); });
    addLine(ResultLine(ok ? Line::SmtpOk : Line::SmtpError));
    addLine(SeparatorLine());
    releaseClients();
    return ok;
}

QString Frm_TestConnect::TrustQuestion(bool inbound, const QByteArray &sha256,
                                       InboundProtocol protocol)
{
    const QString server = !inbound                            ? QStringLiteral("SMTP")
                           : protocol == InboundProtocol::Imap ? QStringLiteral("IMAP")
                                                               : QStringLiteral("POP3");
    return QStringLiteral("The certificate of the ") + server +
           QStringLiteral(" server is not trusted.\r\n\r\nSHA-256 fingerprint:\r\n") +
           certificateFingerprintText(sha256) +
           QStringLiteral("\r\n\r\nCompare it with the fingerprint your mail provider gives. "
                          "Trust this certificate for this profile? From then on only this "
                          "certificate is accepted from the server.");
}

// A server whose certificate the trust store refused (or that shows another one than the
// pinned): the user sees its fingerprint and may pin it. The pin goes to the editor's
// pending values, and the test tries once more with it.
bool Frm_TestConnect::offerToTrust(bool pop3, const QByteArray &sha256, const QString &failure)
{
    // The parameter is the logOn inbound flag, so IMAP also uses Pop3CertificatePin.
    QByteArray &pin = pop3 ? m_settings.Pop3CertificatePin : m_settings.SmtpCertificatePin;
    // No offer is made without a certificate, for one already pinned, or for a failure that is not
    // a TLS one.
    if (sha256.isEmpty() || sha256 == pin || !failure.startsWith(QLatin1String("TLS failure: ")))
        return false;
    if (ConfModule::ShowMessage(this, QMessageBox::Question,
                                TrustQuestion(pop3, sha256, m_settings.InboundMailProtocol),
                                QMessageBox::Yes | QMessageBox::No) != QMessageBox::Yes)
        return false;
    // The pin goes to m_settings, which the retry reads through inboundTls or setSMTPTls. It also
    // goes to the pending values, where the profile editor keeps it.
    pin = sha256;
    (pop3 ? PendingValues::Values.Pop3CertificatePin : PendingValues::Values.SmtpCertificatePin) =
        sha256;
    return true;
}

void Frm_TestConnect::ForceHostConnetivity(const QString &HostType)
{
    HostProbe probe(m_cancelRequested);
    qint16 timeout = m_settings.TimeOut;
    qint16 retries = 0;
    // The type is matched case-insensitively: ALL probes both hosts, a shared host only once; any
    // other type probes nothing.
    const QString type = HostType.toUpper();
    if (type == QLatin1String("ALL")) {
        QString pop3 = m_settings.Pop3Server;
        probe.TestHost(pop3, timeout, retries);
        if (m_settings.SmtpServer != m_settings.Pop3Server) {
            QString smtp = m_settings.SmtpServer;
            // The SMTP probe starts again from the profile's time-out.
            timeout = m_settings.TimeOut;
            probe.TestHost(smtp, timeout, retries);
        }
    } else if (type == QLatin1String("POP3")) {
        QString pop3 = m_settings.Pop3Server;
        probe.TestHost(pop3, timeout, retries);
    } else if (type == QLatin1String("SMTP")) {
        QString smtp = m_settings.SmtpServer;
        probe.TestHost(smtp, timeout, retries);
    }
}

void Frm_TestConnect::requestCancel()
{
    // Outside a test there is nothing to cancel.
    if (!m_testing)
        return;
    m_cancelRequested = true;
    m_close->setEnabled(false); // taken; the test ends at its next step
    // AbortWait ends the blocking wait of whichever client exists, so the test reaches its next
    // check of m_cancelRequested.
    if (Pop3_MailServer)
        Pop3_MailServer->AbortWait();
    if (Imap_MailServer)
        Imap_MailServer->AbortWait();
    if (SMTP_MailServer)
        SMTP_MailServer->AbortWait();
}

void Frm_TestConnect::cmdClose_Click()
{
    // While a test runs, Close acts as Cancel and the dialog stays open.
    if (m_testing) {
        requestCancel();
        return;
    }
    releaseClients();
    QDialog::reject();
}

void Frm_TestConnect::reject()
{
    // Escape reaches reject, so it also cancels a running test instead of closing.
    cmdClose_Click();
}

void Frm_TestConnect::closeEvent(QCloseEvent *event)
{
    // Closing the window during a test only cancels it.
    if (m_testing) {
        requestCancel();
        event->ignore();
        return;
    }
    releaseClients();
    QDialog::closeEvent(event);
}

// Releasing a client ends its connection. Its events stop first, as a released event
// source's do: the list ends with the result line and the separator.
void Frm_TestConnect::releaseClients()
{
    if (Pop3_MailServer) {
        // Each client is disconnected before it is reset, so no status line arrives after the
        // result line.
        disconnect(Pop3_MailServer.get(), nullptr, this, nullptr);
        Pop3_MailServer.reset();
    }
    if (Imap_MailServer) {
        disconnect(Imap_MailServer.get(), nullptr, this, nullptr);
        Imap_MailServer.reset();
    }
    if (SMTP_MailServer) {
        disconnect(SMTP_MailServer.get(), nullptr, this, nullptr);
        SMTP_MailServer.reset();
    }
}
