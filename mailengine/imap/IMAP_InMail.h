#pragma once

#include "mailengine/imap/ImapFramer.h"
#include "mailengine/imap/ImapSyntax.h"
#include "mailengine/message/Pop3Mail.h"
#include "mailengine/sasl/OAuthSasl.h"
#include "mailengine/socket/ServerConversation.h"
#include "mailengine/socket/TlsOptions.h"

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QObject>
#include <QSet>
#include <QString>

#include <deque>
#include <memory>
#include <optional>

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
// a false result, GetLastError() and the ImapOperationFailed signal. The password and the
// bearer token are never part of an error text, a signal or a log line.
class IMAP_InMail : public QObject
{
    Q_OBJECT

public:
    explicit IMAP_InMail(QObject *parent = nullptr);
    ~IMAP_InMail() override;

    // Kept within 3..300 seconds; the caller's variable receives the value taken. The limit
    // is on silence from the server, not on the length of a transfer.
    void SetTimeOutNSeconds(qint16 &TimeOutSecs_3_to_300);
    // Seconds for reaching the server (TCP, and TLS from the start); 0: the time-out above.
    // From the greeting on the time-out above holds.
    void SetConnectTimeOutNSeconds(qint16 seconds) { m_connectTimeOutNSeconds = seconds; }
    // The last connection failed because the server, once reached, never greeted.
    bool ServerStayedSilent() const { return m_serverSilent; }
    // The largest message taken into memory. A message announced larger is not fetched
    // (GetMail: Withheld); a literal larger than this ends the session before it is held.
    // As much as the POP3 client takes: up to the engine's size limit a message is taken
    // apart, beyond it filed whole as received.
    static constexpr qint64 kDefaultMaxMessageBytes = qint64(1) << 30;
    void SetMaxMessageBytes(qint64 bytes);
    qint64 MaxMessageBytes() const { return m_maxMessageBytes; }
    // The most UIDs a search may return (all its SEARCH lines together).
    static constexpr qsizetype kMaxSearchUids = 1000000;
    QString GetLastError() const { return m_LastError; }
    // Taken at the next ConnectToImapServer: Plain, StartTls (STARTTLS), Implicit.
    void SetTls(const TlsOptions &options) { m_Tls = options; }
    // The TLS version of the open connection ("TLSv1.3"), empty when it is not encrypted.
    QString TlsProtocolName() const;
    // The certificate the server showed at the last log-on, refused ones included.
    QByteArray PeerCertificateSha256() const;

    // Greeting, CAPABILITY, STARTTLS when asked (never a plain-text fallback), then
    // AUTHENTICATE PLAIN when announced, else LOGIN (refused when LOGINDISABLED); with a
    // bearer token set, AUTHENTICATE OAUTHBEARER or XOAUTH2 in their place.
    // Port 0 = 143, or 993 with TLS from the start; written back.
    bool ConnectToImapServer(const QString &user, const QString &password, const QString &host,
                             qint16 &port);
    // Log on with an OAuth 2.0 access token in place of the password (SASL OAUTHBEARER where
    // the server offers it, else XOAUTH2; no password is tried when it offers neither).
    // Empty: the password, as before. Taken at the next log-on.
    void SetBearerToken(const QString &token) { m_logOnToken = token; }
    // After a failed log-on with a token: the server refused the token itself (expired,
    // revoked, wrong scope), so a renewed token may succeed where this one did not.
    bool TokenRefused() const { return m_tokenRefused; }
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
    enum class FetchResult { Fetched, Gone, Failed, Withheld };
    // One message, decoded by the same MIME code as POP3_InMail::GetMail (same structs,
    // mailengine/message/Pop3Mail.h). Gone: the UID no longer exists. Withheld: not handed out,
    // the session goes on (GetLastError says why): the server announced it larger than
    // MaxMessageBytes, or its text is not the size RFC822.SIZE gave, so it may be cut or
    // padded. The message stays unseen.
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
    // The session's state (RFC 3501 section 3), with the two it leaves unnamed: no
    // connection, and a connection whose greeting has not come yet; and IDLE (RFC 2177), in
    // which nothing but DONE may be sent.
    enum class ImapState {
        NotConnected,
        Connecting,       // the greeting is awaited
        NotAuthenticated, // greeting, capabilities, STARTTLS, log-on
        Authenticated,    // from here on logged on (loggedOn())
        Selected,
        Idle,   // IDLE under way, from Authenticated or Selected (m_idleFrom)
        Logout, // LOGOUT sent
    };
    // What a reply owed answers (ServerConversation::Owed::command).
    enum class Command {
        Continuation,     // the server's "+" to the next piece of a command (a literal)
        IdleContinuation, // the server's "+" to IDLE: it idles
        Capability,
        StartTls,
        Login,
        Authenticate,
        Select,
        Create,
        List,
        Search,
        Fetch,
        Sizes,
        Store,
        Expunge,
        Copy,
        Move,
        Idle,
        Logout,
    };
    // A command not yet sent: it waits its turn behind one that waits for the server's "+"
    // (a synchronising literal, IDLE), for what follows must not be taken for its data.
    struct Held {
        Command command;
        QByteArray tag;
        QList<QByteArray> pieces; // after the first, each goes after a "+"
        bool kept = false;        // sent ahead (a fetch): stays wanted when a wait gives up
        bool wanted = true;
    };

    void setState(ImapState state);
    bool loggedOn() const;
    QByteArray issue(Command command, const QList<QByteArray> &pieces, bool kept = false);
    QByteArray issueLine(Command command, const QByteArray &text, bool kept = false);
    void pump();
    bool owes(Command command);
    bool send(const QByteArray &bytes);
    int timeoutMs(qint16 seconds = 0) const;
    // True when a wait ended with what it waited for; otherwise reports why (unless the
    // handler that ended it did) and gives up on the commands not yet sent.
    bool waited(ServerConversation::Outcome outcome, const QString &timeoutText);
    bool await(const QByteArray &tag, imap::Status &status);
    bool exchange(Command command, const QList<QByteArray> &pieces, imap::Status &status);
    bool run(Command command, const QList<QByteArray> &pieces, const QString &what);
    bool runLine(Command command, const QByteArray &text, const QString &what);
    bool runAll(Command command, const QList<QList<QByteArray>> &commands, const QString &what);
    QByteArray nextTag();
    bool nonSynchronisingLiterals() const;
    bool startCall(bool needSelected = false);
    bool logOn();
    bool refreshCapabilities();
    bool startTls();
    bool authenticate();
    bool tokenPieces(const QByteArray &tag, QList<QByteArray> &pieces);
    void refuseToken(const imap::Status &status);
    bool storeFlags(const QList<quint32> &uids, const QByteArray &operation);
    bool expungeUids(const QList<quint32> &uids);
    bool copyOrMove(const QByteArray &verb, const QList<quint32> &uids, const QByteArray &mailbox,
                    const QString &what);
    bool folderListed(const QByteArray &mailbox);
    void topUpFetches();
    void dropRequested(quint32 uid);
    void forgetFetches();

    void onReceived(QByteArray &data);
    void onLost(const QString &reason);
    void handleResponse(imap::Response &response);
    void handleTagged(imap::Response &response);
    void handleUntagged(imap::Response &response);
    void handleGreeting(const imap::Response &response);
    void handleContinuation(const imap::Response &response);
    void answerChallenge(const QByteArray &text);
    bool oldestIsWanted(Command command);
    void setCapabilities(QByteArrayView words);
    void dropConnection(const QString &reason);
    void closeConnection();
    void forgetSession();
    void reportFailure(const QString &text);
    void refuse(const QString &what, const imap::Status &status);
    QString serverText(const QByteArray &text) const;
    QString malformed(const imap::Response &response) const;

    std::unique_ptr<imap::ImapFramer> m_framer;
    QString m_LastError;
    TlsOptions m_Tls;
    qint16 m_TimeOutNSeconds = 30;
    qint16 m_connectTimeOutNSeconds = 0;
    bool m_serverSilent = false;
    qint64 m_maxMessageBytes = kDefaultMaxMessageBytes;
    qint64 m_untaggedInARow = 0; // untagged responses since the last completion
    quint32 m_nextTag = 0;

    ImapState m_state = ImapState::NotConnected;
    ImapState m_idleFrom = ImapState::Authenticated;
    QByteArray m_byeText;
    QSet<QByteArray> m_capabilities;
    QList<QByteArray> m_secrets; // forms of the password never to be shown
    QString m_logOnUser;
    QString m_logOnPassword; // only until it has been sent
    QString m_logOnToken;
    QString m_logOnHost; // as reached: OAUTHBEARER names it to the server
    quint16 m_logOnPort = 0;
    bool m_tokenRefused = false;
    // The token exchange under way: its mechanism (None outside it), whether the token has
    // gone out, and the server's error challenge once it came.
    sasl::Mechanism m_tokenMechanism = sasl::Mechanism::None;
    bool m_tokenSent = false;
    std::optional<sasl::ErrorChallenge> m_errorChallenge;

    std::deque<Held> m_held;
    // The piece each continuation owed lets go (by the ticket of the continuation).
    QHash<ServerConversation::Ticket, QByteArray> m_nextPiece;
    QHash<QByteArray, imap::Status> m_completed; // answers awaited by a call, by tag

    // What untagged data a call collects.
    ImapFolderStatus m_folder;
    QList<quint32> m_searchResult;
    QByteArray m_listedWanted;  // the mailbox LIST asks about
    bool m_listedFound = false; // listed, and it can be selected

    // The fetch window: UIDs planned but not asked for, asked for in plan order (and the
    // batch of each), messages arrived but not yet taken, batches completed, and the sizes
    // the server gave (the size queries still running are owed Command::Sizes).
    std::deque<quint32> m_plan;
    std::deque<quint32> m_requested;
    QHash<quint32, QByteArray> m_batchOf;
    QHash<quint32, imap::FetchData> m_arrived;
    QHash<QByteArray, imap::Status> m_fetchDone;
    QHash<quint32, qint64> m_sizes;
    QSet<quint32> m_sizeAsked;  // sizes asked for and not yet given: no others are kept
    qint64 m_bufferedBytes = 0; // text arrived, not yet taken
    qint64 m_inFlightBytes = 0; // announced size of what is asked for and not yet here

    // Last: it goes first when the client does, while what its signals reach is still here.
    ServerConversation m_conv;
};
