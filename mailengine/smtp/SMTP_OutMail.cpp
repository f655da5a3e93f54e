#include "mailengine/smtp/SMTP_OutMail.h"

#include "mailengine/mime/AddressValidation.h"
#include "mailengine/pop3/POP3_InMail.h"
#include "mailengine/socket/CSocket.h"
#include "mailengine/socket/ProtocolLog.h"
#include "mailengine/testcom/HostLookup.h"

#include <QFileInfo>

#include <cmath>

using namespace mimecompose;
using namespace smtpframing;

namespace
{

const QString ErrSender = QStringLiteral("Missing or Invalid Sender E-mail Address");
const QString ErrRecipient = QStringLiteral("Missing or Invalid Recipient E-mail Address");
const QString ErrCc = QStringLiteral("Invalid Cc: Recipient E-mail Address");
const QString ErrBcc = QStringLiteral("Invalid Bcc: Recipient E-mail Address");
const QString ErrNoFile = QStringLiteral("The file you tried to attach does not exist");
const QString ErrSmtpHost = QStringLiteral("Invalid or Missing SMTP Host Name");
const QString ErrPop3Host = QStringLiteral("Invalid or Missing POP3 Host Name");
const QString ErrPort = QStringLiteral("Invalid Remote Port");
const QString ErrHtmlUu = QStringLiteral("Sending HTML requires MIME encoding");
const QString ErrNoRecipient = QStringLiteral("No Recipient E-mail Address Specified");
const QString ErrTooMany = QStringLiteral("Too many recipients");
const QString ErrTimeout =
    QStringLiteral("Timeout occurred: The SMTP Host did not respond to the request");
const QString ErrSocketNotOpen = QStringLiteral("Socket not Open");
const QString ErrClosedSmtp = QStringLiteral("The SMTP Host closed the connection");
const QString ErrNoStartTls = QStringLiteral("The SMTP Host does not offer STARTTLS");
const QString ErrBadReply = QStringLiteral("Invalid reply from the SMTP Host: ");
const QString ErrLongReply = QStringLiteral("The SMTP Host sent a reply that is too long");
const QString ErrNotEncrypted =
    QStringLiteral("The SMTP connection is not encrypted: the password is not sent");
const QString ErrTokenNotEncrypted =
    QStringLiteral("The SMTP connection is not encrypted: the access token is not sent");
const QString ErrCredentials = QStringLiteral(
    "The user name or password holds a line break or NUL character: the log-on is not sent");
const QString ErrTokenCredentials =
    QStringLiteral("The user name or access token holds a line break or NUL character: the "
                   "log-on is not sent");

constexpr int MaxRecipients = 100;
constexpr int AuthWaitSeconds = 5;
constexpr int QuitWaitSeconds = 2;
// DATA text goes to the socket in blocks of this size; the next block is handed over only
// once the socket has taken the previous one into its bounded write window.
constexpr qsizetype DataBlockSize = 256 * 1024;

QByteArray crlf(const QByteArray &line)
{
    return line + "\r\n";
}

QByteArray wireText(const QString &text)
{
    return stripLineBreaks(text).toUtf8();
}

const char *stateName(int state)
{
    static const char *const names[] = {"Closed",      "Connecting", "AwaitingGreeting", "Greeted",
                                        "StartingTls", "Ready",      "InTransaction"};
    return names[state];
}

} // namespace

SMTP_OutMail::SMTP_OutMail(QObject *parent) : QObject(parent)
{
    connect(&m_conv, &ServerConversation::Received, this,
            [this](QByteArray &data) { onData(data); });
    connect(&m_conv, &ServerConversation::Lost, this, &SMTP_OutMail::onLost);
    connect(&m_conv, &ServerConversation::Encrypted, this, [this] {
        // RFC 3207 4.2: after the handshake the session starts over from the greeting.
        if (m_state == SessionState::StartingTls)
            setState(SessionState::Greeted);
    });
}

SMTP_OutMail::~SMTP_OutMail()
{
    if (m_conv.Socket().State() != CSocket::SocketClosed)
        CloseConnection();
}

void SMTP_OutMail::setState(SessionState state)
{
    if (state == m_state)
        return;
    qCDebug(lcSmtp) << "SMTP session:" << stateName(int(m_state)) << "->" << stateName(int(state));
    m_state = state;
}

// --- pending errors ----------------------------------------------------------------------

void SMTP_OutMail::RecordError(const QString &text)
{
    // A server may echo what it was sent: no error text carries the token.
    const QString shown = withoutToken(text);
    if (!m_PendingErrors.contains(shown))
        m_PendingErrors.append(shown);
    m_LastError = shown;
}

QString SMTP_OutMail::withoutToken(QString text) const
{
    if (m_BearerToken.isEmpty())
        return text;
    return ServerConversation::WithoutSecrets(
        std::move(text), {m_TokenExchange.initialBase64, m_BearerToken.toUtf8()});
}

void SMTP_OutMail::ClearError(const QString &text)
{
    m_PendingErrors.removeIf(
        [&text](const QString &e) { return e.compare(text, Qt::CaseInsensitive) == 0; });
}

void SMTP_OutMail::FailSend()
{
    QString explanation = m_PendingErrors.isEmpty() ? QString() : m_PendingErrors.last();
    m_Aborted = true;
    m_PendingErrors.clear();
    // Reported: the wait in progress is over (and every later one of the call, see await).
    m_conv.Stop();
    emit SendFailed(explanation);
}

void SMTP_OutMail::OnTimeout()
{
    RecordError(ErrTimeout);
    FailSend();
}

void SMTP_OutMail::raiseStatus(const QString &text)
{
    QString status = text;
    emit Status(status);
}

// --- waiting -----------------------------------------------------------------------------

// Every wait of the client: a failure already reported, or the caller's stop, ends it and
// every later wait of the same call at once. Total clock: the seconds count from the start.
ServerConversation::Outcome SMTP_OutMail::await(const std::function<bool()> &done, int milliseconds)
{
    if (!done() && (m_Aborted || m_WaitAborted))
        return ServerConversation::Outcome::Stopped;
    return m_conv.AwaitUntil(done, milliseconds, ReplyWait::Clock::Total);
}

// The same for the reply to one command; a reply forgotten when the connection went is no
// answer.
ServerConversation::Outcome SMTP_OutMail::awaitReplyWithin(Ticket ticket, int milliseconds)
{
    if (!m_conv.IsSettled(ticket) && (m_Aborted || m_WaitAborted))
        return ServerConversation::Outcome::Stopped;
    return m_conv.Await(ticket, milliseconds, ReplyWait::Clock::Total);
}

void SMTP_OutMail::AbortWait()
{
    m_WaitAborted = true;
    m_conv.Stop();
    if (m_pop3)
        m_pop3->AbortWait();
}

// How a session step within the time-out ended: silence and a loss are reported here, a
// refusal was reported by the reply handling. True only when what was waited for came (for
// a command: its reply, and no refusal) and nothing failed.
bool SMTP_OutMail::stepDone(ServerConversation::Outcome outcome, Ticket ticket)
{
    switch (outcome) {
    case ServerConversation::Outcome::Done:
        if (m_WaitAborted)
            return false;
        return ticket == 0 ? !m_Aborted : accepted(ticket);
    case ServerConversation::Outcome::TimedOut:
    case ServerConversation::Outcome::TooSlow:
        OnTimeout();
        // The answer may still come and would be taken for that of a later command.
        abandonSession();
        return false;
    case ServerConversation::Outcome::Lost:
        if (!m_Aborted && !m_WaitAborted) {
            RecordError(ErrClosedSmtp);
            FailSend();
        }
        return false;
    case ServerConversation::Outcome::Stopped:
    case ServerConversation::Outcome::Ended:
        break;
    }
    return false;
}

// The reply to `ticket` came and was no refusal: neither the refused one nor one of those
// owed behind it, which were then only drained.
bool SMTP_OutMail::accepted(Ticket ticket) const
{
    return m_Refusal.ticket == 0 || ticket < m_Refusal.ticket;
}

bool SMTP_OutMail::awaitReply(Ticket ticket)
{
    return ticket != 0 && stepDone(awaitReplyWithin(ticket, m_TimeOutNSeconds * 1000), ticket);
}

// --- properties --------------------------------------------------------------------------

QStringList SMTP_OutMail::splitList(const QString &value) const
{
    if (value.isEmpty())
        return {};
    if (m_Delimiter.isEmpty())
        return {value}; // splitting at nothing would cut the text into single characters
    return value.split(m_Delimiter, Qt::KeepEmptyParts, Qt::CaseInsensitive);
}

QStringList SMTP_OutMail::cleanedList(const QString &value) const
{
    QStringList entries = splitList(value);
    for (QString &e : entries) {
        e = e.trimmed();
        e.remove(QStringLiteral("\r\n")).remove(u'\t');
        // Neither may a lone CR, LF or NUL reach a command or a header line.
        e = stripLineBreaks(e);
    }
    return entries;
}

void SMTP_OutMail::checkAddresses(const QString &value, const QString &errorText)
{
    ClearError(errorText);
    if (m_EmailAddressValidation != VALIDATE_SYNTAX)
        return;
    for (const QString &piece : splitList(value)) {
        QString address = piece;
        if (!IsValidEmailAddress(address).toBool()) {
            RecordError(errorText);
            return;
        }
    }
}

void SMTP_OutMail::setRecipient(const QString &value)
{
    m_To = cleanedList(value);
    checkAddresses(value, ErrRecipient);
}

void SMTP_OutMail::setRecipientDisplayName(const QString &value)
{
    m_ToNames = cleanedList(value);
}

void SMTP_OutMail::setCcRecipient(const QString &value)
{
    m_Cc = cleanedList(value);
    checkAddresses(value, ErrCc);
}

void SMTP_OutMail::setCcDisplayName(const QString &value)
{
    m_CcNames = cleanedList(value);
}

void SMTP_OutMail::setBccRecipient(const QString &value)
{
    m_Bcc = cleanedList(value);
    checkAddresses(value, ErrBcc);
}

void SMTP_OutMail::setFrom(const QString &value)
{
    m_From = stripLineBreaks(value.trimmed());
    checkAddresses(value, ErrSender);
}

void SMTP_OutMail::setFromDisplayName(const QString &value)
{
    m_FromDisplayName = stripLineBreaks(value.trimmed());
}

void SMTP_OutMail::setReplyToAddress(const QString &value)
{
    m_ReplyToAddress = stripLineBreaks(value.trimmed());
}

QString SMTP_OutMail::Attachment() const
{
    return m_AttachmentPaths.join(m_Delimiter);
}

void SMTP_OutMail::setAttachment(const QString &value)
{
    m_AttachmentPaths = splitList(value);
    m_Attachments.clear();
    m_AttachmentBytes = 0;
    m_AttachmentNameChars = 0;
    ClearError(ErrNoFile);
    bool examine = true;
    for (const QString &path : std::as_const(m_AttachmentPaths)) {
        mimecompose::Attachment entry;
        entry.path = path;
        if (examine) {
            // As a directory listing of normal files sees it: no directories, no hidden files.
            const QFileInfo info(path);
            if (path.isEmpty() || !info.isFile() || info.fileName().startsWith(u'.')) {
                RecordError(ErrNoFile);
                examine = false;
            } else {
                entry.fileName = info.fileName();
                m_AttachmentBytes += info.size();
                m_AttachmentNameChars += entry.fileName.size();
            }
        }
        m_Attachments.append(entry);
    }
}

void SMTP_OutMail::setConnectRetry(int value)
{
    if (value >= 1 && value <= 20)
        m_ConnectRetry = value;
}

void SMTP_OutMail::setContentBase(const QString &value)
{
    if (value.isEmpty()) {
        m_ContentBase = value;
        return;
    }
    QString base = stripLineBreaks(value);
    base.replace(u'\\', u'/');
    if (!base.contains(QLatin1String("http://"), Qt::CaseInsensitive))
        base.prepend(QLatin1String("http://"));
    if (!base.endsWith(u'/'))
        base.append(u'/');
    m_ContentBase = base;
}

void SMTP_OutMail::setDelimiter(const QString &value)
{
    m_Delimiter = value.left(1);
}

void SMTP_OutMail::setMessage(const QString &value)
{
    m_Message = normalizeMessageText(value.toUtf8());
    m_EightBit = hasEightBitBytes(m_Message);
}

void SMTP_OutMail::setTimeOutNSeconds(short &value)
{
    value = qBound(short(3), value, short(300));
    m_TimeOutNSeconds = value;
}

void SMTP_OutMail::setTimeOutNSeconds(const short &value)
{
    short copy = value;
    setTimeOutNSeconds(copy);
}

void SMTP_OutMail::setPriority(int value)
{
    m_Priority = value;
    switch (value) {
    case HIGH_PRIORITY:
        m_PriorityWord = QStringLiteral("High");
        break;
    case NORMAL_PRIORITY:
        m_PriorityWord = QStringLiteral("Normal");
        break;
    case LOW_PRIORITY:
        m_PriorityWord = QStringLiteral("Low");
        break;
    default:
        break;
    }
}

bool SMTP_OutMail::assignHost(QString &value, QString &stored, const QString &errorText)
{
    value.remove(QChar(0));
    bool valid = true;
    if (!value.isEmpty()) {
        switch (m_SMTPHostValidation) {
        case VALIDATE_HOST_SYNTAX:
            valid = ::IsValidHostName(value);
            break;
        case VALIDATE_HOST_PING:
            valid = Ping(value);
            break;
        case VALIDATE_HOST_DNS:
            valid = !GetIPAddress(value).isEmpty();
            break;
        default:
            break;
        }
    }
    if (!valid) {
        RecordError(errorText);
        return false;
    }
    ClearError(errorText);
    stored = stripLineBreaks(value);
    return true;
}

void SMTP_OutMail::setSMTPHost(QString &value)
{
    assignHost(value, m_SMTPHost, ErrSmtpHost);
}

void SMTP_OutMail::setSMTPHost(const QString &value)
{
    QString copy = value;
    setSMTPHost(copy);
}

void SMTP_OutMail::setPOP3Host(QString &value)
{
    assignHost(value, m_POP3Host, ErrPop3Host);
}

void SMTP_OutMail::setPOP3Host(const QString &value)
{
    QString copy = value;
    setPOP3Host(copy);
}

void SMTP_OutMail::setSMTPHostValidation(int value)
{
    m_SMTPHostValidation = value;
    if (!m_SMTPHost.isEmpty()) {
        QString host = m_SMTPHost;
        setSMTPHost(host);
    }
}

void SMTP_OutMail::setPort(int value, int &stored)
{
    if (value >= 1 && value <= 65535) {
        stored = value;
        ClearError(ErrPort);
    } else {
        RecordError(ErrPort);
    }
}

void SMTP_OutMail::setSMTPPort(int value)
{
    setPort(value, m_SMTPPort);
}

void SMTP_OutMail::setPOP3Port(int value)
{
    setPort(value, m_POP3Port);
}

QString SMTP_OutMail::TlsProtocolName() const
{
    return m_conv.Socket().TlsProtocolName();
}

QByteArray SMTP_OutMail::PeerCertificateSha256() const
{
    return m_conv.Socket().PeerCertificateSha256();
}

// --- the address and host methods --------------------------------------------------------

QString SMTP_OutMail::GetContentType(const QString &strFile, QString &strDefault)
{
    return contentTypeFor(strFile, strDefault);
}

QString SMTP_OutMail::GetContentType(const QString &strFile, const QString &strDefault)
{
    return contentTypeFor(strFile, strDefault);
}

QString SMTP_OutMail::GetIPAddress(QString &sHostName)
{
    return ::GetIPAddress(sHostName);
}

QString SMTP_OutMail::GetIPHost()
{
    return ::GetIPHost();
}

QVariant SMTP_OutMail::IsValidEmailAddress(QString &AddressString)
{
    return QVariant(::IsValidEmailAddress(AddressString));
}

bool SMTP_OutMail::Ping(QString &Address, QString &RoundTripTime, QString &DataSize,
                        bool &DataMatch)
{
    return ::Ping(Address, RoundTripTime, DataSize, DataMatch);
}

bool SMTP_OutMail::Ping(QString &Address)
{
    QString roundTrip, dataSize;
    bool match = false;
    return Ping(Address, roundTrip, dataSize, match);
}

QString SMTP_OutMail::DecodeBase64String(const QString &str2Decode)
{
    return QString::fromUtf8(decodeBase64Text(str2Decode.toUtf8()));
}

// --- progress ----------------------------------------------------------------------------

qint64 SMTP_OutMail::EstimateMessageSize() const
{
    const qint64 fromLen = m_From.size();
    qint64 size = fromLen + 93;
    if (m_UseAuthentication) {
        size += fromLen + 25;
        if (!m_Username.isEmpty())
            size += 4 * qint64(m_Username.size()) / 3;
        const QString &secret = m_BearerToken.isEmpty() ? m_Password : m_BearerToken;
        if (!secret.isEmpty())
            size += 4 * qint64(secret.size()) / 3;
    }
    for (const QStringList *list : {&m_To, &m_Cc}) {
        for (qsizetype i = 0; i < list->size(); ++i)
            size += 2 * qint64(list->at(i).size()) + 15 + (i > 0 ? 6 : 0);
    }
    for (const QStringList *names : {&m_ToNames, &m_CcNames})
        for (const QString &n : *names)
            size += n.size() + 11;
    for (qsizetype i = 0; i < m_Bcc.size(); ++i)
        size += m_Bcc[i].size() + 15 + (i > 0 ? 6 : 0);
    if (!m_FromDisplayName.isEmpty())
        size += m_FromDisplayName.size() + 3;
    size += fromLen + m_Subject.size() + Message().size();
    if (!m_ReplyToAddress.isEmpty())
        size += m_ReplyToAddress.size() + 14;
    const qint64 count = m_Attachments.size();
    const qint64 b = m_AttachmentBytes;
    const qint64 n = m_AttachmentNameChars;
    if (m_EncodeType == MIME_ENCODE) {
        size += 64;
        if (!m_ContentBase.isEmpty() && m_AsHTML)
            size += m_ContentBase.size() + 18;
        if (m_Receipt)
            size += m_FromDisplayName.size() + fromLen + 36;
        if (count > 0)
            size += 4 * b / 3 + 2 * (b / 57) + 2 * n + 182 * count + 332;
    } else if (count > 0) {
        size += 4 * b / 3 + 3 * (b / 45) + n + 20 * count;
    }
    return size;
}

void SMTP_OutMail::onSendProgress(qint32 bytesSent, qint32 bytesRemaining)
{
    m_BytesSent += bytesSent;
    m_BytesQueued = bytesRemaining;
    int percent = 0;
    if (m_EstimatedSize > 0) {
        const float ratio = float(m_BytesSent) / float(m_EstimatedSize) * 100.0f;
        percent = int(std::nearbyint(ratio)); // the default rounding mode: halves to even
        percent = qMin(percent, 100);
    }
    if (percent != m_LastPercent) {
        m_LastPercent = percent;
        if (m_conv.Socket().State() == CSocket::SocketConnected)
            emit Progress(percent);
    }
    // A block waiting for the socket to take the previous one goes now, not at the next
    // look of the wait: that look came 10 ms later, twice or more per message.
    m_conv.Wake();
}

// --- conversation events -----------------------------------------------------------------

// The connection ended from the other side: a failure of the socket is reported at once; an
// orderly close only ends the waits (the step that waited says what was lost).
void SMTP_OutMail::onLost(const QString &reason)
{
    setState(SessionState::Closed);
    if (reason.isEmpty())
        return;
    RecordError(reason);
    FailSend();
}

void SMTP_OutMail::rejectReply(const QString &text)
{
    RecordError(text);
    FailSend();
}

void SMTP_OutMail::onData(const QByteArray &data)
{
    const int state = m_conv.Socket().State();
    if (state != CSocket::SocketConnected && state != CSocket::SocketClosing)
        return;
    if (m_state == SessionState::StartingTls)
        return; // the server said go ahead: nothing more counts until TLS is up
    m_Incoming += data;
    while (!m_Incoming.isEmpty() && m_state != SessionState::StartingTls) {
        if (!takeSmtpReply())
            break;
    }
}

// Takes one whole reply off the front of what arrived; false when none is complete yet or
// the server can no longer be followed.
bool SMTP_OutMail::takeSmtpReply()
{
    const SmtpFrame frame = frameSmtpReply(m_Incoming);
    switch (frame.status) {
    case FrameStatus::NeedMore:
        return false;
    case FrameStatus::Complete:
        m_Incoming.remove(0, frame.consumed);
        handleReply(frame.reply);
        return true;
    case FrameStatus::Malformed: {
        const QString line = QString::fromUtf8(m_Incoming.left(frame.consumed)).trimmed().left(200);
        m_Incoming.clear();
        rejectReply(ErrBadReply + line);
        abandonSession();
        return false;
    }
    case FrameStatus::TooLong:
        break;
    }
    m_Incoming.clear();
    rejectReply(ErrLongReply);
    abandonSession();
    return false;
}

void SMTP_OutMail::handleReply(const SmtpReply &reply)
{
    const int code = reply.code;
    if (code == 211 || code == 214)
        return; // status and help texts answer no command of ours
    const ServerConversation::Owed *owed = m_conv.Front();
    if (!owed) {
        // Nothing was asked: a server that announces its shutdown (421) ends the session;
        // anything else is not taken for the answer to the next command.
        if (code >= 400) {
            m_Refusal = {code, Command::Greeting};
            rejectReply(reply.text());
        }
        return;
    }
    const bool completed = code / 100 == 2;
    const Command command = Command(owed->command);
    if (!owed->wanted) {
        // The send has failed already; a 354 means the server now waits for the text.
        if (command == Command::Data && code == 354)
            m_DataOpened = true;
        m_conv.Settle();
        return;
    }
    switch (command) {
    case Command::Greeting:
        if (code == 220) {
            m_conv.Settle();
            setState(SessionState::Greeted);
            return;
        }
        break;
    case Command::StartTls:
        if (code == 220) {
            m_conv.Settle();
            beginTls();
            return;
        }
        break;
    case Command::Helo:
    case Command::Ehlo:
        if (completed) {
            if (command == Command::Ehlo)
                noteCapabilities(reply);
            m_conv.Settle();
            setState(SessionState::Ready);
            return;
        }
        break;
    case Command::Auth:
        if (code == 334)
            return answerChallenge(reply); // the exchange goes on
        if (code == 235) {
            m_conv.Settle();
            return;
        }
        break;
    case Command::Data:
        if (code == 354) {
            m_conv.Settle();
            return;
        }
        break;
    case Command::Rset:
        // Our own reset after a refused transaction: its outcome only decides whether the
        // session is still usable.
        m_conv.Settle();
        if (!completed)
            abandonSession();
        return;
    default:
        if (completed) {
            m_conv.Settle();
            return;
        }
        break;
    }
    m_Refusal = {code, command, owed->ticket};
    m_conv.Settle();
    // The rest of a pipelined group is only taken, not judged: one refusal is the report.
    m_conv.GiveUpAll();
    rejectReply(command == Command::Auth ? authRefusalText(reply) : reply.text());
}

void SMTP_OutMail::noteCapabilities(const SmtpReply &ehloReply)
{
    m_AuthMechanisms = authMechanisms(ehloReply);
    m_AuthEqualsLoginOffered = announcesAuthEqualsLogin(ehloReply);
    m_StartTlsOffered = m_PipeliningOffered = m_EightBitMimeOffered = false;
    for (qsizetype i = 1; i < ehloReply.lines.size(); ++i) {
        const QByteArray keyword = ehloReply.lines[i].mid(4).trimmed().toUpper();
        if (keyword == "STARTTLS")
            m_StartTlsOffered = true;
        else if (keyword == "PIPELINING")
            m_PipeliningOffered = true;
        else if (keyword == "8BITMIME")
            m_EightBitMimeOffered = true;
    }
}

void SMTP_OutMail::answerChallenge(const SmtpReply &reply)
{
    const QByteArray challenge = reply.lines.value(0).mid(4).trimmed();
    TokenExchange &token = m_TokenExchange;
    if (token.mechanism != sasl::Mechanism::None) {
        // The go-ahead for a response too long for the command line; anything else in its
        // place is out of step, and the token is not sent.
        if (!token.pendingResponse.isEmpty()) {
            if (challenge.isEmpty()) {
                token.tokenSent = true;
                sendLine(std::exchange(token.pendingResponse, {}));
            } else {
                token.pendingResponse.clear();
                sendLine("*"); // cancels the exchange (RFC 4954 4); the server answers 501
            }
            return;
        }
        if (token.challenged || !token.tokenSent) {
            // One error challenge is answered; a server that goes on challenging is
            // cancelled rather than followed round.
            sendLine("*");
            return;
        }
        // The token was refused: the dummy answer asks for the final reply (RFC 7628 3.2.3).
        token.challenged = true;
        token.error = sasl::decodeErrorChallenge(challenge);
        sendLine(sasl::dummyResponseLine(token.mechanism));
        return;
    }
    const QString decoded = QString::fromUtf8(decodeBase64Text(challenge));
    // "Username:" or "User Name" (both are in use), "Password:".
    if (decoded.contains(QLatin1String("user"), Qt::CaseInsensitive))
        sendLine(wireText(m_Username).toBase64());
    else if (decoded.contains(QLatin1String("pass"), Qt::CaseInsensitive))
        sendLine(wireText(m_Password).toBase64());
    else
        sendLine("*"); // cancels the exchange (RFC 4954); the server answers 501
}

// The go-ahead for TLS came: whatever followed it in the clear is dropped unread (RFC 3207
// 4.2), and the handshake starts at once, before any later segment can be taken for a reply.
void SMTP_OutMail::beginTls()
{
    m_Incoming.clear();
    setState(SessionState::StartingTls);
    if (!m_conv.StartTls()) {
        setState(SessionState::Closed);
        rejectReply(m_conv.SocketError());
    }
}

// --- session -----------------------------------------------------------------------------

bool SMTP_OutMail::sendLine(const QByteArray &line)
{
    return sendBytes(crlf(line));
}

bool SMTP_OutMail::sendBytes(const QByteArray &bytes)
{
    m_BytesQueued = bytes.size();
    if (m_conv.SendRaw(bytes))
        return true;
    RecordError(m_conv.SocketError());
    FailSend();
    return false;
}

SMTP_OutMail::Ticket SMTP_OutMail::expect(Command command)
{
    return m_conv.Expect(int(command));
}

// The ticket whose answer to wait for; 0 when the line could not be sent (already reported).
SMTP_OutMail::Ticket SMTP_OutMail::sendCommand(Command command, const QByteArray &line)
{
    m_BytesQueued = line.size() + 2;
    const Ticket ticket = m_conv.Issue(int(command), line);
    if (ticket == 0) {
        RecordError(m_conv.SocketError());
        FailSend();
    }
    return ticket;
}

// Drops the connection when the dialogue can no longer be followed (no answer in time, a
// reply we cannot read, a message cut off inside DATA): the next send starts afresh, and a
// message left unfinished is discarded by the server, never delivered in part.
void SMTP_OutMail::abandonSession()
{
    setState(SessionState::Closed);
    m_Incoming.clear();
    m_conv.End(QStringLiteral("the SMTP dialogue can no longer be followed"));
}

// A user name or password with a line break or NUL would end the command it goes in and
// start another one of the server's choosing: it is refused before anything is sent.
bool SMTP_OutMail::credentialsFit()
{
    if (!m_UseAuthentication && !m_UsePopAuthentication)
        return true;
    const bool token = !m_BearerToken.isEmpty();
    if (ServerConversation::FitsCommandLine(m_Username) &&
        ServerConversation::FitsCommandLine(token ? m_BearerToken : m_Password))
        return true;
    RecordError(token ? ErrTokenCredentials : ErrCredentials);
    FailSend();
    return false;
}

// The POP3 log-on some servers want before they relay, made by the POP3 client and
// protected as the POP3 server is for fetching. A log-on that only ran out of time is
// reported and sending goes on; a refusal or a failure ends it.
bool SMTP_OutMail::pop3LogOn()
{
    raiseStatus(QStringLiteral("Connecting to POP3 Server (") + m_POP3Host +
                QStringLiteral(")..."));
    m_Aborted = false;
    if (m_POP3Host.isEmpty()) {
        RecordError(ErrPop3Host);
        FailSend();
        return false;
    }
    POP3_InMail pop3;
    pop3.SetTls(m_POP3Tls);
    pop3.SetBearerToken(m_BearerToken);
    qint16 seconds = m_TimeOutNSeconds;
    pop3.SetTimeOutNSeconds(seconds);
    pop3.SetConnectTimeOutNSeconds(m_ConnectTimeOutNSeconds);
    qint16 port = qint16(quint16(m_POP3Port));
    m_pop3 = &pop3;
    const bool done = !m_WaitAborted &&
                      pop3.ConnectToPop3Server(m_Username, m_Password, m_POP3Host, port) &&
                      pop3.DisConnectFromPop3Server();
    m_pop3 = nullptr;
    if (done) {
        raiseStatus(QStringLiteral("POP3 Authentication Successful..."));
        return true;
    }
    if (m_WaitAborted)
        return false;
    // A refused token: the POP3 client's text says why, and a renewed token may succeed.
    m_TokenRefused = pop3.TokenRefused();
    if (m_TokenRefused) {
        rejectReply(pop3.GetLastError());
        return false;
    }
    // The server's own words are the report.
    if (!pop3.LastRefusal().isEmpty()) {
        rejectReply(pop3.LastRefusal());
        return false;
    }
    if (pop3.LastCallTimedOut()) {
        // Reported as it happened: a log-on that never finished is not called a success.
        raiseStatus(QStringLiteral("POP3 Authentication did not complete, Continuing..."));
        return true;
    }
    rejectReply(pop3.GetLastError());
    return false;
}

bool SMTP_OutMail::ConnectToServer()
{
    if (m_conv.IsOpen())
        return true;
    m_TokenRefused = false;
    if (m_SMTPHost.isEmpty()) {
        RecordError(ErrSmtpHost);
        FailSend();
        return false;
    }
    if (!credentialsFit())
        return false;
    if (m_UsePopAuthentication && !pop3LogOn())
        return false;

    m_Aborted = false;
    m_Refusal = {};
    m_AuthEqualsLoginOffered = m_StartTlsOffered = m_PipeliningOffered = false;
    m_EightBitMimeOffered = false;
    m_AuthMechanisms.clear();
    raiseStatus(QStringLiteral("Connecting to SMTP Server (") + m_SMTPHost +
                QStringLiteral(")..."));
    m_Incoming.clear();
    m_ServerSilent = false;
    setState(SessionState::Connecting);
    if (!m_conv.Open(m_SMTPHost, quint16(m_SMTPPort), m_SMTPTls)) {
        setState(SessionState::Closed);
        RecordError(m_conv.SocketError());
        FailSend();
        return false;
    }
    // Progress counts what the socket has taken of each write (a new socket each time).
    connect(&m_conv.Socket(), &CSocket::OnSendProgress, this, &SMTP_OutMail::onSendProgress,
            Qt::UniqueConnection);
    const Ticket greeting = expect(Command::Greeting);
    // Each of the ConnectRetry attempts waits the connection time-out for the server to be
    // reached; a socket failure ends them at once (it was reported).
    const int connectSeconds =
        m_ConnectTimeOutNSeconds > 0 ? m_ConnectTimeOutNSeconds : m_TimeOutNSeconds;
    if (await([this] { return m_conv.IsReached(); }, m_ConnectRetry * connectSeconds * 1000) !=
        ServerConversation::Outcome::Done) {
        if (!m_Aborted)
            OnTimeout();
        abandonSession();
        return false;
    }
    setState(SessionState::AwaitingGreeting);
    if (!awaitReply(greeting)) {
        // Reached, and not a word for a whole time-out (not closed, not stopped).
        m_ServerSilent = !m_conv.IsLost() && !m_WaitAborted;
        abandonSession();
        return false;
    }

    raiseStatus(QStringLiteral("Initializing Communications..."));
    const bool startTlsWanted = m_SMTPTls.mode == TlsMode::StartTls;
    const bool ehlo = m_UseAuthentication || startTlsWanted;
    const qsizetype at = m_From.indexOf(u'@');
    const QByteArray domain = wireText(at >= 0 ? m_From.mid(at + 1) : m_From);
    const QByteArray hello = (ehlo ? "EHLO " : "HELO ") + domain;
    const Command helloCommand = ehlo ? Command::Ehlo : Command::Helo;
    if (!awaitReply(sendCommand(helloCommand, hello))) {
        abandonSession();
        return false;
    }
    // After TLS the capabilities are asked again: those said in the clear are not trusted.
    if (startTlsWanted && (!startTls() || !awaitReply(sendCommand(Command::Ehlo, hello)))) {
        abandonSession();
        return false;
    }
    if (m_UseAuthentication && !authenticate()) {
        abandonSession();
        return false;
    }
    return true;
}

bool SMTP_OutMail::startTls()
{
    if (!m_StartTlsOffered) {
        rejectReply(ErrNoStartTls);
        return false;
    }
    raiseStatus(QStringLiteral("Starting TLS..."));
    if (!awaitReply(sendCommand(Command::StartTls, "STARTTLS")))
        return false;
    if (!stepDone(await([this] { return m_state != SessionState::StartingTls; },
                        m_TimeOutNSeconds * 1000)) ||
        m_state != SessionState::Greeted)
        return false;
    m_AuthMechanisms.clear();
    m_AuthEqualsLoginOffered = m_StartTlsOffered = m_PipeliningOffered = false;
    m_EightBitMimeOffered = false;
    return true;
}

bool SMTP_OutMail::authenticate()
{
    if (!m_BearerToken.isEmpty())
        return authenticateWithToken();
    // Asked for protection, a password never crosses an unprotected connection, whatever
    // the dialogue before said.
    if (m_SMTPTls.mode != TlsMode::Plain && !m_conv.Socket().IsEncrypted()) {
        rejectReply(ErrNotEncrypted);
        return false;
    }
    // The EHLO reply was complete when it was judged, so its capability list is known.
    // Mechanism names are upper case (RFC 4422 3.1). Only announced ones are tried, LOGIN
    // first; one the server then says it does not know (504) gives way to the next.
    QStringList mechanisms;
    for (const QString &m : {QStringLiteral("LOGIN"), QStringLiteral("PLAIN")})
        if (m_AuthMechanisms.contains(m))
            mechanisms << m;
    if (mechanisms.isEmpty()) {
        raiseStatus(QStringLiteral("Login Not Supported by Host, Continuing..."));
        return true;
    }
    raiseStatus(QStringLiteral("Sending Login Authentication..."));
    for (qsizetype i = 0; i < mechanisms.size(); ++i) {
        QByteArray command = "AUTH " + mechanisms[i].toLatin1();
        if (mechanisms[i] == QLatin1String("PLAIN")) {
            // RFC 4616: authorisation id (empty), user and password, NUL separated, one line.
            const QByteArray response = '\0' + m_Username.toUtf8() + '\0' + m_Password.toUtf8();
            command += ' ' + response.toBase64();
        }
        m_Aborted = false;
        m_Refusal = {};
        const Ticket ticket = sendCommand(Command::Auth, command);
        if (ticket == 0)
            return false;
        if (awaitReplyWithin(ticket, AuthWaitSeconds * 1000) == ServerConversation::Outcome::Done &&
            accepted(ticket)) {
            m_Refusal = {}; // a mechanism given up for the next one is no failure of the send
            break;
        }
        if (m_Refusal.code != 504 || i + 1 == mechanisms.size()) {
            raiseStatus(QStringLiteral("Host Login Failed!"));
            return false;
        }
    }
    raiseStatus(QStringLiteral("Host Login OK!"));
    return !m_Aborted;
}

// The access token in place of the password: OAUTHBEARER where the server offers it, else
// XOAUTH2. A server that offers neither is given no password instead: it would be the wrong
// secret for an account that signs in with tokens, and the failure would hide the cause.
bool SMTP_OutMail::authenticateWithToken()
{
    if (m_SMTPTls.mode != TlsMode::Plain && !m_conv.Socket().IsEncrypted()) {
        rejectReply(ErrTokenNotEncrypted);
        return false;
    }
    QList<QByteArray> offered;
    for (const QString &m : std::as_const(m_AuthMechanisms))
        offered << m.toLatin1();
    const sasl::MechanismChoice choice = sasl::chooseMechanism(offered);
    if (choice.mechanism == sasl::Mechanism::None) {
        raiseStatus(QStringLiteral("Host Login Failed!"));
        rejectReply(choice.error);
        return false;
    }
    // OAUTHBEARER names the server as this side reached it.
    const sasl::InitialResponse initial =
        sasl::initialResponse(choice.mechanism, {m_Username.toUtf8(), m_BearerToken.toUtf8(),
                                                 m_SMTPHost.toUtf8(), quint16(m_SMTPPort)});
    if (!initial.ok()) {
        rejectReply(initial.error);
        return false;
    }
    m_TokenExchange = {};
    m_TokenExchange.mechanism = choice.mechanism;
    m_TokenExchange.initialBase64 = initial.base64();
    const sasl::AuthLines lines = sasl::smtpAuth(choice.mechanism, m_TokenExchange.initialBase64);
    if (lines.awaitsEmptyChallenge)
        m_TokenExchange.pendingResponse = lines.response;
    else
        m_TokenExchange.tokenSent = true;
    raiseStatus(QStringLiteral("Sending Login Authentication..."));
    m_Aborted = false;
    m_Refusal = {};
    // The session's time-out, not the password's few seconds: the server may have to ask
    // the token's issuer before it answers.
    const bool ok = awaitReply(sendCommand(Command::Auth, lines.command));
    m_TokenExchange.mechanism = sasl::Mechanism::None;
    m_TokenExchange.pendingResponse.clear();
    raiseStatus(ok ? QStringLiteral("Host Login OK!") : QStringLiteral("Host Login Failed!"));
    return ok;
}

// The failure text of a refused AUTH. With a token: why the server refused it, as its error
// challenge said, and whether the token itself was refused (a renewed one may do): once it
// has gone out, after an error challenge or with 535, the server's "credentials invalid"
// (RFC 4954 6). A 454 is the server's own trouble, and 504 or 534 are about the mechanism,
// not the token.
QString SMTP_OutMail::authRefusalText(const SmtpReply &reply)
{
    const QString text = reply.text();
    if (m_TokenExchange.mechanism == sasl::Mechanism::None)
        return text;
    m_TokenRefused = m_TokenExchange.tokenSent && (m_TokenExchange.challenged || reply.code == 535);
    if (!m_TokenExchange.challenged)
        return text;
    return m_TokenExchange.error.reason() + QStringLiteral(" (") + text + u')';
}

void SMTP_OutMail::CloseConnection()
{
    const int state = m_conv.Socket().State();
    // A connection already shut down on our side (state 8) only waits for the peer's close.
    if (state != CSocket::SocketClosed && state != CSocket::SocketClosing) {
        raiseStatus(QStringLiteral("Closing Connection..."));
        if (state == CSocket::SocketConnected && m_state != SessionState::Closed) {
            const Ticket ticket = sendCommand(Command::Quit, "QUIT");
            if (ticket != 0)
                awaitReplyWithin(ticket, QuitWaitSeconds * 1000);
        }
    }
    m_conv.Close();
    setState(SessionState::Closed);
}

bool SMTP_OutMail::Connect()
{
    m_KeepOpen = true;
    m_WaitAborted = false;
    return ConnectToServer();
}

void SMTP_OutMail::Disconnect()
{
    m_KeepOpen = false;
    CloseConnection();
}

// --- sending -----------------------------------------------------------------------------

bool SMTP_OutMail::sendBlock(const QByteArray &block)
{
    // Hand over the next block only when the socket has taken the previous one; if nothing
    // moves for the time-out, the server has stopped reading.
    const CSocket &socket = m_conv.Socket();
    auto ready = [this, &socket] {
        return socket.State() != CSocket::SocketConnected ||
               (m_BytesQueued == 0 && m_conv.Unsent() <= DataBlockSize);
    };
    qint64 lastUnsent = m_conv.Unsent();
    while (!ready()) {
        const ServerConversation::Outcome r = await(ready, m_TimeOutNSeconds * 1000);
        if (r == ServerConversation::Outcome::TimedOut) {
            const qint64 unsent = m_conv.Unsent();
            if (unsent == lastUnsent) {
                OnTimeout();
                return false;
            }
            lastUnsent = unsent;
        } else if (r != ServerConversation::Outcome::Done) {
            break;
        }
    }
    if (m_Aborted || m_WaitAborted)
        return false;
    if (socket.State() != CSocket::SocketConnected) {
        rejectReply(ErrSocketNotOpen);
        return false;
    }
    m_BytesQueued = block.size();
    if (!m_conv.SendRaw(block)) {
        rejectReply(m_conv.SocketError());
        return false;
    }
    return true;
}

bool SMTP_OutMail::sendContent(const OutgoingMessage &msg)
{
    MessageStream stream(msg, ComposeContext::now(m_From, m_MessageIdentity));
    DataEncoder encoder;
    QByteArray block;
    QByteArray piece;
    while (true) {
        const MessageStream::Step step = stream.next(piece);
        switch (step) {
        case MessageStream::Step::AttachmentBegins: {
            if (!block.isEmpty() && !sendBlock(block))
                return false;
            block.clear();
            const mimecompose::Attachment &att = msg.attachments.at(stream.attachmentIndex());
            raiseStatus((att.embedded ? QStringLiteral("Sending Embedded File, ")
                                      : QStringLiteral("Sending Attachment, ")) +
                        att.fileName + QStringLiteral("..."));
            if (m_Aborted)
                return false;
            block += encoder.encode(piece);
            break;
        }
        case MessageStream::Step::Data:
            block += encoder.encode(piece);
            if (block.size() >= DataBlockSize) {
                if (!sendBlock(block))
                    return false;
                block.clear();
            }
            break;
        case MessageStream::Step::Failed:
            m_LocalFailure = true;
            rejectReply(stream.errorText());
            return false;
        case MessageStream::Step::Finished:
            block += encoder.finish();
            return sendBlock(block);
        }
    }
}

bool SMTP_OutMail::send()
{
    if (m_From.isEmpty())
        RecordError(ErrSender);
    if (m_AsHTML && m_EncodeType == UU_ENCODE)
        RecordError(ErrHtmlUu);
    const qsizetype recipients = m_To.size() + m_Cc.size() + m_Bcc.size();
    if (recipients == 0)
        RecordError(ErrNoRecipient);
    if (recipients > MaxRecipients)
        RecordError(ErrTooMany);
    m_ToNames.resize(m_To.size());
    m_CcNames.resize(m_Cc.size());
    m_Refusal = {};
    m_TokenRefused = false;
    m_LocalFailure = !m_PendingErrors.isEmpty();
    m_MessageComplete = false;
    if (!m_PendingErrors.isEmpty()) {
        FailSend();
        return false;
    }

    OutgoingMessage msg;
    msg.from = m_From;
    msg.fromDisplayName = m_FromDisplayName;
    msg.to = m_To;
    msg.toDisplayNames = m_ToNames;
    msg.cc = m_Cc;
    msg.ccDisplayNames = m_CcNames;
    msg.replyTo = m_ReplyToAddress;
    msg.subject = m_Subject;
    msg.asHtml = m_AsHTML;
    msg.contentBase = m_ContentBase;
    msg.priority = m_Priority;
    msg.priorityWord = m_PriorityWord;
    msg.receipt = m_Receipt;
    msg.encoding = m_EncodeType == UU_ENCODE ? EncodeMethod::Uuencode : EncodeMethod::Mime;
    msg.attachments = m_Attachments;
    for (mimecompose::Attachment &att : msg.attachments)
        att.embedded = false;
    msg.body = m_Message;
    if (!msg.attachments.isEmpty() && m_AsHTML) {
        QString html = QString::fromUtf8(m_Message);
        msg.related = linkHtmlToAttachments(html, msg.attachments);
        msg.body = html.toUtf8();
    }
    m_EstimatedSize = EstimateMessageSize();
    m_LastPercent = 0;
    m_Aborted = false;
    m_WaitAborted = false;

    if (!m_conv.IsOpen() && !ConnectToServer())
        return false;
    m_Aborted = false;

    m_BytesSent = 0;
    raiseStatus(QStringLiteral("Sending Sender Information..."));
    QByteArray mailFrom = "MAIL FROM: <" + wireText(m_From) + ">";
    if (m_AuthEqualsLoginOffered)
        mailFrom += " AUTH=" + wireText(m_From);
    // 8-bit text is declared to a server that takes it (RFC 6152 3), and sent
    // quoted-printable to any other; 7-bit text goes as it always did.
    const bool eightBit = hasEightBitBytes(msg.body);
    if (eightBit && m_EightBitMimeOffered)
        mailFrom += " BODY=8BITMIME";
    msg.eightBitAllowed = m_EightBitMimeOffered;
    if (!(m_PipeliningOffered ? sendEnvelopePipelined(mailFrom) : sendEnvelope(mailFrom)))
        return false;

    // The server answers once the final "." is in; an early refusal ends the sending. The
    // reply stays wanted while the socket is slow to take the text.
    const Ticket endOfData = expect(Command::EndOfData);
    m_conv.OwedReplies().back().kept = true;
    if (!sendContent(msg))
        return failTransaction(false); // cut off inside DATA
    setState(SessionState::Ready);     // the final "." ends the transaction whatever the answer
    m_MessageComplete = true;
    if (!awaitReply(endOfData))
        return failTransaction(refusedInStep());
    emit MessageAccepted();

    int percent = 100;
    emit Progress(percent);
    raiseStatus(QStringLiteral("Transmission Complete..."));
    if (!m_KeepOpen)
        CloseConnection();
    emit SendSuccesful();
    return true;
}

SMTP_OutMail::SendFailure SMTP_OutMail::LastSendFailure() const
{
    if (m_LocalFailure)
        return SendFailure::Refused;
    const int code = m_Refusal.code;
    switch (m_Refusal.command) {
    case Command::MailFrom:
    case Command::RcptTo:
    case Command::Data:
    case Command::EndOfData:
        if (code >= 500)
            return SendFailure::Refused;
        // 421: the server is closing the session (RFC 5321 3.8).
        if (code >= 400)
            return code == 421 ? SendFailure::SessionEnded : SendFailure::Deferred;
        break;
    default:
        break;
    }
    // Silence or a loss after the final "." left the message possibly delivered.
    if (code == 0 && m_MessageComplete)
        return SendFailure::Unanswered;
    return SendFailure::SessionEnded;
}

// A failed step was the server's answer "no", not silence, a loss or a stop.
bool SMTP_OutMail::refusedInStep() const
{
    return m_Aborted && !m_conv.IsLost() && !m_WaitAborted;
}

// MAIL FROM, RCPT TO and DATA one at a time, each answered before the next goes. False
// after the failure was reported and the transaction reset.
bool SMTP_OutMail::sendEnvelope(const QByteArray &mailFrom)
{
    Ticket ticket = sendCommand(Command::MailFrom, mailFrom);
    if (ticket == 0)
        return failTransaction(false);
    if (!awaitReply(ticket))
        return failTransaction(refusedInStep());
    setState(SessionState::InTransaction);

    raiseStatus(QStringLiteral("Sending Recipient Information..."));
    for (const QStringList *list : {&m_To, &m_Cc, &m_Bcc}) {
        for (const QString &address : *list) {
            ticket = sendCommand(Command::RcptTo, "RCPT TO: <" + wireText(address.trimmed()) + ">");
            if (ticket == 0)
                return failTransaction(false);
            if (!awaitReply(ticket))
                return failTransaction(refusedInStep());
        }
    }

    raiseStatus(QStringLiteral("Sending Message..."));
    ticket = sendCommand(Command::Data, "DATA");
    if (ticket == 0)
        return failTransaction(false);
    if (!awaitReply(ticket))
        return failTransaction(refusedInStep());
    return true;
}

// With PIPELINING (RFC 2920): MAIL FROM, every RCPT TO and DATA in one write; the replies
// are then judged in order, each against its own command, as they would be one at a time.
bool SMTP_OutMail::sendEnvelopePipelined(const QByteArray &mailFrom)
{
    m_DataOpened = false;
    QByteArray group = crlf(mailFrom);
    const Ticket mailFromTicket = expect(Command::MailFrom);
    QList<Ticket> rcptTickets;
    for (const QStringList *list : {&m_To, &m_Cc, &m_Bcc}) {
        for (const QString &address : *list) {
            group += crlf("RCPT TO: <" + wireText(address.trimmed()) + ">");
            rcptTickets.append(expect(Command::RcptTo));
        }
    }
    group += crlf("DATA");
    const Ticket dataTicket = expect(Command::Data);
    if (!sendBytes(group))
        return failTransaction(false);

    if (!awaitReply(mailFromTicket))
        return failPipelined();
    setState(SessionState::InTransaction);
    raiseStatus(QStringLiteral("Sending Recipient Information..."));
    for (const Ticket ticket : std::as_const(rcptTickets))
        if (!awaitReply(ticket))
            return failPipelined();
    raiseStatus(QStringLiteral("Sending Message..."));
    if (!awaitReply(dataTicket))
        return failPipelined();
    return true;
}

// A command of a pipelined group failed. After a refusal the answers to the commands
// behind it are still owed: they are taken before the transaction is reset. Should DATA
// have been accepted all the same, the server waits for the text, and the connection is
// dropped so that nothing is delivered.
bool SMTP_OutMail::failPipelined()
{
    if (!refusedInStep())
        return failTransaction(false);
    const bool aborted = std::exchange(m_Aborted, false);
    const bool drained =
        stepDone(await([this] { return !m_conv.Owes(); }, m_TimeOutNSeconds * 1000));
    m_Aborted = aborted;
    if (!drained || m_DataOpened) {
        abandonSession();
        return false;
    }
    return failTransaction(true);
}

// After a failed step: a server that answered "no" is still in step with us, and only the
// unfinished transaction is reset so that the next MAIL FROM is not refused as nested;
// otherwise the connection is dropped.
bool SMTP_OutMail::failTransaction(bool inStep)
{
    if (!inStep || m_conv.Socket().State() != CSocket::SocketConnected) {
        abandonSession();
        return false;
    }
    if (m_state == SessionState::InTransaction) {
        setState(SessionState::Ready);
        const bool aborted = m_Aborted;
        m_Aborted = false;
        const Ticket ticket = sendCommand(Command::Rset, "RSET");
        // A refused reset drops the session (the reply handler closes it).
        if (ticket == 0 ||
            await([this, ticket] { return m_conv.IsSettled(ticket) || !m_conv.IsOpen(); },
                  m_TimeOutNSeconds * 1000) != ServerConversation::Outcome::Done ||
            m_state != SessionState::Ready)
            abandonSession();
        m_Aborted = aborted;
    }
    return false;
}
