#pragma once

#include "config/store/Mdl_FicheiroConf.h"
#include "engine/InboundFiling.h"
#include "engine/MailTransport.h"

#include <QObject>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>

class ServerMailbox;
class SMTP_OutMail;
namespace ProfileToken
{
class Source;
}

// Internet Mail (MailSystem 2): a POP3 or IMAP session for inbound mail (the profile's
// InboundMailProtocol) and an SMTP session for outbound mail, opened for one profile and
// pass, each only when the profile processes that side. Its inbox is the POP3 mailbox
// (Pop3Mailbox) or the IMAP folder (ImapMailbox).
class InternetMailTransport : public QObject, public MailTransport
{
    Q_OBJECT
public:
    explicit InternetMailTransport(MailHost &engine);
    ~InternetMailTransport() override;

    // What an Internet Mail profile gets where its record leaves a value open: the port of
    // each server's protocol and mode (an IMAP profile keeps its server in the inbound,
    // POP3, fields) and the time-out of 30 seconds when the stored one is out of range.
    static void ApplyProfileDefaults(ProfileRecord &p);

    SessionOpenResult OpenSession(const ProfileRecord &profile) override;
    void CloseSession() override;
    void SessionStarted() override;
    bool SendMail(QString &DestAdreess, QString &FileToSend, QString &MsgSubject,
                  QString &MsgText) override;
    SendFailure LastSendFailure() const override { return m_lastFailure; }
    bool GetMail(const QString &InboundDir, const QString &FileExtention,
                 bool CreateInfFileInboundMsgs, bool CreateAttchsInMsgs,
                 const QString &ResFilesExtention) override;

    // Pings the mail hosts before a connection is tried again; the result is not used.
    // Skipped where this user may not send ICMP; a stop ends it.
    void ForceHostConnetivity(const QString &HostType, const QString &Loc_Pop3Server,
                              const QString &Loc_SmtpServer, qint16 Loc_TimeOutSecs);

    SMTP_OutMail *Smtp() const { return m_smtp.get(); }

private:
    bool ExecSendInternetMail(QString &DestAdreess, QString &FileToSend, QString &MsgSubject,
                              QString &MsgText);
    bool ExecGetInternetMail(const QString &InboundDir, const QString &FileExtention,
                             bool CreateInfFileInboundMsgs, bool CreateAttchsInMsgs,
                             const QString &ResFilesExtention);
    // Logs on to the profile's inbound server, POP3 or IMAP.
    bool ConnectInbound(const ProfileRecord &p);
    // The shared recipe (ConnectAttempts): 10 seconds for reaching the server, then the
    // host check and the profile's time-out, unless the server was reached and stayed
    // silent (reachedButSilent).
    bool ConnectTwice(const QString &hostType, const QString &host, qint16 timeoutSecs,
                      const std::function<bool(qint16 seconds)> &attempt,
                      const std::function<bool()> &reachedButSilent = {});
    bool ConnectSmtp(const ProfileRecord &p);
    // An OAuth 2.0 profile's token for the session's log-ons; false (logged) without one.
    bool TakeToken(const ProfileRecord &p);
    // After a log-on that failed with the token refused: a renewed token for one more
    // log-on. False when there is none; a profile that must be signed in again is logged.
    bool RenewToken();
    void WireDebugEvents();
    TlsOptions ServerTls(TlsMode mode, const QByteArray &pin) const;

    // "Profile: \"name\" " + text, logged as an ERROR; the box shows text alone.
    void ProfileError(const QString &text);
    void Debug(const QString &logText, const QString &boxText, int icon, const QString &title);
    // Texts from the protocol objects and servers pass through here before they are shown:
    // the mailbox password never reaches the log or a box.
    QString Clean(const QString &text) const;

    std::unique_ptr<ServerMailbox> m_inbound;
    std::unique_ptr<SMTP_OutMail> m_smtp;
    ProfileRecord m_profile;
    InboundFiler m_filer;
    bool m_closed = false;
    QByteArray m_extraCa;     // PARCELON_TLS_CA_FILE, read once per session
    QStringList m_protection; // one line per server: how its connection is protected
    SendFailure m_lastFailure = SendFailure::Final;
    std::shared_ptr<ProfileToken::Source> m_tokens; // an OAuth 2.0 profile's
    QString m_token;                                // the session's access token
    bool m_tokenFailureLogged = false;
};
