#include "engine/internet/InternetMailTransport.h"

#include "config/store/ServerPorts.h"
#include "engine/InboundFiles.h"
#include "engine/internet/EngineTokens.h"
#include "engine/internet/FetchedMail.h"
#include "engine/internet/ImapMailbox.h"
#include "engine/internet/Pop3Mailbox.h"
#include "mailengine/smtp/SMTP_OutMail.h"
#include "mailengine/testcom/ConnectTwice.h"
#include "mailengine/testcom/Test_Com.h"

#include <QCoreApplication>

namespace
{

const QChar Q = QLatin1Char('"');

// The title of a box that names none: the program's own name.
QString DefaultBoxTitle()
{
    const QString name = QCoreApplication::applicationName();
    return name.isEmpty() ? QStringLiteral("pcneng3") : name;
}

} // namespace

InternetMailTransport::InternetMailTransport(MailHost &engine)
    : MailTransport(engine), m_filer(engine)
{
}

InternetMailTransport::~InternetMailTransport()
{
    m_engine.SetStopHandler({});
}

// ------------------------------------------------------------------------ session

void InternetMailTransport::ForceHostConnetivity(const QString &HostType,
                                                 const QString &Loc_Pop3Server,
                                                 const QString &Loc_SmtpServer,
                                                 qint16 Loc_TimeOutSecs)
{
    // An ordinary user may not be allowed ICMP at all: then the check can tell nothing, and
    // the second connection attempt follows at once instead of after the whole time-out.
    if (!Test_Com::CanSendEcho()) {
        if (m_engine.ModeDebug())
            m_engine.WriteLogLine(LogLevel::Debug,
                                  QStringLiteral("DEBUG Host check skipped: ICMP echo is not "
                                                 "allowed for this user "
                                                 "(net.ipv4.ping_group_range)"));
        return;
    }
    // A stop ends the check at once, like every other wait of a pass.
    class StoppableCheck : public Test_Com
    {
    public:
        explicit StoppableCheck(MailHost &host) : m_host(host) {}

    protected:
        bool Abandoned() override { return m_host.StopRequested(); }

    private:
        MailHost &m_host;
    } test(m_engine);
    qint16 tries = 0;
    auto ping = [&](const QString &host) {
        QString h = host;
        qint16 secs = Loc_TimeOutSecs;
        test.TestHost(h, secs, tries);
    };
    if (HostType.compare(QLatin1String("ALL"), Qt::CaseInsensitive) == 0) {
        ping(Loc_Pop3Server);
        if (Loc_SmtpServer != Loc_Pop3Server)
            ping(Loc_SmtpServer);
    } else if (HostType.compare(QLatin1String("POP3"), Qt::CaseInsensitive) == 0) {
        ping(Loc_Pop3Server);
    } else if (HostType.compare(QLatin1String("SMTP"), Qt::CaseInsensitive) == 0) {
        ping(Loc_SmtpServer);
    }
}

void InternetMailTransport::ApplyProfileDefaults(ProfileRecord &p)
{
    const ServerPorts::Service inbound = p.InboundMailProtocol == InboundProtocol::Imap
                                             ? ServerPorts::Service::Imap
                                             : ServerPorts::Service::Pop3;
    p.Pop3Port = qint16(ServerPorts::EffectivePort(inbound, p.Pop3Port, p.Pop3Security));
    p.SmtpPort =
        qint16(ServerPorts::EffectivePort(ServerPorts::Service::Smtp, p.SmtpPort, p.SmtpSecurity));
    if (p.ServerTimeout < 1 || p.ServerTimeout > 300)
        p.ServerTimeout = 30;
}

SessionOpenResult InternetMailTransport::OpenSession(const ProfileRecord &profile)
{
    m_profile = profile;
    m_closed = false;
    m_protection.clear();
    QString why;
    // Without the named authorities a private server's certificate is refused below, with
    // its own clear text; this says why they were missing.
    if (!extraCaFromEnvironment(m_extraCa, why))
        ProfileError(why);
    // Only the servers the profile uses: a profile that only sends does not depend on its
    // mailbox, one that only fetches not on its SMTP server. The POP3 log-on before SMTP is
    // the SMTP object's own; an IMAP profile's is its IMAP session, opened for it.
    const bool imap = profile.InboundMailProtocol == InboundProtocol::Imap;
    const bool inbound =
        profile.ProcessInbound || (imap && profile.ProcessOutbound && profile.Pop3BeforeSmtp != 0);
    const bool smtpLogOn =
        profile.ProcessOutbound && (profile.SmtpAuthentication != 0 || profile.Pop3BeforeSmtp != 0);
    // The token comes before any connection: without one nothing of the profile is touched.
    if ((inbound || smtpLogOn) && !TakeToken(profile))
        return SessionOpenResult::Failed;
    if (inbound && !ConnectInbound(profile))
        return SessionOpenResult::Failed;
    if (profile.ProcessOutbound && !ConnectSmtp(profile)) {
        // Nothing was deleted yet: end the inbound session politely rather than leave it
        // open.
        if (m_inbound)
            m_inbound->LogOut();
        m_inbound.reset();
        return SessionOpenResult::Failed;
    }
    return SessionOpenResult::Opened;
}

bool InternetMailTransport::TakeToken(const ProfileRecord &p)
{
    m_tokens.reset();
    m_token.clear();
    m_tokenFailureLogged = false;
    if (!ProfileToken::UsesToken(p))
        return true;
    m_tokens = EngineTokens::For(p);
    m_tokens->SetCancelled([this] { return m_engine.StopRequested(); });
    const bool ok = m_tokens->Token(m_token);
    m_tokens->SetCancelled({});
    // A stop ends the wait for the provider; it is no failure of the profile.
    if (!ok && !m_engine.StopRequested())
        ProfileError(EngineTokens::FailureText(*m_tokens));
    return ok;
}

bool InternetMailTransport::RenewToken()
{
    if (!m_tokens || m_engine.StopRequested())
        return false;
    QString renewed;
    m_tokens->SetCancelled([this] { return m_engine.StopRequested(); });
    const bool ok = m_tokens->RenewAfterRefusal(m_token, renewed);
    m_tokens->SetCancelled({});
    if (ok) {
        m_token = renewed;
        return true;
    }
    // A provider that no longer takes the sign-in is the news; the server's refusal of the
    // old token is not.
    if (m_tokens->LastState() == ProfileToken::Source::State::MustSignInAgain) {
        ProfileError(EngineTokens::FailureText(*m_tokens));
        m_tokenFailureLogged = true;
    }
    return false;
}

bool InternetMailTransport::ConnectInbound(const ProfileRecord &p)
{
    auto clean = [this](const QString &t) { return Clean(t); };
    if (p.InboundMailProtocol == InboundProtocol::Imap)
        m_inbound = std::make_unique<ImapMailbox>(m_engine, clean);
    else
        m_inbound = std::make_unique<Pop3Mailbox>(m_engine, clean);
    WireDebugEvents();
    m_inbound->SetBearerToken(m_token);
    const TlsOptions tls = ServerTls(p.Pop3Security, p.Pop3CertificatePin);
    bool connected = ConnectTwice(
        QStringLiteral("POP3"), p.Pop3Server, p.ServerTimeout,
        [&](qint16 seconds) { return m_inbound->Connect(p, tls, seconds); },
        // A refused token is not offered twice: a renewed one gets the next attempt.
        [&] { return m_inbound->ServerStayedSilent() || m_inbound->TokenRefused(); });
    if (!connected && m_tokens && m_inbound->TokenRefused() && RenewToken()) {
        // The server was there a moment ago: one attempt with the renewed token.
        m_inbound->SetBearerToken(m_token);
        connected = m_inbound->Connect(p, tls, p.ServerTimeout);
    }
    if (connected) {
        m_protection << m_inbound->ProtectionLine();
        return true;
    }
    if (!m_tokenFailureLogged)
        ProfileError(m_inbound->ConnectErrorText() + m_inbound->LastError());
    m_inbound.reset();
    return false;
}

bool InternetMailTransport::ConnectTwice(const QString &hostType, const QString &host,
                                         qint16 timeoutSecs,
                                         const std::function<bool(qint16)> &attempt,
                                         const std::function<bool()> &reachedButSilent)
{
    const bool smtp = hostType == QLatin1String("SMTP");
    ConnectAttempts attempts;
    attempts.FirstSeconds = 10;
    attempts.ProfileSeconds = timeoutSecs;
    attempts.Attempt = attempt;
    attempts.ReachedButSilent = reachedButSilent;
    attempts.ProbeHost = [&] {
        ForceHostConnetivity(hostType, smtp ? QString() : host, smtp ? host : QString(),
                             timeoutSecs);
    };
    return ::ConnectTwice(attempts);
}

bool InternetMailTransport::ConnectSmtp(const ProfileRecord &p)
{
    m_smtp = std::make_unique<SMTP_OutMail>();
    WireDebugEvents();
    // The order is the one the SMTP object expects: host checks are set before the host.
    m_smtp->setSMTPPort(quint16(p.SmtpPort));
    m_smtp->setSMTPHostValidation(SMTP_OutMail::VALIDATE_HOST_NONE);
    m_smtp->setEmailAddressValidation(SMTP_OutMail::VALIDATE_SYNTAX);
    m_smtp->setDelimiter(QStringLiteral(";"));
    m_smtp->setSMTPHost(p.SmtpServer);
    m_smtp->setFrom(p.FromAddress);
    m_smtp->setFromDisplayName(p.FromName);
    m_smtp->setUseAuthentication(p.SmtpAuthentication != 0);
    // An IMAP profile's inbound server speaks no POP3: its IMAP log-on, made just before,
    // is the log-on that comes before SMTP.
    m_smtp->setUsePopAuthentication(p.Pop3BeforeSmtp != 0 &&
                                    p.InboundMailProtocol != InboundProtocol::Imap);
    m_smtp->setUsername(p.MailUserName);
    m_smtp->setPassword(p.MailPassword);
    m_smtp->setBearerToken(m_token);
    m_smtp->setPOP3Port(quint16(p.Pop3Port));
    m_smtp->setPOP3Host(p.Pop3Server);
    m_smtp->setPOP3Tls(ServerTls(p.Pop3Security, p.Pop3CertificatePin));
    m_smtp->setSMTPTls(ServerTls(p.SmtpSecurity, p.SmtpCertificatePin));
    // Noted the moment the server's answer is read, before any status event or log line:
    // the shorter that moment, the fewer sends a crash can repeat.
    connect(m_smtp.get(), &SMTP_OutMail::MessageAccepted, this,
            [this] { m_engine.SendAccepted(); });

    // The attempt's seconds are for reaching the server; its answers, from the greeting
    // on, have the profile's time-out.
    m_smtp->setTimeOutNSeconds(p.ServerTimeout);
    bool connected = ConnectTwice(
        QStringLiteral("SMTP"), p.SmtpServer, p.ServerTimeout,
        [&](qint16 seconds) {
            m_smtp->setConnectTimeOutNSeconds(seconds);
            return m_smtp->Connect();
        },
        [&] { return m_smtp->ServerStayedSilent() || m_smtp->TokenRefused(); });
    if (!connected && m_tokens && m_smtp->TokenRefused() && RenewToken()) {
        m_smtp->setBearerToken(m_token);
        m_smtp->setConnectTimeOutNSeconds(p.ServerTimeout);
        connected = m_smtp->Connect();
    }
    if (connected) {
        m_protection << ProtectionLine(QStringLiteral("SMTP"), m_smtp->TlsProtocolName(),
                                       !m_smtp->SMTPTls().pinnedSha256.isEmpty());
        return true;
    }
    if (!m_tokenFailureLogged)
        ProfileError(QStringLiteral("Error connecting to SMTP Server: ") +
                     Clean(m_smtp->GetLastError()));
    m_smtp.reset();
    return false;
}

void InternetMailTransport::SessionStarted()
{
    for (const QString &line : std::as_const(m_protection))
        m_engine.LogInformation(line);
}

TlsOptions InternetMailTransport::ServerTls(TlsMode mode, const QByteArray &pin) const
{
    return TlsOptions{mode, m_extraCa, pin};
}

void InternetMailTransport::CloseSession()
{
    if (m_closed)
        return;
    m_closed = true;
    if (m_inbound)
        m_inbound->EndSession(m_filer);
    if (m_smtp)
        m_smtp->Disconnect();
    // The objects may still be on the call stack (a stop inside GetMail): they go with
    // this adapter, which the engine releases at its next safe point.
}

// ------------------------------------------------------------------------ sending

bool InternetMailTransport::SendMail(QString &DestAdreess, QString &FileToSend, QString &MsgSubject,
                                     QString &MsgText)
{
    return ExecSendInternetMail(DestAdreess, FileToSend, MsgSubject, MsgText);
}

bool InternetMailTransport::ExecSendInternetMail(QString &DestAdreess, QString &FileToSend,
                                                 QString &MsgSubject, QString &MsgText)
{
    m_lastFailure = SendFailure::Final;
    if (!BeginSend(FileToSend, MsgText))
        return false;
    if (!m_smtp || m_closed)
        return false;
    m_smtp->setRecipient(DestAdreess);
    m_smtp->setSubject(MsgSubject);
    m_smtp->setMessage(MsgText);
    m_smtp->setMessageIdentity(m_engine.MessageIdentity());
    if (!FileToSend.isEmpty()) {
        // A message carries exactly one attachment, so a ";" in its path is part of a file
        // name, not a list separator: assigned under an empty delimiter, the path stays whole.
        m_smtp->setDelimiter(QString());
        m_smtp->setAttachment(FileToSend.trimmed());
        m_smtp->setDelimiter(QStringLiteral(";"));
    }
    // A stop ends the wait for the server at once; the message is then not sent, its file
    // stays waiting for the next pass.
    m_engine.SetStopHandler([this] {
        if (m_smtp)
            m_smtp->AbortWait();
    });
    const bool sent = m_smtp->send();
    m_engine.SetStopHandler({});
    if (sent) {
        // Noted already at the server's answer (MessageAccepted); a no-op then.
        m_engine.SendAccepted();
        m_engine.LogInformation(QStringLiteral("Message Successfully Sent"));
        return true;
    }
    if (m_engine.StopRequested())
        return false;
    switch (m_smtp->LastSendFailure()) {
    case SMTP_OutMail::SendFailure::Refused:
    case SMTP_OutMail::SendFailure::Unanswered:
        // Unanswered: the server may have the message; it is not sent a second time.
        m_lastFailure = SendFailure::Final;
        break;
    case SMTP_OutMail::SendFailure::Deferred:
        m_lastFailure = SendFailure::Temporary;
        break;
    case SMTP_OutMail::SendFailure::SessionEnded:
        m_lastFailure = SendFailure::SessionEnded;
        break;
    }
    const QString text = QStringLiteral("Error sending message: ") + Clean(m_smtp->GetLastError());
    if (m_lastFailure == SendFailure::Final) {
        ProfileError(text);
    } else {
        // Not accepted for now, nothing lost: the engine says what becomes of the file.
        m_engine.LogWarning(QStringLiteral("Profile: ") + Q + m_engine.ActiveProfileName() + Q +
                            QLatin1Char(' ') + text);
        m_engine.Box(text);
    }
    return false;
}

// ------------------------------------------------------------------------ fetching

bool InternetMailTransport::GetMail(const QString &InboundDir, const QString &FileExtention,
                                    bool CreateInfFileInboundMsgs, bool CreateAttchsInMsgs,
                                    const QString &ResFilesExtention)
{
    return ExecGetInternetMail(InboundDir, FileExtention, CreateInfFileInboundMsgs,
                               CreateAttchsInMsgs, ResFilesExtention);
}

bool InternetMailTransport::ExecGetInternetMail(const QString &InboundDir,
                                                const QString &FileExtention,
                                                bool CreateInfFileInboundMsgs,
                                                bool CreateAttchsInMsgs,
                                                const QString &ResFilesExtention)
{
    if (!m_inbound || m_closed)
        return false;
    // A stop ends the wait for the server at once instead of after the message.
    m_engine.SetStopHandler([this] {
        if (m_inbound)
            m_inbound->AbortWait();
    });
    const bool ok =
        m_filer.FileMessages(*m_inbound, InboundDir, FileExtention, CreateInfFileInboundMsgs,
                             CreateAttchsInMsgs, ResFilesExtention);
    m_engine.SetStopHandler({});
    return ok;
}

// ------------------------------------------------------------------------ logging

void InternetMailTransport::ProfileError(const QString &text)
{
    m_engine.LogError(QStringLiteral("Profile: ") + Q + m_engine.ActiveProfileName() + Q +
                      QLatin1Char(' ') + text);
    m_engine.Box(text);
}

QString InternetMailTransport::Clean(const QString &text) const
{
    QString out = MaskPassword(text, m_profile.MailPassword);
    // The clients keep the token out of their texts; this holds even if one slipped.
    return m_token.isEmpty() ? out : MaskPassword(out, m_token);
}

void InternetMailTransport::Debug(const QString &logText, const QString &boxText, int icon,
                                  const QString &title)
{
    if (!m_engine.ModeDebug())
        return;
    m_engine.WriteLogLine(LogLevel::Debug, Clean(logText));
    m_engine.ShowBox(Clean(boxText), BoxIcon(icon), title);
}

void InternetMailTransport::WireDebugEvents()
{
    auto who = [this](const QString &proto) {
        return QStringLiteral("DEBUG ") + proto + QStringLiteral(": Profile ") + Q +
               m_engine.ActiveProfileName() + Q;
    };
    const int warning = int(BoxIcon::Warning);
    const int plain = int(BoxIcon::None);
    if (m_inbound && !m_smtp) {
        const QString proto = m_inbound->Protocol();
        m_inbound->WatchEvents(
            this,
            [=, this](const QString &Explanation) {
                const QString head = who(proto);
                Debug(head + QLatin1Char(' ') + Explanation, head + Explanation, warning,
                      kBoxTitle);
            },
            [=, this](const QString &Status) {
                const QString t = who(proto) + QStringLiteral(" Status: ") + Status;
                Debug(t, t, warning, kBoxTitle);
            });
    }
    if (m_smtp) {
        connect(m_smtp.get(), &SMTP_OutMail::SendFailed, this, [=, this](QString &Explanation) {
            const QString head = who(QStringLiteral("SMTP"));
            Debug(head + QLatin1Char(' ') + Explanation, head + Explanation, warning, kBoxTitle);
        });
        connect(m_smtp.get(), &SMTP_OutMail::Progress, this, [=, this](int &PercentComplete) {
            const QString t = who(QStringLiteral("SMTP")) + QStringLiteral(" Percent Complete:") +
                              QString::number(PercentComplete);
            Debug(t, t, plain, DefaultBoxTitle());
        });
        connect(m_smtp.get(), &SMTP_OutMail::SendSuccesful, this, [=, this]() {
            const QString tail = QStringLiteral(": Profile ") + Q + m_engine.ActiveProfileName() +
                                 Q + QStringLiteral(" Message sent successful");
            Debug(QStringLiteral("DEBUG") + tail, QStringLiteral("DEBUG SMTP") + tail, plain,
                  DefaultBoxTitle());
        });
        connect(m_smtp.get(), &SMTP_OutMail::Status, this, [=, this](QString &Status) {
            const QString t = who(QStringLiteral("SMTP")) + QStringLiteral(" Status: ") + Status;
            Debug(t, t, plain, DefaultBoxTitle());
        });
    }
}
