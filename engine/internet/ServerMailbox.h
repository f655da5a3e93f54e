#pragma once

#include "config/store/Mdl_FicheiroConf.h"
#include "engine/InboundFiling.h"

#include <QString>

#include <functional>

class MailHost;
class QObject;
struct TlsOptions;

// How a server connection of the session is protected, as the log names it.
QString ProtectionLine(const QString &protocol, const QString &tlsVersion, bool pinned);

// The inbox of an Internet Mail profile on its inbound server (Pop3Server, Pop3Port), as
// the transport drives it whatever the protocol: a log-on, the filer's walk over it, a stop
// that ends a wait, the end of the session. Pop3Mailbox and ImapMailbox are the two.
class ServerMailbox : public InboundMailbox
{
public:
    // protocol: "POP3" or "IMAP", as the log names the connection; connectErrorText: the
    // start of the log line after a failed log-on. clean masks the password in texts from
    // the server or the client.
    ServerMailbox(MailHost &host, std::function<QString(const QString &)> clean,
                  const QString &protocol, const QString &connectErrorText);
    virtual ~ServerMailbox();
    ServerMailbox(const ServerMailbox &) = delete;
    ServerMailbox &operator=(const ServerMailbox &) = delete;

    QString Protocol() const { return m_protocol; }
    // Logs on; false with LastError(). timeoutSecs are for reaching the server, the
    // profile's time-out holds from the greeting on. May be called again after a failure.
    bool Connect(const ProfileRecord &profile, const TlsOptions &tls, qint16 timeoutSecs);
    // The OAuth 2.0 access token the next Connect logs on with; empty: the password.
    virtual void SetBearerToken(const QString &token) = 0;
    // After a failed Connect with a token: the server refused the token itself.
    virtual bool TokenRefused() const = 0;
    // After a failed Connect: the server was reached and said nothing for a whole time-out.
    virtual bool ServerStayedSilent() const = 0;
    // The client's last error, the password masked.
    virtual QString LastError() const = 0;
    // The start of the log line after a failed log-on; LastError() follows it.
    QString ConnectErrorText() const { return m_connectErrorText; }
    // How the connection is protected, as the log names it.
    QString ProtectionLine() const;
    // Ends the wait in progress (a stop).
    virtual void AbortWait() = 0;
    // Ends a session in which nothing was filed, politely.
    virtual void LogOut() = 0;
    // Ends the session after the filing: what makes its deletions final, the journal told
    // so. Nothing of it after a wait was abandoned: the conversation is out of step, the
    // connection is dropped.
    virtual void EndSession(InboundFiler &filer) = 0;
    // The client's failure and status texts, as they come (the transport's debug lines).
    virtual void WatchEvents(QObject *receiver, std::function<void(const QString &)> failed,
                             std::function<void(const QString &)> status) = 0;

    // InboundMailbox
    void ReportCannotCreate(const QString &file, const FileError &error) override;
    // Deletes by message number: the next messages may be fetched while one is written.
    int MessagesInFlight() const override { return 8; }

protected:
    // Connect's own part, m_profile set.
    virtual bool LogOn(const TlsOptions &tls, qint16 timeoutSecs) = 0;
    virtual QString TlsProtocolName() const = 0;
    // After a failed call: true when it failed because a stop ended its wait. The wait was
    // given up half-way through a reply: the session ends without another command.
    bool StoppedInWait();
    QString Clean(const QString &text) const { return m_clean(text); }

    MailHost &m_host;
    std::function<QString(const QString &)> m_clean;
    const QString m_protocol;
    const QString m_connectErrorText;
    ProfileRecord m_profile;
    bool m_pinned = false;
    bool m_dropConnection = false;
};
