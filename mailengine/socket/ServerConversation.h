#pragma once

// The conversation of a mail client with its server, whatever the protocol: it owns the
// socket and its wiring, sends commands, keeps the queue of replies the server owes (oldest
// first) and waits for them with ReplyWait's stop, time-out and floor-rate rules.
//
// The protocol's client frames what arrives (Received) and, for each reply it recognises,
// settles the reply owed: at the front of the queue, or by tag. A reply is thus always
// judged against the command it answers, never taken for the answer to another one. A
// command the caller gave up on (a wait that timed out or was stopped, a refused command of
// a pipelined group) stays owed but is no longer wanted: its reply, when it comes, is taken
// off the queue and dropped, the same way for every protocol.

#include "mailengine/socket/ReplyWait.h"
#include "mailengine/socket/TlsOptions.h"

#include <QByteArray>
#include <QObject>
#include <QString>

#include <deque>
#include <functional>
#include <vector>

class CSocket;

class ServerConversation : public QObject
{
    Q_OBJECT

public:
    // Numbers the commands of one conversation, rising; 0 is no command.
    using Ticket = quint64;

    // A reply the server owes.
    struct Owed {
        int command = 0; // the protocol's own command, as a number
        Ticket ticket = 0;
        bool wanted = true; // false once the caller gave up on it: its reply is only drained
        bool kept = false;  // stays wanted when a wait gives up (a command sent ahead)
        qint64 limit = 0;   // the most bytes its reply may take, where the protocol bounds it
        QByteArray tag;     // the tag its completion carries (IMAP)
    };

    enum class Outcome {
        Done,     // what was waited for came
        Stopped,  // Stop(), or the caller's stop condition
        TimedOut, // the server stayed silent for the time-out
        TooSlow,  // the answer kept coming, below the floor rate
        Lost,     // the server closed the connection, or the socket failed
        Ended,    // this side ended the conversation (End)
    };

    explicit ServerConversation(QObject *parent = nullptr);
    ~ServerConversation() override;

    // ---- connection ------------------------------------------------------------------
    // Starts a connection; a socket left open by an earlier session is dropped first, never
    // reused. False (SocketError()) when the socket refused to start.
    bool Open(const QString &host, quint16 port, const TlsOptions &tls);
    // Waits until the server is reached (TCP, and TLS when it starts at once); the
    // seconds count from the start, however busy the line.
    Outcome AwaitReached(int timeoutMs);
    bool IsReached() const { return m_reached; }
    // Switches TLS on after the protocol's STARTTLS was accepted: whatever arrived in the
    // clear behind that answer is dropped; Encrypted follows the handshake.
    bool StartTls();
    bool AwaitingTls() const { return m_awaitingTls; }
    // Closes after the server said goodbye; owed replies are forgotten.
    void Close();
    // Ends the conversation at once, both ways (no goodbye is sent, nothing more is read):
    // for a server that cannot be followed. Any wait ends with Outcome::Ended.
    void End(const QString &reason);
    bool IsEnded() const { return m_ended; }
    QString EndReason() const { return m_endReason; }
    // The connection ended from the other side (or the socket failed) since the last Open.
    bool IsLost() const { return m_lost; }
    QString LostReason() const { return m_lostReason; }
    bool IsOpen() const;

    CSocket &Socket() const { return *m_socket; }
    QString SocketError() const;
    int SocketErrorNumber() const;

    // ---- commands --------------------------------------------------------------------
    // Sends `line` and CR LF, and queues the reply it is owed. 0 when the socket refused it
    // (SocketError), and then nothing is owed.
    Ticket Issue(int command, const QByteArray &line, qint64 limit = 0,
                 const QByteArray &tag = QByteArray());
    // A reply owed without a command of ours (the greeting, a continuation).
    Ticket Expect(int command, qint64 limit = 0, const QByteArray &tag = QByteArray());
    // Bytes that owe no reply of their own (message text, a continuation's answer).
    bool SendRaw(const QByteArray &bytes);
    // Bytes given to Issue or SendRaw that the socket has not sent yet, held here or there.
    qint64 Unsent() const;
    // False when `text` holds CR, LF or NUL: sent inside a command it would end that command
    // and start another. Credentials are checked with it before anything is sent.
    static bool FitsCommandLine(QStringView text);
    // `text` with every secret (a password, a token, their encoded forms) shown as "****":
    // a server may repeat what it was sent, and no report may carry it.
    static QString WithoutSecrets(QString text, const QList<QByteArray> &secrets);

    // ---- replies ---------------------------------------------------------------------
    bool Owes() const { return !m_owed.empty(); }
    qsizetype OwedCount() const { return qsizetype(m_owed.size()); }
    // The reply the server must send next; nullptr when nothing is owed.
    const Owed *Front() const { return m_owed.empty() ? nullptr : &m_owed.front(); }
    // The owed reply with this tag; nullptr when none is.
    const Owed *Find(const QByteArray &tag) const;
    // The front reply came: takes it off the queue and returns it (check `wanted`: a reply
    // the caller gave up on is only dropped). Nothing owed gives an Owed with ticket 0.
    Owed Settle();
    // The reply with this tag came (IMAP completions): it, and any untagged ones owed
    // before it that can no longer come, are taken off; ticket 0 when the tag is not owed.
    Owed SettleTag(const QByteArray &tag);
    // No reply is owed to this command any more (it came, or the queue was cleared).
    bool IsSettled(Ticket ticket) const;
    // The reply to this command will never be taken: the queue was cleared while it was
    // owed (the connection was lost, ended or closed, or Forget()).
    bool IsForgotten(Ticket ticket) const;
    // The caller no longer wants these replies: they are drained when they come.
    void GiveUp(Ticket ticket);
    void GiveUpAll(bool keepKept = false);
    // Forgets every owed reply at once (the session is starting over or is gone).
    void Forget();
    // For a protocol that must look at or adjust the queue (a pipelined group).
    std::deque<Owed> &OwedReplies() { return m_owed; }

    // ---- waiting ---------------------------------------------------------------------
    // Runs the event loop until the reply to `ticket` is settled. Silence clock: every
    // arrival restarts the time-out, and the floor rate holds. A reply forgotten before it
    // came is no Done: the wait ends as the conversation did (Lost, Ended), or Stopped.
    Outcome Await(Ticket ticket, int timeoutMs, ReplyWait::Clock clock = ReplyWait::Clock::Silence);
    // Until done() holds. On any outcome but Done the caller gives up on what is owed
    // (commands marked `kept` stay wanted); on TooSlow the client ends the conversation
    // with its own words.
    Outcome AwaitUntil(const std::function<bool()> &done, int timeoutMs,
                       ReplyWait::Clock clock = ReplyWait::Clock::Silence);
    // Ends the wait in progress with Stopped: the caller has been asked to stop, or a
    // handler has already reported why what was waited for will not come. No effect when
    // nothing waits.
    void Stop();
    // Something a wait's condition reads has changed: look again.
    void Wake() { m_wait.Wake(); }
    bool Waiting() const { return m_wait.Waiting(); }
    void SetFloorRate(qint64 bytesPerSecond) { m_wait.SetFloorRate(bytesPerSecond); }
    qint64 FloorRate() const { return m_wait.FloorRate(); }

signals:
    // Bytes from the server, in the order they came: the client frames them.
    void Received(QByteArray &data);
    void Connected();
    void Encrypted();
    // The connection ended from the other side or failed, with the socket's words (empty
    // for an orderly close by the server). The owed replies are still queued while the
    // signal is handled (what was lost can be told), as is AwaitingTls(); both are
    // forgotten after it.
    void Lost(const QString &reason);

private:
    void newSocket();
    bool send(const QByteArray &bytes);
    void flushOutbox();
    // A wait until done(); gone(): what is waited for can no longer come.
    Outcome await(const std::function<bool()> &done, const std::function<bool()> &gone,
                  int timeoutMs, ReplyWait::Clock clock);
    void onData();
    void onClose();
    void onError(const QString &description);
    // Clears the queue without the replies: waits for them must not take that for Done.
    void forgetOwed();

    CSocket *m_socket = nullptr;
    // Bytes waiting for the socket to take what it was given before.
    QByteArray m_outbox;
    std::deque<Owed> m_owed;
    std::vector<Ticket> m_forgotten; // since the last Open
    Ticket m_nextTicket = 0;
    ReplyWait m_wait;
    bool m_stop = false;
    bool m_reached = false;
    bool m_awaitingTls = false;
    bool m_closing = false; // Close() was called: the server's close that follows is expected
    bool m_ended = false;
    QString m_endReason;
    bool m_lost = false;
    QString m_lostReason;
};
