#pragma once

#include "config/store/Mdl_FicheiroConf.h"
#include "engine/InboundFiling.h"
#include "engine/MailTransport.h"

#include <QObject>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>

class ImapMailbox;
class POP3_InMail;
class SMTP_OutMail;

// Internet Mail (MailSystem 2): a POP3 or IMAP session for inbound mail (the profile's
// InboundMailProtocol) and an SMTP session for outbound mail, opened for one profile and
// pass, each only when the profile processes that side. Its inbox is the POP3 mailbox, newest
// message first, or the IMAP folder (ImapMailbox).
class InternetMailTransport : public QObject, public MailTransport, private InboundMailbox
{
    Q_OBJECT
public:
    explicit InternetMailTransport(MailHost &engine);
    ~InternetMailTransport() override;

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

    POP3_InMail *Pop3() const { return m_pop3.get(); }
    SMTP_OutMail *Smtp() const { return m_smtp.get(); }

private:
    bool ExecSendInternetMail(QString &DestAdreess, QString &FileToSend, QString &MsgSubject,
                              QString &MsgText);
    bool ExecGetInternetMail(const QString &InboundDir, const QString &FileExtention,
                             bool CreateInfFileInboundMsgs, bool CreateAttchsInMsgs,
                             const QString &ResFilesExtention);
    // InboundMailbox over the POP3 session.
    int Count() override;
    FetchResult Fetch(int index, FetchedMessage &out) override;
    bool Delete(int index) override;
    void ReportCannotCreate(const QString &file, const FileError &error) override;
    void ReportRetrievalError(qint16 number);
    QString MailboxKey() const override;
    qint16 MessageNumber(int index) const { return qint16(m_count - index + 1); }
    // After a failed POP3 call: true when it failed because a stop ended its wait.
    bool StoppedInWait();

    bool ConnectPop3(const ProfileRecord &p);
    bool ConnectImap(const ProfileRecord &p);
    // A first attempt with a short time-out for reaching the server; after a failure the
    // host is pinged and the profile's own time-out is given to a second attempt, unless
    // the server was reached and stayed silent (reachedButSilent).
    bool ConnectTwice(const QString &hostType, const QString &host, qint16 timeoutSecs,
                      const std::function<bool(qint16 seconds)> &attempt,
                      const std::function<bool()> &reachedButSilent = {});
    bool ConnectSmtp(const ProfileRecord &p);
    void WireDebugEvents();
    TlsOptions ServerTls(TlsMode mode, const QByteArray &pin) const;

    // "Profile: \"name\" " + text, logged as an ERROR; the box shows text alone.
    void ProfileError(const QString &text);
    void Debug(const QString &logText, const QString &boxText, int icon, const QString &title);
    // Texts from the protocol objects and servers pass through here before they are shown:
    // the mailbox password never reaches the log or a box.
    QString Clean(const QString &text) const;

    std::unique_ptr<POP3_InMail> m_pop3;
    std::unique_ptr<ImapMailbox> m_imap;
    std::unique_ptr<SMTP_OutMail> m_smtp;
    ProfileRecord m_profile;
    InboundFiler m_filer;
    qint16 m_count = 0;
    bool m_closed = false;
    QByteArray m_extraCa;     // PARCELON_TLS_CA_FILE, read once per session
    QStringList m_protection; // one line per server: how its connection is protected
    // A wait was abandoned half-way through a reply: no QUIT on a conversation out of
    // step. The deletions of this session are undone by the server; the journal of filed
    // messages keeps them from being filed twice.
    bool m_dropConnection = false;
    SendFailure m_lastFailure = SendFailure::Final;
};
