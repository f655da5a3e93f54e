#pragma once

#include "mailengine/pop3/Pop3Mail.h"
#include "mailengine/socket/ReplyWait.h"
#include "mailengine/socket/TlsOptions.h"

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QString>

#include <deque>
#include <memory>

class CSocket;

namespace imap
{
class ImapFramer;
struct Response;
} // namespace imap

// What SELECT reports about a folder.
struct ImapFolderStatus {
    quint32 UidValidity = 0;
    quint32 UidNext = 0;
    quint32 Exists = 0;
};

// Fetches and files mail on an IMAP4rev1 server (RFC 3501): log-on, SELECT, UID SEARCH,
// pipelined UID FETCH, UID STORE, UID MOVE / COPY, IDLE, LOGOUT. Like POP3_InMail every call
// blocks its caller but keeps the thread's event loop running while it waits, so the
// socket's signals (and the caller's own timers) run inside the call. Failures come back as
// a false result, GetLastError() and the ImapOperationFailed signal. The password is never
// part of an error text, a signal or a log line.
class IMAP_InMail : public QObject
{
    Q_OBJECT

public:
    explicit IMAP_InMail(QObject *parent = nullptr);
    ~IMAP_InMail() override;

    // Kept within 3..300 seconds; the caller's variable receives the value taken. The limit
    // is on silence from the server, not on the length of a transfer.
    void SetTimeOutNSeconds(qint16 &TimeOutSecs_3_to_300);
    QString GetLastError() const { return m_LastError; }
    // Taken at the next ConnectToImapServer: Plain, StartTls (STARTTLS), Implicit.
    void SetTls(const TlsOptions &options) { m_Tls = options; }
    // The TLS version of the open connection ("TLSv1.3"), empty when it is not encrypted.
    QString TlsProtocolName() const;
    // The certificate the server showed at the last log-on, refused ones included.
    QByteArray PeerCertificateSha256() const;

    // Greeting, CAPABILITY, STARTTLS when asked (never a plain-text fallback), then
    // AUTHENTICATE PLAIN when announced, else LOGIN (refused when LOGINDISABLED).
    // Port 0 = 143, or 993 with TLS from the start; written back.
    bool ConnectToImapServer(const QString &user, const QString &password, const QString &host,
                             qint16 &port);
    bool IsConnected() const;
    bool HasCapability(const QByteArray &name) const; // "IDLE", "MOVE", "UIDPLUS", ...

    bool SelectFolder(const QString &folder, ImapFolderStatus &status); // modified UTF-7 inside
    bool CreateFolder(const QString &folder); // true when it exists already too
    // UID SEARCH with criteria such as "ALL" or "UNSEEN"; ascending UIDs.
    bool SearchUids(const QByteArray &criteria, QList<quint32> &uids);

    // The UIDs the caller will fetch next, in this order: the client keeps several UID FETCH
    // (RFC822.SIZE BODY.PEEK[]) in flight (pipelined, batched), so GetMail does not pay a
    // round trip per message. Memory stays bounded (a window, not the whole list).
    void PlanFetches(const QList<quint32> &uids);
    enum class FetchResult { Fetched, Gone, Failed };
    // One message, decoded by the same MIME code as POP3_InMail::GetMail (same structs,
    // mailengine/pop3/Pop3Mail.h). Gone: the UID no longer exists. The message stays unseen.
    FetchResult GetMail(quint32 uid, Pop3Mail &mail, Pop3MailAttachmentList &attachments);

    bool MarkSeen(const QList<quint32> &uids); // UID STORE +FLAGS.SILENT (\Seen)
    // UID STORE \Deleted + UID EXPUNGE (UIDPLUS); without UIDPLUS only the flag is set here
    // and Expunge() must be called (EXPUNGE) by the caller, e.g. at the end of the session.
    bool DeleteMessages(const QList<quint32> &uids);
    bool Expunge();
    // UID MOVE; without MOVE: UID COPY + \Deleted + UID EXPUNGE (EXPUNGE without UIDPLUS).
    bool MoveMessages(const QList<quint32> &uids, const QString &folder);

    // IDLE: StartIdle returns once the server's "+" came; while idling the object reports
    // MailboxChanged for every untagged EXISTS (and ConnectionLost when the line drops).
    // StopIdle sends DONE and waits for the tagged completion.
    bool StartIdle();
    bool StopIdle();
    bool IsIdling() const;

    bool Logout(); // LOGOUT, then close
    // Ends the wait of the call in progress at once (the caller has been asked to stop); the
    // call fails. The conversation is then out of step: drop it rather than go on.
    void AbortWait();

signals:
    void ImapOperationFailed(const QString &Explanation);
    void ImapStatus(const QString &Status);
    void MailboxChanged(quint32 exists);
    // The connection ended while no call was waiting on it (idling, or between calls).
    void ConnectionLost(const QString &reason);

private:
    QString m_LastError;
    TlsOptions m_Tls;
};
