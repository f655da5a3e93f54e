#pragma once

#include "mailengine/message/Pop3Mail.h"
#include "mailengine/sasl/OAuthSasl.h"
#include "mailengine/socket/ServerConversation.h"
#include "mailengine/socket/TlsOptions.h"

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QObject>
#include <QString>

#include <deque>
#include <optional>

// Fetches mail from a POP3 server: log-on, STAT, LIST, UIDL, RETR, DELE, QUIT. Every call blocks
// its caller but keeps the thread's event loop running while it waits for the server, so the
// socket's signals (and the caller's own timers) run inside the call. Failures come back
// as a false result, GetLastError() and the Pop3OperationFailed signal; the few failures
// that interrupt a call outright (a bad message index, a socket refusing a command) also
// carry a number (LastErrorNumber()) and raise ErrorRaised.
//
// The server is not trusted: every answer is matched to its command and bounded, each
// message is checked against the size LIST gave and named again by UIDL before its DELE.
// An answer out of step, too long or too slow ends the session at once, without QUIT, so
// that no deletion of the session becomes final; every later call of the session fails.
class POP3_InMail : public QObject
{
    Q_OBJECT

public:
    static constexpr qint32 ErrBadMailIndex = qint32(0x8004020E);
    static constexpr const char *ErrorSource = "pcnime3";

    explicit POP3_InMail(QObject *parent = nullptr);
    ~POP3_InMail() override;

    // The session's state (RFC 1939): AUTHORIZATION from the connection until PASS (or
    // AUTH) is accepted, TRANSACTION while mail is fetched, UPDATE once QUIT has gone out.
    enum class State { NotConnected, Authorization, Transaction, Update };
    State SessionState() const { return m_state; }

    // Logged on: from the accepted PASS until QUIT is answered (a lost connection is only
    // found out by the next command).
    bool IsConectedToServer() const
    {
        return m_state == State::Transaction || m_state == State::Update;
    }
    // Kept within 3..300 seconds; the caller's variable receives the value taken.
    void SetTimeOutNSeconds(qint16 &TimeOutSecs_3_to_300);
    qint16 TimeOutNSeconds() const { return m_TimeOutNSeconds; }
    // Seconds for making the connection (TCP, and TLS from the start), after which the
    // server's answers are waited for TimeOutNSeconds; 0, the default, means the same.
    void SetConnectTimeOutNSeconds(qint16 seconds) { m_ConnectTimeOutNSeconds = seconds; }
    // The last ConnectToPop3Server made the connection, but the server did not answer in
    // time: trying again at once would only wait as long again.
    bool ServerStayedSilent() const { return m_serverSilent; }
    // Bytes a second an answer must average once the first time-out has passed (a server
    // that drips its answer ends the session); 0 for none.
    void SetFloorRate(qint64 bytesPerSecond) { m_conv.SetFloorRate(bytesPerSecond); }

    // The largest message fetched: its answer is held in memory whole, so a bigger one is
    // refused before its RETR (the message stays on the server) and no answer may grow
    // past this.
    static constexpr qint64 kDefaultMaxMessageSize = qint64(1) << 30;
    void SetMaxMessageSize(qint64 bytes) { m_maxMessageSize = bytes; }
    qint64 MaxMessageSize() const { return m_maxMessageSize; }
    QString GetLastError() const { return m_LastError; }
    // Number and source of the last failure that interrupted a call; 0 and empty otherwise.
    qint32 LastErrorNumber() const { return m_LastErrorNumber; }
    QString LastErrorSource() const { return m_LastErrorSource; }

    // Connection protection, taken at the next ConnectToPop3Server. Plain sends the password
    // in the clear; StartTls upgrades the connection with STLS (RFC 2595) after the
    // greeting; Implicit talks TLS from the first byte (port 995 when none is given).
    void SetTls(const TlsOptions &options) { m_Tls = options; }
    const TlsOptions &Tls() const { return m_Tls; }
    // The TLS version of the open connection ("TLSv1.3"), empty when it is not encrypted.
    QString TlsProtocolName() const;
    // The certificate the server showed at the last log-on, refused ones included.
    QByteArray PeerCertificateSha256() const;

    // Log on with an OAuth 2.0 access token in place of the password (SASL OAUTHBEARER where
    // the server offers it, else XOAUTH2; no password is tried when it offers neither).
    // Empty: the password, as before. Taken at the next log-on.
    void SetBearerToken(const QString &token) { m_LogOnToken = token; }
    // After a failed log-on with a token: the server refused the token itself (expired,
    // revoked, wrong scope), so a renewed token may succeed where this one did not. False
    // when the token never went out (no connection, no TLS, no mechanism for it) and after a
    // log-on that succeeded. GetLastError then gives the reason the server's error challenge
    // named, or its own words when it sent none.
    bool TokenRefused() const { return m_tokenRefused; }

    // Port 0 means the default (110, or 995 for implicit TLS), written back to intPort.
    // The port is read as an unsigned 16-bit number, so ports above 32767 work too.
    bool ConnectToPop3Server(const QString &strUsername, const QString &strPassword,
                             const QString &strHost, qint16 &intPort);
    bool ConnectToPop3Server(const QString &strUsername, const QString &strPassword,
                             const QString &strHost);
    bool DisConnectFromPop3Server();
    // The cached count is served unless ForceGetFromServer; a count of 0 is never cached.
    // Failures give 0.
    qint16 GetNMailsOnPop3Server(bool ForceGetFromServer = false);
    bool GetMail(qint16 index, Pop3Mail &mail, Pop3MailAttachmentList &Attachments);
    bool DelMail(qint16 index);
    // The message numbers the caller is going to fetch, in that order. When the server
    // offers PIPELINING (asked with CAPA, once per session), the RETR of the next planned
    // message goes out as soon as the one before it has arrived (up to two messages ahead
    // of the caller), so that it travels while the caller files one, and a DelMail goes out
    // behind it without holding it up. Without PIPELINING, or for a message asked out of
    // plan, one command at a time.
    void PlanFetches(const QList<qint16> &order);
    bool PipeliningOffered() const { return m_pipelining; }
    // After a failed DelMail: the number of the message whose RETR, sent ahead of that
    // DELE, failed first and took the conversation with it (GetLastError says how); 0 when
    // the failure was the DELE's own.
    qint16 LookAheadFailed() const { return m_lookAheadFailed; }
    // Decodes one attachment's Data into a new file. False when the file exists, its
    // directory does not, or the file could not be written whole.
    bool SaveAttachmentDataToFile(const QByteArray &AttachmentData, const QString &FileAndPathName);

    // How the last ConnectToPop3Server or DisConnectFromPop3Server failed, for a caller that
    // reports it in its own words: the server's answer line that refused the command
    // ("-ERR invalid password"), trimmed, empty when none did; and whether the call ran out
    // of time (the server not reached, or silent: ServerStayedSilent tells which).
    QString LastRefusal() const { return m_lastRefusal; }
    bool LastCallTimedOut() const { return m_lastCallTimedOut; }

    // Ends the wait of the call in progress at once (the caller has been asked to stop);
    // the call fails. The conversation is then out of step: drop it rather than go on.
    void AbortWait();

signals:
    void Pop3OperationFailed(const QString &Explanation);
    void Pop3Status(const QString &Status);
    // A failure that interrupts the call (where a component would raise an error).
    void ErrorRaised(qint32 Number, const QString &Description, const QString &Source);

private:
    // List and Uidl are the listings of every message; Check is "UIDL n" (or "LIST n")
    // asked before the DELE of message n.
    enum class Command {
        Greeting,
        Stls,
        User,
        Pass,
        Quit,
        Stat,
        Retr,
        Dele,
        Capa,
        List,
        Uidl,
        Check,
        LogOnCapa,   // CAPA before the log-on with a token: which SASL mechanisms are offered
        Auth,        // AUTH mechanism [initial-response]
        AuthResponse // a line answering the server's challenge
    };
    // Where the AUTH exchange stands: what the next challenge of the server asks for.
    enum class AuthStage {
        AwaitingGoAhead, // AUTH went without the initial response: the empty challenge
        ResponseSent,    // the token is on its way: a challenge now is the error challenge
        DummySent        // the error challenge was answered: only the final reply may come
    };
    using Ticket = ServerConversation::Ticket;
    using Outcome = ServerConversation::Outcome;
    // The RETR sent ahead of the caller's request, and what came of it.
    struct LookAhead {
        enum class State { InFlight, Arrived, Refused, Lost };
        qint16 number = 0;
        State state = State::InFlight;
        QByteArray body;    // Arrived: the message as received, still dot-stuffed
        QByteArray refusal; // Refused: the server's answer line
    };

    void setState(State state);
    bool awaitReply(Ticket ticket);
    Outcome awaitUntil(const std::function<bool()> &done);
    Outcome endedTooSlow(Outcome outcome);
    // keepLookAhead: the command is pipelined behind a RETR sent ahead, which stays wanted.
    // 0 when the socket refused it.
    Ticket sendCommand(Command command, const QByteArray &line, bool keepLookAhead = false,
                       qint64 maxBody = 0);
    bool raiseSocketError();
    bool logOn(const QString &host, quint16 port);
    bool fetchListings();
    bool fetchListing(Command command, const QByteArray &line);
    void takeListing(Command command);
    bool checkBeforeDele(qint16 index, qsizetype sentBefore);
    bool failDele(qsizetype sentBefore, const QString &error, const QString &timeout);
    bool failCall(const QString &error, const QString &timeout);
    qint64 retrBound(qint16 number) const;
    void sendLookAhead();
    LookAhead *firstInFlight();
    bool lookAheadSettled() const;
    bool takeLookAhead();
    void loseLookAhead();
    qsizetype brokenLookAhead(qsizetype sentBefore, bool unfinished) const;
    bool failForLookAhead(qsizetype at, bool timedOut);
    bool raiseError(qint32 number, const QString &description, const QString &source);
    void reportFailure(const QString &text);
    qint32 countMessages(bool force);
    bool checkIndex(qint16 index);
    void resetConnectionState();

    void onLost(const QString &reason);
    void consume(QByteArray data);
    bool consumeBody(QByteArray &data);
    void handleStatusLine(bool positive, const QByteArray &line);
    bool handleMessage(bool current, qint16 number);
    void failCurrent(const QByteArray &line);
    void sendUser();
    void startLogOn();
    void sendAuth(const QList<QByteArray> &offered);
    void sendAuthLine(Command command, const QByteArray &line);
    bool inAuthExchange() const;
    void handleChallenge(const QByteArray &line, const QByteArray &text);
    void refuseToken(const QByteArray &line);
    void failWith(const QString &text, const QByteArray &refusal = QByteArray());
    void dropConnection(const QString &reason);
    void outOfStep(const QByteArray &line);
    void failOutOfStep(const QByteArray &line);

    State m_state = State::NotConnected;
    qint16 m_TimeOutNSeconds = 3;
    QString m_LastError;
    qint32 m_LastErrorNumber = 0;
    QString m_LastErrorSource;
    qint32 m_CurNumberMessages = NotInitialized;
    TlsOptions m_Tls;

    // The call in progress failed (a refusal, a loss, a stop): its wait ending Done only
    // means the reply came.
    bool m_OperationFailed = false;

    qint16 m_ConnectTimeOutNSeconds = 0;
    bool m_serverSilent = false;
    qint64 m_maxMessageSize = kDefaultMaxMessageSize;

    // What LIST and UIDL said of each message at the start of the session (message
    // numbers stay valid until it ends). Each message retrieved must have its listed size,
    // and the server must name its listed unique id again before its DELE goes out.
    bool m_listed = false;
    QHash<qint32, qint64> m_sizes;
    QHash<qint32, QByteArray> m_uids;
    qint16 m_checkNumber = 0;
    bool m_deleting = false; // no RETR is sent ahead while a DELE is being made

    QString m_lastRefusal;
    bool m_lastCallTimedOut = false;

    QString m_LogOnHost;
    QString m_LogOnUser;
    QString m_LogOnPassword;
    quint16 m_LogOnPort = 0;
    QString m_LogOnToken;
    bool m_tokenRefused = false;
    // The log-on with a token: the mechanism, the response held back for the empty
    // challenge, whether the token has gone out, and the error challenge when one came.
    sasl::Mechanism m_mechanism = sasl::Mechanism::None;
    AuthStage m_authStage = AuthStage::AwaitingGoAhead;
    QByteArray m_authResponse;
    bool m_tokenSent = false;
    std::optional<sasl::ErrorChallenge> m_errorChallenge;
    // The token in the forms it takes on the wire: never shown in an error text, should the
    // server echo them.
    QList<QByteArray> m_secrets;

    QByteArray m_pending;    // bytes of status lines not yet complete
    bool m_inBody = false;   // inside a multi-line answer
    QByteArray m_RetrBuffer; // the message being received, status line removed
    qint64 m_bodyLimit = 0;  // the most bytes the body being received may take
    qint16 m_retrNumber = 0; // the message the caller's RETR asked for

    // Pipelining: the messages still to be fetched, in the caller's order, and the one RETR
    // that may be on its way ahead of the caller's request.
    bool m_capaAsked = false;
    bool m_pipelining = false;
    std::deque<qint16> m_plan;
    std::deque<LookAhead> m_ahead; // m_ahead[k] is the message m_plan[k]
    qint16 m_lookAheadFailed = 0;

    Pop3Mail m_current;
    Pop3MailAttachmentList m_currentAttachments;

    // The socket, the replies the server owes (matched to their commands in order, so that
    // a late reply to an abandoned command is never taken for the answer to a new one) and
    // the waits.
    ServerConversation m_conv;
};
