#pragma once

// Asynchronous TCP socket of the mail engine. It only moves bytes: every operation is
// started here and its outcome arrives later as a signal, raised on the owner's thread
// while that thread runs its event loop. Callers that must wait keep the loop running.
//
// Synchronous failures return false and leave number, description and source in
// LastError(); asynchronous failures arrive as OnError.

#include "mailengine/socket/TlsOptions.h"

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QVariant>

class QTcpSocket;
class QTcpServer;
class QSslError;

class CSocket : public QObject
{
    Q_OBJECT

public:
    // The numbers are what callers compare (the SMTP client tests for 7).
    enum SocketState : int {
        SocketClosed = 0,
        SocketListening = 2,
        SocketResolvingHost = 4,
        SocketHostResolved = 5,
        SocketConnecting = 6,
        SocketConnected = 7,
        SocketClosing = 8,
        SocketError = 9,
    };
    Q_ENUM(SocketState)

    enum SocketProtocol : int {
        TcpProtocol = 0,
        UdpProtocol = 1, // kept for the property's value range; datagrams are not offered
    };

    // Type codes of GetData/PeekData/SendData for QVariant data.
    enum VarType : int {
        vbEmpty = 0,
        vbInteger = 2,
        vbLong = 3,
        vbSingle = 4,
        vbDouble = 5,
        vbCurrency = 6,
        vbDate = 7,
        vbString = 8,
        vbBoolean = 11,
        vbByte = 17,
        vbByteArray = 8209,
    };

    // Error numbers of this class beyond the socket codes.
    static constexpr int ErrWrongProtocolOrState = 40006;
    static constexpr int ErrTlsFailed = 40010; // TLS handshake or certificate failure
    static constexpr int ErrOverflow = 6;      // port outside 0..65535

    struct ErrorRecord {
        int Number = 0;
        QString Description;
        QString Source;
    };

    explicit CSocket(QObject *parent = nullptr);
    ~CSocket() override;

    // --- methods ---------------------------------------------------------------------
    // Queue data and start sending it. Replaces whatever earlier data the socket has not
    // yet accepted. Returns false (LastError) on a synchronous failure.
    bool SendData(const QByteArray &data);
    bool SendData(const QVariant &varData);

    // Copy received data out without removing it. maxLen <= 0 or beyond the buffer takes
    // everything. An empty receive buffer leaves data unchanged.
    bool PeekData(QByteArray &data, qint64 maxLen = 0);
    bool PeekData(QString &data, qint64 maxLen = 0);
    bool PeekData(QVariant &varData, int varType = vbEmpty, qint64 maxLen = 0);

    bool Listen();

    // Take received data out of the receive buffer (see PeekData).
    bool GetData(QByteArray &data, qint64 maxLen = 0);
    bool GetData(QString &data, qint64 maxLen = 0);
    bool GetData(QVariant &varData, int varType = vbEmpty, qint64 maxLen = 0);

    // Start a connection. An empty host / negative port keeps RemoteHost / RemotePort.
    bool Connect(const QString &strRemoteHost = QString(), qint64 lngRemotePort = -1);

    // Connected: shut down the sending side once everything queued is sent (state 8,
    // OnClose when the peer closes too). Otherwise: close at once, no event. Never fails.
    void CloseSocket();
    // Drops the connection at once, both ways, with whatever is queued or received: for a
    // peer that can no longer be followed, whose further bytes must not be read. No event
    // follows. Never fails.
    void Abort();

    bool Bind(qint64 lngLocalPort = 0, const QString &strLocalIP = QString());
    bool Accept(qint32 requestID);

    // Switch TLS on for the current connection (STARTTLS). OnConnect is not raised again;
    // OnEncrypted follows a successful handshake, OnError (40010, TLS failure text) a failed
    // one. The server certificate is verified against SetPeerVerifyName() or RemoteHost,
    // or must be the pinned one. Whatever was received in the clear and not yet taken is
    // dropped: it is not part of the protected conversation.
    bool StartClientEncryption();

    // --- properties ------------------------------------------------------------------
    int State() const { return m_State; }
    qint32 SocketHandle() const;
    qint32 RemotePort() const { return m_RemotePort; }
    bool SetRemotePort(qint64 port);
    QString RemoteHostIP() const { return m_RemoteHostIP; }
    QString RemoteHost() const { return m_RemoteHost; }
    bool SetRemoteHost(const QString &host);
    int Protocol() const { return m_Protocol; }
    void SetProtocol(int protocol);
    qint32 LocalPort() const { return m_LocalPort; }
    bool SetLocalPort(qint64 port);
    QString LocalIP() const { return m_LocalIP; }
    QString LocalHostName() const;
    qint32 BytesReceived() const { return qint32(qMin<qint64>(m_ReceiveBuffer.size(), INT32_MAX)); }

    // Taken at the next Connect / StartClientEncryption. Plain and StartTls connect in the
    // clear (either may be upgraded with StartClientEncryption() after the protocol's
    // STARTTLS/STLS); Implicit negotiates TLS right after the TCP connection is made, and
    // OnConnect follows the handshake.
    const TlsOptions &Tls() const { return m_Tls; }
    void SetTlsOptions(const TlsOptions &options) { m_Tls = options; }
    // Name checked against the server certificate; defaults to RemoteHost.
    void SetPeerVerifyName(const QString &name) { m_PeerVerifyName = name; }
    bool IsEncrypted() const;
    // The TLS version in force ("TLSv1.3"); empty while the connection is not encrypted.
    QString TlsProtocolName() const;
    // SHA-256 digest of the certificate the server showed in the last handshake (also one
    // that was refused), so that a user may be offered to pin it; empty when none was seen.
    QByteArray PeerCertificateSha256() const { return m_peerSha256; }

    // Bytes handed to SendData that have not yet left for the network: the part the
    // socket has not accepted plus what it still buffers. Senders of large data feed the
    // next block when this falls low, so memory stays bounded.
    qint64 BytesUnsent() const;
    // The part of the last SendData the socket has not taken yet, which the next SendData
    // would replace; OnSendComplete follows once it is taken.
    qint64 BytesNotTaken() const { return m_SendBuffer.size() - m_sendPos; }

    const ErrorRecord &LastError() const { return m_LastError; }
    qint32 PendingResolution() const { return m_PendingResolution; }

    static QString GetErrorDescription(int code);

signals:
    void OnClose();
    void OnConnect();
    void OnConnectionRequest(qint32 requestID);
    void OnDataArrival(qint32 bytesTotal);
    void OnError(int Number, const QString &Description, qint32 Scode, const QString &Source,
                 const QString &HelpFile, qint32 HelpContext, bool &CancelDisplay);
    void OnSendComplete();
    void OnSendProgress(qint32 bytesSent, qint32 bytesRemaining);
    void OnEncrypted();

private:
    bool ensureSocket();
    void destroySocket();
    void wireSocket();
    bool fail(int number, const QString &source);
    bool fail(int number, const QString &description, const QString &source);
    void raiseError(int number, const QString &source = QString());
    void startConnect(const QString &ip);
    void sendStep();
    void postWriteNotification();
    void handleWriteNotification();
    void handleRead();
    void handleConnected();
    void handleEncrypted();
    void handleDisconnected();
    void handleSocketError(int qtError);
    void handleResolved(int lookupId, int errorCode, const QString &name, const QString &ip);
    void finishHalfClose();
    void applyTlsConfiguration();
    void noteSslErrors(const QList<QSslError> &errors);
    QString tlsFailureText(const QString &reason) const;
    qint64 takeData(QByteArray &out, qint64 maxLen, bool remove);
    bool deliverVariant(QVariant &varData, int varType, const QByteArray &bytes);

    QTcpSocket *m_sock = nullptr; // a QSslSocket when TLS may be used
    QTcpServer *m_server = nullptr;
    quint64 m_generation = 0; // bumps when the socket goes, so late queued events are dropped

    int m_State = SocketClosed;
    int m_Protocol = TcpProtocol;
    QString m_RemoteHost;
    QString m_RemoteHostIP;
    qint32 m_RemotePort = 0;
    QString m_LocalIP;
    qint32 m_LocalPort = 0;
    mutable QString m_LocalHostName;
    QByteArray m_ReceiveBuffer;
    QByteArray m_SendBuffer;
    qint64 m_sendPos = 0; // bytes of m_SendBuffer already accepted
    qint32 m_PendingResolution = 0;
    bool m_Bound = false;
    bool m_SendPending = false;
    bool m_readQueued = false;
    bool m_writeQueued = false;
    bool m_halfClosePending = false;
    bool m_sendShutDown = false;
    TlsOptions m_Tls;
    QString m_PeerVerifyName;
    QByteArray m_peerSha256;   // certificate of the last handshake
    QStringList m_sslProblems; // why the last handshake's certificate was not trusted
    bool m_pinMismatch = false;
    ErrorRecord m_LastError;
};
