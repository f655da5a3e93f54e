/*
 * Holds what the POP3 and IMAP mailboxes share. Connect records the profile and whether the
 * certificate is pinned, then calls the protocol's own LogOn. StoppedInWait marks the connection
 * to be dropped when a stop caused a failure.
 */
#include "engine/internet/ServerMailbox.h"

#include "engine/MailTransport.h"
#include "engine/internet/FetchedMail.h"
#include "mailengine/socket/TlsOptions.h"

#include <utility>

ServerMailbox::ServerMailbox(MailHost &host, std::function<QString(const QString &)> clean,
                             const QString &protocol, const QString &connectErrorText)
    : m_host(host), m_clean(std::move(clean)), m_protocol(protocol),
      m_connectErrorText(connectErrorText)
{
}

ServerMailbox::~ServerMailbox() = default;

bool ServerMailbox::Connect(const ProfileRecord &profile, const TlsOptions &tls, qint16 timeoutSecs)
{
    m_profile = profile;
    // Any non-empty pin counts as pinned; ProtectionLine reports it after log-on.
    m_pinned = !tls.pinnedSha256.isEmpty();
    return LogOn(tls, timeoutSecs);
}

QString ProtectionLine(const QString &protocol, const QString &tlsVersion, bool pinned)
{
    // An empty TLS version means the client negotiated no TLS.
    if (tlsVersion.isEmpty())
        return protocol + QStringLiteral(" connection not encrypted");
    return protocol + QStringLiteral(" connection secured with ") + tlsVersion +
           (pinned ? QStringLiteral(" (pinned certificate)") : QString());
}

QString ServerMailbox::ProtectionLine() const
{
    return ::ProtectionLine(Protocol(), TlsProtocolName(), m_pinned);
}

bool ServerMailbox::StoppedInWait()
{
    if (!m_host.StopRequested())
        return false;
    // This side effect makes EndSession skip its closing commands.
    m_dropConnection = true;
    return true;
}

void ServerMailbox::ReportCannotCreate(const QString &file, const FileError &error)
{
    ReportCannotCreateFile(m_host, file, error, m_clean);
}
