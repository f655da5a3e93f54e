#include "mailengine/pop3/POP3_InMail.h"

#include "mailengine/mime/MimeParser.h"
#include "mailengine/pop3/Pop3Reply.h"
#include "mailengine/socket/CSocket.h"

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

} // namespace

POP3_InMail::POP3_InMail(QObject *parent) : QObject(parent)
{
    newSocket();
}

POP3_InMail::~POP3_InMail()
{
    if (m_Pop3sck && m_Pop3sck->State() != CSocket::SocketClosed)
        m_Pop3sck->CloseSocket();
    m_wait.Wake();
}

void POP3_InMail::newSocket()
{
    delete m_Pop3sck;
    m_Pop3sck = new CSocket(this);
    connect(m_Pop3sck, &CSocket::OnDataArrival, this, &POP3_InMail::onDataArrival);
    connect(m_Pop3sck, &CSocket::OnClose, this, &POP3_InMail::onClose);
    connect(m_Pop3sck, &CSocket::OnEncrypted, this, &POP3_InMail::onEncrypted);
    connect(m_Pop3sck, &CSocket::OnConnect, this, [this] {
        m_tcpConnected = true;
        m_wait.Activity();
    });
    connect(m_Pop3sck, &CSocket::OnError, this,
            [this](int Number, const QString &Description, qint32, const QString &, const QString &,
                   qint32, bool &) { onError(Number, Description); });
}

void POP3_InMail::SetTimeOutNSeconds(qint16 &TimeOutSecs_3_to_300)
{
    TimeOutSecs_3_to_300 = std::clamp(TimeOutSecs_3_to_300, kMinTimeOut, kMaxTimeOut);
    m_TimeOutNSeconds = TimeOutSecs_3_to_300;
}

QString POP3_InMail::TlsProtocolName() const
{
    return m_Pop3sck->TlsProtocolName();
}

QByteArray POP3_InMail::PeerCertificateSha256() const
{
    return m_Pop3sck->PeerCertificateSha256();
}

// ---- reporting -------------------------------------------------------------------------

void POP3_InMail::reportFailure(const QString &text)
{
    m_LastError = text;
    m_LastErrorNumber = 0;
    m_LastErrorSource.clear();
    emit Pop3OperationFailed(text);
}

bool POP3_InMail::raiseError(qint32 number, const QString &description, const QString &source)
{
    m_LastError = description;
    m_LastErrorNumber = number;
    m_LastErrorSource = source;
    emit ErrorRaised(number, description, source);
    return false;
}

// ---- waiting ---------------------------------------------------------------------------

// Runs the event loop until `flag` is set, the server or the socket reports a failure, or
// nothing has arrived for TimeOutNSeconds: every arrival restarts the clock, so the limit
// is on silence, not on the length of a transfer.
bool POP3_InMail::WaitForReply(const bool &flag)
{
    return waitFor([&flag] { return flag; }, m_TimeOutNSeconds * 1000, ReplyWait::Clock::Silence);
}

bool POP3_InMail::waitFor(const std::function<bool()> &done, int timeoutMs, ReplyWait::Clock clock)
{
    const ReplyWait::Outcome outcome = m_wait.Run(
        done, [this] { return std::exchange(m_AbortWait, false); }, timeoutMs, clock);
    if (outcome == ReplyWait::Outcome::Done)
        return true;
    // An answer that keeps coming, too slowly to ever be done with: the conversation is
    // given up, not just the wait.
    if (outcome == ReplyWait::Outcome::TimedOut && m_wait.TooSlow())
        dropConnection(latin(kTooSlow).arg(m_wait.FloorRate()));
    // The caller gives up on what it waited for; messages asked ahead stay wanted.
    for (Expected &e : m_expected)
        e.current = e.current && e.ahead;
    return false;
}

// ---- commands --------------------------------------------------------------------------

bool POP3_InMail::sendCommand(Command command, const QByteArray &line, bool keepLookAhead,
                              qint64 maxBody)
{
    if (!keepLookAhead) {
        for (Expected &e : m_expected)
            e.current = false;
        m_ahead.clear(); // their answers, when they come, are only consumed
    }
    m_expected.push_back({command, true, false, maxBody});
    if (m_Pop3sck->SendData(line + "\r\n"))
        return true;
    m_expected.pop_back();
    return false;
}

void POP3_InMail::resetConnectionState()
{
    m_expected.clear();
    m_pending.clear();
    m_inBody = false;
    m_RetrBuffer = QByteArray();
    m_bodyLimit = 0;
    m_awaitingTls = false;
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
    if (m_LoggedOn) {
        reportFailure(QString::fromLatin1(kAlreadyConnected));
        return false;
    }
    m_lastRefusal.clear();
    m_lastCallTimedOut = false;
    m_LogOnHost = strHost;
    m_LogOnUser = strUsername;
    m_LogOnPassword = strPassword;
    m_CurNumberMessages = NotInitialized;
    m_LogOnStep = 0;
    m_capaAsked = m_pipelining = false;
    m_plan.clear();
    m_ahead.clear();
    m_lookAheadFailed = 0;
    m_tcpConnected = m_serverSilent = false;
    m_dropped = false;
    m_dropReason.clear();
    m_listed = false;
    m_sizes.clear();
    m_uids.clear();
    m_deleting = false;
    // A connection left open by a failed log-on is dropped outright: half-closing it and
    // connecting again on the same socket could only fail.
    if (m_Pop3sck->State() != CSocket::SocketClosed)
        newSocket();
    m_Pop3sck->SetLocalPort(0);
    if (intPort == 0)
        intPort = m_Tls.mode == TlsMode::Implicit ? kPop3sPort : kPop3Port;
    m_OperationFailed = false;
    m_ConnectDone = false;
    m_AbortWait = false;
    resetConnectionState();
    m_Pop3sck->SetTlsOptions(m_Tls);

    emit Pop3Status(QStringLiteral("Connecting to POP3 Server...(") + strHost +
                    QStringLiteral(")..."));
    m_expected.push_back({Command::Greeting, true});
    if (!m_Pop3sck->Connect(strHost, quint16(intPort))) {
        m_expected.clear();
        const CSocket::ErrorRecord &e = m_Pop3sck->LastError();
        return raiseError(e.Number, e.Description, e.Source);
    }
    // The connection time-out is for reaching the server; once it is reached, its answers
    // have the session's time-out.
    const int connectSecs =
        m_ConnectTimeOutNSeconds > 0 ? m_ConnectTimeOutNSeconds : m_TimeOutNSeconds;
    waitFor([this] { return m_tcpConnected || m_ConnectDone; }, connectSecs * 1000,
            ReplyWait::Clock::Total);
    if (m_OperationFailed)
        return false;
    if (!m_tcpConnected && !m_ConnectDone) {
        m_expected.clear();
        m_Pop3sck->Abort();
        m_lastCallTimedOut = true;
        reportFailure(QString::fromLatin1(kConnectTimeout));
        return false;
    }
    WaitForReply(m_ConnectDone);
    if (m_OperationFailed)
        return false;
    if (m_ConnectDone)
        return m_LoggedOn;
    m_serverSilent = true;
    m_lastCallTimedOut = true;
    reportFailure(QString::fromLatin1(kConnectTimeout));
    return false;
}

bool POP3_InMail::DisConnectFromPop3Server()
{
    if (!m_LoggedOn) {
        reportFailure(QString::fromLatin1(kNotConnected));
        return false;
    }
    m_OperationFailed = false;
    m_DisconnectDone = false;
    m_AbortWait = false;
    m_lastRefusal.clear();
    m_lastCallTimedOut = false;
    emit Pop3Status(QStringLiteral("Disconnecting from POP3 Server..."));
    if (!sendCommand(Command::Quit, "QUIT")) {
        const CSocket::ErrorRecord &e = m_Pop3sck->LastError();
        return raiseError(e.Number, e.Description, e.Source);
    }
    WaitForReply(m_DisconnectDone);
    if (m_OperationFailed)
        return false;
    if (m_DisconnectDone) {
        m_CurNumberMessages = NotInitialized;
        return true;
    }
    m_lastCallTimedOut = true;
    reportFailure(QString::fromLatin1(kDisconnectTimeout));
    return false;
}

qint16 POP3_InMail::GetNMailsOnPop3Server(bool ForceGetFromServer)
{
    if (!m_LoggedOn) {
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
    m_StatDone = false;
    m_AbortWait = false;
    if (!sendCommand(Command::Stat, "STAT")) {
        m_CurNumberMessages = ErrorOcurred;
        const CSocket::ErrorRecord &e = m_Pop3sck->LastError();
        raiseError(e.Number, e.Description, e.Source);
        return ErrorOcurred;
    }
    WaitForReply(m_StatDone);
    if (m_StatDone)
        return m_CurNumberMessages;
    failCall(latin(kStatError), latin(kStatTimeout));
    m_CurNumberMessages = ErrorOcurred;
    return ErrorOcurred;
}

// Common start of GetMail and DelMail: a session, a count, and an index within it.
bool POP3_InMail::checkIndex(qint16 index)
{
    if (!m_LoggedOn) {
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
    m_RetrDone = false;
    m_AbortWait = false;
    m_retrNumber = index;
    // A message asked out of the planned order ends the plan.
    if (!m_plan.empty() && m_plan.front() == index)
        m_plan.pop_front();
    else
        m_plan.clear();
    if (!m_ahead.empty() && m_ahead.front().number == index) {
        takeLookAhead();
    } else {
        if (!sendCommand(Command::Retr, "RETR " + QByteArray::number(index), false,
                         retrBound(index))) {
            const CSocket::ErrorRecord &e = m_Pop3sck->LastError();
            return raiseError(e.Number, e.Description, e.Source);
        }
        WaitForReply(m_RetrDone);
    }
    if (m_RetrDone) {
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
    if (m_dropped) {
        m_LastError = m_dropReason;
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
    m_ListDone = false;
    m_AbortWait = false;
    const qint64 count = std::max(m_CurNumberMessages, 0);
    if (!sendCommand(command, line, false, (count + 1) * kMaxListingLine)) {
        const CSocket::ErrorRecord &e = m_Pop3sck->LastError();
        return raiseError(e.Number, e.Description, e.Source);
    }
    WaitForReply(m_ListDone);
    if (m_ListDone)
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
            outOfStep(line.toByteArray());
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
    m_ListDone = true;
}

bool POP3_InMail::DelMail(qint16 index)
{
    if (!checkIndex(index) || !fetchListings())
        return false;
    m_OperationFailed = false;
    m_DeleDone = false;
    m_AbortWait = false;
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
    if (checked && !sendCommand(Command::Dele, "DELE " + QByteArray::number(index), true)) {
        m_deleting = false;
        if (const qsizetype broken = brokenLookAhead(sentBefore, false); broken >= 0)
            return failForLookAhead(broken, false);
        const CSocket::ErrorRecord &e = m_Pop3sck->LastError();
        return raiseError(e.Number, e.Description, e.Source);
    }
    if (checked)
        WaitForReply(m_DeleDone);
    m_deleting = false;
    if (m_DeleDone) {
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
    m_CheckDone = false;
    if (!sendCommand(Command::Check, command, true)) {
        if (const qsizetype broken = brokenLookAhead(sentBefore, false); broken >= 0)
            return failForLookAhead(broken, false);
        const CSocket::ErrorRecord &e = m_Pop3sck->LastError();
        return raiseError(e.Number, e.Description, e.Source);
    }
    WaitForReply(m_CheckDone);
    if (m_CheckDone)
        return true;
    return failDele(sentBefore, latin(kCommandError).arg(QString::fromLatin1(command)),
                    latin(kCommandTimeout).arg(QString::fromLatin1(command)));
}

bool POP3_InMail::failDele(qsizetype sentBefore, const QString &error, const QString &timeout)
{
    // Replies come in order: while a message asked before has not arrived whole, the
    // silence or the loss is that RETR's, not the later command's.
    if (!m_dropped) {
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
    if (!m_LoggedOn || m_capaAsked)
        return;
    // Asked once, after log-on (the capabilities may change with it). A server without
    // CAPA answers -ERR, which only means one command at a time.
    m_capaAsked = true;
    m_OperationFailed = false;
    m_CapaDone = false;
    m_AbortWait = false;
    if (sendCommand(Command::Capa, "CAPA"))
        WaitForReply(m_CapaDone);
}

// Sends the RETR of the next planned message, one on its way at a time. Messages that came
// ahead of the caller are held whole until asked for, so no more than two are kept, and
// none is asked while those held are already large.
void POP3_InMail::sendLookAhead()
{
    constexpr qsizetype kMaxAhead = 2;
    constexpr qsizetype kMaxHeldBytes = 32 * 1024 * 1024;
    if (!m_pipelining || m_deleting || m_dropped || qsizetype(m_ahead.size()) >= kMaxAhead ||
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
    m_expected.back().ahead = true;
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

void POP3_InMail::noteLookAheadSettled()
{
    m_AheadDone = !m_ahead.empty() && m_ahead.front().state != LookAhead::State::InFlight;
}

// GetMail of the message whose RETR went ahead: waits for it unless it is in already.
void POP3_InMail::takeLookAhead()
{
    noteLookAheadSettled();
    WaitForReply(m_AheadDone);
    if (!m_AheadDone)
        return; // silence or a stop: the RETR stays owed, and is dropped by the next command
    LookAhead taken = std::move(m_ahead.front());
    m_ahead.pop_front();
    switch (taken.state) {
    case LookAhead::State::Arrived: {
        sendLookAhead();
        // The receive buffer may hold part of the next message already: it is set aside
        // while this one is decoded.
        QByteArray receiving = std::exchange(m_RetrBuffer, std::move(taken.body));
        handleMessage(true, taken.number);
        if (!m_dropped)
            m_RetrBuffer = std::move(receiving);
        break;
    }
    case LookAhead::State::Refused:
        failCurrent(taken.refusal);
        break;
    case LookAhead::State::Lost:
    case LookAhead::State::InFlight:
        m_OperationFailed = true; // the loss was reported when it happened
        break;
    }
}

// The conversation ended while RETRs sent ahead were still owed.
void POP3_InMail::loseLookAhead()
{
    for (LookAhead &a : m_ahead)
        if (a.state == LookAhead::State::InFlight)
            a.state = LookAhead::State::Lost;
    noteLookAheadSettled();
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
    if (!m_wait.Waiting())
        return;
    m_AbortWait = true;
    m_OperationFailed = true;
    m_wait.Wake();
}

// ---- replies ---------------------------------------------------------------------------

void POP3_InMail::onDataArrival(qint32)
{
    QByteArray data;
    m_Pop3sck->GetData(data);
    if (data.isEmpty())
        return;
    const qsizetype bytes = data.size();
    consume(std::move(data));
    m_wait.Arrived(bytes);
}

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
        // Once logged on, a line that is neither "+OK" nor "-ERR" can only mean that the
        // answers are no longer where they seem (an unstuffed "." inside a message).
        if (s.result == pop3::FrameResult::Malformed && m_LoggedOn) {
            outOfStep(s.line);
            return;
        }
        handleStatusLine(s.result == pop3::FrameResult::Complete && s.positive, s.line);
        if (m_dropped)
            return;
        if (m_awaitingTls) {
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
        const Command c = m_expected.empty() ? Command::Retr : m_expected.front().command;
        const char *name = c == Command::Capa   ? "CAPA"
                           : c == Command::List ? "LIST"
                           : c == Command::Uidl ? "UIDL"
                                                : "RETR";
        dropConnection(latin(kAnswerTooLong).arg(QString::fromLatin1(name)).arg(m_bodyLimit));
        return false;
    }
    if (end < 0)
        return false;
    data = m_RetrBuffer.sliced(end + pop3::kBodyTerminatorLength);
    m_RetrBuffer.truncate(end);
    m_inBody = false;
    Expected e{Command::Retr, false};
    if (!m_expected.empty()) {
        e = m_expected.front();
        m_expected.pop_front();
    }
    if (e.current && (e.command == Command::List || e.command == Command::Uidl)) {
        takeListing(e.command);
        return !m_dropped;
    }
    if (e.current && e.command == Command::Capa) {
        m_pipelining = pop3::hasCapability(m_RetrBuffer, "PIPELINING");
        m_RetrBuffer = QByteArray();
        m_CapaDone = true;
        return true;
    }
    if (e.current && e.ahead) {
        // Kept as it came; decoded when the caller asks for it.
        if (LookAhead *a = firstInFlight()) {
            a->body = std::exchange(m_RetrBuffer, QByteArray());
            a->state = LookAhead::State::Arrived;
            noteLookAheadSettled();
            sendLookAhead();
        }
        m_RetrBuffer = QByteArray();
        return true;
    }
    if (e.current && e.command == Command::Retr)
        sendLookAhead(); // the next message travels while this one is decoded and filed
    handleMessage(e.current && e.command == Command::Retr, m_retrNumber);
    return !m_dropped;
}

void POP3_InMail::handleMessage(bool current, qint16 number)
{
    if (!current) {
        m_RetrBuffer = QByteArray();
        return;
    }
    pop3::unstuffDots(m_RetrBuffer);
    // A message cut short by a "." the server did not stuff, or another reply taken for
    // it, shows in its size.
    const qint64 listed = m_sizes.value(number, -1);
    if (!pop3::sizeAsListed(listed, m_RetrBuffer.size())) {
        dropConnection(latin(kSizeMismatch).arg(number).arg(m_RetrBuffer.size()).arg(listed));
        return;
    }
    DecodeMail(std::exchange(m_RetrBuffer, QByteArray()), m_current, m_currentAttachments);
    m_RetrDone = true;
}

void POP3_InMail::handleStatusLine(bool positive, const QByteArray &line)
{
    if (m_expected.empty()) {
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
    const Expected e = m_expected.front();
    if (positive && (e.command == Command::Retr || e.command == Command::Capa ||
                     e.command == Command::List || e.command == Command::Uidl)) {
        m_inBody = true; // the expectation is settled when the body has ended
        m_RetrBuffer = QByteArray();
        m_bodyLimit = e.command == Command::Capa ? kMaxCapaBytes : e.maxBody;
        // Room for the whole answer at once, so that it never grows by copying (the space
        // not written to is not taken from the machine).
        if (e.command == Command::Retr)
            m_RetrBuffer.reserve(std::min<qint64>(m_bodyLimit, kMaxReserve));
        return;
    }
    m_expected.pop_front();
    if (!e.current)
        return; // the caller gave up on this one; its answer is only consumed
    if (e.ahead) {
        // Refused before the caller asked for that message: told when it does.
        if (LookAhead *a = firstInFlight()) {
            a->state = LookAhead::State::Refused;
            a->refusal = line;
            noteLookAheadSettled();
        }
        return;
    }
    if (e.command == Command::Capa) {
        m_CapaDone = true; // no CAPA: one command at a time, which is no failure
        return;
    }
    if (e.command == Command::Uidl && !positive) {
        m_ListDone = true; // no UIDL (it is optional): "LIST n" is the check before a DELE
        return;
    }
    if (!positive) {
        failCurrent(line);
        return;
    }

    switch (e.command) {
    case Command::Greeting:
        if (m_Tls.mode == TlsMode::StartTls) {
            emit Pop3Status(QStringLiteral("Starting TLS..."));
            if (!sendCommand(Command::Stls, "STLS"))
                dropConnection(m_Pop3sck->LastError().Description);
        } else {
            sendUser();
        }
        break;
    case Command::Stls:
        m_awaitingTls = true;
        if (!m_Pop3sck->StartClientEncryption())
            dropConnection(m_Pop3sck->LastError().Description);
        break;
    case Command::User:
        m_LogOnStep = 2;
        emit Pop3Status(QStringLiteral("Send Password..."));
        if (!sendCommand(Command::Pass, "PASS " + m_LogOnPassword.toUtf8()))
            dropConnection(m_Pop3sck->LastError().Description);
        break;
    case Command::Pass:
        m_LoggedOn = true;
        m_ConnectDone = true;
        emit Pop3Status(QStringLiteral("Successful connected to pop3 Server"));
        break;
    case Command::Quit:
        m_Pop3sck->CloseSocket();
        m_DisconnectDone = true;
        m_LoggedOn = false;
        emit Pop3Status(QStringLiteral("Successful Disconnected from POP3 Server"));
        break;
    case Command::Stat:
        m_CurNumberMessages = pop3::statCount(line);
        m_StatDone = true;
        break;
    case Command::Dele:
        m_DeleDone = true;
        break;
    case Command::Check: {
        pop3::ListingEntry entry;
        const QByteArray listed = m_uids.contains(m_checkNumber)
                                      ? m_uids.value(m_checkNumber)
                                      : QByteArray::number(m_sizes.value(m_checkNumber, -1));
        if (!pop3::parseListingReply(line, entry) || entry.number != m_checkNumber ||
            entry.value != listed) {
            outOfStep(line);
            break;
        }
        m_CheckDone = true;
        break;
    }
    case Command::Retr:
    case Command::Capa:
    case Command::List:
    case Command::Uidl:
        break; // negative answers were handled above
    }
}

void POP3_InMail::sendUser()
{
    m_LogOnStep = 1;
    emit Pop3Status(QStringLiteral("Authenticate User..."));
    if (!sendCommand(Command::User, "USER " + m_LogOnUser.toUtf8()))
        dropConnection(m_Pop3sck->LastError().Description);
}

// The server refused the command we wait for (or answered nonsense): its own words are
// the report.
void POP3_InMail::failCurrent(const QByteArray &line)
{
    m_lastRefusal = QString::fromUtf8(line).trimmed();
    m_AbortWait = true;
    m_OperationFailed = true;
    emit Pop3Status(QString());
    reportFailure(QString::fromUtf8(line.mid(5)));
}

// The conversation cannot go on: report why and stop any wait at once.
void POP3_InMail::dropConnection(const QString &reason)
{
    const bool waiting = !m_expected.empty() || m_inBody || m_awaitingTls;
    loseLookAhead();
    resetConnectionState();
    if (waiting) {
        m_OperationFailed = true;
        m_AbortWait = true;
    }
    m_dropped = true;
    m_dropReason = reason;
    reportFailure(reason);
    // At once and both ways: nothing more is read from a server that cannot be followed,
    // and no QUIT can make this session's deletions final.
    m_Pop3sck->Abort();
    m_wait.Wake();
}

void POP3_InMail::outOfStep(const QByteArray &line)
{
    dropConnection(latin(kOutOfStep).arg(shown(line)));
}

void POP3_InMail::onEncrypted()
{
    if (!m_awaitingTls)
        return;
    m_awaitingTls = false;
    sendUser();
    m_wait.Activity();
}

void POP3_InMail::onError(int Number, const QString &Description)
{
    Q_UNUSED(Number);
    loseLookAhead();
    resetConnectionState();
    m_OperationFailed = true;
    m_AbortWait = true;
    // The description also becomes the last error, so that a caller logging GetLastError
    // after a refused connection says why.
    reportFailure(Description);
    m_wait.Wake();
}

// A server that hangs up while we wait for it ends the wait at once; a message cut off
// on the way is thrown away, never handed out. The session flag is left as it is: the
// next command fails at the socket.
void POP3_InMail::onClose()
{
    const bool waiting = !m_expected.empty() || m_inBody || m_awaitingTls;
    loseLookAhead();
    resetConnectionState();
    if (!waiting)
        return;
    m_OperationFailed = true;
    m_AbortWait = true;
    reportFailure(QString::fromLatin1(kClosedByServer));
    m_wait.Wake();
}
