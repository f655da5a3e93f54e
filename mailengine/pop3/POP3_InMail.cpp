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
    const ReplyWait::Outcome outcome =
        m_wait.Run([&flag] { return flag; }, [this] { return std::exchange(m_AbortWait, false); },
                   m_TimeOutNSeconds * 1000, ReplyWait::Clock::Silence);
    return outcome == ReplyWait::Outcome::Done;
}

// ---- commands --------------------------------------------------------------------------

bool POP3_InMail::sendCommand(Command command, const QByteArray &line)
{
    for (Expected &e : m_expected)
        e.current = false;
    m_expected.push_back({command, true});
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
    m_LogOnHost = strHost;
    m_LogOnUser = strUsername;
    m_LogOnPassword = strPassword;
    m_CurNumberMessages = NotInitialized;
    m_LogOnStep = 0;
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
    WaitForReply(m_ConnectDone);
    if (m_OperationFailed)
        return false;
    if (m_ConnectDone)
        return m_LoggedOn;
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
    reportFailure(QString::fromLatin1(m_OperationFailed ? kStatError : kStatTimeout));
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
    if (!checkIndex(index))
        return false;
    m_OperationFailed = false;
    m_RetrDone = false;
    m_AbortWait = false;
    if (!sendCommand(Command::Retr, "RETR " + QByteArray::number(index))) {
        const CSocket::ErrorRecord &e = m_Pop3sck->LastError();
        return raiseError(e.Number, e.Description, e.Source);
    }
    WaitForReply(m_RetrDone);
    if (m_RetrDone) {
        mail = std::exchange(m_current, Pop3Mail());
        Attachments = std::exchange(m_currentAttachments, Pop3MailAttachmentList());
        return true;
    }
    reportFailure(QString::fromLatin1(m_OperationFailed ? kRetrError : kRetrTimeout));
    return false;
}

bool POP3_InMail::DelMail(qint16 index)
{
    if (!checkIndex(index))
        return false;
    m_OperationFailed = false;
    m_DeleDone = false;
    m_AbortWait = false;
    if (!sendCommand(Command::Dele, "DELE " + QByteArray::number(index))) {
        const CSocket::ErrorRecord &e = m_Pop3sck->LastError();
        return raiseError(e.Number, e.Description, e.Source);
    }
    WaitForReply(m_DeleDone);
    if (m_DeleDone)
        return true;
    reportFailure(QString::fromLatin1(m_OperationFailed ? kDeleError : kDeleTimeout));
    return false;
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
    consume(std::move(data));
    m_wait.Activity();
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
        handleStatusLine(s.result == pop3::FrameResult::Complete && s.positive, s.line);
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
    if (m_RetrBuffer.isEmpty())
        m_RetrBuffer = std::move(data);
    else
        m_RetrBuffer.append(data);
    data.clear();
    const qsizetype end = pop3::findBodyTerminator(m_RetrBuffer, searchFrom);
    if (end < 0)
        return false;
    data = m_RetrBuffer.sliced(end + pop3::kBodyTerminatorLength);
    m_RetrBuffer.truncate(end);
    m_inBody = false;
    const bool current = !m_expected.empty() && m_expected.front().current;
    if (!m_expected.empty())
        m_expected.pop_front();
    handleMessage(current);
    return true;
}

void POP3_InMail::handleMessage(bool current)
{
    if (!current) {
        m_RetrBuffer = QByteArray();
        return;
    }
    pop3::unstuffDots(m_RetrBuffer);
    DecodeMail(std::exchange(m_RetrBuffer, QByteArray()), m_current, m_currentAttachments);
    m_RetrDone = true;
}

void POP3_InMail::handleStatusLine(bool positive, const QByteArray &line)
{
    if (m_expected.empty()) {
        // Nothing is owed: a server that says goodbye on its own ("-ERR ... inactivity")
        // is told to the caller; anything else is ignored.
        if (!positive) {
            emit Pop3Status(QString());
            reportFailure(QString::fromUtf8(line.mid(5)));
        }
        return;
    }
    const Expected e = m_expected.front();
    if (positive && e.command == Command::Retr) {
        m_inBody = true; // the expectation is settled when the body has ended
        m_RetrBuffer.clear();
        return;
    }
    m_expected.pop_front();
    if (!e.current)
        return; // the caller gave up on this one; its answer is only consumed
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
    case Command::Retr:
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
    m_AbortWait = true;
    m_OperationFailed = true;
    emit Pop3Status(QString());
    reportFailure(QString::fromUtf8(line.mid(5)));
}

// The conversation cannot go on: report why and stop any wait at once.
void POP3_InMail::dropConnection(const QString &reason)
{
    const bool waiting = !m_expected.empty() || m_inBody || m_awaitingTls;
    resetConnectionState();
    if (waiting) {
        m_OperationFailed = true;
        m_AbortWait = true;
    }
    reportFailure(reason);
    if (m_Pop3sck->State() != CSocket::SocketClosed)
        m_Pop3sck->CloseSocket();
    m_wait.Wake();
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
    resetConnectionState();
    if (!waiting)
        return;
    m_OperationFailed = true;
    m_AbortWait = true;
    reportFailure(QString::fromLatin1(kClosedByServer));
    m_wait.Wake();
}
