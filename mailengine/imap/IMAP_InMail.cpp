#include "mailengine/imap/IMAP_InMail.h"

#include "mailengine/socket/CSocket.h"
#include "mailengine/socket/ProtocolLog.h"

#include <algorithm>

namespace
{

constexpr qint16 kMinTimeOut = 3;
constexpr qint16 kMaxTimeOut = 300;
constexpr qint16 kImapPort = 143;
constexpr qint16 kImapsPort = 993;

// The fetch window: at most this many messages asked for and not yet taken, and no new
// batch while this much fetched text waits to be taken.
constexpr qsizetype kWindowMessages = 32;
constexpr qsizetype kMaxBatch = 16;
constexpr qint64 kWindowBytes = 16 * 1024 * 1024;
// Commands are small: while the socket holds less than this, it takes a command whole
// (CSocket's SendData replaces what it has not yet taken, so more is kept here).
// Untagged responses in a row without a completion: a search or size query of the most
// UIDs takes one line each; beyond that the server is flooding.
constexpr qint64 kMaxUntaggedInARow = 2 * IMAP_InMail::kMaxSearchUids;
// The text of a capability list (real ones are well under 1 KB).
constexpr qsizetype kMaxCapabilityText = 16 * 1024;
// Received bytes framed at a time.
constexpr qsizetype kFeedSlice = 64 * 1024;
// Bytes of a malformed reply shown in the error.
constexpr qsizetype kShownReply = 120;

const char *const kAlreadyConnected = "Already Connected to IMAP Server!";
const char *const kNotConnected = "Not Connected to IMAP Server!";
const char *const kConnectTimeout = "Timeout connecting to IMAP server!";
const char *const kReplyTimeout = "Timeout waiting for IMAP server!";
const char *const kClosedByServer = "Connection closed by IMAP server!";
const char *const kMalformed = "Malformed reply from IMAP server!";
const char *const kMalformedShown = "Malformed reply from IMAP server: ";
const char *const kTooManyUids = "The IMAP server's search result holds more UIDs than %1!";
const char *const kFlood = "The IMAP server sent more than %1 responses to one command!";
const char *const kReplyTooLong = "Reply from IMAP server too long!";
const char *const kStopped = "Stopped while waiting for IMAP server!";
const char *const kNoStartTls =
    "The IMAP server does not offer STARTTLS: the password is not sent unprotected.";
const char *const kPreAuthNoTls =
    "The IMAP server logged on before STARTTLS: the connection is not protected.";
const char *const kLoginDisabled =
    "The IMAP server does not allow logging on over this connection (LOGINDISABLED).";
const char *const kNulInText = "A name or password holds a NUL character, which IMAP cannot send.";
const char *const kBadCredentials =
    "The user name or password holds a line break or NUL character: it is not sent to the "
    "IMAP server.";
const char *const kNoIdle = "The IMAP server does not support IDLE.";
const char *const kNotSelected = "No IMAP folder is selected!";
const char *const kBadCriteria = "Search criteria must be one line.";
const char *const kUnexpectedTag = "Unexpected reply from IMAP server!";

QString latin(const char *text)
{
    return QString::fromLatin1(text);
}

} // namespace

IMAP_InMail::IMAP_InMail(QObject *parent)
    : QObject(parent),
      m_framer(std::make_unique<imap::ImapFramer>(imap::kMaxResponseText, kDefaultMaxMessageBytes))
{
    connect(&m_conv, &ServerConversation::Received, this, &IMAP_InMail::onReceived);
    connect(&m_conv, &ServerConversation::Lost, this, &IMAP_InMail::onLost);
}

IMAP_InMail::~IMAP_InMail()
{
    // Nothing the socket still reports reaches a client that is going.
    disconnect(&m_conv, nullptr, this, nullptr);
    disconnect(&m_conv.Socket(), nullptr, this, nullptr);
    if (m_conv.IsOpen())
        m_conv.Close();
}

void IMAP_InMail::SetTimeOutNSeconds(qint16 &TimeOutSecs_3_to_300)
{
    TimeOutSecs_3_to_300 = std::clamp(TimeOutSecs_3_to_300, kMinTimeOut, kMaxTimeOut);
    m_TimeOutNSeconds = TimeOutSecs_3_to_300;
}

void IMAP_InMail::SetMaxMessageBytes(qint64 bytes)
{
    m_maxMessageBytes = std::clamp<qint64>(bytes, 1, imap::kMaxLiteral);
    m_framer->setMaxLiteral(m_maxMessageBytes);
}

QString IMAP_InMail::TlsProtocolName() const
{
    return m_conv.Socket().TlsProtocolName();
}

QByteArray IMAP_InMail::PeerCertificateSha256() const
{
    return m_conv.Socket().PeerCertificateSha256();
}

bool IMAP_InMail::IsConnected() const
{
    return loggedOn() && m_conv.IsOpen();
}

bool IMAP_InMail::HasCapability(const QByteArray &name) const
{
    return m_capabilities.contains(name.toUpper());
}

bool IMAP_InMail::IsIdling() const
{
    return m_state == ImapState::Idle;
}

bool IMAP_InMail::loggedOn() const
{
    return m_state >= ImapState::Authenticated; // the states after a log-on come last
}

void IMAP_InMail::setState(ImapState state)
{
    if (state == m_state)
        return;
    static const char *const names[] = {"not connected", "connecting", "not authenticated",
                                        "authenticated", "selected",   "idle",
                                        "logout"};
    qCDebug(lcImap) << "IMAP state" << names[int(m_state)] << "->" << names[int(state)];
    m_state = state;
}

// ---- reporting -------------------------------------------------------------------------

// Server text is untrusted: control characters go, and so does the password in any form
// a server might echo.
QString IMAP_InMail::serverText(const QByteArray &text) const
{
    QString out = QString::fromUtf8(text.left(1000));
    for (QChar &c : out) {
        if (c.unicode() < 0x20 || c.unicode() == 0x7f)
            c = QLatin1Char(' ');
    }
    return ServerConversation::WithoutSecrets(out.trimmed(), m_secrets);
}

// A reply named in an error: its start only, every byte outside printable ASCII shown as
// \xNN, so that a NUL or an escape sequence from the server cannot reach a log as it is.
QString IMAP_InMail::malformed(const imap::Response &response) const
{
    QByteArray reply;
    if (response.kind == imap::ResponseKind::Tagged)
        reply = response.tag + ' ';
    else
        reply = response.kind == imap::ResponseKind::Untagged ? "* " : "+ ";
    reply += QByteArrayView(response.text).first(std::min(response.text.size(), kShownReply));
    QString shown;
    for (const char c : std::as_const(reply)) {
        const auto u = static_cast<unsigned char>(c);
        if (u >= 0x20 && u < 0x7f)
            shown += QLatin1Char(c);
        else
            shown += QStringLiteral("\\x%1").arg(u, 2, 16, QLatin1Char('0'));
    }
    if (response.text.size() > kShownReply)
        shown += QStringLiteral("...");
    return ServerConversation::WithoutSecrets(
        latin(kMalformedShown) + QLatin1Char('"') + shown + QLatin1Char('"'), m_secrets);
}

void IMAP_InMail::reportFailure(const QString &text)
{
    m_LastError = ServerConversation::WithoutSecrets(text, m_secrets);
    emit ImapOperationFailed(m_LastError);
}

void IMAP_InMail::refuse(const QString &what, const imap::Status &status)
{
    QString text = serverText(status.text);
    if (text.isEmpty())
        text = QString::fromLatin1(status.code);
    reportFailure(QStringLiteral("IMAP server refused %1: %2").arg(what, text));
}

// ---- sending ---------------------------------------------------------------------------

bool IMAP_InMail::send(const QByteArray &bytes)
{
    return m_conv.SendRaw(bytes);
}

// Queues a command; it goes out at once unless one before it waits for the server's "+".
// The tag, or empty when the connection is gone (reported).
QByteArray IMAP_InMail::issue(Command command, const QList<QByteArray> &pieces, bool kept)
{
    if (m_state == ImapState::NotConnected)
        return QByteArray();
    Held held;
    held.command = command;
    held.tag = pieces.first().left(pieces.first().indexOf(' '));
    held.pieces = pieces;
    held.kept = kept;
    const QByteArray tag = held.tag;
    m_held.push_back(std::move(held));
    pump();
    return m_state == ImapState::NotConnected ? QByteArray() : tag;
}

QByteArray IMAP_InMail::issueLine(Command command, const QByteArray &text, bool kept)
{
    return issue(command, {nextTag() + ' ' + text + "\r\n"}, kept);
}

QByteArray IMAP_InMail::nextTag()
{
    return "A" + QByteArray::number(++m_nextTag).rightJustified(4, '0');
}

bool IMAP_InMail::nonSynchronisingLiterals() const
{
    return HasCapability("LITERAL+");
}

bool IMAP_InMail::owes(Command command)
{
    const std::deque<ServerConversation::Owed> &owed = m_conv.OwedReplies();
    return std::any_of(owed.begin(), owed.end(), [command](const ServerConversation::Owed &o) {
        return o.command == int(command);
    });
}

// Sends the commands held, in order, up to one that waits for the server's "+" (a
// synchronising literal, IDLE): what follows it must not be taken for its data. Each is
// owed its completion by tag, after a continuation for every piece still to send (a server
// that refuses the command skips them).
void IMAP_InMail::pump()
{
    while (!m_held.empty() && m_state != ImapState::NotConnected && !owes(Command::Continuation) &&
           !owes(Command::Idle)) {
        Held held = std::move(m_held.front());
        m_held.pop_front();
        for (qsizetype i = 1; i < held.pieces.size(); ++i)
            m_nextPiece.insert(m_conv.Expect(int(Command::Continuation)), held.pieces[i]);
        if (held.command == Command::Idle)
            m_conv.Expect(int(Command::IdleContinuation));
        m_conv.Expect(int(held.command), 0, held.tag);
        ServerConversation::Owed &owed = m_conv.OwedReplies().back();
        owed.kept = held.kept;
        owed.wanted = held.wanted;
        // Sent raw: its replies were queued above, the continuations before the completion
        // that carries the tag.
        if (!send(held.pieces.first())) {
            dropConnection(m_conv.SocketError());
            return;
        }
    }
}

// ---- waiting ---------------------------------------------------------------------------

int IMAP_InMail::timeoutMs(qint16 seconds) const
{
    return (seconds > 0 ? seconds : m_TimeOutNSeconds) * 1000;
}

bool IMAP_InMail::waited(ServerConversation::Outcome outcome, const QString &timeoutText)
{
    using Outcome = ServerConversation::Outcome;
    if (outcome == Outcome::Done)
        return true;
    // As the conversation did with the commands sent: those held are no longer wanted.
    for (Held &held : m_held)
        held.wanted = held.wanted && held.kept;
    if (outcome == Outcome::Stopped)
        reportFailure(latin(kStopped));
    else if (outcome == Outcome::TimedOut || outcome == Outcome::TooSlow)
        reportFailure(timeoutText); // a server below the floor rate: the same as silence
    // Lost or Ended: the handler that saw it has reported why.
    return false;
}

// Waits for the completion of `tag`. False when none came (reported); the command is then
// no longer wanted, so its late answer is only consumed.
bool IMAP_InMail::await(const QByteArray &tag, imap::Status &status)
{
    if (tag.isEmpty())
        return false;
    if (!waited(m_conv.AwaitUntil([&] { return m_completed.contains(tag); }, timeoutMs()),
                latin(kReplyTimeout)))
        return false;
    status = m_completed.take(tag);
    return true;
}

// Sends a command and waits for its completion, whatever it says. False when none came
// (already reported).
bool IMAP_InMail::exchange(Command command, const QList<QByteArray> &pieces, imap::Status &status)
{
    return await(issue(command, pieces), status);
}

// Sends a command and wants OK; anything else is reported with the server's words.
bool IMAP_InMail::run(Command command, const QList<QByteArray> &pieces, const QString &what)
{
    imap::Status status;
    if (!exchange(command, pieces, status))
        return false;
    if (status.condition == imap::Condition::Ok)
        return true;
    refuse(what, status);
    return false;
}

bool IMAP_InMail::runLine(Command command, const QByteArray &text, const QString &what)
{
    return run(command, {nextTag() + ' ' + text + "\r\n"}, what);
}

// Several commands sent at once (pipelined), then their completions taken in order; all
// must be OK.
bool IMAP_InMail::runAll(Command command, const QList<QList<QByteArray>> &commands,
                         const QString &what)
{
    QList<QByteArray> tags;
    for (const QList<QByteArray> &pieces : commands)
        tags.append(issue(command, pieces));
    bool ok = true;
    for (qsizetype i = 0; i < tags.size(); ++i) {
        imap::Status status;
        if (!await(tags[i], status)) {
            // The rest were given up on with it: their answers are only consumed.
            for (qsizetype j = i + 1; j < tags.size(); ++j)
                m_completed.remove(tags[j]);
            return false;
        }
        if (ok && status.condition != imap::Condition::Ok) {
            refuse(what, status);
            ok = false;
        }
    }
    return ok;
}

// Every call on a session: logged on, and out of IDLE (no command may be sent while the
// server idles).
bool IMAP_InMail::startCall(bool needSelected)
{
    if (!IsConnected()) {
        reportFailure(latin(kNotConnected));
        return false;
    }
    if (m_state == ImapState::Idle && !StopIdle())
        return false;
    if (needSelected && m_state != ImapState::Selected) {
        reportFailure(latin(kNotSelected));
        return false;
    }
    return true;
}

// ---- log-on ----------------------------------------------------------------------------

bool IMAP_InMail::ConnectToImapServer(const QString &user, const QString &password,
                                      const QString &host, qint16 &port)
{
    if (IsConnected()) {
        reportFailure(latin(kAlreadyConnected));
        return false;
    }
    // Even where a literal could carry it: a name or password that would end its command
    // line is never sent, by any of the mail clients. With a token the password is unused.
    const bool withToken = !m_logOnToken.isEmpty();
    if (!ServerConversation::FitsCommandLine(user) ||
        (!withToken && !ServerConversation::FitsCommandLine(password))) {
        reportFailure(latin(kBadCredentials));
        return false;
    }
    m_framer->reset();
    m_held.clear();
    m_nextPiece.clear();
    m_completed.clear();
    m_capabilities.clear();
    forgetFetches();
    m_untaggedInARow = 0;
    m_serverSilent = false;
    m_byeText.clear();
    m_secrets.clear();
    if (!password.isEmpty())
        m_secrets << password.toUtf8() << imap::saslPlain(user, password);
    if (withToken)
        m_secrets << m_logOnToken.toUtf8();
    m_logOnUser = user;
    m_logOnPassword = withToken ? QString() : password;
    m_tokenRefused = false;
    m_tokenMechanism = sasl::Mechanism::None;
    m_errorChallenge.reset();
    if (port == 0)
        port = m_Tls.mode == TlsMode::Implicit ? kImapsPort : kImapPort;
    m_logOnHost = host;
    m_logOnPort = quint16(port);

    emit ImapStatus(QStringLiteral("Connecting to IMAP Server...(") + host +
                    QStringLiteral(")..."));
    // A connection left open by a failed log-on is dropped outright.
    setState(ImapState::Connecting);
    if (!m_conv.Open(host, quint16(port), m_Tls)) {
        setState(ImapState::NotConnected);
        m_logOnPassword.clear();
        reportFailure(m_conv.SocketError());
        return false;
    }
    const bool ok = logOn();
    m_logOnPassword.clear();
    if (!ok) {
        // Whatever failed has been reported; a half-done log-on is not kept.
        if (m_state != ImapState::NotConnected)
            closeConnection();
        return false;
    }
    emit ImapStatus(QStringLiteral("Successful connected to IMAP Server"));
    return true;
}

// Greeting, capabilities, STARTTLS and authentication, in this order.
bool IMAP_InMail::logOn()
{
    // Reaching the server has the connection's seconds; its greeting, the session's.
    if (!waited(m_conv.AwaitReached(timeoutMs(m_connectTimeOutNSeconds)), latin(kConnectTimeout)))
        return false;
    const auto greeted = [this] {
        return m_state == ImapState::NotAuthenticated || m_state == ImapState::Authenticated;
    };
    if (!waited(m_conv.AwaitUntil(greeted, timeoutMs()), latin(kConnectTimeout))) {
        m_serverSilent = m_conv.IsReached() && m_state == ImapState::Connecting;
        return false;
    }
    const bool preAuth = m_state == ImapState::Authenticated;
    if (preAuth && m_Tls.mode == TlsMode::StartTls) {
        // STARTTLS is not allowed once logged on: never go on in the clear.
        dropConnection(latin(kPreAuthNoTls));
        return false;
    }
    if (m_capabilities.isEmpty() && !refreshCapabilities())
        return false;
    if (m_Tls.mode == TlsMode::StartTls && !startTls())
        return false;
    return preAuth || authenticate();
}

bool IMAP_InMail::refreshCapabilities()
{
    m_capabilities.clear();
    return runLine(Command::Capability, "CAPABILITY", QStringLiteral("CAPABILITY"));
}

bool IMAP_InMail::startTls()
{
    if (!HasCapability("STARTTLS")) {
        dropConnection(latin(kNoStartTls));
        return false;
    }
    emit ImapStatus(QStringLiteral("Starting TLS..."));
    imap::Status status;
    if (!exchange(Command::StartTls, {nextTag() + " STARTTLS\r\n"}, status))
        return false;
    if (status.condition != imap::Condition::Ok) {
        refuse(QStringLiteral("STARTTLS"), status);
        return false;
    }
    // The handshake was started when the answer came (handleTagged).
    if (!waited(m_conv.AwaitUntil([this] { return m_conv.IsOpen() && !m_conv.AwaitingTls(); },
                                  timeoutMs()),
                latin(kConnectTimeout)))
        return false;
    // What the server said in the clear is not trusted: ask again (RFC 3501 6.2.1).
    return refreshCapabilities();
}

bool IMAP_InMail::authenticate()
{
    emit ImapStatus(QStringLiteral("Authenticate User..."));
    const QByteArray user = m_logOnUser.toUtf8();
    const QByteArray password = std::exchange(m_logOnPassword, QString()).toUtf8();
    const QByteArray tag = nextTag();
    QList<QByteArray> pieces;
    Command command = Command::Login;
    if (!m_logOnToken.isEmpty()) {
        // LOGINDISABLED forbids sending a password in the clear; a token is not one.
        command = Command::Authenticate;
        if (!tokenPieces(tag, pieces))
            return false;
    } else if (HasCapability("AUTH=PLAIN")) {
        command = Command::Authenticate;
        const QByteArray response = imap::saslPlain(m_logOnUser, QString::fromUtf8(password));
        if (HasCapability("SASL-IR"))
            pieces = {tag + " AUTHENTICATE PLAIN " + response + "\r\n"};
        else
            pieces = {tag + " AUTHENTICATE PLAIN\r\n", response + "\r\n"};
    } else if (HasCapability("LOGINDISABLED")) {
        dropConnection(latin(kLoginDisabled));
        return false;
    } else {
        // 8-bit text goes as a literal; a NUL was refused before connecting.
        imap::CommandBuilder b(tag + " LOGIN", nonSynchronisingLiterals());
        if (!b.string(user).string(password).finish(pieces)) {
            dropConnection(latin(kNulInText));
            return false;
        }
    }
    imap::Status status;
    const bool answered = exchange(command, pieces, status);
    const bool withToken =
        std::exchange(m_tokenMechanism, sasl::Mechanism::None) != sasl::Mechanism::None;
    if (!answered)
        return false;
    if (status.condition != imap::Condition::Ok) {
        if (withToken)
            refuseToken(status);
        else
            refuse(QStringLiteral("the log-on of %1").arg(m_logOnUser), status);
        return false;
    }
    setState(ImapState::Authenticated);
    // Capabilities change with the log-on; most servers say so in the OK itself.
    if (status.codeName() != "CAPABILITY")
        return refreshCapabilities();
    return true;
}

// AUTHENTICATE with the bearer token: OAUTHBEARER or XOAUTH2 among the AUTH= the server
// offers, the initial response on the command line with SASL-IR, else after the "+".
bool IMAP_InMail::tokenPieces(const QByteArray &tag, QList<QByteArray> &pieces)
{
    QList<QByteArray> offered;
    for (const QByteArray &capability : std::as_const(m_capabilities)) {
        if (capability.startsWith("AUTH="))
            offered << capability.mid(5);
    }
    const sasl::MechanismChoice choice = sasl::chooseMechanism(offered);
    if (choice.mechanism == sasl::Mechanism::None) {
        dropConnection(choice.error);
        return false;
    }
    const sasl::InitialResponse initial =
        sasl::initialResponse(choice.mechanism, {m_logOnUser.toUtf8(), m_logOnToken.toUtf8(),
                                                 m_logOnHost.toUtf8(), m_logOnPort});
    if (!initial.ok()) {
        dropConnection(initial.error);
        return false;
    }
    m_secrets << initial.base64();
    const sasl::AuthLines lines =
        sasl::imapAuthenticate(tag, choice.mechanism, initial.base64(), HasCapability("SASL-IR"));
    pieces = {lines.command + "\r\n"};
    if (lines.awaitsEmptyChallenge)
        pieces << lines.response + "\r\n";
    m_tokenMechanism = choice.mechanism;
    m_tokenSent = !lines.awaitsEmptyChallenge;
    m_errorChallenge.reset();
    return true;
}

// The token exchange ended in a failure. Only a NO after the token went out says the
// server refused the token itself (RFC 3501 6.2.2); a BAD, or a NO before the token was
// sent, is no reason to renew it.
void IMAP_InMail::refuseToken(const imap::Status &status)
{
    m_tokenRefused = m_tokenSent && status.condition == imap::Condition::No;
    if (!m_errorChallenge) {
        refuse(QStringLiteral("the log-on of %1").arg(m_logOnUser), status);
        return;
    }
    // The challenge says why; the server's final words follow, as it gave them.
    QString text = m_errorChallenge->reason();
    const QString said = serverText(status.text);
    if (!said.isEmpty())
        text += QStringLiteral(" (") + said + QLatin1Char(')');
    reportFailure(
        QStringLiteral("IMAP server refused the log-on of %1: %2").arg(m_logOnUser, text));
}

// ---- replies ---------------------------------------------------------------------------

void IMAP_InMail::onReceived(QByteArray &data)
{
    if (m_state == ImapState::NotConnected)
        return; // closed from this side: nothing more is read
    // Fed a slice at a time, each slice's responses handled before the next: a flood of
    // short responses is never all framed and queued at once.
    for (qsizetype at = 0; at < data.size(); at += kFeedSlice) {
        const imap::ImapFramer::State state =
            m_framer->feed(QByteArrayView(data).sliced(at, std::min(kFeedSlice, data.size() - at)));
        while (m_framer->hasResponse() && m_state != ImapState::NotConnected) {
            imap::Response r = m_framer->takeResponse();
            handleResponse(r);
            if (m_conv.AwaitingTls()) {
                // Whatever came in the clear behind the answer to STARTTLS is not trusted.
                m_framer->reset();
                return;
            }
        }
        if (m_state == ImapState::NotConnected)
            return;
        if (state == imap::ImapFramer::State::Malformed) {
            dropConnection(latin(kMalformed));
            return;
        }
        if (state == imap::ImapFramer::State::TooLong) {
            dropConnection(latin(kReplyTooLong));
            return;
        }
    }
}

void IMAP_InMail::handleResponse(imap::Response &response)
{
    if (response.kind == imap::ResponseKind::Untagged && ++m_untaggedInARow > kMaxUntaggedInARow) {
        dropConnection(latin(kFlood).arg(kMaxUntaggedInARow));
        return;
    }
    switch (response.kind) {
    case imap::ResponseKind::Tagged:
        handleTagged(response);
        break;
    case imap::ResponseKind::Untagged:
        handleUntagged(response);
        break;
    case imap::ResponseKind::Continuation:
        handleContinuation(response);
        break;
    }
    m_conv.Wake();
}

void IMAP_InMail::handleTagged(imap::Response &response)
{
    const ServerConversation::Owed owed = m_conv.SettleTag(response.tag);
    if (owed.ticket == 0) {
        dropConnection(latin(kUnexpectedTag));
        return;
    }
    // Continuations the server skipped by refusing the command: their pieces never go.
    for (auto it = m_nextPiece.begin(); it != m_nextPiece.end();)
        it = m_conv.IsSettled(it.key()) ? m_nextPiece.erase(it) : std::next(it);
    m_untaggedInARow = 0;
    const imap::Status status = imap::parseStatus(response.text);
    const bool ok = status.condition == imap::Condition::Ok;
    if (status.codeName() == "CAPABILITY") {
        setCapabilities(status.codeArgument());
        if (m_state == ImapState::NotConnected)
            return;
    }
    const auto command = Command(owed.command);
    switch (command) {
    case Command::StartTls:
        if (ok && owed.wanted && !m_conv.StartTls()) {
            dropConnection(m_conv.SocketError());
            return;
        }
        break;
    case Command::Select:
        // RFC 3501 6.3.1: a SELECT that fails leaves no folder selected.
        if (m_state == ImapState::Authenticated || m_state == ImapState::Selected)
            setState(ok ? ImapState::Selected : ImapState::Authenticated);
        break;
    case Command::Fetch:
        m_fetchDone.insert(owed.tag, status);
        break;
    case Command::Idle:
        if (m_state == ImapState::Idle)
            setState(m_idleFrom);
        break;
    default:
        break;
    }
    if (owed.wanted && command != Command::Fetch && command != Command::Sizes)
        m_completed.insert(owed.tag, status);
    pump(); // a command held behind this one may go now
}

void IMAP_InMail::handleUntagged(imap::Response &response)
{
    if (m_state == ImapState::Connecting) {
        handleGreeting(response);
        return;
    }
    quint32 number = 0;
    QByteArray keyword;
    qsizetype rest = 0;
    if (imap::parseNumbered(response.text, number, keyword, rest)) {
        if (keyword == "EXISTS") {
            m_folder.Exists = number;
            if (m_state == ImapState::Idle)
                emit MailboxChanged(number);
        } else if (keyword == "EXPUNGE") {
            if (m_folder.Exists > 0)
                --m_folder.Exists;
        } else if (keyword == "FETCH") {
            imap::FetchData data;
            // A FETCH that cannot be read might have been the message asked for: taken as
            // gone, it would be asked for again at every pass without a word.
            if (!imap::parseFetch(response, rest, data)) {
                dropConnection(malformed(response));
                return;
            }
            // Other FETCH data (flags changed by another client) is of no interest.
            if (data.uid == 0)
                return;
            if (data.hasBody) {
                if (m_batchOf.contains(data.uid) && !m_arrived.contains(data.uid)) {
                    m_inFlightBytes -= m_sizes.value(data.uid);
                    m_bufferedBytes += data.body.size();
                    m_arrived.insert(data.uid, std::move(data));
                }
            } else if (data.size >= 0 && owes(Command::Sizes) && m_sizeAsked.remove(data.uid)) {
                m_sizes.insert(data.uid, data.size);
            }
        }
        return;
    }
    const qsizetype sp = response.text.indexOf(' ');
    const QByteArray word = (sp < 0 ? response.text : response.text.left(sp)).toUpper();
    const QByteArrayView after =
        sp < 0 ? QByteArrayView() : QByteArrayView(response.text).sliced(sp + 1);
    if (word == "OK") {
        const imap::Status status = imap::parseStatus(response.text);
        const QByteArray code = status.codeName();
        if (code == "UIDVALIDITY")
            m_folder.UidValidity = status.codeArgument().toUInt();
        else if (code == "UIDNEXT")
            m_folder.UidNext = status.codeArgument().toUInt();
        else if (code == "CAPABILITY")
            setCapabilities(status.codeArgument());
    } else if (word == "BYE") {
        m_byeText = imap::parseStatus(response.text).text;
        if (m_state != ImapState::Logout)
            dropConnection(QStringLiteral("The IMAP server ended the connection: %1")
                               .arg(serverText(m_byeText)));
    } else if (word == "CAPABILITY") {
        setCapabilities(after);
    } else if (word == "SEARCH") {
        // Dropping a broken line would drop its good UIDs with it, unnoticed.
        QList<quint32> numbers;
        if (!imap::parseSearch(after, numbers)) {
            dropConnection(malformed(response));
            return;
        }
        if (!oldestIsWanted(Command::Search))
            return;
        if (m_searchResult.size() + numbers.size() > kMaxSearchUids) {
            dropConnection(latin(kTooManyUids).arg(kMaxSearchUids));
            return;
        }
        m_searchResult += numbers;
    } else if (word == "LIST") {
        imap::ListEntry entry;
        // Only whether the folder asked about is among them is kept: names are not piled up.
        if (oldestIsWanted(Command::List) && imap::parseList(response, sp, entry) &&
            !entry.flags.contains("\\NOSELECT") && !entry.flags.contains("\\NONEXISTENT")) {
            const bool inbox = m_listedWanted.compare("INBOX", Qt::CaseInsensitive) == 0;
            if (entry.name == m_listedWanted ||
                (inbox && entry.name.compare("INBOX", Qt::CaseInsensitive) == 0))
                m_listedFound = true;
        }
    }
}

// greeting = "*" SP (resp-cond-auth / resp-cond-bye) CRLF
void IMAP_InMail::handleGreeting(const imap::Response &response)
{
    const imap::Status status = imap::parseStatus(response.text);
    if (status.codeName() == "CAPABILITY") {
        setCapabilities(status.codeArgument());
        if (m_state == ImapState::NotConnected)
            return;
    }
    if (status.condition == imap::Condition::Ok)
        setState(ImapState::NotAuthenticated);
    else if (status.condition == imap::Condition::PreAuth)
        setState(ImapState::Authenticated);
    else if (status.condition == imap::Condition::Bye)
        dropConnection(
            QStringLiteral("IMAP server refused the connection: %1").arg(serverText(status.text)));
    else
        dropConnection(latin(kMalformed));
}

// A server lists a few dozen capabilities; a list of megabytes would become a set many
// times its size.
void IMAP_InMail::setCapabilities(QByteArrayView words)
{
    if (words.size() > kMaxCapabilityText) {
        dropConnection(latin(kReplyTooLong));
        return;
    }
    m_capabilities = imap::parseCapabilities(words);
}

// Untagged data carries no tag: it belongs to the oldest command of its kind still
// running (a server answers in order), which may be one a caller gave up on.
bool IMAP_InMail::oldestIsWanted(Command command)
{
    for (const ServerConversation::Owed &o : m_conv.OwedReplies()) {
        if (o.command == int(command))
            return o.wanted;
    }
    return false;
}

// The "+" answers the oldest continuation owed: the next piece of a command goes, or IDLE
// has begun.
void IMAP_InMail::handleContinuation(const imap::Response &response)
{
    std::deque<ServerConversation::Owed> &owed = m_conv.OwedReplies();
    const auto it = std::find_if(owed.begin(), owed.end(), [](const ServerConversation::Owed &o) {
        return o.command == int(Command::Continuation) ||
               o.command == int(Command::IdleContinuation);
    });
    if (it == owed.end()) {
        if (owes(Command::Authenticate))
            answerChallenge(response.text);
        return;
    }
    const ServerConversation::Owed continuation = *it;
    owed.erase(it);
    m_conv.Wake();
    if (continuation.command == int(Command::IdleContinuation)) {
        m_idleFrom = m_state;
        setState(ImapState::Idle);
        return;
    }
    // During the log-on the only piece sent after a "+" is the token's initial response.
    m_tokenSent = m_tokenSent || m_tokenMechanism != sasl::Mechanism::None;
    if (!send(m_nextPiece.take(continuation.ticket)))
        dropConnection(m_conv.SocketError());
    else
        pump();
}

// A challenge after the log-on's last piece. Once the token is out, the first one is the
// server's error challenge (RFC 7628 3.2.2): kept for the reason, and answered with the
// dummy response so that the server sends its failure. Anything else asks for more than
// there is to give: cancel (RFC 3501 6.2.2).
void IMAP_InMail::answerChallenge(const QByteArray &text)
{
    QByteArray answer = "*";
    if (m_tokenSent && m_tokenMechanism != sasl::Mechanism::None && !m_errorChallenge) {
        m_errorChallenge = sasl::decodeErrorChallenge(text.trimmed());
        answer = sasl::dummyResponseLine(m_tokenMechanism);
    }
    if (!send(answer + "\r\n"))
        dropConnection(m_conv.SocketError());
}

// The connection ended from the other side: a server that hangs up ends every wait at
// once; a message cut off on the way is thrown away, never handed out.
void IMAP_InMail::onLost(const QString &reason)
{
    if (m_state == ImapState::NotConnected)
        return;
    if (!reason.isEmpty()) {
        dropConnection(reason);
        return;
    }
    if (m_state == ImapState::Logout) {
        closeConnection();
        return;
    }
    dropConnection(m_byeText.isEmpty()
                       ? latin(kClosedByServer)
                       : latin(kClosedByServer) + QLatin1Char(' ') + serverText(m_byeText));
}

// The conversation cannot go on: report why, end it both ways, and end any wait at once.
// Without a call waiting (idling, or between calls) the owner hears of it through
// ConnectionLost.
void IMAP_InMail::dropConnection(const QString &reason)
{
    if (m_state == ImapState::NotConnected)
        return;
    const bool wasLoggedOn = loggedOn();
    const bool duringCall = m_conv.Waiting();
    forgetSession();
    m_conv.End(reason);
    reportFailure(reason);
    if (wasLoggedOn && !duringCall)
        emit ConnectionLost(m_LastError);
}

// After LOGOUT, or a log-on or IDLE that failed: the server is told goodbye by a close.
void IMAP_InMail::closeConnection()
{
    forgetSession();
    m_conv.Close();
}

void IMAP_InMail::forgetSession()
{
    setState(ImapState::NotConnected);
    m_held.clear();
    m_nextPiece.clear();
    m_framer->reset();
    forgetFetches();
}

void IMAP_InMail::AbortWait()
{
    m_conv.Stop();
}

// ---- folders ---------------------------------------------------------------------------

bool IMAP_InMail::SelectFolder(const QString &folder, ImapFolderStatus &status)
{
    if (!startCall())
        return false;
    forgetFetches();
    m_folder = ImapFolderStatus();
    setState(ImapState::Authenticated); // a new SELECT leaves the folder at once
    QList<QByteArray> pieces;
    imap::CommandBuilder b(nextTag() + " SELECT");
    if (!b.string(imap::encodeMailboxName(folder)).finish(pieces)) {
        reportFailure(latin(kNulInText));
        return false;
    }
    if (!run(Command::Select, pieces, QStringLiteral("SELECT %1").arg(folder)))
        return false;
    status = m_folder;
    return true;
}

bool IMAP_InMail::CreateFolder(const QString &folder)
{
    if (!startCall())
        return false;
    const QByteArray mailbox = imap::encodeMailboxName(folder);
    QList<QByteArray> pieces;
    imap::CommandBuilder b(nextTag() + " CREATE");
    if (!b.string(mailbox).finish(pieces)) {
        reportFailure(latin(kNulInText));
        return false;
    }
    imap::Status status;
    if (!exchange(Command::Create, pieces, status))
        return false;
    if (status.condition == imap::Condition::Ok || status.codeName() == "ALREADYEXISTS")
        return true;
    // Servers without RFC 5530 codes say NO to an existing folder in their own words: it
    // counts as there when the server lists it as one that can be selected.
    if (status.condition == imap::Condition::No && folderListed(mailbox))
        return true;
    refuse(QStringLiteral("CREATE %1").arg(folder), status);
    return false;
}

bool IMAP_InMail::folderListed(const QByteArray &mailbox)
{
    m_listedWanted = mailbox;
    m_listedFound = false;
    QList<QByteArray> pieces;
    imap::CommandBuilder b(nextTag() + " LIST");
    if (!b.string("").string(mailbox).finish(pieces))
        return false;
    imap::Status status;
    if (!exchange(Command::List, pieces, status) || status.condition != imap::Condition::Ok)
        return false;
    return m_listedFound;
}

bool IMAP_InMail::SearchUids(const QByteArray &criteria, QList<quint32> &uids)
{
    if (!startCall(true))
        return false;
    if (criteria.isEmpty() || criteria.contains('\r') || criteria.contains('\n') ||
        criteria.contains('\0')) {
        reportFailure(latin(kBadCriteria));
        return false;
    }
    m_searchResult.clear();
    if (!runLine(Command::Search, "UID SEARCH " + criteria, QStringLiteral("UID SEARCH")))
        return false;
    std::sort(m_searchResult.begin(), m_searchResult.end());
    m_searchResult.erase(std::unique(m_searchResult.begin(), m_searchResult.end()),
                         m_searchResult.end());
    uids = std::exchange(m_searchResult, QList<quint32>());
    return true;
}

// ---- fetching --------------------------------------------------------------------------

void IMAP_InMail::forgetFetches()
{
    m_plan.clear();
    m_requested.clear();
    m_batchOf.clear();
    m_arrived.clear();
    m_fetchDone.clear();
    m_sizes.clear();
    m_sizeAsked.clear();
    m_bufferedBytes = 0;
    m_inFlightBytes = 0;
}

// A UID asked for that the caller will not take: its message is thrown away when it comes.
void IMAP_InMail::dropRequested(quint32 uid)
{
    const auto it = std::find(m_requested.begin(), m_requested.end(), uid);
    if (it != m_requested.end())
        m_requested.erase(it);
    const QByteArray tag = m_batchOf.take(uid);
    const auto arrived = m_arrived.constFind(uid);
    if (arrived != m_arrived.constEnd()) {
        m_bufferedBytes -= arrived->body.size();
        m_arrived.erase(arrived);
    } else if (!tag.isEmpty()) {
        m_inFlightBytes -= m_sizes.value(uid);
    }
    m_sizes.remove(uid);
    // The batch's completion is kept while a UID of it is still to be taken.
    if (m_fetchDone.contains(tag) && std::none_of(m_batchOf.cbegin(), m_batchOf.cend(),
                                                  [&](const QByteArray &t) { return t == tag; }))
        m_fetchDone.remove(tag);
}

// The sizes of the planned messages are asked for first (one short round trip), so that
// batches can be cut by bytes: a few large messages are never all in memory at once.
void IMAP_InMail::PlanFetches(const QList<quint32> &uids)
{
    const QSet<quint32> wanted(uids.cbegin(), uids.cend());
    const std::deque<quint32> requested = m_requested;
    for (const quint32 uid : requested) {
        if (!wanted.contains(uid))
            dropRequested(uid);
    }
    m_plan.clear();
    QList<quint32> unsized;
    for (const quint32 uid : uids) {
        if (!m_batchOf.contains(uid)) {
            m_plan.push_back(uid);
            unsized.append(uid);
        }
    }
    for (auto it = m_sizes.begin(); it != m_sizes.end();)
        it = m_batchOf.contains(it.key()) ? std::next(it) : m_sizes.erase(it);
    if (!IsConnected() || m_state != ImapState::Selected)
        return; // GetMail asks when it comes to it
    m_sizeAsked.unite(QSet<quint32>(unsized.cbegin(), unsized.cend()));
    for (const QByteArray &set : imap::uidSets(unsized)) {
        // Sent ahead of the fetches: wanted whatever wait gives up meanwhile.
        if (issueLine(Command::Sizes, "UID FETCH " + set + " (UID RFC822.SIZE)", true).isEmpty())
            return;
    }
}

// Keeps the window full: a batch of UID FETCH goes out ahead while there is room for a
// whole one, in messages and in bytes (sizes as the server gave them; a message of
// unknown size counts as small, and one message always goes when none is on the way).
void IMAP_InMail::topUpFetches()
{
    if (!IsConnected() || m_state != ImapState::Selected || owes(Command::Sizes))
        return;
    while (!m_plan.empty()) {
        const bool nothingOut = m_requested.empty();
        const qsizetype room = kWindowMessages - qsizetype(m_requested.size());
        if (!nothingOut && (room < std::min<qsizetype>(kMaxBatch, qsizetype(m_plan.size())) ||
                            m_inFlightBytes + m_bufferedBytes > kWindowBytes / 2))
            return;
        QList<quint32> uids;
        qint64 bytes = 0;
        while (!m_plan.empty() && qsizetype(uids.size()) < std::min(kMaxBatch, room)) {
            const quint32 uid = m_plan.front();
            const qint64 size = m_sizes.value(uid);
            if (m_batchOf.contains(uid) || size > m_maxMessageBytes) {
                m_plan.pop_front(); // one too large is withheld by GetMail
                continue;
            }
            const bool first = nothingOut && uids.isEmpty();
            if (!first && (bytes + size > kWindowBytes / 2 ||
                           m_inFlightBytes + m_bufferedBytes + bytes + size > kWindowBytes))
                break;
            uids.append(uid);
            bytes += size;
            m_plan.pop_front();
        }
        if (uids.isEmpty())
            return;
        // A batch is small, so its set is one.
        for (const QByteArray &set : imap::uidSets(uids)) {
            const QByteArray tag = issueLine(
                Command::Fetch, "UID FETCH " + set + " (UID RFC822.SIZE BODY.PEEK[])", true);
            if (tag.isEmpty())
                return;
            for (const quint32 uid : std::as_const(uids)) {
                m_batchOf.insert(uid, tag);
                m_requested.push_back(uid);
            }
        }
        m_inFlightBytes += bytes;
    }
}

IMAP_InMail::FetchResult IMAP_InMail::GetMail(quint32 uid, Pop3Mail &mail,
                                              Pop3MailAttachmentList &attachments)
{
    if (!startCall(true))
        return FetchResult::Failed;
    if (owes(Command::Sizes) &&
        !waited(m_conv.AwaitUntil([this] { return m_conv.IsOpen() && !owes(Command::Sizes); },
                                  timeoutMs()),
                latin(kReplyTimeout)))
        return FetchResult::Failed;
    const qint64 planned = m_sizes.value(uid, -1);
    if (planned > m_maxMessageBytes && !m_batchOf.contains(uid)) {
        const auto it = std::find(m_plan.begin(), m_plan.end(), uid);
        if (it != m_plan.end())
            m_plan.erase(it);
        m_sizes.remove(uid);
        reportFailure(QStringLiteral("Message UID %1 is %2 bytes, more than the %3 taken from the "
                                     "IMAP server; it stays there.")
                          .arg(uid)
                          .arg(planned)
                          .arg(m_maxMessageBytes));
        return FetchResult::Withheld;
    }
    if (m_batchOf.contains(uid)) {
        // Those asked for before it were skipped by the caller.
        while (!m_requested.empty() && m_requested.front() != uid)
            dropRequested(m_requested.front());
    } else {
        // Off the plan's course: what was asked for ahead of it is not wanted.
        while (!m_requested.empty())
            dropRequested(m_requested.front());
        const auto it = std::find(m_plan.begin(), m_plan.end(), uid);
        if (it != m_plan.end())
            m_plan.erase(m_plan.begin(), it);
        else
            m_plan.push_front(uid);
        topUpFetches();
    }
    const QByteArray tag = m_batchOf.value(uid);
    if (tag.isEmpty())
        return FetchResult::Failed; // the connection went while sending (reported)
    if (!waited(
            m_conv.AwaitUntil([&] { return m_arrived.contains(uid) || m_fetchDone.contains(tag); },
                              timeoutMs()),
            latin(kReplyTimeout)))
        return FetchResult::Failed;
    const bool arrived = m_arrived.contains(uid);
    imap::FetchData data = m_arrived.take(uid);
    m_bufferedBytes -= data.body.size();
    if (arrived)
        m_sizes.remove(uid); // no longer on the way
    const imap::Status status = m_fetchDone.value(tag);
    dropRequested(uid);
    topUpFetches();
    if (arrived) {
        if (data.bodyNil) {
            reportFailure(
                QStringLiteral("The IMAP server gave no text for message UID %1.").arg(uid));
            return FetchResult::Failed;
        }
        // The size in the same response, else the one the size query gave.
        const qint64 announced = data.size >= 0 ? data.size : planned;
        if (announced >= 0 && announced != data.body.size()) {
            reportFailure(QStringLiteral("The IMAP server announced %1 bytes (RFC822.SIZE) for "
                                         "message UID %2 but sent %3; it stays on the server, "
                                         "not filed.")
                              .arg(announced)
                              .arg(uid)
                              .arg(data.body.size()));
            return FetchResult::Withheld;
        }
        DecodeMail(std::move(data.body), mail, attachments);
        return FetchResult::Fetched;
    }
    // Completed without the message: it is gone (RFC 3501 6.4.8: no error for a UID that
    // does not exist), or was expunged meanwhile (RFC 9051 EXPUNGEISSUED).
    if (status.condition == imap::Condition::Ok || status.codeName() == "EXPUNGEISSUED")
        return FetchResult::Gone;
    refuse(QStringLiteral("UID FETCH %1").arg(uid), status);
    return FetchResult::Failed;
}

// ---- flags and moving ------------------------------------------------------------------

bool IMAP_InMail::storeFlags(const QList<quint32> &uids, const QByteArray &operation)
{
    QList<QList<QByteArray>> commands;
    for (const QByteArray &set : imap::uidSets(uids))
        commands.append({nextTag() + " UID STORE " + set + ' ' + operation + "\r\n"});
    return runAll(Command::Store, commands, QStringLiteral("UID STORE"));
}

bool IMAP_InMail::expungeUids(const QList<quint32> &uids)
{
    QList<QList<QByteArray>> commands;
    for (const QByteArray &set : imap::uidSets(uids))
        commands.append({nextTag() + " UID EXPUNGE " + set + "\r\n"});
    return runAll(Command::Expunge, commands, QStringLiteral("UID EXPUNGE"));
}

bool IMAP_InMail::MarkSeen(const QList<quint32> &uids)
{
    if (!startCall(true))
        return false;
    return uids.isEmpty() || storeFlags(uids, "+FLAGS.SILENT (\\Seen)");
}

bool IMAP_InMail::DeleteMessages(const QList<quint32> &uids)
{
    if (!startCall(true))
        return false;
    if (uids.isEmpty())
        return true;
    if (!storeFlags(uids, "+FLAGS.SILENT (\\Deleted)"))
        return false;
    return !HasCapability("UIDPLUS") || expungeUids(uids);
}

bool IMAP_InMail::Expunge()
{
    if (!startCall(true))
        return false;
    return runLine(Command::Expunge, "EXPUNGE", QStringLiteral("EXPUNGE"));
}

bool IMAP_InMail::MoveMessages(const QList<quint32> &uids, const QString &folder)
{
    if (!startCall(true))
        return false;
    if (uids.isEmpty())
        return true;
    const QByteArray mailbox = imap::encodeMailboxName(folder);
    if (HasCapability("MOVE"))
        return copyOrMove("MOVE", uids, mailbox, QStringLiteral("UID MOVE to %1").arg(folder));
    // RFC 6851 3.3: the same end reached in three steps. Without UIDPLUS, EXPUNGE also
    // removes other messages already flagged \Deleted.
    if (!copyOrMove("COPY", uids, mailbox, QStringLiteral("UID COPY to %1").arg(folder)) ||
        !storeFlags(uids, "+FLAGS.SILENT (\\Deleted)"))
        return false;
    if (HasCapability("UIDPLUS"))
        return expungeUids(uids);
    return runLine(Command::Expunge, "EXPUNGE", QStringLiteral("EXPUNGE"));
}

bool IMAP_InMail::copyOrMove(const QByteArray &verb, const QList<quint32> &uids,
                             const QByteArray &mailbox, const QString &what)
{
    QList<QList<QByteArray>> commands;
    for (const QByteArray &set : imap::uidSets(uids)) {
        QList<QByteArray> pieces;
        imap::CommandBuilder b(nextTag() + " UID " + verb);
        if (!b.atom(set).string(mailbox).finish(pieces)) {
            reportFailure(latin(kNulInText));
            return false;
        }
        commands.append(pieces);
    }
    return runAll(verb == "MOVE" ? Command::Move : Command::Copy, commands, what);
}

// ---- IDLE ------------------------------------------------------------------------------

bool IMAP_InMail::StartIdle()
{
    if (m_state == ImapState::Idle)
        return true;
    if (!startCall())
        return false;
    if (!HasCapability("IDLE")) {
        reportFailure(latin(kNoIdle));
        return false;
    }
    const QByteArray tag = issueLine(Command::Idle, "IDLE");
    if (tag.isEmpty())
        return false;
    if (!waited(m_conv.AwaitUntil(
                    [&] { return m_state == ImapState::Idle || m_completed.contains(tag); },
                    timeoutMs()),
                latin(kReplyTimeout))) {
        // Out of step: the server may yet start idling on its own.
        if (m_state != ImapState::NotConnected)
            closeConnection();
        return false;
    }
    if (m_state == ImapState::Idle) {
        emit ImapStatus(QStringLiteral("Waiting for new mail (IDLE)..."));
        return true;
    }
    refuse(QStringLiteral("IDLE"), m_completed.take(tag));
    return false;
}

bool IMAP_InMail::StopIdle()
{
    if (m_state != ImapState::Idle)
        return true;
    QByteArray tag;
    for (const ServerConversation::Owed &o : m_conv.OwedReplies()) {
        if (o.command == int(Command::Idle))
            tag = o.tag;
    }
    if (!send("DONE\r\n")) {
        dropConnection(m_conv.SocketError());
        return false;
    }
    imap::Status status;
    if (!await(tag, status)) {
        if (m_state != ImapState::NotConnected)
            closeConnection();
        return false;
    }
    if (status.condition == imap::Condition::Ok)
        return true;
    refuse(QStringLiteral("IDLE"), status);
    return false;
}

// ---- LOGOUT ----------------------------------------------------------------------------

bool IMAP_InMail::Logout()
{
    if (!startCall())
        return false;
    emit ImapStatus(QStringLiteral("Disconnecting from IMAP Server..."));
    setState(ImapState::Logout);
    const QByteArray tag = issueLine(Command::Logout, "LOGOUT");
    // The server says BYE, then OK, then hangs up; a hang-up right after BYE is an end too.
    const bool done = !tag.isEmpty() && waited(m_conv.AwaitUntil(
                                                   [&] {
                                                       return m_completed.contains(tag) ||
                                                              (m_state == ImapState::NotConnected &&
                                                               !m_byeText.isEmpty());
                                                   },
                                                   timeoutMs()),
                                               latin(kReplyTimeout));
    const bool ok =
        done && (m_completed.contains(tag) ? m_completed.value(tag).condition == imap::Condition::Ok
                                           : true);
    m_completed.remove(tag);
    closeConnection();
    m_secrets.clear();
    if (ok)
        emit ImapStatus(QStringLiteral("Successful Disconnected from IMAP Server"));
    return ok;
}
