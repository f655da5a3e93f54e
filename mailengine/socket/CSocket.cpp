/*
 * Wraps one TCP connection (a TLS-capable QSslSocket when a TLS library is present) or one
 * listening QTcpServer behind an event interface: the owner sets host and port, calls Connect or
 * Listen, and learns of progress through OnConnect, OnDataArrival, OnSendProgress, OnSendComplete,
 * OnEncrypted, OnClose and OnError. Received bytes pile up in m_ReceiveBuffer until GetData or
 * PeekData takes them. Outgoing data waits in m_SendBuffer and sendStep feeds it to the socket in
 * windows, resumed by write notifications. Every socket notification and host lookup captures
 * m_generation, which destroySocket bumps, so anything belonging to a torn-down socket is dropped.
 * Calls that fail return false and record m_LastError through fail, while failures found later are
 * emitted as OnError with codes that GetErrorDescription turns into text.
 */
#include "mailengine/socket/CSocket.h"

#include <QCryptographicHash>
#include <QHostAddress>
#include <QHostInfo>
#include <QPointer>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslError>
#include <QSslSocket>
#include <QTcpServer>
#include <QtEndian>

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cstring>
#include <functional>

namespace
{

// Data the socket may hold that has not reached the kernel yet. Feeding it in windows of
// this size keeps memory bounded for huge sends while still giving loopback enough to fill
// its buffers between two event-loop rounds.
constexpr qint64 kWriteWindow = 1024 * 1024;

// Accepts the dotted forms the classic address parser takes ("1.2.3.4", also "127.1").
bool parseIPv4(const QString &text, QString *canonical)
{
    // An empty string is refused at once. A string of blanks trims to empty and inet_aton refuses
    // it, since a return of 0 means the text is no address.
    if (text.isEmpty())
        return false;
    const QByteArray latin = text.trimmed().toLatin1();
    in_addr addr{};
    if (::inet_aton(latin.constData(), &addr) == 0)
        return false;
    // canonical may be null when the caller only wants to validate, as Bind does for a stored
    // local IP.
    if (canonical) {
        char buf[INET_ADDRSTRLEN] = {};
        ::inet_ntop(AF_INET, &addr, buf, sizeof buf);
        *canonical = QString::fromLatin1(buf);
    }
    return true;
}

// Listening sockets hand over the raw handle, which the owner takes with Accept().
class IncomingServer : public QTcpServer
{
public:
    using QTcpServer::QTcpServer;
    // Set by Listen. With no callback the handle reaches nobody, because no QTcpSocket is made for
    // it here.
    std::function<void(qintptr)> onIncoming;

protected:
    // The default implementation would wrap the handle in a socket and queue it for
    // nextPendingConnection. This override passes the bare descriptor on, so it reaches the owner
    // only through OnConnectionRequest and Accept.
    void incomingConnection(qintptr handle) override
    {
        if (onIncoming)
            onIncoming(handle);
    }
};

// Qt reports some network failures only by their text; pick the matching socket code.
int networkErrorCode(const QString &text, bool connected)
{
    // Checked in order on the lower-cased text, and the first match wins. "Connection reset by
    // peer" hits "reset" and gives 10054. When nothing matches, a connection that was up reports
    // 10054 (reset) and one never made reports 10051 (network unreachable).
    const QString t = text.toLower();
    if (t.contains(QLatin1String("timed out")))
        return 10060;
    if (t.contains(QLatin1String("network unreachable")))
        return 10051;
    if (t.contains(QLatin1String("host unreachable")))
        return 10065;
    if (t.contains(QLatin1String("reset")))
        return 10054;
    if (t.contains(QLatin1String("refused")))
        return 10061;
    return connected ? 10054 : 10051;
}

} // namespace

CSocket::CSocket(QObject *parent) : QObject(parent) {}

CSocket::~CSocket()
{
    // Aborts the socket and closes the server, and bumps the generation so that no queued
    // notification or lookup answer acts on them.
    destroySocket();
}

// --- error texts -----------------------------------------------------------------------

QString CSocket::GetErrorDescription(int code)
{
    // A fixed table. Any code not listed, including unknown custom ones, falls to "Unknown
    // error.".
    switch (code) {
    case 10004:
        return QStringLiteral("Interrupted function call.");
    case 10013:
        return QStringLiteral("Permission denied.");
    case 10014:
        return QStringLiteral("Bad address.");
    case 10022:
        return QStringLiteral("Invalid argument.");
    case 10024:
        return QStringLiteral("Too many open files.");
    case 10035:
        return QStringLiteral("Resource temporarily unavailable.");
    case 10036:
        return QStringLiteral("Operation now in progress.");
    case 10037:
        return QStringLiteral("Operation already in progress.");
    case 10038:
        return QStringLiteral("Socket operation on nonsocket.");
    case 10039:
        return QStringLiteral("Destination address required.");
    case 10040:
        return QStringLiteral("Message too long.");
    case 10041:
        return QStringLiteral("Protocol wrong type for socket.");
    case 10042:
        return QStringLiteral("Bad protocol option.");
    case 10043:
        return QStringLiteral("Protocol not supported.");
    case 10044:
        return QStringLiteral("Socket type not supported.");
    case 10045:
        return QStringLiteral("Operation not supported.");
    case 10046:
        return QStringLiteral("Protocol family not supported.");
    case 10047:
        return QStringLiteral("Address family not supported by protocol family.");
    case 10048:
        return QStringLiteral("Address already in use.");
    case 10049:
        return QStringLiteral("Cannot assign requested address.");
    case 10050:
        return QStringLiteral("Network is down.");
    case 10051:
        return QStringLiteral("Network is unreachable.");
    case 10052:
        return QStringLiteral("Network dropped connection on reset.");
    case 10053:
        return QStringLiteral("Software caused connection abort.");
    case 10054:
        return QStringLiteral("Connection reset by peer.");
    case 10055:
        return QStringLiteral("No buffer space available.");
    case 10056:
        return QStringLiteral("Socket is already connected.");
    case 10057:
        return QStringLiteral("Socket is not connected.");
    case 10058:
        return QStringLiteral("Cannot send after socket shutdown.");
    case 10060:
        return QStringLiteral("Connection timed out.");
    case 10061:
        return QStringLiteral("Connection refused.");
    case 10064:
        return QStringLiteral("Host is down.");
    case 10065:
        return QStringLiteral("No route to host.");
    case 10067:
        return QStringLiteral("Too many processes.");
    case 10091:
        return QStringLiteral("Network subsystem is unavailable.");
    case 10092:
        return QStringLiteral("Winsock.dll version out of range.");
    case 10093:
        return QStringLiteral("Successful WSAStartup not yet performed.");
    case 10101:
        return QStringLiteral("Graceful shutdown in progress.");
    case 10107:
        return QStringLiteral("System call failure.");
    case 10109:
        return QStringLiteral("Class type not found.");
    case 11001:
        return QStringLiteral("Host not found.");
    case 11002:
        return QStringLiteral("Nonauthoritative host not found.");
    case 11003:
        return QStringLiteral("This is a nonrecoverable error.");
    case 11004:
        return QStringLiteral("Valid name, no data record of requested type.");
    case ErrWrongProtocolOrState:
        return QStringLiteral(
            "Wrong protocol or connection state for the requested transaction or request.");
    case ErrOverflow:
        return QStringLiteral("Overflow");
    default:
        return QStringLiteral("Unknown error.");
    }
}

// Returns false so that a call can end with `return fail(...)`. Nothing is emitted: the error is
// only recorded for the owner to read.
bool CSocket::fail(int number, const QString &source)
{
    return fail(number, GetErrorDescription(number), source);
}

// The overload with an explicit description lets a caller pass a text other than the table entry.
bool CSocket::fail(int number, const QString &description, const QString &source)
{
    m_LastError.Number = number;
    m_LastError.Description = description;
    m_LastError.Source = source;
    return false;
}

// Used for failures found asynchronously. The cancelDisplay flag a handler sets is not read here.
void CSocket::raiseError(int number, const QString &source)
{
    bool cancelDisplay = false;
    emit OnError(number, GetErrorDescription(number), 0, source, QString(), 0, cancelDisplay);
}

// --- socket life -----------------------------------------------------------------------

bool CSocket::ensureSocket()
{
    // Idempotent: an existing socket is kept with all its connections. The function returns true
    // in every case.
    if (m_sock)
        return true;
    // Always the TLS-capable socket: STARTTLS upgrades a connection that began in the
    // clear, whatever mode it was opened with. Without a TLS library a plain one will do.
    if (QSslSocket::supportsSsl())
        m_sock = new QSslSocket(this);
    else
        m_sock = new QTcpSocket(this);
    // Runs once for each new socket, so its connections capture the generation that is current
    // when the socket is made.
    wireSocket();
    return true;
}

void CSocket::wireSocket()
{
    // Every notification is queued so that it runs from the event loop, as a posted
    // message would: handlers may then wait (run the loop) or close the socket freely,
    // and Qt never withholds a nested readyRead. The generation drops notifications of a
    // socket that is gone.
    const quint64 gen = m_generation;
    QTcpSocket *s = m_sock;
    // Wraps a handler so it runs only while the socket that queued the call is still the current
    // one. A notification queued before destroySocket arrives with an old gen and is ignored.
    auto guard = [this, gen](auto fn) {
        return [this, gen, fn](auto &&...args) {
            if (gen == m_generation && m_sock)
                fn(std::forward<decltype(args)>(args)...);
        };
    };
    connect(s, &QIODevice::readyRead, this, guard([this] { handleRead(); }), Qt::QueuedConnection);
    connect(s, &QIODevice::bytesWritten, this, guard([this](qint64) { handleWriteNotification(); }),
            Qt::QueuedConnection);
    connect(s, &QAbstractSocket::connected, this, guard([this] { handleConnected(); }),
            Qt::QueuedConnection);
    // Only a TLS socket has these. encryptedBytesWritten also drives sending, because with TLS the
    // plaintext bytesWritten can fire while encrypted bytes are still queued.
    if (auto *ssl = qobject_cast<QSslSocket *>(s)) {
        connect(ssl, &QSslSocket::encryptedBytesWritten, this,
                guard([this](qint64) { handleWriteNotification(); }), Qt::QueuedConnection);
        connect(ssl, &QSslSocket::encrypted, this, guard([this] { handleEncrypted(); }),
                Qt::QueuedConnection);
        // Direct: errors may only be ignored while the handshake waits for the answer.
        connect(ssl, &QSslSocket::sslErrors, this,
                guard([this](const QList<QSslError> &errors) { noteSslErrors(errors); }),
                Qt::DirectConnection);
    }
    // Also queued, so a close or an error is handled only after any readyRead queued ahead of it.
    connect(s, &QAbstractSocket::disconnected, this, guard([this] { handleDisconnected(); }),
            Qt::QueuedConnection);
    connect(s, &QAbstractSocket::errorOccurred, this,
            guard([this](QAbstractSocket::SocketError e) { handleSocketError(int(e)); }),
            Qt::QueuedConnection);
}

void CSocket::destroySocket()
{
    // Everything tied to the old connection is reset before the socket goes, so a new Connect or
    // Accept starts with empty buffers and no half close.
    m_ReceiveBuffer.clear();
    // Unsent data belongs to the connection that is going; it must never reach the next one.
    m_SendBuffer.clear();
    m_sendPos = 0;
    m_SendPending = false;
    m_halfClosePending = false;
    m_sendShutDown = false;
    // A resolution still running belongs to the old socket too.
    m_PendingResolution = 0;
    // Bumped before the socket is released, so handlers already queued see a mismatch and do
    // nothing. m_writeQueued is not reset because its queued lambda clears the flag itself
    // whatever the generation.
    ++m_generation;
    if (m_sock) {
        QTcpSocket *s = m_sock;
        m_sock = nullptr;
        // Disconnected first, so the signals that abort emits reach none of this object's
        // handlers.
        s->disconnect(this);
        s->abort();
        // deleteLater rather than delete, because this can run inside a handler that the socket's
        // own signal started.
        s->deleteLater();
    }
    if (m_server) {
        QTcpServer *srv = m_server;
        m_server = nullptr;
        srv->close();
        srv->deleteLater();
    }
    // A later Connect binds again only if Bind is called again or a local port is set.
    m_Bound = false;
}

// Prefers the connection's descriptor, then the listener's, and gives -1 when neither is open. The
// descriptor is narrowed to 32 bits.
qint32 CSocket::SocketHandle() const
{
    if (m_sock && m_sock->socketDescriptor() >= 0)
        return qint32(m_sock->socketDescriptor());
    if (m_server && m_server->socketDescriptor() >= 0)
        return qint32(m_server->socketDescriptor());
    return -1;
}

namespace
{
// Bytes the TLS layer has encrypted but not yet written out. A plain socket has none.
qint64 encryptedPending(QTcpSocket *s)
{
    auto *ssl = qobject_cast<QSslSocket *>(s);
    return ssl ? ssl->encryptedBytesToWrite() : 0;
}
} // namespace

// Called before each handshake, so fingerprint, problems and pin state always describe the latest
// one. It starts from Qt's default configuration, system CAs included, and adds any extra PEM CAs.
void CSocket::applyTlsConfiguration()
{
    m_peerSha256.clear();
    m_sslProblems.clear();
    m_pinMismatch = false;
    auto *ssl = qobject_cast<QSslSocket *>(m_sock);
    if (!ssl)
        return;
    QSslConfiguration conf = QSslConfiguration::defaultConfiguration();
    if (!m_Tls.extraCaPem.isEmpty())
        conf.addCaCertificates(QSslCertificate::fromData(m_Tls.extraCaPem, QSsl::Pem));
    ssl->setSslConfiguration(conf);
}

// Runs inside the handshake (a direct connection): a pinned certificate is taken whatever
// the trust store and the host name say, and only that one.
void CSocket::noteSslErrors(const QList<QSslError> &errors)
{
    // When no errors arise this never runs, so the pin is checked again in handleEncrypted.
    auto *ssl = qobject_cast<QSslSocket *>(m_sock);
    if (!ssl)
        return;
    // peerCertificate can be null at this stage, in which case the first certificate carried by an
    // error stands in for it.
    QSslCertificate cert = ssl->peerCertificate();
    m_sslProblems.clear();
    for (const QSslError &e : errors) {
        if (cert.isNull() && !e.certificate().isNull())
            cert = e.certificate();
        // The same error text may come once for each certificate in the chain, so each text is
        // kept only once.
        if (!m_sslProblems.contains(e.errorString()))
            m_sslProblems << e.errorString();
    }
    m_peerSha256 = cert.isNull() ? QByteArray() : cert.digest(QCryptographicHash::Sha256);
    // With no pin the errors are not ignored, so the handshake fails and handleSocketError reports
    // the collected problems.
    if (m_Tls.pinnedSha256.isEmpty())
        return;
    if (!m_peerSha256.isEmpty() && m_peerSha256 == m_Tls.pinnedSha256)
        ssl->ignoreSslErrors();
    else
        m_pinMismatch = true;
}

// Chooses the most specific cause: a pin mismatch first, then the certificate problems, and only
// then Qt's generic reason. The fingerprint is added only for certificate causes and only when a
// certificate was seen.
QString CSocket::tlsFailureText(const QString &reason) const
{
    QString text = QStringLiteral("TLS failure: ");
    if (m_pinMismatch)
        text += QStringLiteral("the server's certificate is not the pinned one");
    else if (!m_sslProblems.isEmpty())
        text += m_sslProblems.join(QStringLiteral("; "));
    else
        text += reason;
    if ((m_pinMismatch || !m_sslProblems.isEmpty()) && !m_peerSha256.isEmpty())
        text += QStringLiteral(" (certificate SHA-256 fingerprint ") +
                certificateFingerprintText(m_peerSha256) + u')';
    return text;
}

// Empty while the connection is not encrypted. Protocols not listed are named just "TLS".
QString CSocket::TlsProtocolName() const
{
    auto *ssl = qobject_cast<QSslSocket *>(m_sock);
    if (!ssl || !ssl->isEncrypted())
        return QString();
    switch (ssl->sessionProtocol()) {
    case QSsl::TlsV1_3:
        return QStringLiteral("TLSv1.3");
    case QSsl::TlsV1_2:
        return QStringLiteral("TLSv1.2");
    case QSsl::DtlsV1_2:
        return QStringLiteral("DTLSv1.2");
    default:
        return QStringLiteral("TLS");
    }
}

bool CSocket::IsEncrypted() const
{
    auto *ssl = qobject_cast<QSslSocket *>(m_sock);
    return ssl && ssl->isEncrypted();
}

// Adds up all three stages still to be sent: what sendStep has not handed over yet, Qt's plaintext
// write buffer and the TLS layer's encrypted backlog.
qint64 CSocket::BytesUnsent() const
{
    qint64 n = m_SendBuffer.size() - m_sendPos;
    if (m_sock)
        n += m_sock->bytesToWrite() + encryptedPending(m_sock);
    return n;
}

// --- properties --------------------------------------------------------------------------

bool CSocket::SetRemotePort(qint64 port)
{
    // A value outside 0–65535 is refused and the old port stays.
    if (port < 0 || port > 65535)
        return fail(ErrOverflow, QStringLiteral("CSocket.RemotePort"));
    m_RemotePort = qint32(port);
    return true;
}

bool CSocket::SetLocalPort(qint64 port)
{
    if (port < 0 || port > 65535)
        return fail(ErrOverflow, QStringLiteral("CSocket.LocalPort"));
    m_LocalPort = qint32(port);
    return true;
}

// The cached IP changes only when host is an IPv4 literal. For a name it keeps its previous value
// until a lookup answers. Always returns true.
bool CSocket::SetRemoteHost(const QString &host)
{
    m_RemoteHost = host;
    QString ip;
    if (!host.isEmpty() && parseIPv4(host, &ip))
        m_RemoteHostIP = ip;
    return true;
}

// Ignored silently while a socket or server exists, and for any value other than the two protocol
// constants.
void CSocket::SetProtocol(int protocol)
{
    if (m_sock || m_server)
        return; // only while the object has no socket
    if (protocol == TcpProtocol || protocol == UdpProtocol)
        m_Protocol = protocol;
}

// The cache is written inside a const method, so it must be declared mutable. startConnect and
// handleConnected clear it.
QString CSocket::LocalHostName() const
{
    // Looked up on demand: a reverse lookup can be slow and most owners never ask.
    if (m_LocalHostName.isEmpty() && !m_LocalIP.isEmpty()) {
        sockaddr_in sa{};
        sa.sin_family = AF_INET;
        if (::inet_pton(AF_INET, m_LocalIP.toLatin1().constData(), &sa.sin_addr) == 1) {
            char host[NI_MAXHOST] = {};
            // NI_NAMEREQD makes getnameinfo fail instead of returning the numeric form when no
            // name exists. The call blocks the caller.
            if (::getnameinfo(reinterpret_cast<sockaddr *>(&sa), sizeof sa, host, sizeof host,
                              nullptr, 0, NI_NAMEREQD) == 0)
                m_LocalHostName = QString::fromLocal8Bit(host);
        }
        // Falling back to the IP fills the cache, so a failed reverse lookup is not repeated on
        // the next call.
        if (m_LocalHostName.isEmpty())
            m_LocalHostName = m_LocalIP;
    }
    return m_LocalHostName;
}

// --- connecting ----------------------------------------------------------------------

bool CSocket::Connect(const QString &strRemoteHost, qint64 lngRemotePort)
{
    const QString source = QStringLiteral("CSocket.CSocket.Connect");
    // Checked in this order: the protocol, then the host argument (an empty one keeps the stored
    // host), then the port (a negative one keeps the stored port; one above 65535 is refused),
    // then whether there is any host at all.
    if (m_Protocol != TcpProtocol)
        return fail(10043, source);
    if (!strRemoteHost.isEmpty())
        m_RemoteHost = strRemoteHost;
    if (lngRemotePort >= 0) {
        if (lngRemotePort > 65535)
            return fail(ErrOverflow, source);
        m_RemotePort = qint32(lngRemotePort);
    }
    if (m_RemoteHost.isEmpty())
        return fail(10049, source);

    // A socket that exists but is unconnected, as while a name is being resolved, is kept. Only a
    // live attempt such as connecting is torn down.
    if (m_sock) {
        const auto qs = m_sock->state();
        if (qs == QAbstractSocket::ConnectedState || qs == QAbstractSocket::ClosingState ||
            m_State == SocketConnected || m_State == SocketClosing)
            return fail(10056, source);
        // A connection attempt still under way is abandoned for the new one.
        if (qs != QAbstractSocket::UnconnectedState)
            destroySocket();
    }
    ensureSocket();
    m_PendingResolution = 0; // an earlier lookup's answer is no longer wanted

    QString ip;
    // An IPv4 literal skips the lookup and connects at once, still asynchronously. OnConnect or
    // OnError follows.
    if (parseIPv4(m_RemoteHost, &ip)) {
        m_RemoteHostIP = ip;
        startConnect(ip);
        return true;
    }

    m_State = SocketResolvingHost;
    const quint64 gen = m_generation;
    const int id =
        QHostInfo::lookupHost(m_RemoteHost.trimmed(), this, [this, gen](const QHostInfo &info) {
            // A lookup started before destroySocket bumped the generation reports nothing.
            if (gen != m_generation)
                return;
            int err = 0;
            QString addr;
            // A missing host maps to 11001 and every other lookup failure to 11002. On success
            // only the first IPv4 address is used, and IPv6 results are skipped.
            if (info.error() == QHostInfo::HostNotFound)
                err = 11001;
            else if (info.error() != QHostInfo::NoError)
                err = 11002;
            else {
                for (const QHostAddress &a : info.addresses()) {
                    if (a.protocol() == QAbstractSocket::IPv4Protocol) {
                        addr = a.toString();
                        break;
                    }
                }
                if (addr.isEmpty())
                    err = 11004; // the name exists but has no IPv4 address
            }
            handleResolved(info.lookupId(), err, info.hostName(), addr);
        });
    // A lookup id that is not positive counts as failure, because 0 here means that no lookup is
    // pending.
    if (id <= 0) {
        destroySocket();
        m_State = SocketError;
        return fail(11003, source);
    }
    m_PendingResolution = id;
    return true;
}

void CSocket::handleResolved(int lookupId, int errorCode, const QString &name, const QString &ip)
{
    // Results of an abandoned resolution, success or failure, are not ours any more.
    if (lookupId != m_PendingResolution || m_PendingResolution == 0)
        return;
    m_PendingResolution = 0;
    if (errorCode != 0) {
        m_State = SocketError;
        // State goes to SocketError before OnError, so a handler that calls CloseSocket makes the
        // object reusable.
        raiseError(errorCode);
        return;
    }
    m_State = SocketHostResolved;
    if (!name.isEmpty())
        m_RemoteHost = name;
    m_RemoteHostIP = ip;
    // ensureSocket creates a new socket if there is none, and otherwise keeps the one Connect
    // made.
    ensureSocket();
    startConnect(ip);
}

void CSocket::startConnect(const QString &ip)
{
    m_State = SocketConnecting;
    m_LocalHostName.clear();
    // Binds only after Bind or with a local port set. Without a local IP it binds to any IPv4
    // address.
    if (m_Bound || m_LocalPort > 0) {
        const QHostAddress local =
            m_LocalIP.isEmpty() ? QHostAddress(QHostAddress::AnyIPv4) : QHostAddress(m_LocalIP);
        m_sock->bind(local, quint16(m_LocalPort));
    }
    const bool implicitTls = m_Tls.mode == TlsMode::Implicit;
    // Without TLS support implicit TLS cannot work. The error is posted, so Connect returns true
    // first and OnError then comes from the event loop, as every other connect failure does.
    if (implicitTls && !qobject_cast<QSslSocket *>(m_sock)) {
        m_State = SocketError;
        destroySocket();
        QMetaObject::invokeMethod(
            this,
            [this] {
                bool cancelDisplay = false;
                emit OnError(ErrTlsFailed, QStringLiteral("TLS failure: no TLS support"), 0,
                             QString(), QString(), 0, cancelDisplay);
            },
            Qt::QueuedConnection);
        return;
    }
    if (implicitTls) {
        applyTlsConfiguration();
        // The connection goes to the IP, but the certificate is checked against m_PeerVerifyName,
        // or against the host name when that is empty.
        const QString verifyName = m_PeerVerifyName.isEmpty() ? m_RemoteHost : m_PeerVerifyName;
        static_cast<QSslSocket *>(m_sock)->connectToHostEncrypted(ip, quint16(m_RemotePort),
                                                                  verifyName);
    } else {
        m_sock->connectToHost(QHostAddress(ip), quint16(m_RemotePort));
    }
}

void CSocket::handleConnected()
{
    // The real addresses are taken from the socket, including the local port the OS picked when
    // none was bound.
    m_LocalIP = m_sock->localAddress().toString();
    m_LocalPort = m_sock->localPort();
    m_RemoteHostIP = m_sock->peerAddress().toString();
    m_LocalHostName.clear();
    // Commands go out as whole blocks; Nagle plus delayed ACK would stall each small one.
    m_sock->setSocketOption(QAbstractSocket::LowDelayOption, 1);
    // With implicit TLS, the state stays SocketConnecting until handleEncrypted emits OnConnect.
    if (m_Tls.mode == TlsMode::Implicit)
        return; // OnConnect once the handshake is done
    m_State = SocketConnected;
    emit OnConnect();
}

void CSocket::handleEncrypted()
{
    auto *ssl = qobject_cast<QSslSocket *>(m_sock);
    // The fingerprint is taken again here because noteSslErrors runs only when the handshake
    // reports errors.
    const QSslCertificate cert = ssl ? ssl->peerCertificate() : QSslCertificate();
    m_peerSha256 = cert.isNull() ? QByteArray() : cert.digest(QCryptographicHash::Sha256);
    // A certificate the trust store vouches for is still refused when another one is
    // pinned: nothing has been sent over the connection yet.
    if (!m_Tls.pinnedSha256.isEmpty() && m_peerSha256 != m_Tls.pinnedSha256) {
        m_pinMismatch = true;
        const QString description = tlsFailureText(QString());
        m_State = SocketError;
        destroySocket();
        bool cancelDisplay = false;
        emit OnError(ErrTlsFailed, description, 0, QString(), QString(), 0, cancelDisplay);
        return;
    }
    // A handshake in implicit mode completes the connection. Any other handshake came from
    // StartClientEncryption and gives OnEncrypted.
    if (m_Tls.mode == TlsMode::Implicit && m_State == SocketConnecting) {
        m_State = SocketConnected;
        emit OnConnect();
        return;
    }
    emit OnEncrypted();
}

bool CSocket::StartClientEncryption()
{
    const QString source = QStringLiteral("CSocket.StartClientEncryption");
    auto *ssl = qobject_cast<QSslSocket *>(m_sock);
    // Needs an established connection on a TLS-capable socket. If it is already encrypted, true
    // comes back and no OnEncrypted follows.
    if (!ssl || m_State != SocketConnected)
        return fail(ErrWrongProtocolOrState, source);
    if (ssl->isEncrypted())
        return true;
    const QString verifyName = m_PeerVerifyName.isEmpty() ? m_RemoteHost : m_PeerVerifyName;
    // Bytes that came in the clear behind the server's go-ahead were never protected: a
    // man in the middle could have put them there (RFC 3207 4.2, RFC 2595 3.1).
    m_ReceiveBuffer.clear();
    // Also drops the plaintext still held in Qt's read buffer, so only bytes decrypted after the
    // handshake reach the owner.
    ssl->readAll();
    applyTlsConfiguration();
    ssl->setPeerVerifyName(verifyName);
    // The result comes later: OnEncrypted on success, or OnError from handleSocketError or from
    // handleEncrypted on a pin mismatch.
    ssl->startClientEncryption();
    return true;
}

// --- errors and close ----------------------------------------------------------------

void CSocket::handleSocketError(int qtError)
{
    const auto e = QAbstractSocket::SocketError(qtError);
    // Read before anything changes the state. SocketClosing counts as connected, so a half-closed
    // connection ends as a close when the peer closes.
    const bool wasConnected = m_State == SocketConnected || m_State == SocketClosing;
    int number = 0;
    QString description;
    switch (e) {
    case QAbstractSocket::RemoteHostClosedError:
        // Qt reports an orderly close by the peer this way; it is a close, not a failure,
        // unless the connection was never made (a TLS server hanging up in the handshake).
        if (wasConnected) {
            handleDisconnected();
            return;
        }
        number = 10054;
        break;
    case QAbstractSocket::ConnectionRefusedError:
        number = 10061;
        break;
    case QAbstractSocket::HostNotFoundError:
        number = 11001;
        break;
    case QAbstractSocket::SocketAccessError:
        number = 10013;
        break;
    case QAbstractSocket::SocketResourceError:
        number = 10055;
        break;
    case QAbstractSocket::SocketTimeoutError:
        number = 10060;
        break;
    case QAbstractSocket::DatagramTooLargeError:
        number = 10040;
        break;
    case QAbstractSocket::NetworkError:
        // Qt gives no finer code here, so the code is picked from Qt's error text.
        number = networkErrorCode(m_sock->errorString(), wasConnected);
        break;
    case QAbstractSocket::AddressInUseError:
        number = 10048;
        break;
    case QAbstractSocket::SocketAddressNotAvailableError:
        number = 10049;
        break;
    case QAbstractSocket::UnsupportedSocketOperationError:
        number = 10045;
        break;
    case QAbstractSocket::TemporaryError:
        number = 10035;
        break;
    case QAbstractSocket::OperationError:
        number = ErrWrongProtocolOrState;
        break;
    case QAbstractSocket::SslHandshakeFailedError:
    case QAbstractSocket::SslInternalError:
    case QAbstractSocket::SslInvalidUserDataError:
        number = ErrTlsFailed;
        // The TLS text prefers the pin and certificate problems that noteSslErrors collected over
        // Qt's generic message.
        description = tlsFailureText(m_sock->errorString());
        break;
    default:
        // Any other Qt error is reported as 10107, "System call failure.".
        number = 10107;
        break;
    }
    if (description.isEmpty())
        description = GetErrorDescription(number);
    // The state is set and the socket torn down before OnError, so a handler may call Connect
    // again at once. A disconnected notification queued behind this one is dropped by the
    // generation check.
    m_State = SocketError;
    destroySocket();
    bool cancelDisplay = false;
    emit OnError(number, description, 0, QString(), QString(), 0, cancelDisplay);
}

void CSocket::handleDisconnected()
{
    // Also called from handleSocketError, and after a teardown it does nothing.
    if (!m_sock)
        return;
    // Whatever arrived before the close is handed over before OnClose.
    const QByteArray rest = m_sock->readAll();
    if (!rest.isEmpty()) {
        m_ReceiveBuffer.append(rest);
        const quint64 gen = m_generation;
        // The owner may close the socket from its handler. The generation check then stops OnClose
        // from being emitted as well.
        emit OnDataArrival(BytesReceived());
        if (gen != m_generation)
            return; // the owner closed the socket from its handler
    }
    // SocketClosing during the teardown, then SocketClosed before OnClose, so the handler sees an
    // object it can reuse.
    m_State = SocketClosing;
    destroySocket();
    m_State = SocketClosed;
    emit OnClose();
}

void CSocket::CloseSocket()
{
    // An object with no socket or server left, as after an error, is only brought back to
    // SocketClosed. This also discards a pending lookup.
    if (!m_sock && !m_server) {
        // A failed connection has no socket left; closing it makes the object reusable.
        if (m_State == SocketError || m_State == SocketHostResolved ||
            m_State == SocketResolvingHost)
            m_State = SocketClosed;
        m_PendingResolution = 0;
        return;
    }
    // A graceful close: data already handed over is sent first and then the write side is shut.
    // The socket stays open to read until the peer closes, and that close brings OnClose through
    // handleDisconnected.
    if (m_State == SocketConnected && m_sock) {
        m_State = SocketClosing;
        m_halfClosePending = true;
        finishHalfClose();
        return;
    }
    // A connection attempt or a listener is dropped at once, and no OnClose is emitted for it.
    destroySocket();
    m_State = SocketClosed;
}

// Drops unsent and unread data at once, and no OnClose is emitted.
void CSocket::Abort()
{
    destroySocket();
    m_State = SocketClosed;
}

// Called by CloseSocket and after each write notification, and each call moves the close one step
// on. Only when both m_SendBuffer and Qt's buffers are empty is the FIN sent.
void CSocket::finishHalfClose()
{
    if (!m_halfClosePending || !m_sock)
        return;
    // Send everything already handed over before the FIN, so nothing queued is lost.
    if (m_SendBuffer.size() - m_sendPos > 0) {
        sendStep();
        return;
    }
    if (m_sock->bytesToWrite() > 0 || encryptedPending(m_sock) > 0) {
        m_sock->flush();
        // flush may write synchronously. Only when bytes remain after it does the function wait
        // for the next notification.
        if (m_sock->bytesToWrite() > 0 || encryptedPending(m_sock) > 0)
            return; // the next bytesWritten comes back here
    }
    m_halfClosePending = false;
    // From here on SendData refuses with 10058. Reading goes on until the peer closes too.
    m_sendShutDown = true;
    const qintptr fd = m_sock->socketDescriptor();
    if (fd >= 0)
        ::shutdown(int(fd), SHUT_WR); // failures are reported to nobody
}

// --- sending ---------------------------------------------------------------------------

bool CSocket::SendData(const QByteArray &data)
{
    // Checks run in this order: wrong protocol gives 10043, no socket the wrong-state error, a
    // shutdown or a close under way 10058, and a socket not connected 10057.
    const QString source = QStringLiteral("CSocket.SendData");
    if (m_Protocol != TcpProtocol)
        return fail(10043, source);
    if (!m_sock)
        return fail(ErrWrongProtocolOrState, source);
    if (m_sendShutDown || m_halfClosePending || m_State == SocketClosing)
        return fail(10058, source);
    if (m_State != SocketConnected || m_sock->state() != QAbstractSocket::ConnectedState)
        return fail(10057, source);
    // Replaces the rest of an earlier SendData that the socket has not accepted yet.
    m_SendBuffer = data;
    m_sendPos = 0;
    // Marks that an OnSendComplete is owed for this call. handleWriteNotification emits it once,
    // when the buffer is empty.
    m_SendPending = true;
    sendStep();
    return true;
}

bool CSocket::SendData(const QVariant &varData)
{
    QByteArray bytes;
    // Writes the value in little-endian byte order at its own width. For example, Int 1 becomes 01
    // 00 00 00.
    auto le = [&bytes](auto v) {
        v = qToLittleEndian(v);
        bytes = QByteArray(reinterpret_cast<const char *>(&v), sizeof v);
    };
    switch (varData.typeId()) {
    case QMetaType::QByteArray:
        bytes = varData.toByteArray();
        break;
    case QMetaType::QString:
        bytes = varData.toString().toUtf8();
        break;
    case QMetaType::Short:
        le(varData.value<qint16>());
        break;
    case QMetaType::UShort:
        le(varData.value<quint16>());
        break;
    case QMetaType::Bool:
        // True goes out as the 16-bit value -1, which is two 0xFF bytes, and false as two zero
        // bytes.
        le(qint16(varData.toBool() ? -1 : 0));
        break;
    case QMetaType::Int:
        le(qint32(varData.toInt()));
        break;
    case QMetaType::UInt:
        le(quint32(varData.toUInt()));
        break;
    case QMetaType::Float: {
        // Float and double send their raw IEEE bits in little-endian order, with no conversion to
        // text.
        const float f = varData.toFloat();
        quint32 raw;
        std::memcpy(&raw, &f, sizeof raw);
        le(raw);
        break;
    }
    case QMetaType::Double: {
        const double d = varData.toDouble();
        quint64 raw;
        std::memcpy(&raw, &d, sizeof raw);
        le(raw);
        break;
    }
    case QMetaType::LongLong:
        le(qint64(varData.toLongLong()));
        break;
    case QMetaType::ULongLong:
        le(quint64(varData.toULongLong()));
        break;
    case QMetaType::UChar:
    case QMetaType::Char:
    case QMetaType::SChar:
        bytes = QByteArray(1, char(varData.value<uchar>()));
        break;
    default:
        // An unknown type sends an empty array. That still passes through SendData and ends with
        // OnSendComplete.
        break; // other types give no bytes
    }
    return SendData(bytes);
}

void CSocket::sendStep()
{
    if (!m_sock)
        return;
    qint64 remaining = m_SendBuffer.size() - m_sendPos;
    // The room is the window minus what Qt and the TLS layer already hold. With 300 KiB queued and
    // 5 MiB left to send, 724 KiB is written now and the rest waits for a write notification.
    const qint64 room = kWriteWindow - m_sock->bytesToWrite() - encryptedPending(m_sock);
    // Requires remaining > 0, so an empty send still goes on and finishes with a posted
    // notification.
    if (remaining > 0 && room <= 0)
        return; // the socket cannot take data now: the next bytesWritten resumes
    qint64 accepted = 0;
    if (remaining > 0) {
        accepted = m_sock->write(m_SendBuffer.constData() + m_sendPos, qMin(room, remaining));
        if (accepted < 0) {
            m_State = SocketError;
            destroySocket();
            raiseError(10057);
            return;
        }
        m_sendPos += accepted;
        remaining -= accepted;
    }
    // Once everything is handed to the socket, a notification is posted so that OnSendComplete
    // always arrives from the event loop, even when Qt emits no bytesWritten. It means the data
    // was handed over, not that it has reached the network.
    if (remaining == 0) {
        m_SendBuffer.clear();
        m_sendPos = 0;
        postWriteNotification();
    }
    // Reports the bytes taken by this step and what is still left. A step that wrote nothing
    // reports 0 taken.
    emit OnSendProgress(qint32(accepted), qint32(qMin<qint64>(remaining, INT32_MAX)));
}

void CSocket::postWriteNotification()
{
    // Coalesces: at most one posted notification is waiting at any time.
    if (m_writeQueued)
        return;
    m_writeQueued = true;
    const quint64 gen = m_generation;
    QMetaObject::invokeMethod(
        this,
        [this, gen] {
            // Cleared before the generation check, so the flag never stays set after a teardown.
            m_writeQueued = false;
            if (gen == m_generation && m_sock)
                handleWriteNotification();
        },
        Qt::QueuedConnection);
}

// Reached from bytesWritten, encryptedBytesWritten and the posted notification alike. Any unsent
// rest is written first, then OnSendComplete, then the half close, in that order.
void CSocket::handleWriteNotification()
{
    if (m_SendBuffer.size() - m_sendPos > 0) {
        sendStep();
        return;
    }
    if (m_SendPending) {
        m_SendPending = false;
        const quint64 gen = m_generation;
        emit OnSendComplete();
        // A handler that closes or aborts the socket bumps the generation, and then the half close
        // must not touch the new state.
        if (gen != m_generation)
            return;
    }
    finishHalfClose();
}

// --- receiving -------------------------------------------------------------------------

void CSocket::handleRead()
{
    // Takes everything Qt has buffered. A notification that finds nothing new emits no
    // OnDataArrival.
    const QByteArray chunk = m_sock->readAll();
    if (chunk.isEmpty())
        return;
    m_ReceiveBuffer.append(chunk);
    emit OnDataArrival(BytesReceived());
}

qint64 CSocket::takeData(QByteArray &out, qint64 maxLen, bool remove)
{
    // maxLen of 0 or less, or larger than the buffer, takes all of it. With 10 bytes buffered,
    // maxLen 4 gives the first 4 and leaves 6, and maxLen 20 gives all 10.
    const qint64 n =
        (maxLen > 0 && maxLen <= m_ReceiveBuffer.size()) ? maxLen : m_ReceiveBuffer.size();
    if (n == m_ReceiveBuffer.size()) {
        out = m_ReceiveBuffer;
        if (remove)
            m_ReceiveBuffer.clear();
    } else {
        out = m_ReceiveBuffer.left(n);
        if (remove)
            m_ReceiveBuffer.remove(0, n);
    }
    return n;
}

bool CSocket::GetData(QByteArray &data, qint64 maxLen)
{
    // An empty buffer leaves data unchanged and still returns true.
    if (m_ReceiveBuffer.isEmpty())
        return true;
    takeData(data, maxLen, true);
    return true;
}

bool CSocket::PeekData(QByteArray &data, qint64 maxLen)
{
    if (m_ReceiveBuffer.isEmpty())
        return true;
    takeData(data, maxLen, false);
    return true;
}

bool CSocket::GetData(QString &data, qint64 maxLen)
{
    if (m_ReceiveBuffer.isEmpty())
        return true;
    QByteArray bytes;
    takeData(bytes, maxLen, true);
    // A maxLen that cuts a multibyte UTF-8 sequence turns the partial bytes into replacement
    // characters.
    data = QString::fromUtf8(bytes);
    return true;
}

bool CSocket::PeekData(QString &data, qint64 maxLen)
{
    if (m_ReceiveBuffer.isEmpty())
        return true;
    QByteArray bytes;
    takeData(bytes, maxLen, false);
    data = QString::fromUtf8(bytes);
    return true;
}

namespace
{
// The type constants that deliverVariant can convert. GetData and PeekData leave the buffer alone
// for any other value.
bool knownVarType(int t)
{
    switch (t) {
    case CSocket::vbEmpty:
    case CSocket::vbString:
    case CSocket::vbByteArray:
    case CSocket::vbByte:
    case CSocket::vbBoolean:
    case CSocket::vbInteger:
    case CSocket::vbLong:
    case CSocket::vbSingle:
    case CSocket::vbDouble:
    case CSocket::vbCurrency:
    case CSocket::vbDate:
        return true;
    default:
        return false;
    }
}

template <typename T> T readLE(const QByteArray &bytes)
{
    // Short input is zero-filled at the high end and long input is truncated. The single byte 0x01
    // read as qint32 gives 1.
    QByteArray padded = bytes.left(sizeof(T));
    padded.resize(sizeof(T), '\0');
    T v;
    std::memcpy(&v, padded.constData(), sizeof v);
    return qFromLittleEndian(v);
}
} // namespace

bool CSocket::deliverVariant(QVariant &varData, int varType, const QByteArray &bytes)
{
    switch (varType) {
    case vbEmpty:
    case vbString:
        varData = QString::fromUtf8(bytes);
        break;
    case vbByteArray:
        varData = bytes;
        break;
    case vbByte:
        // Safe to index, because callers reach this only with a non-empty buffer, so takeData
        // returns at least one byte.
        varData = QVariant::fromValue<uchar>(uchar(bytes.at(0)));
        break;
    case vbBoolean:
        // Any nonzero 16-bit value is true, which matches the -1 the QVariant SendData sends.
        varData = readLE<qint16>(bytes) != 0;
        break;
    case vbInteger:
        varData = QVariant::fromValue<qint16>(readLE<qint16>(bytes));
        break;
    case vbLong:
        varData = QVariant::fromValue<qint32>(readLE<qint32>(bytes));
        break;
    case vbSingle: {
        const quint32 raw = readLE<quint32>(bytes);
        float f;
        std::memcpy(&f, &raw, sizeof f);
        varData = f;
        break;
    }
    case vbDouble:
    // A date is taken as its raw double, with no date conversion.
    case vbDate: {
        const quint64 raw = readLE<quint64>(bytes);
        double d;
        std::memcpy(&d, &raw, sizeof d);
        varData = d;
        break;
    }
    case vbCurrency:
        // A 64-bit integer scaled by 10000. For example, raw 12345 gives 1.2345.
        varData = double(readLE<qint64>(bytes)) / 10000.0;
        break; // fixed point
    default:
        return false;
    }
    return true;
}

bool CSocket::GetData(QVariant &varData, int varType, qint64 maxLen)
{
    // An unknown type takes nothing, so no received data is thrown away.
    if (m_ReceiveBuffer.isEmpty() || !knownVarType(varType))
        return true;
    QByteArray bytes;
    takeData(bytes, maxLen, true);
    // All bytes up to maxLen are removed, even for fixed-width types that read only their first
    // bytes.
    return deliverVariant(varData, varType, bytes);
}

bool CSocket::PeekData(QVariant &varData, int varType, qint64 maxLen)
{
    if (m_ReceiveBuffer.isEmpty() || !knownVarType(varType))
        return true;
    QByteArray bytes;
    takeData(bytes, maxLen, false);
    return deliverVariant(varData, varType, bytes);
}

// --- listening -------------------------------------------------------------------------

bool CSocket::Bind(qint64 lngLocalPort, const QString &strLocalIP)
{
    const QString source = QStringLiteral("CSocket.Bind");
    // Only the upper bound is checked. A port of 0 or less keeps the current local port.
    if (lngLocalPort > 65535)
        return fail(ErrOverflow, source);
    if (!strLocalIP.isEmpty()) {
        QString ip;
        if (!parseIPv4(strLocalIP, &ip))
            return fail(10049, source);
        m_LocalIP = ip;
    } else if (!m_LocalIP.isEmpty() && !parseIPv4(m_LocalIP, nullptr)) {
        return fail(10049, source);
    }
    if (lngLocalPort > 0)
        m_LocalPort = qint32(lngLocalPort);
    // The address is taken when the socket connects or listens.
    m_Bound = true;
    return true;
}

bool CSocket::Listen()
{
    const QString source = QStringLiteral("CSocket.Listen");
    if (m_Protocol != TcpProtocol)
        return fail(10043, source);
    // One object is either a connection or a listener. Accept, however, may add a connection while
    // the listener keeps running.
    if (m_sock)
        return fail(10056, source);
    if (!m_server) {
        auto *srv = new IncomingServer(this);
        const quint64 gen = m_generation;
        // The server is built only once. Its callback drops requests that arrive after a teardown
        // bumped the generation.
        srv->onIncoming = [this, gen](qintptr handle) {
            if (gen == m_generation)
                emit OnConnectionRequest(qint32(handle));
        };
        srv->setMaxPendingConnections(5);
        m_server = srv;
    }
    const QHostAddress local =
        m_LocalIP.isEmpty() ? QHostAddress(QHostAddress::AnyIPv4) : QHostAddress(m_LocalIP);
    // If the server is already listening, a repeated Listen only refreshes the address fields. A
    // failed listen maps to 10048 or 10013 when recognised, and to 10049 otherwise.
    if (!m_server->isListening() && !m_server->listen(local, quint16(m_LocalPort))) {
        const int number = m_server->serverError() == QAbstractSocket::AddressInUseError   ? 10048
                           : m_server->serverError() == QAbstractSocket::SocketAccessError ? 10013
                                                                                           : 10049;
        m_State = SocketError;
        return fail(number, source);
    }
    m_Bound = true;
    // Taken from the server, so a port of 0 reports the port the OS chose.
    m_LocalPort = m_server->serverPort();
    m_LocalIP = m_server->serverAddress().toString();
    m_State = SocketListening;
    return true;
}

bool CSocket::Accept(qint32 requestID)
{
    const QString source = QStringLiteral("CSocket.Accept");
    if (m_sock)
        return fail(10056, source);
    ensureSocket();
    // The requestID must be a descriptor from OnConnectionRequest. If it is not, the new socket is
    // torn down and 10038 is returned.
    if (!m_sock->setSocketDescriptor(requestID)) {
        destroySocket();
        return fail(10038, source);
    }
    m_Protocol = TcpProtocol;
    m_LocalIP = m_sock->localAddress().toString();
    m_LocalPort = m_sock->localPort();
    // Set to the IP, so LocalHostName does no reverse lookup for an accepted connection.
    m_LocalHostName = m_LocalIP;
    m_RemoteHostIP = m_sock->peerAddress().toString();
    m_RemotePort = m_sock->peerPort();
    m_RemoteHost = m_RemoteHostIP;
    m_sock->setSocketOption(QAbstractSocket::LowDelayOption, 1);
    // The connection is usable at once, and no OnConnect is emitted for it.
    m_State = SocketConnected;
    return true;
}
