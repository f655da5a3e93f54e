/*
 * Keeps the conversation's state between the socket's signals and the waits. Socket events (data,
 * close, error, connect, TLS up) set flags, clear or keep the owed-reply queue and wake the
 * ReplyWait, while Issue and Expect add to the queue and Settle and SettleTag take from it. A wait
 * ends Done only when its reply was settled rather than forgotten: a lost, ended or closed
 * connection moves every owed ticket into m_forgotten so those waits end otherwise. Outgoing bytes
 * pass through m_outbox whenever the socket still holds part of an earlier send.
 */
#include "mailengine/socket/ServerConversation.h"

#include "mailengine/socket/CSocket.h"

#include <algorithm>
#include <utility>

ServerConversation::ServerConversation(QObject *parent) : QObject(parent)
{
    // The first socket is made here, so m_socket is never null afterwards.
    newSocket();
}

ServerConversation::~ServerConversation() = default;

void ServerConversation::newSocket()
{
    // Deleting the old socket also drops its connections, so no signal of a dropped socket reaches
    // this object.
    delete m_socket;
    m_socket = new CSocket(this);
    connect(m_socket, &CSocket::OnDataArrival, this, &ServerConversation::onData);
    connect(m_socket, &CSocket::OnClose, this, &ServerConversation::onClose);
    connect(m_socket, &CSocket::OnSendComplete, this, &ServerConversation::flushOutbox);
    connect(m_socket, &CSocket::OnConnect, this, [this] {
        m_reached = true;
        m_wait.Activity();
        emit Connected();
    });
    connect(m_socket, &CSocket::OnEncrypted, this, [this] {
        // Only a handshake asked for by StartTls is announced; an OnEncrypted at any other time
        // emits nothing.
        if (!m_awaitingTls)
            return;
        m_awaitingTls = false;
        m_wait.Activity();
        emit Encrypted();
    });
    // Only the description is used, and every socket error is taken as the loss of the connection.
    connect(m_socket, &CSocket::OnError, this,
            [this](int, const QString &description, qint32, const QString &, const QString &,
                   qint32, bool &) { onError(description); });
}

// ---- connection ----------------------------------------------------------------------

bool ServerConversation::Open(const QString &host, quint16 port, const TlsOptions &tls)
{
    // A connection left open by an earlier session is dropped outright: half-closing it
    // and connecting again on the same socket could only fail.
    if (m_socket->State() != CSocket::SocketClosed)
        newSocket();
    // Per-session state is reset, but m_nextTicket is not: tickets keep rising across sessions, so
    // a ticket from an earlier session never matches a new command.
    m_owed.clear();
    m_forgotten.clear();
    m_outbox.clear();
    m_stop = m_reached = m_awaitingTls = m_ended = m_lost = m_closing = false;
    m_endReason.clear();
    m_lostReason.clear();
    m_socket->SetLocalPort(0);
    m_socket->SetTlsOptions(tls);
    return m_socket->Connect(host, port);
}

ServerConversation::Outcome ServerConversation::AwaitReached(int timeoutMs)
{
    // Total clock: connect and TLS events only make the condition be checked again; they never
    // restart the time-out.
    return AwaitUntil([this] { return m_reached; }, timeoutMs, ReplyWait::Clock::Total);
}

bool ServerConversation::StartTls()
{
    // Set before the call so that an OnEncrypted raised during StartClientEncryption is not
    // discarded by the handler; cleared again when the socket refuses.
    m_awaitingTls = true;
    if (m_socket->StartClientEncryption())
        return true;
    m_awaitingTls = false;
    return false;
}

bool ServerConversation::IsOpen() const
{
    // The flags count first: after End or a recorded loss the conversation is not open, whatever
    // state the socket reports.
    return !m_ended && !m_lost && m_socket->State() == CSocket::SocketConnected;
}

void ServerConversation::Close()
{
    // m_closing makes onClose take the server's resulting close as expected, and forgotten tickets
    // make waits in progress end Stopped rather than Done.
    m_closing = true;
    forgetOwed();
    m_outbox.clear();
    m_awaitingTls = false;
    if (m_socket->State() != CSocket::SocketClosed)
        m_socket->CloseSocket();
    m_wait.Wake();
}

void ServerConversation::End(const QString &reason)
{
    m_ended = true;
    m_endReason = reason;
    forgetOwed();
    m_outbox.clear();
    m_awaitingTls = false;
    // At once and both ways: nothing more is read from a server that cannot be followed,
    // and no goodbye can make the session's changes final.
    m_socket->Abort();
    // The wake lets a wait in progress see m_ended and return Ended.
    m_wait.Wake();
}

QString ServerConversation::SocketError() const
{
    return m_socket->LastError().Description;
}

int ServerConversation::SocketErrorNumber() const
{
    return m_socket->LastError().Number;
}

// ---- commands ------------------------------------------------------------------------

ServerConversation::Ticket ServerConversation::Issue(int command, const QByteArray &line,
                                                     qint64 limit, const QByteArray &tag)
{
    // The reply is queued before the send, so it is already owed if the answer comes at once. On
    // failure the entry just pushed is at the back and is removed; its ticket number stays used.
    const Ticket ticket = Expect(command, limit, tag);
    if (send(line + "\r\n"))
        return ticket;
    m_owed.pop_back();
    return 0;
}

ServerConversation::Ticket ServerConversation::Expect(int command, qint64 limit,
                                                      const QByteArray &tag)
{
    Owed owed;
    owed.command = command;
    // Pre-increment makes the first ticket 1, keeping 0 for "no command".
    owed.ticket = ++m_nextTicket;
    owed.limit = limit;
    owed.tag = tag;
    m_owed.push_back(std::move(owed));
    return m_nextTicket;
}

bool ServerConversation::SendRaw(const QByteArray &bytes)
{
    return send(bytes);
}

qint64 ServerConversation::Unsent() const
{
    // Example: 10 bytes held in m_outbox and 5 the socket holds give 15.
    return m_outbox.size() + m_socket->BytesUnsent();
}

// The socket replaces whatever it has not yet taken of an earlier send, so bytes go to it
// only once it has taken all; until then they wait here, in order.
bool ServerConversation::send(const QByteArray &bytes)
{
    // Bytes go straight to the socket when nothing waits ahead of them and the socket has taken
    // all; otherwise they are appended, keeping order, and true is returned although nothing was
    // sent yet.
    if ((m_outbox.isEmpty() && m_socket->BytesNotTaken() == 0) ||
        m_socket->State() != CSocket::SocketConnected) // refused with the socket's own words
        return m_socket->SendData(bytes);
    m_outbox += bytes;
    return true;
}

void ServerConversation::flushOutbox()
{
    // Runs on OnSendComplete and waits while the socket still holds bytes; the whole outbox is
    // then handed over and emptied at once, and a refused send counts as a loss.
    if (m_outbox.isEmpty() || m_socket->BytesNotTaken() > 0)
        return;
    if (!m_socket->SendData(std::exchange(m_outbox, QByteArray())))
        onError(SocketError());
}

bool ServerConversation::FitsCommandLine(QStringView text)
{
    // Example: "user\r\nQUIT" gives false; empty text gives true.
    return std::none_of(text.begin(), text.end(),
                        [](QChar c) { return c == u'\r' || c == u'\n' || c == u'\0'; });
}

QString ServerConversation::WithoutSecrets(QString text, const QList<QByteArray> &secrets)
{
    // Secrets are replaced in list order and empty ones are skipped.
    for (const QByteArray &secret : secrets) {
        if (!secret.isEmpty())
            text.replace(QString::fromUtf8(secret), QStringLiteral("****"));
    }
    return text;
}

// ---- replies -------------------------------------------------------------------------

const ServerConversation::Owed *ServerConversation::Find(const QByteArray &tag) const
{
    // An empty tag never matches, not even an untagged entry, so Find with an empty tag gives
    // nullptr.
    const auto it = std::find_if(m_owed.begin(), m_owed.end(),
                                 [&tag](const Owed &o) { return !tag.isEmpty() && o.tag == tag; });
    return it == m_owed.end() ? nullptr : &*it;
}

ServerConversation::Owed ServerConversation::Settle()
{
    if (m_owed.empty())
        return Owed();
    Owed owed = std::move(m_owed.front());
    m_owed.pop_front();
    // The wake lets a wait for this ticket see IsSettled now hold.
    m_wait.Wake();
    return owed;
}

ServerConversation::Owed ServerConversation::SettleTag(const QByteArray &tag)
{
    const auto it = std::find_if(m_owed.begin(), m_owed.end(),
                                 [&tag](const Owed &o) { return !tag.isEmpty() && o.tag == tag; });
    if (it == m_owed.end())
        return Owed();
    // Example: queue [A untagged, B tag "a1", C untagged, D tag "a2"]; SettleTag("a2") keeps B at
    // the front and erases A, C and D.
    Owed owed = std::move(*it);
    // Replies owed without a tag before this completion (a continuation that the server
    // skipped by refusing the command) can no longer come.
    const auto untaggedBefore =
        std::remove_if(m_owed.begin(), it, [](const Owed &o) { return o.tag.isEmpty(); });
    m_owed.erase(untaggedBefore, std::next(it));
    m_wait.Wake();
    return owed;
}

bool ServerConversation::IsSettled(Ticket ticket) const
{
    // A ticket that was never issued, or was forgotten, also counts as settled; Await therefore
    // checks IsForgotten as well.
    return std::none_of(m_owed.begin(), m_owed.end(),
                        [ticket](const Owed &o) { return o.ticket == ticket; });
}

void ServerConversation::GiveUp(Ticket ticket)
{
    for (Owed &o : m_owed)
        if (o.ticket == ticket)
            o.wanted = false;
}

void ServerConversation::GiveUpAll(bool keepKept)
{
    // Example: with keepKept false every entry becomes unwanted; with true only entries both
    // wanted and kept stay wanted.
    for (Owed &o : m_owed)
        o.wanted = o.wanted && keepKept && o.kept;
}

bool ServerConversation::IsForgotten(Ticket ticket) const
{
    // Linear search over every ticket forgotten since the last Open.
    return std::find(m_forgotten.begin(), m_forgotten.end(), ticket) != m_forgotten.end();
}

void ServerConversation::Forget()
{
    forgetOwed();
    m_wait.Wake();
}

void ServerConversation::forgetOwed()
{
    // Tickets are recorded before the queue is cleared so that waits can tell a cleared reply from
    // one that came.
    for (const Owed &o : m_owed)
        m_forgotten.push_back(o.ticket);
    m_owed.clear();
}

// ---- waiting -------------------------------------------------------------------------

ServerConversation::Outcome ServerConversation::Await(Ticket ticket, int timeoutMs,
                                                      ReplyWait::Clock clock)
{
    // The second condition ends the wait as soon as the ticket is forgotten, without waiting for
    // the time-out.
    return await([this, ticket] { return IsSettled(ticket) && !IsForgotten(ticket); },
                 [this, ticket] { return IsForgotten(ticket); }, timeoutMs, clock);
}

ServerConversation::Outcome ServerConversation::AwaitUntil(const std::function<bool()> &done,
                                                           int timeoutMs, ReplyWait::Clock clock)
{
    // A wait on a plain condition has nothing that can become impossible.
    const auto never = [] { return false; };
    return await(done, never, timeoutMs, clock);
}

ServerConversation::Outcome ServerConversation::await(const std::function<bool()> &done,
                                                      const std::function<bool()> &gone,
                                                      int timeoutMs, ReplyWait::Clock clock)
{
    // A conversation already over cannot bring what is waited for; what did come before
    // it ended still counts.
    const auto over = [this] { return m_ended || m_lost; };
    // If done() already holds, Run checks it first and returns Done at once, even on a
    // conversation that is over.
    if (!done() && over())
        return m_ended ? Outcome::Ended : Outcome::Lost;
    // std::exchange reads and clears m_stop, so one Stop ends one check; done() is checked before
    // it.
    const ReplyWait::Outcome outcome = m_wait.Run(
        done, [&] { return std::exchange(m_stop, false) || over() || gone(); }, timeoutMs, clock);
    // A stop is for the wait in progress: one raised as the awaited reply came (a handler
    // reporting an earlier command's refusal) must not end the next wait at once.
    m_stop = false;
    if (outcome == ReplyWait::Outcome::Done)
        return Outcome::Done;
    // On every outcome but Done the owed replies are given up, except those marked kept, and are
    // drained when they come.
    GiveUpAll(true);
    if (outcome == ReplyWait::Outcome::TimedOut)
        return m_wait.TooSlow() ? Outcome::TooSlow : Outcome::TimedOut;
    // Ended wins when both Ended and Lost hold; Stopped also covers a ticket forgotten by Close or
    // Forget.
    if (m_ended)
        return Outcome::Ended;
    return m_lost ? Outcome::Lost : Outcome::Stopped;
}

void ServerConversation::Stop()
{
    // A Stop outside a wait is ignored so that it cannot end a later wait.
    if (!m_wait.Waiting())
        return;
    m_stop = true;
    m_wait.Wake();
}

// ---- socket events -------------------------------------------------------------------

void ServerConversation::onData()
{
    QByteArray data;
    m_socket->GetData(data);
    if (data.isEmpty() || m_ended)
        return;
    // The size is taken before the signal because handlers get the bytes by non-const reference
    // and may consume them.
    const qsizetype bytes = data.size();
    emit Received(data);
    // Counted after the handlers framed and settled, so the wait sees both the new state and the
    // restarted clock.
    m_wait.Arrived(bytes);
}

void ServerConversation::onClose()
{
    // The server's side of a close this side began is no loss.
    if (m_ended || m_closing)
        return;
    m_lost = true;
    // Emitted before the queue is forgotten and m_awaitingTls cleared, so that handlers can still
    // read them.
    emit Lost(QString());
    m_awaitingTls = false;
    forgetOwed();
    m_outbox.clear();
    m_wait.Wake();
}

void ServerConversation::onError(const QString &description)
{
    // Unlike onClose, m_closing is not checked: an error while closing still counts as a loss.
    if (m_ended)
        return;
    m_lost = true;
    m_lostReason = description;
    emit Lost(description);
    m_awaitingTls = false;
    forgetOwed();
    m_outbox.clear();
    m_wait.Wake();
}
