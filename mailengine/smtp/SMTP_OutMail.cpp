#include "mailengine/smtp/SMTP_OutMail.h"

#include "mailengine/mime/AddressValidation.h"
#include "mailengine/pop3/Pop3Reply.h"
#include "mailengine/socket/CSocket.h"
#include "mailengine/testcom/HostLookup.h"

#include <QCoreApplication>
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
const QString ErrClosedPop3 = QStringLiteral("The POP3 Host closed the connection");
const QString ErrNoStartTls = QStringLiteral("The SMTP Host does not offer STARTTLS");
const QString ErrBadReply = QStringLiteral("Invalid reply from the SMTP Host: ");
const QString ErrLongReply = QStringLiteral("The SMTP Host sent a reply that is too long");
const QString ErrNotEncrypted =
    QStringLiteral("The SMTP connection is not encrypted: the password is not sent");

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

} // namespace

SMTP_OutMail::SMTP_OutMail(QObject *parent) : QObject(parent), sckMail(new CSocket(this))
{
    connect(sckMail, &CSocket::OnConnect, this, &SMTP_OutMail::onConnect);
    connect(sckMail, &CSocket::OnClose, this, &SMTP_OutMail::onClose);
    connect(sckMail, &CSocket::OnDataArrival, this, [this](qint32) { onDataArrival(); });
    connect(sckMail, &CSocket::OnError, this,
            [this](int number, const QString &description, qint32, const QString &, const QString &,
                   qint32, bool &) { onSocketError(number, description); });
    connect(sckMail, &CSocket::OnSendProgress, this, &SMTP_OutMail::onSendProgress);
    connect(sckMail, &CSocket::OnEncrypted, this, &SMTP_OutMail::onEncrypted);
}

SMTP_OutMail::~SMTP_OutMail()
{
    if (sckMail->State() != CSocket::SocketClosed)
        CloseConnection();
}

// --- pending errors ----------------------------------------------------------------------

void SMTP_OutMail::RecordError(const QString &text)
{
    if (!m_PendingErrors.contains(text))
        m_PendingErrors.append(text);
    m_LastError = text;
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

SMTP_OutMail::WaitResult SMTP_OutMail::waitUntil(const std::function<bool()> &done,
                                                 int milliseconds, bool endOnLoss)
{
    const ReplyWait::Outcome outcome = m_wait.Run(
        done,
        [this, endOnLoss] { return m_Aborted || m_WaitAborted || (endOnLoss && m_ConnectionLost); },
        milliseconds, ReplyWait::Clock::Total);
    switch (outcome) {
    case ReplyWait::Outcome::Done:
        return WaitResult::Done;
    case ReplyWait::Outcome::TimedOut:
        return WaitResult::TimedOut;
    case ReplyWait::Outcome::Stopped:
        break;
    }
    return m_Aborted || m_WaitAborted ? WaitResult::Aborted : WaitResult::Lost;
}

void SMTP_OutMail::AbortWait()
{
    m_WaitAborted = true;
    m_wait.Wake();
}

bool SMTP_OutMail::WaitForFlag(const bool &flag, int seconds, bool failOnTimeout)
{
    if (seconds < 1)
        return false;
    const WaitResult r = waitUntil([&flag] { return flag; }, seconds * 1000, false);
    if (r == WaitResult::TimedOut && failOnTimeout)
        OnTimeout();
    return r == WaitResult::Done;
}

// A reply wait that also ends, with a failure, when the server drops the connection.
bool SMTP_OutMail::waitFor(const std::function<bool()> &done, bool failOnTimeout)
{
    const WaitResult r = waitUntil(done, m_TimeOutNSeconds * 1000, true);
    switch (r) {
    case WaitResult::Done:
        return true;
    case WaitResult::TimedOut:
        if (failOnTimeout)
            OnTimeout();
        // The answer may still come and would be taken for that of a later command.
        abandonSession();
        return false;
    case WaitResult::Lost:
        RecordError(m_Phase == Phase::Pop3 ? ErrClosedPop3 : ErrClosedSmtp);
        FailSend();
        return false;
    case WaitResult::Aborted:
        break;
    }
    return false;
}

bool SMTP_OutMail::waitForAnswer(quint64 id, bool failOnTimeout)
{
    return id != 0 && waitFor([this, id] { return answered(id); }, failOnTimeout);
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
    return sckMail->TlsProtocolName();
}

QByteArray SMTP_OutMail::PeerCertificateSha256() const
{
    return sckMail->PeerCertificateSha256();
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
        if (!m_Password.isEmpty())
            size += 4 * qint64(m_Password.size()) / 3;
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
        if (sckMail->State() == CSocket::SocketConnected)
            emit Progress(percent);
    }
    // A block waiting for the socket to take the previous one goes now, not at the next
    // look of the wait: that look came 10 ms later, twice or more per message.
    m_wait.Wake();
}

// --- socket events -----------------------------------------------------------------------

void SMTP_OutMail::onConnect()
{
    m_Connected = true;
    m_wait.Wake();
}

void SMTP_OutMail::onClose()
{
    m_Connected = false;
    m_ConnectionLost = true;
    m_expected.clear();
    m_AwaitingTls = false;
    m_wait.Wake();
}

void SMTP_OutMail::onEncrypted()
{
    if (!m_AwaitingTls)
        return;
    m_AwaitingTls = false;
    m_Encrypted = true;
    if (m_Phase == Phase::Pop3)
        sendCommand(Command::Pop3User, "USER " + wireText(m_Username));
    m_wait.Activity();
}

void SMTP_OutMail::onSocketError(int, const QString &description)
{
    m_expected.clear();
    m_AwaitingTls = false;
    RecordError(description);
    FailSend();
    m_wait.Wake();
}

void SMTP_OutMail::rejectReply(const QString &text)
{
    RecordError(text);
    FailSend();
}

void SMTP_OutMail::onDataArrival()
{
    QByteArray data;
    sckMail->GetData(data);
    const int state = sckMail->State();
    if (state != CSocket::SocketConnected && state != CSocket::SocketClosing)
        return;
    if (m_AwaitingTls)
        return; // the server said go ahead: nothing more counts until TLS is up
    m_Incoming += data;
    while (!m_Incoming.isEmpty() && !m_AwaitingTls) {
        if (!(m_Phase == Phase::Pop3 ? takePop3Reply() : takeSmtpReply()))
            break;
    }
    m_wait.Activity();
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

bool SMTP_OutMail::takePop3Reply()
{
    const pop3::StatusLine status = pop3::frameStatusLine(m_Incoming);
    if (status.result == pop3::FrameResult::NeedMore)
        return false;
    if (status.result == pop3::FrameResult::TooLong) {
        m_Incoming.clear();
        rejectReply(ErrLongReply);
        abandonSession();
        return false;
    }
    m_Incoming.remove(0, status.consumed);
    handlePop3Reply(status.result == pop3::FrameResult::Complete && status.positive, status.line);
    return true;
}

// The reply settles the command at the front of the queue.
void SMTP_OutMail::settle(bool positive)
{
    if (m_expected.empty())
        return;
    const quint64 id = m_expected.front().id;
    m_expected.pop_front();
    if (positive)
        m_lastAnswered = id;
}

void SMTP_OutMail::handlePop3Reply(bool positive, const QByteArray &line)
{
    if (m_expected.empty() && positive)
        return; // nothing was asked
    if (!positive) {
        // Refused (or a line that is no POP3 reply): the server's own words are the report.
        m_expected.clear();
        m_Pop3Done = false;
        rejectReply(QString::fromUtf8(line).trimmed());
        return;
    }
    const Command answered = m_expected.front().command;
    settle(true);
    switch (answered) {
    case Command::Pop3Greeting:
        if (m_POP3Tls.mode == TlsMode::StartTls)
            sendCommand(Command::Pop3Stls, "STLS");
        else
            sendCommand(Command::Pop3User, "USER " + wireText(m_Username));
        break;
    case Command::Pop3Stls:
        beginTls(); // USER follows once the handshake is through
        break;
    case Command::Pop3User:
        sendCommand(Command::Pop3Pass, "PASS " + wireText(m_Password));
        break;
    case Command::Pop3Pass:
        sendCommand(Command::Pop3Quit, "QUIT");
        break;
    case Command::Pop3Quit:
        m_Pop3Done = true;
        break;
    default:
        break;
    }
}

void SMTP_OutMail::handleReply(const SmtpReply &reply)
{
    const int code = reply.code;
    if (code == 211 || code == 214)
        return; // status and help texts answer no command of ours
    if (m_expected.empty()) {
        // Nothing was asked: a server that announces its shutdown (421) ends the session;
        // anything else is not taken for the answer to the next command.
        if (code >= 400) {
            m_Refusal = {code, Command::Greeting};
            rejectReply(reply.text());
        }
        return;
    }
    const bool completed = code / 100 == 2;
    if (m_expected.front().drain) {
        // The send has failed already; a 354 means the server now waits for the text.
        if (m_expected.front().command == Command::Data && code == 354)
            m_DataOpened = true;
        return settle(false);
    }
    switch (m_expected.front().command) {
    case Command::Greeting:
        if (code == 220)
            return settle(true);
        break;
    case Command::StartTls:
        if (code == 220) {
            settle(true);
            beginTls();
            return;
        }
        break;
    case Command::Ehlo:
        if (completed) {
            noteCapabilities(reply);
            return settle(true);
        }
        break;
    case Command::Auth:
        if (code == 334)
            return answerChallenge(reply); // the exchange goes on
        if (code == 235)
            return settle(true);
        break;
    case Command::Data:
        if (code == 354)
            return settle(true);
        break;
    case Command::Rset:
        // Our own reset after a refused transaction: its outcome only decides whether the
        // session is still usable.
        settle(completed);
        if (!completed)
            abandonSession();
        return;
    default:
        if (completed)
            return settle(true);
        break;
    }
    m_Refusal = {code, m_expected.front().command};
    settle(false);
    // The rest of a pipelined group is only taken, not judged: one refusal is the report.
    for (Expected &e : m_expected)
        e.drain = true;
    rejectReply(reply.text());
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
    m_Encrypted = false;
    m_AwaitingTls = true;
    if (!sckMail->StartClientEncryption()) {
        m_AwaitingTls = false;
        rejectReply(sckMail->LastError().Description);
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
    if (sckMail->SendData(bytes))
        return true;
    RecordError(sckMail->LastError().Description);
    FailSend();
    return false;
}

quint64 SMTP_OutMail::expect(Command command)
{
    m_expected.push_back({command, ++m_nextId});
    return m_nextId;
}

// The id whose answer to wait for; 0 when the line could not be sent (already reported).
quint64 SMTP_OutMail::sendCommand(Command command, const QByteArray &line)
{
    const quint64 id = expect(command);
    if (sendLine(line))
        return id;
    m_expected.pop_back();
    return 0;
}

// Drops the connection when the dialogue can no longer be followed (no answer in time, a
// reply we cannot read, a message cut off inside DATA): the next send starts afresh, and a
// message left unfinished is discarded by the server, never delivered in part.
void SMTP_OutMail::abandonSession()
{
    m_InTransaction = false;
    m_AwaitingTls = false;
    m_expected.clear();
    m_Incoming.clear();
    if (sckMail->State() != CSocket::SocketClosed)
        sckMail->CloseSocket();
    m_wait.Wake();
}

bool SMTP_OutMail::connectAttempts()
{
    for (int attempt = 0; attempt < m_ConnectRetry; ++attempt) {
        const int state = sckMail->State();
        if (state == CSocket::SocketConnected) {
            m_Connected = true;
            break;
        }
        // Any local port: the one of an earlier connection may still be in TIME_WAIT.
        if (state == CSocket::SocketClosed)
            sckMail->SetLocalPort(0);
        if (state == CSocket::SocketClosed && !sckMail->Connect()) {
            RecordError(sckMail->LastError().Description);
            FailSend();
            return false;
        }
        if (WaitForFlag(m_Connected,
                        m_ConnectTimeOutNSeconds > 0 ? m_ConnectTimeOutNSeconds : m_TimeOutNSeconds,
                        false))
            break;
        if (m_Aborted)
            return false;
        if (sckMail->State() == CSocket::SocketError)
            sckMail->CloseSocket();
    }
    return true;
}

// The POP3 log-on some servers want before they relay (greeting, STLS when asked for,
// USER, PASS, QUIT), protected as the POP3 server is for fetching.
bool SMTP_OutMail::pop3LogOn()
{
    raiseStatus(QStringLiteral("Connecting to POP3 Server (") + m_POP3Host +
                QStringLiteral(")..."));
    m_Aborted = m_Connected = m_Pop3Done = false;
    if (m_POP3Host.isEmpty()) {
        RecordError(ErrPop3Host);
        FailSend();
        return false;
    }
    sckMail->SetTlsOptions(m_POP3Tls);
    sckMail->SetRemoteHost(m_POP3Host);
    sckMail->SetRemotePort(m_POP3Port);
    m_Phase = Phase::Pop3;
    m_Incoming.clear();
    m_expected.clear();
    m_AwaitingTls = false;
    m_ConnectionLost = false;
    expect(Command::Pop3Greeting);
    const bool attempted = connectAttempts();
    if (attempted && m_Connected)
        waitFor([this] { return m_Pop3Done; }, false);
    sckMail->CloseSocket();
    QCoreApplication::processEvents();
    m_Phase = Phase::Idle;
    m_expected.clear();
    if (m_Aborted || !attempted)
        return false;
    // Reported as it happened: a log-on that never finished is not called a success.
    raiseStatus(m_Pop3Done ? QStringLiteral("POP3 Authentication Successful...")
                           : QStringLiteral("POP3 Authentication did not complete, "
                                            "Continuing..."));
    return true;
}

bool SMTP_OutMail::ConnectToServer()
{
    if (sckMail->State() == CSocket::SocketConnected)
        return true;
    if (sckMail->State() != CSocket::SocketClosed)
        sckMail->CloseSocket();
    if (m_SMTPHost.isEmpty()) {
        RecordError(ErrSmtpHost);
        FailSend();
        return false;
    }
    if (m_UsePopAuthentication && !pop3LogOn())
        return false;

    m_Aborted = m_Connected = false;
    m_AuthEqualsLoginOffered = m_StartTlsOffered = m_PipeliningOffered = false;
    m_EightBitMimeOffered = false;
    m_AuthMechanisms.clear();
    m_Encrypted = m_InTransaction = m_AwaitingTls = false;
    if (sckMail->State() != CSocket::SocketClosed)
        sckMail->CloseSocket();
    sckMail->SetTlsOptions(m_SMTPTls);
    sckMail->SetRemoteHost(m_SMTPHost);
    sckMail->SetRemotePort(m_SMTPPort);
    raiseStatus(QStringLiteral("Connecting to SMTP Server (") + m_SMTPHost +
                QStringLiteral(")..."));
    m_Phase = Phase::Smtp;
    m_Incoming.clear();
    m_expected.clear();
    m_ConnectionLost = false;

    const quint64 greeting = expect(Command::Greeting);
    m_ServerSilent = false;
    if (!connectAttempts())
        return false;
    if (!m_Connected) {
        OnTimeout();
        abandonSession();
        return false;
    }
    if (!waitForAnswer(greeting, true)) {
        // Reached, and not a word for a whole time-out (not closed, not stopped).
        m_ServerSilent = !m_ConnectionLost && !m_WaitAborted;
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
    if (!waitForAnswer(sendCommand(helloCommand, hello), true)) {
        abandonSession();
        return false;
    }
    // After TLS the capabilities are asked again: those said in the clear are not trusted.
    if (startTlsWanted &&
        (!startTls() || !waitForAnswer(sendCommand(Command::Ehlo, hello), true))) {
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
    if (!waitForAnswer(sendCommand(Command::StartTls, "STARTTLS"), true))
        return false;
    if (!waitFor([this] { return m_Encrypted; }, true))
        return false;
    m_AuthMechanisms.clear();
    m_AuthEqualsLoginOffered = m_StartTlsOffered = m_PipeliningOffered = false;
    m_EightBitMimeOffered = false;
    return true;
}

bool SMTP_OutMail::authenticate()
{
    // Asked for protection, a password never crosses an unprotected connection, whatever
    // the dialogue before said.
    if (m_SMTPTls.mode != TlsMode::Plain && !sckMail->IsEncrypted()) {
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
        const quint64 id = sendCommand(Command::Auth, command);
        if (id == 0)
            return false;
        const WaitResult r =
            waitUntil([this, id] { return answered(id); }, AuthWaitSeconds * 1000, false);
        if (r == WaitResult::Done) {
            m_Refusal = {}; // a mechanism given up for the next one is no failure of the send
            break;
        }
        if (r == WaitResult::TimedOut || m_Refusal.code != 504 || i + 1 == mechanisms.size()) {
            raiseStatus(QStringLiteral("Host Login Failed!"));
            return false;
        }
    }
    raiseStatus(QStringLiteral("Host Login OK!"));
    return !m_Aborted;
}

void SMTP_OutMail::CloseConnection()
{
    const int state = sckMail->State();
    // A connection already shut down on our side (state 8) only waits for the peer's close.
    if (state != CSocket::SocketClosed && state != CSocket::SocketClosing) {
        raiseStatus(QStringLiteral("Closing Connection..."));
        if (state == CSocket::SocketConnected && m_Phase == Phase::Smtp) {
            const quint64 id = sendCommand(Command::Quit, "QUIT");
            if (id != 0)
                waitUntil([this, id] { return answered(id); }, QuitWaitSeconds * 1000, false);
        }
    }
    if (sckMail->State() != CSocket::SocketClosed)
        sckMail->CloseSocket();
    m_Phase = Phase::Idle;
    m_InTransaction = false;
    m_expected.clear();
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
    auto ready = [this] {
        return sckMail->State() != CSocket::SocketConnected ||
               (m_BytesQueued == 0 && sckMail->BytesUnsent() <= DataBlockSize);
    };
    qint64 lastUnsent = sckMail->BytesUnsent();
    while (!ready()) {
        const WaitResult r = waitUntil(ready, m_TimeOutNSeconds * 1000, false);
        if (r == WaitResult::Aborted)
            return false;
        if (r == WaitResult::TimedOut) {
            const qint64 unsent = sckMail->BytesUnsent();
            if (unsent == lastUnsent) {
                OnTimeout();
                return false;
            }
            lastUnsent = unsent;
        }
    }
    if (m_Aborted)
        return false;
    if (sckMail->State() != CSocket::SocketConnected) {
        rejectReply(ErrSocketNotOpen);
        return false;
    }
    m_BytesQueued = block.size();
    if (!sckMail->SendData(block)) {
        rejectReply(sckMail->LastError().Description);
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

    if (sckMail->State() != CSocket::SocketConnected && !ConnectToServer())
        return false;
    m_Aborted = false;
    m_ConnectionLost = false;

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

    // The server answers once the final "." is in; an early refusal ends the sending.
    const quint64 id = expect(Command::EndOfData);
    if (!sendContent(msg))
        return failTransaction(false); // cut off inside DATA
    m_InTransaction = false;           // the final "." ends the transaction whatever the answer
    m_MessageComplete = true;
    if (!waitForAnswer(id, true))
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
    return m_Aborted && !m_ConnectionLost && !m_WaitAborted;
}

// MAIL FROM, RCPT TO and DATA one at a time, each answered before the next goes. False
// after the failure was reported and the transaction reset.
bool SMTP_OutMail::sendEnvelope(const QByteArray &mailFrom)
{
    quint64 id = sendCommand(Command::MailFrom, mailFrom);
    if (id == 0)
        return failTransaction(false);
    if (!waitForAnswer(id, true))
        return failTransaction(refusedInStep());
    m_InTransaction = true;

    raiseStatus(QStringLiteral("Sending Recipient Information..."));
    for (const QStringList *list : {&m_To, &m_Cc, &m_Bcc}) {
        for (const QString &address : *list) {
            id = sendCommand(Command::RcptTo, "RCPT TO: <" + wireText(address.trimmed()) + ">");
            if (id == 0)
                return failTransaction(false);
            if (!waitForAnswer(id, true) || m_Aborted)
                return failTransaction(refusedInStep());
        }
    }

    raiseStatus(QStringLiteral("Sending Message..."));
    id = sendCommand(Command::Data, "DATA");
    if (id == 0)
        return failTransaction(false);
    if (!waitForAnswer(id, true))
        return failTransaction(refusedInStep());
    return true;
}

// With PIPELINING (RFC 2920): MAIL FROM, every RCPT TO and DATA in one write; the replies
// are then judged in order, each against its own command, as they would be one at a time.
bool SMTP_OutMail::sendEnvelopePipelined(const QByteArray &mailFrom)
{
    m_DataOpened = false;
    QByteArray group = crlf(mailFrom);
    const quint64 mailId = expect(Command::MailFrom);
    QList<quint64> rcptIds;
    for (const QStringList *list : {&m_To, &m_Cc, &m_Bcc}) {
        for (const QString &address : *list) {
            group += crlf("RCPT TO: <" + wireText(address.trimmed()) + ">");
            rcptIds.append(expect(Command::RcptTo));
        }
    }
    group += crlf("DATA");
    const quint64 dataId = expect(Command::Data);
    if (!sendBytes(group))
        return failTransaction(false);

    if (!waitForAnswer(mailId, true))
        return failPipelined();
    m_InTransaction = true;
    raiseStatus(QStringLiteral("Sending Recipient Information..."));
    for (const quint64 id : std::as_const(rcptIds))
        if (!waitForAnswer(id, true) || m_Aborted)
            return failPipelined();
    raiseStatus(QStringLiteral("Sending Message..."));
    if (!waitForAnswer(dataId, true))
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
    const WaitResult r =
        waitUntil([this] { return m_expected.empty(); }, m_TimeOutNSeconds * 1000, true);
    m_Aborted = aborted;
    if (r != WaitResult::Done || m_DataOpened) {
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
    if (!inStep || sckMail->State() != CSocket::SocketConnected) {
        abandonSession();
        return false;
    }
    if (m_InTransaction) {
        m_InTransaction = false;
        const bool aborted = m_Aborted;
        m_Aborted = false;
        const quint64 id = sendCommand(Command::Rset, "RSET");
        // A refused reset drops the session (the reply handler closes it).
        if (id == 0 ||
            waitUntil(
                [this, id] { return answered(id) || sckMail->State() != CSocket::SocketConnected; },
                m_TimeOutNSeconds * 1000, false) != WaitResult::Done ||
            !answered(id))
            abandonSession();
        m_Aborted = aborted;
    }
    return false;
}
