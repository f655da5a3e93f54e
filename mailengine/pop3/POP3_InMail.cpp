#include "mailengine/pop3/POP3_InMail.h"

#include "mailengine/mime/MimeParser.h"
#include "mailengine/pop3/Pop3Reply.h"
#include "mailengine/socket/CSocket.h"
#include "mailengine/socket/ProtocolLog.h"

#include <QDir>
#include <QFileInfo>

namespace
{

constexpr qint16 kMinTimeOut = 3;
constexpr qint16 kMaxTimeOut = 300;
constexpr qint16 kPop3Port = 110;
constexpr qint16 kPop3sPort = 995;

// Failure texts of the class.
const char *const kAlreadyConnected = "Already Connected to POP3 Server!";
const char *const kNotConnected = "Not Connected to POP3 Server!";
const char *const kConnectTimeout = "Timeout connecting to POP3 server!";
const char *const kDisconnectTimeout = "Timeout Disconnecting from POP3 server!";
const char *const kStatError = "Error Retrieving Number of Mails from POP3 Server!";
const char *const kStatTimeout = "Timeout Retrieving Number of Mails from POP3 Server!";
const char *const kRetrError = "Error retrieving message from POP3 server!";
const char *const kRetrTimeout = "Timeout retrieving message from POP3 server!";
const char *const kDeleError = "Error deleting message from POP3 server!";
const char *const kDeleTimeout = "Timeout deleting message from POP3 server!";
const char *const kBadMailIndex = "Bad Mail Index!";
const char *const kClosedByServer = "Connection closed by POP3 server!";
const char *const kReplyTooLong = "Reply from POP3 server too long!";
const char *const kTooSlow = "Reply from POP3 server too slow: below %1 bytes a second after the "
                             "time-out; session ended without QUIT";
const char *const kOutOfStep = "Reply from POP3 server out of step with its command (%1); session "
                               "ended without QUIT, nothing deleted";
const char *const kAnswerTooLong = "Answer to %1 from POP3 server longer than %2 bytes; session "
                                   "ended without QUIT";
const char *const kSizeMismatch = "Message %1 from POP3 server is %2 octets, its listing said %3; "
                                  "session ended without QUIT";
const char *const kNotListed = "POP3 server did not list message %1!";
const char *const kTooLarge = "Message %1 on POP3 server is %2 octets, more than the limit of %3; "
                              "it stays on the server";
// Texts for the commands besides the classic ones, which name the command.
const char *const kCommandError = "Error in the answer to %1 from POP3 server!";
const char *const kCommandTimeout = "Timeout waiting for the answer to %1 from POP3 server!";
const char *const kUnsafeCredentials = "POP3 user name or password holds a line break or NUL "
                                       "character; nothing sent to the server";
const char *const kUnsafeToken = "POP3 access token holds a line break or NUL character; "
                                 "nothing sent to the server";
const char *const kAuthOutOfStep = "POP3 server sent another challenge after the log-on was "
                                   "refused (%1); session ended";

// The most a CAPA answer may take, and a line of a listing (RFC 1939: 512 with CR LF).
constexpr qint64 kMaxCapaBytes = 64 * 1024;
constexpr qint64 kMaxListingLine = 512;
// The most set aside for a RETR answer before it arrives: a message of the largest size
// taken, with room for stuffed dots. Grown piece by piece instead, a large message was
// copied on the way and held twice; the pages not yet written are not taken from the
// machine, and the listed size the room is made for is checked before.
constexpr qint64 kMaxReserve = POP3_InMail::kDefaultMaxMessageSize + (qint64(1) << 26);

QString latin(const char *text)
{
    return QString::fromLatin1(text);
}

// A reply as it may be shown in a log line: printable, and not too long.
QString shown(const QByteArray &line)
{
    QByteArray out = line.left(80).trimmed();
    for (char &c : out)
        if (uchar(c) < 0x20 || uchar(c) > 0x7e)
            c = '?';
    return QString::fromLatin1(out) + (line.size() > 80 ? QStringLiteral("...") : QString());
}

qint16 clampCount(qint32 n)
{
    return qint16(std::clamp<qint32>(n, std::numeric_limits<qint16>::min(),
                                     std::numeric_limits<qint16>::max()));
}

const char *stateName(POP3_InMail::State state)
{
    switch (state) {
    case POP3_InMail::State::NotConnected:
        return "not connected";
    case POP3_InMail::State::Authorization:
        return "AUTHORIZATION";
    case POP3_InMail::State::Transaction:
        return "TRANSACTION";
    case POP3_InMail::State::Update:
        return "UPDATE";
    }
    return "?";
}

} // namespace

POP3_InMail::POP3_InMail(QObject *parent) : QObject(parent)
{
    connect(&m_conv, &ServerConversation::Received, this,
            [this](QByteArray &data) { consume(std::move(data)); });
    connect(&m_conv, &ServerConversation::Lost, this, &POP3_InMail::onLost);
    // STLS accepted and the handshake through: the log-on goes on, protected.
    connect(&m_conv, &ServerConversation::Encrypted, this, &POP3_InMail::startLogOn);
}

POP3_InMail::~POP3_InMail()
{
    disconnect(&m_conv, nullptr, this, nullptr);
    m_conv.Close();
}

void POP3_InMail::setState(State state)
{
    if (state == m_state)
        return;
    qCDebug(lcPop3, "POP3 state %s -> %s", stateName(m_state), stateName(state));
    m_state = state;
}

void POP3_InMail::SetTimeOutNSeconds(qint16 &TimeOutSecs_3_to_300)
{
    TimeOutSecs_3_to_300 = std::clamp(TimeOutSecs_3_to_300, kMinTimeOut, kMaxTimeOut);
    m_TimeOutNSeconds = TimeOutSecs_3_to_300;
}

QString POP3_InMail::TlsProtocolName() const
{
    return m_conv.Socket().TlsProtocolName();
}

QByteArray POP3_InMail::PeerCertificateSha256() const
{
    return m_conv.Socket().PeerCertificateSha256();
}

// ---- reporting -------------------------------------------------------------------------

void POP3_InMail::reportFailure(const QString &text)
{
    m_LastError = ServerConversation::WithoutSecrets(text, m_secrets);
    m_LastErrorNumber = 0;
    m_LastErrorSource.clear();
    emit Pop3OperationFailed(m_LastError);
}

bool POP3_InMail::raiseError(qint32 number, const QString &description, const QString &source)
{
    m_LastError = description;
    m_LastErrorNumber = number;
    m_LastErrorSource = source;
    emit ErrorRaised(number, description, source);
    return false;
}

// The socket refused a command: its error interrupts the call.
bool POP3_InMail::raiseSocketError()
{
    const CSocket::ErrorRecord &e = m_conv.Socket().LastError();
    return raiseError(e.Number, e.Description, e.Source);
}

// ---- waiting ---------------------------------------------------------------------------

// Waits until the reply to `ticket` has come, the server or the socket reports a failure,
// or nothing has arrived for TimeOutNSeconds: every arrival restarts the clock, so the
// limit is on silence, not on the length of a transfer. True when the reply came and was
// taken; otherwise the caller has given up on what is owed (messages asked ahead stay
// wanted).
bool POP3_InMail::awaitReply(Ticket ticket)
{
    return endedTooSlow(m_conv.Await(ticket, m_TimeOutNSeconds * 1000)) == Outcome::Done &&
           !m_OperationFailed;
}

ServerConversation::Outcome POP3_InMail::awaitUntil(const std::function<bool()> &done)
{
    return endedTooSlow(m_conv.AwaitUntil(done, m_TimeOutNSeconds * 1000));
}

// An answer that keeps coming, too slowly to ever be done with: the conversation is given
// up, not just the wait.
ServerConversation::Outcome POP3_InMail::endedTooSlow(Outcome outcome)
{
    if (outcome == Outcome::TooSlow)
        dropConnection(latin(kTooSlow).arg(m_conv.FloorRate()));
    return outcome;
}

// ---- commands --------------------------------------------------------------------------

ServerConversation::Ticket POP3_InMail::sendCommand(Command command, const QByteArray &line,
                                                    bool keepLookAhead, qint64 maxBody)
{
    if (!keepLookAhead) {
        m_conv.GiveUpAll();
        m_ahead.clear(); // their answers, when they come, are only consumed
    }
    return m_conv.Issue(int(command), line, maxBody);
}

void POP3_InMail::resetConnectionState()
{
    m_pending.clear();
    m_inBody = false;
    m_RetrBuffer = QByteArray();
    m_bodyLimit = 0;
}

bool POP3_InMail::ConnectToPop3Server(const QString &strUsername, const QString &strPassword,
                                      const QString &strHost)
{
    qint16 port = 0;
    return ConnectToPop3Server(strUsername, strPassword, strHost, port);
}

bool POP3_InMail::ConnectToPop3Server(const QString &strUsername, const QString &strPassword,
                                      const QString &strHost, qint16 &intPort)
{
    if (IsConectedToServer()) {
        reportFailure(QString::fromLatin1(kAlreadyConnected));
        return false;
    }
    m_lastRefusal.clear();
    m_lastCallTimedOut = false;
    // A user name or password that would end its command line and start another one is
    // never sent, to this server or any other.
    if (!ServerConversation::FitsCommandLine(strUsername) ||
        !ServerConversation::FitsCommandLine(strPassword)) {
        reportFailure(QString::fromLatin1(kUnsafeCredentials));
        return false;
    }
    if (!ServerConversation::FitsCommandLine(m_LogOnToken)) {
        reportFailure(QString::fromLatin1(kUnsafeToken));
        return false;
    }
    m_tokenRefused = false;
    m_tokenSent = false;
    m_mechanism = sasl::Mechanism::None;
    m_authResponse.clear();
    m_errorChallenge.reset();
    m_secrets.clear();
    if (!m_LogOnToken.isEmpty())
        m_secrets.append(m_LogOnToken.toUtf8());
    m_LogOnHost = strHost;
    m_LogOnUser = strUsername;
    m_LogOnPassword = strPassword;
    m_CurNumberMessages = NotInitialized;
    m_capaAsked = m_pipelining = false;
    m_plan.clear();
    m_ahead.clear();
    m_lookAheadFailed = 0;
    m_serverSilent = false;
    m_listed = false;
    m_sizes.clear();
    m_uids.clear();
    m_deleting = false;
    if (intPort == 0)
        intPort = m_Tls.mode == TlsMode::Implicit ? kPop3sPort : kPop3Port;
    m_LogOnPort = quint16(intPort);
    m_OperationFailed = false;
    resetConnectionState();
    const bool loggedOn = logOn(strHost, quint16(intPort));
    if (!loggedOn)
        setState(State::NotConnected);
    return loggedOn;
}

bool POP3_InMail::logOn(const QString &host, quint16 port)
{
    emit Pop3Status(QStringLiteral("Connecting to POP3 Server...(") + host +
                    QStringLiteral(")..."));
    // A connection left open by a failed log-on is dropped outright, never reused.
    if (!m_conv.Open(host, port, m_Tls))
        return raiseSocketError();
    setState(State::Authorization);
    m_conv.Expect(int(Command::Greeting));
    // The connection time-out is for reaching the server; once it is reached, its answers
    // have the session's time-out.
    const int connectSecs =
        m_ConnectTimeOutNSeconds > 0 ? m_ConnectTimeOutNSeconds : m_TimeOutNSeconds;
    m_conv.AwaitReached(connectSecs * 1000);
    if (m_OperationFailed)
        return false;
    if (!m_conv.IsReached()) {
        m_conv.End(QString::fromLatin1(kConnectTimeout));
        m_lastCallTimedOut = true;
        reportFailure(QString::fromLatin1(kConnectTimeout));
        return false;
    }
    const Outcome outcome = awaitUntil([this] { return m_state == State::Transaction; });
    if (m_OperationFailed)
        return false;
    if (outcome == Outcome::Done)
        return true;
    if (outcome != Outcome::TimedOut)
        return false; // this side ended the conversation, and said why
    m_serverSilent = true;
    m_lastCallTimedOut = true;
    reportFailure(QString::fromLatin1(kConnectTimeout));
    return false;
}

bool POP3_InMail::DisConnectFromPop3Server()
{
    if (!IsConectedToServer()) {
        reportFailure(QString::fromLatin1(kNotConnected));
        return false;
    }
    m_OperationFailed = false;
    m_lastRefusal.clear();
    m_lastCallTimedOut = false;
    emit Pop3Status(QStringLiteral("Disconnecting from POP3 Server..."));
    const Ticket quit = sendCommand(Command::Quit, "QUIT");
    if (!quit)
        return raiseSocketError();
    setState(State::Update);
    if (awaitReply(quit)) {
        m_CurNumberMessages = NotInitialized;
        return true;
    }
    if (m_OperationFailed)
        return false;
    m_lastCallTimedOut = true;
    reportFailure(QString::fromLatin1(kDisconnectTimeout));
    return false;
}

qint16 POP3_InMail::GetNMailsOnPop3Server(bool ForceGetFromServer)
{
    if (!IsConectedToServer()) {
        reportFailure(QString::fromLatin1(kNotConnected));
        return 0;
    }
    return clampCount(std::max(countMessages(ForceGetFromServer), 0));
}

// The message count, or ErrorOcurred when it could not be had (already reported).
qint32 POP3_InMail::countMessages(bool force)
{
    if (!force && m_CurNumberMessages > 0)
        return m_CurNumberMessages;
    m_OperationFailed = false;
    const Ticket stat = sendCommand(Command::Stat, "STAT");
    if (!stat) {
        m_CurNumberMessages = ErrorOcurred;
        raiseSocketError();
        return ErrorOcurred;
    }
    if (awaitReply(stat))
        return m_CurNumberMessages;
    failCall(latin(kStatError), latin(kStatTimeout));
    m_CurNumberMessages = ErrorOcurred;
    return ErrorOcurred;
}

// Common start of GetMail and DelMail: a session, a count, and an index within it.
bool POP3_InMail::checkIndex(qint16 index)
{
    if (!IsConectedToServer()) {
        reportFailure(QString::fromLatin1(kNotConnected));
        return false;
    }
    const qint32 n = countMessages(false);
    if (n < 0)
        return false;
    if (index > n || index <= 0 || n == 0)
        return raiseError(ErrBadMailIndex, QString::fromLatin1(kBadMailIndex),
                          QString::fromLatin1(ErrorSource));
    return true;
}

bool POP3_InMail::GetMail(qint16 index, Pop3Mail &mail, Pop3MailAttachmentList &Attachments)
{
    if (!checkIndex(index) || !fetchListings())
        return false;
    if (!m_sizes.contains(index)) {
        reportFailure(latin(kNotListed).arg(index));
        return false;
    }
    if (m_sizes.value(index) > m_maxMessageSize) {
        reportFailure(latin(kTooLarge).arg(index).arg(m_sizes.value(index)).arg(m_maxMessageSize));
        return false;
    }
    m_OperationFailed = false;
    m_retrNumber = index;
    // A message asked out of the planned order ends the plan.
    if (!m_plan.empty() && m_plan.front() == index)
        m_plan.pop_front();
    else
        m_plan.clear();
    bool taken;
    if (!m_ahead.empty() && m_ahead.front().number == index) {
        taken = takeLookAhead();
    } else {
        const Ticket retr = sendCommand(Command::Retr, "RETR " + QByteArray::number(index), false,
                                        retrBound(index));
        if (!retr)
            return raiseSocketError();
        taken = awaitReply(retr);
    }
    if (taken) {
        mail = std::exchange(m_current, Pop3Mail());
        Attachments = std::exchange(m_currentAttachments, Pop3MailAttachmentList());
        return true;
    }
    return failCall(latin(kRetrError), latin(kRetrTimeout));
}

// The failure of a call whose wait ended without its answer. When this side ended the
// conversation, the reason it gave then is the report.
bool POP3_InMail::failCall(const QString &error, const QString &timeout)
{
    if (m_conv.IsEnded()) {
        m_LastError = m_conv.EndReason();
        m_LastErrorNumber = 0;
        m_LastErrorSource.clear();
        return false;
    }
    reportFailure(m_OperationFailed ? error : timeout);
    return false;
}

// The most bytes the answer to RETR of message `number` may take: what its listed size
// allows, and never more than the largest message taken.
qint64 POP3_InMail::retrBound(qint16 number) const
{
    return pop3::retrWireBound(std::min(m_sizes.value(number, m_maxMessageSize), m_maxMessageSize));
}

// LIST and UIDL, once per session before the first message is fetched or deleted. A
// server without UIDL (it is optional) gets "LIST n" as the check before each DELE.
bool POP3_InMail::fetchListings()
{
    if (m_listed)
        return true;
    m_sizes.clear();
    m_uids.clear();
    if (!fetchListing(Command::List, "LIST") || !fetchListing(Command::Uidl, "UIDL"))
        return false;
    m_listed = true;
    return true;
}

bool POP3_InMail::fetchListing(Command command, const QByteArray &line)
{
    m_OperationFailed = false;
    const qint64 count = std::max(m_CurNumberMessages, 0);
    const Ticket listing = sendCommand(command, line, false, (count + 1) * kMaxListingLine);
    if (!listing)
        return raiseSocketError();
    if (awaitReply(listing))
        return true;
    return failCall(latin(kCommandError).arg(QString::fromLatin1(line)),
                    latin(kCommandTimeout).arg(QString::fromLatin1(line)));
}

// The body of a listing has arrived (in m_RetrBuffer): every line must be one, for a
// message within the count, each named once; anything else means the answers are not
// what they seem.
void POP3_InMail::takeListing(Command command)
{
    const qint32 count = std::max(m_CurNumberMessages, 0);
    QHash<qint32, QByteArray> values;
    const QByteArray body = std::exchange(m_RetrBuffer, QByteArray());
    for (QByteArrayView rest = body; !rest.isEmpty();) {
        const qsizetype lf = rest.indexOf('\n');
        QByteArrayView line = lf < 0 ? rest : rest.first(lf);
        rest = lf < 0 ? QByteArrayView() : rest.sliced(lf + 1);
        if (line.endsWith('\r'))
            line.chop(1);
        pop3::ListingEntry entry;
        if (!pop3::parseListingLine(line, entry) || entry.number > count ||
            values.contains(entry.number) ||
            (command == Command::List && pop3::listedSize(entry.value) < 0)) {
            failOutOfStep(line.toByteArray());
            return;
        }
        values.insert(entry.number, entry.value);
    }
    if (command == Command::List) {
        for (auto it = values.cbegin(); it != values.cend(); ++it)
            m_sizes.insert(it.key(), pop3::listedSize(it.value()));
    } else {
        m_uids = std::move(values);
    }
}

bool POP3_InMail::DelMail(qint16 index)
{
    if (!checkIndex(index) || !fetchListings())
        return false;
    m_OperationFailed = false;
    m_lookAheadFailed = 0;
    // Pipelined behind the RETRs sent ahead, whose answers come first. Should the
    // connection have gone down under one of them, that failure is the report.
    const qsizetype sentBefore = m_ahead.size();
    if (const qsizetype broken = brokenLookAhead(sentBefore, false); broken >= 0)
        return failForLookAhead(broken, false);
    // No RETR goes ahead until the DELE is answered, so that its answer is not held up
    // behind a whole message.
    m_deleting = true;
    const bool checked = checkBeforeDele(index, sentBefore);
    const Ticket dele =
        checked ? sendCommand(Command::Dele, "DELE " + QByteArray::number(index), true) : 0;
    if (checked && !dele) {
        m_deleting = false;
        if (const qsizetype broken = brokenLookAhead(sentBefore, false); broken >= 0)
            return failForLookAhead(broken, false);
        return raiseSocketError();
    }
    const bool deleted = checked && awaitReply(dele);
    m_deleting = false;
    if (deleted) {
        sendLookAhead();
        return true;
    }
    if (!checked)
        return false;
    return failDele(sentBefore, latin(kDeleError), latin(kDeleTimeout));
}

// Before the DELE of a message: the server names it again, and the name must be the one
// listed at the start ("UIDL n", or "LIST n" without UIDL). An answer that does not match
// means the conversation is out of step: it ends, and the DELE never goes out.
bool POP3_InMail::checkBeforeDele(qint16 index, qsizetype sentBefore)
{
    const bool byUid = m_uids.contains(index);
    if (!byUid && !m_sizes.contains(index)) {
        reportFailure(latin(kNotListed).arg(index));
        return false;
    }
    const QByteArray command = (byUid ? "UIDL " : "LIST ") + QByteArray::number(index);
    m_checkNumber = index;
    const Ticket check = sendCommand(Command::Check, command, true);
    if (!check) {
        if (const qsizetype broken = brokenLookAhead(sentBefore, false); broken >= 0)
            return failForLookAhead(broken, false);
        return raiseSocketError();
    }
    if (awaitReply(check))
        return true;
    return failDele(sentBefore, latin(kCommandError).arg(QString::fromLatin1(command)),
                    latin(kCommandTimeout).arg(QString::fromLatin1(command)));
}

bool POP3_InMail::failDele(qsizetype sentBefore, const QString &error, const QString &timeout)
{
    // Replies come in order: while a message asked before has not arrived whole, the
    // silence or the loss is that RETR's, not the later command's.
    if (!m_conv.IsEnded()) {
        if (const qsizetype broken = brokenLookAhead(sentBefore, true); broken >= 0)
            return failForLookAhead(broken, !m_OperationFailed);
    }
    return failCall(error, timeout);
}

bool POP3_InMail::SaveAttachmentDataToFile(const QByteArray &AttachmentData,
                                           const QString &FileAndPathName)
{
    const QFileInfo target(FileAndPathName);
    if (target.exists() || target.isSymLink() || !target.absoluteDir().exists())
        return false;
    QString why;
    if (mime::SaveDecodedPart(AttachmentData, FileAndPathName, &why))
        return true;
    if (!why.isEmpty()) {
        m_LastError = why;
        m_LastErrorNumber = 0;
        m_LastErrorSource.clear();
    }
    return false;
}

void POP3_InMail::PlanFetches(const QList<qint16> &order)
{
    m_plan.assign(order.begin(), order.end());
    if (!IsConectedToServer() || m_capaAsked)
        return;
    // Asked once, after log-on (the capabilities may change with it). A server without
    // CAPA answers -ERR, which only means one command at a time.
    m_capaAsked = true;
    m_OperationFailed = false;
    if (const Ticket capa = sendCommand(Command::Capa, "CAPA"))
        awaitReply(capa);
}

// Sends the RETR of the next planned message, one on its way at a time. Messages that came
// ahead of the caller are held whole until asked for, so no more than two are kept, and
// none is asked while those held are already large.
void POP3_InMail::sendLookAhead()
{
    constexpr qsizetype kMaxAhead = 2;
    constexpr qsizetype kMaxHeldBytes = 32 * 1024 * 1024;
    if (!m_pipelining || m_deleting || m_conv.IsEnded() || qsizetype(m_ahead.size()) >= kMaxAhead ||
        m_ahead.size() >= m_plan.size() || firstInFlight())
        return;
    qsizetype held = 0;
    for (const LookAhead &a : m_ahead)
        held += a.body.size();
    if (held > kMaxHeldBytes)
        return;
    const qint16 next = m_plan[m_ahead.size()];
    // A message not listed, or too large, is refused when the caller asks for it.
    if (!m_sizes.contains(next) || m_sizes.value(next) > m_maxMessageSize)
        return;
    // A failure to send shows again when the caller asks for the message.
    if (!sendCommand(Command::Retr, "RETR " + QByteArray::number(next), true, retrBound(next)))
        return;
    m_conv.OwedReplies().back().kept = true;
    m_ahead.emplace_back();
    m_ahead.back().number = next;
}

// The message sent ahead whose answer comes next (answers come in order).
POP3_InMail::LookAhead *POP3_InMail::firstInFlight()
{
    for (LookAhead &a : m_ahead)
        if (a.state == LookAhead::State::InFlight)
            return &a;
    return nullptr;
}

// The first message sent ahead is no longer on its way.
bool POP3_InMail::lookAheadSettled() const
{
    return !m_ahead.empty() && m_ahead.front().state != LookAhead::State::InFlight;
}

// GetMail of the message whose RETR went ahead: waits for it unless it is in already.
// True when it was taken whole.
bool POP3_InMail::takeLookAhead()
{
    awaitUntil([this] { return lookAheadSettled(); });
    if (!lookAheadSettled())
        return false; // silence or a stop: the RETR stays owed, and is dropped by the next command
    LookAhead taken = std::move(m_ahead.front());
    m_ahead.pop_front();
    switch (taken.state) {
    case LookAhead::State::Arrived: {
        sendLookAhead();
        // The receive buffer may hold part of the next message already: it is set aside
        // while this one is decoded.
        QByteArray receiving = std::exchange(m_RetrBuffer, std::move(taken.body));
        const bool handled = handleMessage(true, taken.number);
        if (handled)
            m_RetrBuffer = std::move(receiving);
        return handled;
    }
    case LookAhead::State::Refused:
        failCurrent(taken.refusal);
        break;
    case LookAhead::State::Lost:
    case LookAhead::State::InFlight:
        m_OperationFailed = true; // the loss was reported when it happened
        break;
    }
    return false;
}

// The conversation ended while RETRs sent ahead were still owed.
void POP3_InMail::loseLookAhead()
{
    for (LookAhead &a : m_ahead)
        if (a.state == LookAhead::State::InFlight)
            a.state = LookAhead::State::Lost;
}

// Among the first `sentBefore` messages sent ahead, the first that is lost (or, after a
// failed wait, still on its way); -1 when there is none.
qsizetype POP3_InMail::brokenLookAhead(qsizetype sentBefore, bool unfinished) const
{
    for (qsizetype k = 0; k < sentBefore && k < qsizetype(m_ahead.size()); ++k) {
        const LookAhead::State state = m_ahead[k].state;
        if (state == LookAhead::State::Lost || (unfinished && state == LookAhead::State::InFlight))
            return k;
    }
    return -1;
}

// DelMail failed because a RETR sent ahead of it failed first: the failure is reported
// as that RETR's, for that message.
bool POP3_InMail::failForLookAhead(qsizetype at, bool timedOut)
{
    m_lookAheadFailed = m_ahead[at].number;
    m_ahead[at].state = LookAhead::State::Lost;
    reportFailure(QString::fromLatin1(timedOut ? kRetrTimeout : kRetrError));
    return false;
}

void POP3_InMail::AbortWait()
{
    if (!m_conv.Waiting())
        return;
    m_OperationFailed = true;
    m_conv.Stop();
}

// ---- replies ---------------------------------------------------------------------------

// Splits what has arrived into replies, however it was cut or joined on the way.
void POP3_InMail::consume(QByteArray data)
{
    if (m_inBody && !consumeBody(data))
        return;
    if (m_pending.isEmpty())
        m_pending = std::move(data);
    else
        m_pending.append(data);

    qsizetype at = 0;
    while (at < m_pending.size()) {
        const pop3::StatusLine s = pop3::frameStatusLine(QByteArrayView(m_pending).sliced(at));
        if (s.result == pop3::FrameResult::NeedMore)
            break;
        if (s.result == pop3::FrameResult::TooLong) {
            m_pending.clear();
            dropConnection(QString::fromLatin1(kReplyTooLong));
            return;
        }
        at += s.consumed;
        QByteArray challenge;
        if (s.result == pop3::FrameResult::Malformed && inAuthExchange() &&
            pop3::parseChallenge(s.line, challenge)) {
            handleChallenge(s.line, challenge);
            if (m_conv.IsEnded())
                return;
            continue;
        }
        // Once logged on, a line that is neither "+OK" nor "-ERR" can only mean that the
        // answers are no longer where they seem (an unstuffed "." inside a message).
        if (s.result == pop3::FrameResult::Malformed && IsConectedToServer()) {
            outOfStep(s.line);
            return;
        }
        handleStatusLine(s.result == pop3::FrameResult::Complete && s.positive, s.line);
        if (m_conv.IsEnded())
            return;
        if (m_conv.AwaitingTls()) {
            // Whatever came in the clear behind the answer to STLS is not trusted.
            m_pending.clear();
            return;
        }
        if (m_inBody) {
            QByteArray rest = m_pending.sliced(at);
            m_pending.clear();
            at = 0;
            if (!consumeBody(rest))
                return;
            m_pending = std::move(rest);
        }
    }
    m_pending.remove(0, at);
}

// Adds body bytes to the message being received. True when its terminating line has
// arrived; `data` then holds whatever followed it.
bool POP3_InMail::consumeBody(QByteArray &data)
{
    const qsizetype searchFrom = m_RetrBuffer.size();
    if (m_RetrBuffer.isEmpty() && m_RetrBuffer.capacity() < data.size())
        m_RetrBuffer = std::move(data);
    else
        m_RetrBuffer.append(data);
    data.clear();
    const qsizetype end = pop3::findBodyTerminator(m_RetrBuffer, searchFrom);
    if ((end < 0 ? m_RetrBuffer.size() : end) > m_bodyLimit) {
        const Command c = m_conv.Owes() ? Command(m_conv.Front()->command) : Command::Retr;
        const char *name = c == Command::Capa || c == Command::LogOnCapa ? "CAPA"
                           : c == Command::List                          ? "LIST"
                           : c == Command::Uidl                          ? "UIDL"
                                                                         : "RETR";
        dropConnection(latin(kAnswerTooLong).arg(QString::fromLatin1(name)).arg(m_bodyLimit));
        return false;
    }
    if (end < 0)
        return false;
    data = m_RetrBuffer.sliced(end + pop3::kBodyTerminatorLength);
    m_RetrBuffer.truncate(end);
    m_inBody = false;
    const ServerConversation::Owed e = m_conv.Settle();
    const bool wanted = e.ticket != 0 && e.wanted;
    const Command command = e.ticket != 0 ? Command(e.command) : Command::Retr;
    if (wanted && (command == Command::List || command == Command::Uidl)) {
        takeListing(command);
        return !m_conv.IsEnded();
    }
    if (wanted && command == Command::LogOnCapa) {
        const QList<QByteArray> offered = pop3::saslMechanisms(m_RetrBuffer);
        m_RetrBuffer = QByteArray();
        sendAuth(offered);
        return !m_conv.IsEnded();
    }
    if (wanted && command == Command::Capa) {
        m_pipelining = pop3::hasCapability(m_RetrBuffer, "PIPELINING");
        m_RetrBuffer = QByteArray();
        return true;
    }
    if (wanted && e.kept) {
        // Kept as it came; decoded when the caller asks for it.
        if (LookAhead *a = firstInFlight()) {
            a->body = std::exchange(m_RetrBuffer, QByteArray());
            a->state = LookAhead::State::Arrived;
            sendLookAhead();
        }
        m_RetrBuffer = QByteArray();
        return true;
    }
    if (wanted && command == Command::Retr)
        sendLookAhead(); // the next message travels while this one is decoded and filed
    return handleMessage(wanted && command == Command::Retr, m_retrNumber);
}

// The message received for the caller (`current`), or one only drained. False when the
// conversation had to end over it.
bool POP3_InMail::handleMessage(bool current, qint16 number)
{
    if (!current) {
        m_RetrBuffer = QByteArray();
        return true;
    }
    pop3::unstuffDots(m_RetrBuffer);
    // A message cut short by a "." the server did not stuff, or another reply taken for
    // it, shows in its size.
    const qint64 listed = m_sizes.value(number, -1);
    if (!pop3::sizeAsListed(listed, m_RetrBuffer.size())) {
        m_OperationFailed = true;
        dropConnection(latin(kSizeMismatch).arg(number).arg(m_RetrBuffer.size()).arg(listed));
        return false;
    }
    DecodeMail(std::exchange(m_RetrBuffer, QByteArray()), m_current, m_currentAttachments);
    return true;
}

void POP3_InMail::handleStatusLine(bool positive, const QByteArray &line)
{
    if (!m_conv.Owes()) {
        // Nothing is owed: a server that says goodbye on its own ("-ERR ... inactivity")
        // is told to the caller; anything else is an answer to no command.
        if (!positive && line.startsWith("-ERR")) {
            emit Pop3Status(QString());
            reportFailure(QString::fromUtf8(line.mid(5)));
        } else {
            outOfStep(line);
        }
        return;
    }
    const Command command = Command(m_conv.Front()->command);
    if (positive &&
        (command == Command::Retr || command == Command::Capa || command == Command::LogOnCapa ||
         command == Command::List || command == Command::Uidl)) {
        m_inBody = true; // the reply is settled when the body has ended
        m_RetrBuffer = QByteArray();
        m_bodyLimit = command == Command::Capa || command == Command::LogOnCapa
                          ? kMaxCapaBytes
                          : m_conv.Front()->limit;
        // Room for the whole answer at once, so that it never grows by copying (the space
        // not written to is not taken from the machine).
        if (command == Command::Retr)
            m_RetrBuffer.reserve(std::min<qint64>(m_bodyLimit, kMaxReserve));
        return;
    }
    const ServerConversation::Owed e = m_conv.Settle();
    if (!e.wanted)
        return; // the caller gave up on this one; its answer is only consumed
    if (e.kept) {
        // Refused before the caller asked for that message: told when it does.
        if (LookAhead *a = firstInFlight()) {
            a->state = LookAhead::State::Refused;
            a->refusal = line;
        }
        return;
    }
    // No CAPA: one command at a time, which is no failure. No UIDL (it is optional):
    // "LIST n" is the check before a DELE.
    if (command == Command::Capa || (command == Command::Uidl && !positive))
        return;
    // A server without CAPA names no SASL mechanism either.
    if (command == Command::LogOnCapa && !positive && line.startsWith("-ERR")) {
        sendAuth({});
        return;
    }
    if ((command == Command::Auth || command == Command::AuthResponse) && !positive &&
        line.startsWith("-ERR")) {
        refuseToken(line);
        return;
    }
    if (!positive) {
        failCurrent(line);
        return;
    }

    switch (command) {
    case Command::Greeting:
        if (m_Tls.mode == TlsMode::StartTls) {
            emit Pop3Status(QStringLiteral("Starting TLS..."));
            if (!sendCommand(Command::Stls, "STLS"))
                dropConnection(m_conv.SocketError());
        } else {
            startLogOn();
        }
        break;
    case Command::Stls:
        if (!m_conv.StartTls())
            dropConnection(m_conv.SocketError());
        break;
    case Command::User:
        emit Pop3Status(QStringLiteral("Send Password..."));
        if (!sendCommand(Command::Pass, "PASS " + m_LogOnPassword.toUtf8()))
            dropConnection(m_conv.SocketError());
        break;
    case Command::Pass:
    case Command::Auth:
    case Command::AuthResponse:
        m_authResponse.clear();
        setState(State::Transaction);
        emit Pop3Status(QStringLiteral("Successful connected to pop3 Server"));
        break;
    case Command::Quit:
        m_conv.Close();
        setState(State::NotConnected);
        emit Pop3Status(QStringLiteral("Successful Disconnected from POP3 Server"));
        break;
    case Command::Stat:
        m_CurNumberMessages = pop3::statCount(line);
        break;
    case Command::Dele:
        break;
    case Command::Check: {
        pop3::ListingEntry entry;
        const QByteArray listed = m_uids.contains(m_checkNumber)
                                      ? m_uids.value(m_checkNumber)
                                      : QByteArray::number(m_sizes.value(m_checkNumber, -1));
        if (!pop3::parseListingReply(line, entry) || entry.number != m_checkNumber ||
            entry.value != listed)
            failOutOfStep(line);
        break;
    }
    case Command::Retr:
    case Command::Capa:
    case Command::LogOnCapa:
    case Command::List:
    case Command::Uidl:
        break; // negative answers were handled above
    }
}

void POP3_InMail::sendUser()
{
    emit Pop3Status(QStringLiteral("Authenticate User..."));
    if (!sendCommand(Command::User, "USER " + m_LogOnUser.toUtf8()))
        dropConnection(m_conv.SocketError());
}

// The greeting came (and TLS is up where it was asked for): the password, or with a token
// first the mechanisms the server offers. They are asked only now, since a server may
// offer others once the connection is protected.
void POP3_InMail::startLogOn()
{
    if (m_LogOnToken.isEmpty()) {
        sendUser();
        return;
    }
    emit Pop3Status(QStringLiteral("Authenticate User..."));
    if (!sendCommand(Command::LogOnCapa, "CAPA"))
        dropConnection(m_conv.SocketError());
}

// AUTH with the mechanism chosen among `offered`. Neither of ours offered: the log-on
// fails here, and the password is not tried in the token's place.
void POP3_InMail::sendAuth(const QList<QByteArray> &offered)
{
    const sasl::MechanismChoice choice = sasl::chooseMechanism(offered);
    if (choice.mechanism == sasl::Mechanism::None) {
        failWith(choice.error);
        return;
    }
    m_mechanism = choice.mechanism;
    const sasl::InitialResponse ir =
        sasl::initialResponse(m_mechanism, {m_LogOnUser.toUtf8(), m_LogOnToken.toUtf8(),
                                            m_LogOnHost.toUtf8(), m_LogOnPort});
    if (!ir.ok()) {
        failWith(ir.error);
        return;
    }
    m_secrets.append(ir.base64());
    const sasl::AuthLines lines = sasl::pop3Auth(m_mechanism, ir.base64());
    m_authResponse = lines.response;
    m_authStage = lines.awaitsEmptyChallenge ? AuthStage::AwaitingGoAhead : AuthStage::ResponseSent;
    m_tokenSent = !lines.awaitsEmptyChallenge;
    sendAuthLine(Command::Auth, lines.command);
}

void POP3_InMail::sendAuthLine(Command command, const QByteArray &line)
{
    if (!sendCommand(command, line))
        dropConnection(m_conv.SocketError());
}

// The reply owed next is one of the AUTH exchange, which may be a challenge.
bool POP3_InMail::inAuthExchange() const
{
    const ServerConversation::Owed *front = m_conv.Front();
    return front && (Command(front->command) == Command::Auth ||
                     Command(front->command) == Command::AuthResponse);
}

// A challenge of the server: the go-ahead for the initial response held back, or, once the
// token has gone out, the error challenge, answered so that the server sends its final
// failure. One more challenge after that can only be a server going round in circles.
void POP3_InMail::handleChallenge(const QByteArray &line, const QByteArray &text)
{
    const ServerConversation::Owed e = m_conv.Settle();
    if (!e.wanted)
        return; // the log-on was given up; nothing more goes to this server
    switch (m_authStage) {
    case AuthStage::AwaitingGoAhead:
        m_authStage = AuthStage::ResponseSent;
        m_tokenSent = true;
        sendAuthLine(Command::AuthResponse, std::exchange(m_authResponse, QByteArray()));
        break;
    case AuthStage::ResponseSent:
        m_errorChallenge = sasl::decodeErrorChallenge(text);
        m_authStage = AuthStage::DummySent;
        sendAuthLine(Command::AuthResponse, sasl::dummyResponseLine(m_mechanism));
        break;
    case AuthStage::DummySent:
        m_OperationFailed = true;
        dropConnection(latin(kAuthOutOfStep).arg(shown(line)));
        break;
    }
}

// The server's final "-ERR" to the AUTH exchange. Once the token has gone out, that is the
// token refused; before (the mechanism refused at the AUTH line itself) it is not.
void POP3_InMail::refuseToken(const QByteArray &line)
{
    m_tokenRefused = m_tokenSent;
    const QString said = QString::fromUtf8(line.mid(5)).trimmed();
    if (!m_errorChallenge) {
        failCurrent(line);
        return;
    }
    const QString reason = m_errorChallenge->reason();
    failWith(said.isEmpty() ? reason : reason + QStringLiteral(" (") + said + QLatin1Char(')'),
             line);
}

// The call in progress fails for `text`; `refusal` is the server's line that refused it,
// if any.
void POP3_InMail::failWith(const QString &text, const QByteArray &refusal)
{
    m_lastRefusal =
        ServerConversation::WithoutSecrets(QString::fromUtf8(refusal).trimmed(), m_secrets);
    m_OperationFailed = true;
    m_conv.Stop();
    emit Pop3Status(QString());
    reportFailure(text);
}

// The server refused the command we wait for (or answered nonsense): its own words are
// the report.
void POP3_InMail::failCurrent(const QByteArray &line)
{
    failWith(QString::fromUtf8(line.mid(5)), line);
}

// The conversation cannot go on: report why and end any wait at once. Every later call of
// the session fails (IsEnded), and no QUIT is sent. A reply that came whole before it
// still counts.
void POP3_InMail::dropConnection(const QString &reason)
{
    if (m_conv.Owes() || m_inBody || m_conv.AwaitingTls())
        m_OperationFailed = true;
    loseLookAhead();
    resetConnectionState();
    reportFailure(reason);
    // At once and both ways: nothing more is read from a server that cannot be followed,
    // and no QUIT can make this session's deletions final.
    m_conv.End(reason);
}

void POP3_InMail::outOfStep(const QByteArray &line)
{
    dropConnection(latin(kOutOfStep).arg(shown(line)));
}

// The reply of the call in progress came, but is not what its command asks for.
void POP3_InMail::failOutOfStep(const QByteArray &line)
{
    m_OperationFailed = true;
    outOfStep(line);
}

// The socket failed (`reason`), or the server hung up (no reason): any wait ends at once;
// a message cut off on the way is thrown away, never handed out. The session's state is
// left as it is: the next command fails at the socket.
void POP3_InMail::onLost(const QString &reason)
{
    const bool waiting = m_conv.Owes() || m_inBody || m_conv.AwaitingTls();
    loseLookAhead();
    resetConnectionState();
    if (reason.isEmpty() && !waiting)
        return; // a hang-up between commands: nothing was lost
    m_OperationFailed = true;
    // A failure's description also becomes the last error, so that a caller logging
    // GetLastError after a refused connection says why.
    reportFailure(reason.isEmpty() ? QString::fromLatin1(kClosedByServer) : reason);
}
