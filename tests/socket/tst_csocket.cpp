// CSocket against a QTcpServer peer on a free loopback port.

#include "mailengine/socket/CSocket.h"

#include <QCryptographicHash>
#include <QHostInfo>
#include <QRandomGenerator>
#include <QSignalSpy>
#include <QSslKey>
#include <QSslSocket>
#include <QTcpServer>
#include <QTcpSocket>
#include <QtTest>

#include <functional>

namespace
{

// Every CSocket event as one line, in the order raised.
struct EventLog {
    // One entry per event in emission order, for example "progress 8 0", "data 11" or "error
    // 10061"; tests compare the whole list, so both the order and the number of entries matter.
    QStringList lines;
    // Together with the next two fields, holds only the most recent OnError; each error overwrites
    // the previous values.
    int lastError = 0;
    QString lastDescription;
    QString lastSource;

    // The connections have no context object, so they stay in place for as long as the socket
    // exists; the log must therefore not be used by a socket that outlives it.
    void attach(CSocket &s)
    {
        QObject::connect(&s, &CSocket::OnConnect, [this] { lines << "connect"; });
        QObject::connect(&s, &CSocket::OnClose, [this] { lines << "close"; });
        QObject::connect(&s, &CSocket::OnSendComplete, [this] { lines << "complete"; });
        // Logs the bytes accepted by this write and the bytes still left; a whole send that fits
        // at once shows as "progress N 0".
        QObject::connect(&s, &CSocket::OnSendProgress, [this](qint32 sent, qint32 left) {
            lines << QStringLiteral("progress %1 %2").arg(sent).arg(left);
        });
        QObject::connect(&s, &CSocket::OnDataArrival,
                         [this](qint32 total) { lines << QStringLiteral("data %1").arg(total); });
        // Only the number, description and source are kept; the other arguments are ignored and
        // the bool reference is left as it came in.
        QObject::connect(&s, &CSocket::OnError,
                         [this](int n, const QString &d, qint32, const QString &src,
                                const QString &, qint32, bool &) {
                             lines << QStringLiteral("error %1").arg(n);
                             lastError = n;
                             lastDescription = d;
                             lastSource = src;
                         });
    }
    // Matches whole lines only, so has("data 15") is not satisfied by "data 150".
    bool has(const QString &line) const { return lines.contains(line); }
};

// A loopback peer that keeps the first accepted connection and collects what it reads.
struct Peer {
    QTcpServer server;
    QTcpSocket *conn = nullptr;
    QByteArray received;
    bool sawEof = false;
    // Runs after each read has been appended, so it sees everything received so far, not just the
    // newest chunk.
    std::function<void()> onRead; // may answer what has arrived so far

    Peer()
    {
        // Port 0 lets the system pick a free loopback port; port() reports which one.
        server.listen(QHostAddress::LocalHost, 0);
        QObject::connect(&server, &QTcpServer::newConnection, [this] {
            // The pointer is replaced on every new connection; each test here opens just one
            // connection to a Peer.
            conn = server.nextPendingConnection();
            QObject::connect(conn, &QTcpSocket::readyRead, [this] {
                received += conn->readAll();
                if (onRead)
                    onRead();
            });
            // Drains any bytes still buffered before recording the end of stream, so once sawEof
            // is true, received is final.
            QObject::connect(conn, &QTcpSocket::disconnected, [this] {
                if (conn->isOpen())
                    received += conn->readAll();
                sawEof = true;
            });
        });
    }
    quint16 port() const { return server.serverPort(); }
};

// A TLS peer with the test certificate for "localhost"/127.0.0.1. Implicit: TLS from the
// first byte. Otherwise it greets in the clear and switches on "STARTTLS".
class TlsPeer : public QTcpServer
{
public:
    // Read in incomingConnection, so it must be set before the client connects.
    bool implicit = false;
    QSslSocket *conn = nullptr;
    QByteArray received;

    TlsPeer() { listen(QHostAddress::LocalHost, 0); }

protected:
    // Wraps the accepted descriptor in a server-side TLS socket and loads the test certificate and
    // key for every connection.
    void incomingConnection(qintptr handle) override
    {
        conn = new QSslSocket(this);
        conn->setSocketDescriptor(handle);
        QFile certFile(QStringLiteral(PCN_TEST_DATA_DIR "/socket/localhost.crt"));
        QFile keyFile(QStringLiteral(PCN_TEST_DATA_DIR "/socket/localhost.key"));
        certFile.open(QIODevice::ReadOnly);
        keyFile.open(QIODevice::ReadOnly);
        conn->setLocalCertificate(QSslCertificate(&certFile));
        conn->setPrivateKey(QSslKey(&keyFile, QSsl::Rsa));
        // received accumulates over both the clear and the encrypted phase; the readyRead data is
        // already decrypted once TLS is up.
        connect(conn, &QSslSocket::readyRead, conn, [this] {
            received += conn->readAll();
            // The go-ahead is written and flushed before encryption starts, so its 14 bytes reach
            // the client in the clear, as the STARTTLS protocol requires.
            if (received.endsWith("STARTTLS\r\n") && !conn->isEncrypted()) {
                conn->write("220 go ahead\r\n");
                conn->flush();
                conn->startServerEncryption();
            } else if (conn->isEncrypted() && received.endsWith("\r\n")) {
                conn->write("250 secret ok\r\n");
            }
        });
        // In implicit mode the handshake starts at once; otherwise the client first receives the
        // 11-byte "220 ready\r\n" greeting in plain text.
        if (implicit)
            conn->startServerEncryption();
        else
            conn->write("220 ready\r\n");
    }
};

// The server certificate itself serves as the trusted authority; an unreadable file yields an
// empty array, so the trust tests would fail instead of being skipped.
QByteArray testCaPem()
{
    QFile f(QStringLiteral(PCN_TEST_DATA_DIR "/socket/localhost.crt"));
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Runs the event loop for a fixed time; used where a test must show that nothing is raised, which
// a QTRY macro waiting for something cannot prove.
void spin(int ms)
{
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < ms)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
}

// The fixed seed makes the content the same on every call for the same size. Only size/4 whole
// words are filled, so for 8*1024*1024+3 the last 3 bytes are never written.
QByteArray randomBytes(int size)
{
    QByteArray data(size, Qt::Uninitialized);
    auto *words = reinterpret_cast<quint32 *>(data.data());
    QRandomGenerator gen(1234);
    gen.fillRange(words, size / 4);
    return data;
}

} // namespace

// Each private slot runs as a test function in declaration order; the slots ending in _data supply
// the rows for the slot of the same name.
class TestCSocket : public QObject
{
    Q_OBJECT

private slots:
    void connectSendReceiveClose();
    void connectByName();
    void connectFailures_data();
    void connectFailures();
    void reconnectAfterFailure();
    void sendWithoutSocket();
    void closeWhileConnectingRaisesNothing();
    void lateResolutionIgnored();
    void getDataMaxLen_data();
    void getDataMaxLen();
    void typedGetData_data();
    void typedGetData();
    void peerCloseDeliversPendingData();
    void sendDataReplacesUnsentRest();
    void largeTransferIntegrity();
    void listenAndAccept();
    void implicitTls();
    void startTlsUpgrade();
    void untrustedCertificateFails();
    void certificateChecks_data();
    void certificateChecks();
    void tlsServerHangsUp();
};

void TestCSocket::connectSendReceiveClose()
{
    Peer peer;
    CSocket sock;
    EventLog log;
    log.attach(sock);

    QVERIFY(sock.Connect(QStringLiteral("127.0.0.1"), peer.port()));
    // A literal address skips resolution, so Connect returns while the connection is still in
    // progress.
    QCOMPARE(sock.State(), int(CSocket::SocketConnecting));
    QTRY_COMPARE(sock.State(), int(CSocket::SocketConnected));
    QCOMPARE(log.lines, QStringList{"connect"});
    QCOMPARE(sock.LocalIP(), QStringLiteral("127.0.0.1"));
    QVERIFY(sock.LocalPort() > 0);
    QCOMPARE(sock.RemoteHostIP(), QStringLiteral("127.0.0.1"));
    // The native handle is only expected to be a valid descriptor while the socket is connected;
    // after the close it must read -1.
    QVERIFY(sock.SocketHandle() >= 0);

    // Progress is raised inside SendData; completion only once the loop runs.
    QVERIFY(sock.SendData(QByteArray("HELO x\r\n")));
    // "HELO x\r\n" is 8 bytes, all accepted at once with 0 left, and the progress event is raised
    // before SendData returns.
    QCOMPARE(log.lines, (QStringList{"connect", "progress 8 0"}));
    QTRY_VERIFY(log.has("complete"));
    QTRY_COMPARE(peer.received, QByteArray("HELO x\r\n"));

    peer.conn->write("250 hello\r\n");
    // "250 hello\r\n" is 11 bytes.
    QTRY_VERIFY(log.has("data 11"));
    QCOMPARE(sock.BytesReceived(), 11);
    QString reply;
    QVERIFY(sock.GetData(reply));
    QCOMPARE(reply, QStringLiteral("250 hello\r\n"));
    // GetData without a length takes the whole buffer, so the count drops to 0.
    QCOMPARE(sock.BytesReceived(), 0);

    // Closing right after the last command: the command still goes out before our FIN,
    // the peer's answer still comes in, and OnClose follows the peer's own close.
    peer.onRead = [&peer] {
        // Flushed at once: a Qt socket that then reads our FIN drops unwritten data.
        if (peer.received.endsWith("QUIT\r\n")) {
            peer.conn->write("221 bye\r\n");
            peer.conn->flush();
        }
    };
    // Close is called immediately after queuing QUIT, so the test checks that the pending write is
    // not lost.
    QVERIFY(sock.SendData(QByteArray("QUIT\r\n")));
    sock.CloseSocket();
    // The close is only begun here: the state is Closing, and OnClose must not have fired yet.
    QCOMPARE(sock.State(), int(CSocket::SocketClosing));
    QVERIFY(!log.has("close"));
    QTRY_VERIFY(log.has("close"));
    // Both commands arrived in order, which shows that QUIT left before our end of stream.
    QCOMPARE(peer.received, QByteArray("HELO x\r\nQUIT\r\n"));
    QVERIFY(peer.sawEof);
    QCOMPARE(sock.State(), int(CSocket::SocketClosed));
    QCOMPARE(sock.SocketHandle(), -1);
    // The full sequence adds "progress 6 0" for the 6-byte QUIT and "data 9" for the 9-byte "221
    // bye\r\n", and ends with exactly one close.
    QCOMPARE(log.lines, (QStringList{"connect", "progress 8 0", "complete", "data 11",
                                     "progress 6 0", "complete", "data 9", "close"}));
}

void TestCSocket::connectByName()
{
    Peer peer;
    CSocket sock;
    EventLog log;
    log.attach(sock);
    QVERIFY(sock.Connect(QStringLiteral("localhost"), peer.port()));
    // A host name goes through a lookup first, tracked by a nonzero resolution identifier.
    QCOMPARE(sock.State(), int(CSocket::SocketResolvingHost));
    QVERIFY(sock.PendingResolution() != 0);
    QTRY_COMPARE(sock.State(), int(CSocket::SocketConnected));
    QCOMPARE(log.lines, QStringList{"connect"});
    // The peer listens only on IPv4 loopback, so a successful connection means localhost resolved
    // to 127.0.0.1.
    QCOMPARE(sock.RemoteHostIP(), QStringLiteral("127.0.0.1"));
}

void TestCSocket::connectFailures_data()
{
    QTest::addColumn<QString>("host");
    QTest::addColumn<bool>("useClosedPort");
    QTest::addColumn<bool>("synchronous");
    QTest::addColumn<int>("number");
    QTest::addColumn<QString>("description");

    // The synchronous column marks the one row whose failure Connect reports through its return
    // value and LastError rather than through OnError.
    QTest::newRow("refused") << "127.0.0.1" << true << false << 10061 << "Connection refused.";
    QTest::newRow("unknown host") << "no-such-host.invalid" << false << false << 11001
                                  << "Host not found.";
    QTest::newRow("empty host") << "" << false << true << 10049
                                << "Cannot assign requested address.";
}

void TestCSocket::connectFailures()
{
    QFETCH(QString, host);
    QFETCH(bool, useClosedPort);
    QFETCH(bool, synchronous);
    QFETCH(int, number);
    QFETCH(QString, description);

    // Only the refused row replaces this port; the other two rows fail during resolution or
    // argument checking and never reach it.
    quint16 port = 25;
    if (useClosedPort) {
        // The probe finds a free port and closes it again when it leaves scope, so connecting
        // there is refused.
        QTcpServer probe;
        QVERIFY(probe.listen(QHostAddress::LocalHost, 0));
        port = probe.serverPort();
    } // closed again: nothing listens there now

    CSocket sock;
    EventLog log;
    log.attach(sock);
    const bool ok = sock.Connect(host, port);
    if (synchronous) {
        QVERIFY(!ok);
        QCOMPARE(sock.LastError().Number, number);
        QCOMPARE(sock.LastError().Description, description);
        QCOMPARE(sock.LastError().Source, QStringLiteral("CSocket.CSocket.Connect"));
        // The wait shows that a synchronous failure is not reported a second time through OnError.
        spin(50);
        QVERIFY(log.lines.isEmpty());
        return;
    }
    QVERIFY(ok);
    // The long timeout covers a slow DNS failure for the unknown host.
    QTRY_VERIFY_WITH_TIMEOUT(!log.lines.isEmpty(), 15000);
    // Exactly one event, the error, with no connect or close before or after it.
    QCOMPARE(log.lines, QStringList{QStringLiteral("error %1").arg(number)});
    QCOMPARE(log.lastDescription, description);
    QCOMPARE(sock.State(), int(CSocket::SocketError));
}

void TestCSocket::reconnectAfterFailure()
{
    // A refused attempt leaves state 9 without a socket; closing makes the object usable
    // again, as the mail clients' retry loops expect.
    quint16 port;
    {
        QTcpServer probe;
        QVERIFY(probe.listen(QHostAddress::LocalHost, 0));
        port = probe.serverPort();
    }
    CSocket sock;
    EventLog log;
    log.attach(sock);
    QVERIFY(sock.Connect(QStringLiteral("127.0.0.1"), port));
    // After the refusal the object is in the error state and has no socket left.
    QTRY_COMPARE(sock.State(), int(CSocket::SocketError));
    sock.CloseSocket();
    QCOMPARE(sock.State(), int(CSocket::SocketClosed));

    Peer peer;
    QVERIFY(sock.SetRemotePort(peer.port()));
    QVERIFY(sock.Connect());
    QTRY_COMPARE(sock.State(), int(CSocket::SocketConnected));
    // The log keeps both attempts: the refused one and the successful one.
    QCOMPARE(log.lines, (QStringList{"error 10061", "connect"}));
}

void TestCSocket::sendWithoutSocket()
{
    CSocket sock;
    // With no socket, SendData fails at once and sets error 40006 with SendData as its source.
    QVERIFY(!sock.SendData(QByteArray("x")));
    QCOMPARE(sock.LastError().Number, 40006);
    QCOMPARE(sock.LastError().Description,
             QStringLiteral("Wrong protocol or connection state for the requested transaction "
                            "or request."));
    QCOMPARE(sock.LastError().Source, QStringLiteral("CSocket.SendData"));
    // 65536 is one past the largest 16-bit port, so the setter rejects it and sets error 6.
    QVERIFY(!sock.SetRemotePort(65536));
    QCOMPARE(sock.LastError().Number, 6);
}

void TestCSocket::closeWhileConnectingRaisesNothing()
{
    Peer peer;
    CSocket sock;
    EventLog log;
    log.attach(sock);
    QVERIFY(sock.Connect(QStringLiteral("127.0.0.1"), peer.port()));
    QCOMPARE(sock.State(), int(CSocket::SocketConnecting));
    sock.SetProtocol(CSocket::UdpProtocol); // ignored while a socket exists
    // The protocol stays TCP because a socket exists; SetProtocol does not report anything here.
    QCOMPARE(sock.Protocol(), int(CSocket::TcpProtocol));
    sock.CloseSocket();
    QCOMPARE(sock.State(), int(CSocket::SocketClosed));
    // The wait shows that the abandoned connect attempt raises nothing, not even a close.
    spin(200);
    QVERIFY(log.lines.isEmpty());
}

void TestCSocket::lateResolutionIgnored()
{
    // The first lookup is abandoned for a second connection; whatever it brings later,
    // success or failure, must not touch the socket.
    Peer peer;
    CSocket sock;
    EventLog log;
    log.attach(sock);
    QVERIFY(sock.Connect(QStringLiteral("no-such-host.invalid"), peer.port()));
    // The second Connect replaces the pending lookup with a direct connection to the literal
    // address.
    QVERIFY(sock.Connect(QStringLiteral("127.0.0.1"), peer.port()));
    QTRY_COMPARE(sock.State(), int(CSocket::SocketConnected));

    // Wait until the resolver has certainly answered the abandoned name.
    bool answered = false;
    // An independent lookup of the same name is used as a marker; once it has answered, the
    // abandoned lookup has almost surely answered too, and the extra wait allows for its delivery.
    QHostInfo::lookupHost(QStringLiteral("no-such-host.invalid"), this,
                          [&answered](const QHostInfo &) { answered = true; });
    QTRY_VERIFY_WITH_TIMEOUT(answered, 15000);
    spin(100);
    QCOMPARE(log.lines, QStringList{"connect"});
    QCOMPARE(sock.State(), int(CSocket::SocketConnected));

    // A lookup cut short by CloseSocket raises nothing either.
    CSocket other;
    EventLog otherLog;
    otherLog.attach(other);
    // "localhost" forces a lookup, and CloseSocket cuts it short before its answer arrives.
    QVERIFY(other.Connect(QStringLiteral("localhost"), peer.port()));
    other.CloseSocket();
    spin(300);
    QVERIFY(otherLog.lines.isEmpty());
    QCOMPARE(other.State(), int(CSocket::SocketClosed));
}

void TestCSocket::getDataMaxLen_data()
{
    QTest::addColumn<int>("maxLen");
    QTest::addColumn<QByteArray>("taken");
    QTest::addColumn<int>("left");

    // Zero and negative lengths both mean the whole buffer, and a length past the end is clamped:
    // 20 of 10 bytes gives 10.
    QTest::newRow("0 takes all") << 0 << QByteArray("0123456789") << 0;
    QTest::newRow("3 of 10") << 3 << QByteArray("012") << 7;
    QTest::newRow("exactly 10") << 10 << QByteArray("0123456789") << 0;
    QTest::newRow("beyond the buffer") << 20 << QByteArray("0123456789") << 0;
    QTest::newRow("negative") << -1 << QByteArray("0123456789") << 0;
}

void TestCSocket::getDataMaxLen()
{
    QFETCH(int, maxLen);
    QFETCH(QByteArray, taken);
    QFETCH(int, left);

    Peer peer;
    CSocket sock;
    QVERIFY(sock.Connect(QStringLiteral("127.0.0.1"), peer.port()));
    QTRY_VERIFY(peer.conn);
    peer.conn->write("0123456789");
    QTRY_COMPARE(sock.BytesReceived(), 10);

    QByteArray peeked;
    // Peek returns the same bytes as GetData but leaves the count at 10.
    QVERIFY(sock.PeekData(peeked, maxLen));
    QCOMPARE(peeked, taken);
    QCOMPARE(sock.BytesReceived(), 10);

    QByteArray got;
    QVERIFY(sock.GetData(got, maxLen));
    QCOMPARE(got, taken);
    QCOMPARE(sock.BytesReceived(), left);

    // When left is 0 the buffer is already empty and rest keeps "unchanged", so the comparison
    // only adds rest when bytes remained.
    QByteArray rest("unchanged");
    QVERIFY(sock.GetData(rest));
    QCOMPARE(taken + (left ? rest : QByteArray()), QByteArray("0123456789"));
    QByteArray empty("kept");
    QVERIFY(sock.GetData(empty)); // empty buffer: the variable keeps its value
    QCOMPARE(empty, QByteArray("kept"));
}

void TestCSocket::typedGetData_data()
{
    QTest::addColumn<QByteArray>("wire");
    QTest::addColumn<int>("varType");
    QTest::addColumn<QVariant>("expected");
    QTest::addColumn<int>("left");

    // Numbers are little-endian; a type takes the whole buffer unless maxLen says less.
    QTest::newRow("long") << QByteArray("\x01\x02\x00\x00", 4) << int(CSocket::vbLong)
                          << QVariant::fromValue<qint32>(513) << 0;
    // Bytes fe ff read as 0xfffe, which is -2 as a signed 16-bit value.
    QTest::newRow("integer negative") << QByteArray("\xfe\xff", 2) << int(CSocket::vbInteger)
                                      << QVariant::fromValue<qint16>(-2) << 0;
    // Any nonzero pattern is expected to read as true; all 2 bytes are consumed.
    QTest::newRow("boolean true") << QByteArray("\xff\xff", 2) << int(CSocket::vbBoolean)
                                  << QVariant(true) << 0;
    // Only the first byte becomes the value, but left is 0, so the trailing 'z' is consumed as
    // well.
    QTest::newRow("byte") << QByteArray("\x80z", 2) << int(CSocket::vbByte)
                          << QVariant::fromValue<uchar>(0x80) << 0;
    // The bytes are decoded as UTF-8, so the two bytes c3 a9 become one character.
    QTest::newRow("text") << QByteArray("caf\xc3\xa9") << int(CSocket::vbString)
                          << QVariant(QStringLiteral("caf\u00e9")) << 0;
    QTest::newRow("bytes") << QByteArray("\x00\x01", 2) << int(CSocket::vbByteArray)
                           << QVariant(QByteArray("\x00\x01", 2)) << 0;
    // An unknown type code takes nothing, so no data is lost.
    QTest::newRow("unknown type") << QByteArray("abc") << 99 << QVariant(QStringLiteral("old"))
                                  << 3;
}

void TestCSocket::typedGetData()
{
    QFETCH(QByteArray, wire);
    QFETCH(int, varType);
    QFETCH(QVariant, expected);
    QFETCH(int, left);

    Peer peer;
    CSocket sock;
    QVERIFY(sock.Connect(QStringLiteral("127.0.0.1"), peer.port()));
    QTRY_VERIFY(peer.conn);
    peer.conn->write(wire);
    // Waits for every byte, so the typed read sees the whole wire buffer and not a partial one.
    QTRY_COMPARE(sock.BytesReceived(), wire.size());
    QVariant value(QStringLiteral("old"));
    // The return value is not checked; the test only looks at the value and the remaining count.
    sock.GetData(value, varType);
    QCOMPARE(value, expected);
    QCOMPARE(sock.BytesReceived(), left);
}

void TestCSocket::peerCloseDeliversPendingData()
{
    // The peer sends a burst and closes at once: every byte arrives through
    // OnDataArrival before OnClose, and the buffer is empty afterwards.
    const QByteArray payload = randomBytes(300 * 1024);
    Peer peer;
    CSocket sock;
    EventLog log;
    log.attach(sock);
    QByteArray got;
    // Draining the buffer in every event keeps its count at 0, so each event announces only new
    // data.
    connect(&sock, &CSocket::OnDataArrival, [&] {
        QByteArray chunk;
        sock.GetData(chunk);
        got += chunk;
    });
    QVERIFY(sock.Connect(QStringLiteral("127.0.0.1"), peer.port()));
    QTRY_VERIFY(peer.conn);
    QTRY_COMPARE(sock.State(), int(CSocket::SocketConnected));
    peer.conn->write(payload);
    // QAbstractSocket::disconnectFromHost writes out any pending data before it closes, so the
    // burst and the close arrive back to back.
    peer.conn->disconnectFromHost();
    QTRY_VERIFY(log.has("close"));
    QCOMPARE(got.size(), payload.size());
    QCOMPARE(got, payload);
    QCOMPARE(log.lines.last(), QStringLiteral("close"));
    QCOMPARE(log.lines.count("close"), 1);
    // A peer's orderly close must not appear as an error.
    QVERIFY(!log.lines.filter("error").size());
    QCOMPARE(sock.BytesReceived(), 0);
    QCOMPARE(sock.State(), int(CSocket::SocketClosed));

    // Without a handler taking it, the last data is still announced before the close.
    Peer peer2;
    CSocket quiet;
    EventLog quietLog;
    quietLog.attach(quiet);
    QVERIFY(quiet.Connect(QStringLiteral("127.0.0.1"), peer2.port()));
    QTRY_VERIFY(peer2.conn);
    QTRY_COMPARE(quiet.State(), int(CSocket::SocketConnected));
    // "+OK last words\r\n" is 16 bytes, which matches "data 16".
    peer2.conn->write("+OK last words\r\n");
    peer2.conn->disconnectFromHost();
    QTRY_VERIFY(quietLog.has("close"));
    QCOMPARE(quietLog.lines, (QStringList{"connect", "data 16", "close"}));
    // The data was announced but never read, and after the close the count reads 0.
    QCOMPARE(quiet.BytesReceived(), 0);
}

void TestCSocket::sendDataReplacesUnsentRest()
{
    Peer peer;
    CSocket sock;
    EventLog log;
    log.attach(sock);
    QVERIFY(sock.Connect(QStringLiteral("127.0.0.1"), peer.port()));
    QTRY_COMPARE(sock.State(), int(CSocket::SocketConnected));

    // More than the socket accepts in one go, so a rest stays unsent...
    const QByteArray big(16 * 1024 * 1024, 'a');
    // 16 MiB of 'a' is far more than the socket accepts in one write.
    QVERIFY(sock.SendData(big));
    // Exactly the connect entry and one progress entry: nothing else is raised synchronously.
    QCOMPARE(log.lines.size(), 2);
    const QStringList first = log.lines.at(1).split(' ');
    QCOMPARE(first.at(0), QStringLiteral("progress"));
    const int accepted = first.at(1).toInt();
    QVERIFY(accepted > 0);
    // The remaining figure is the total minus what was accepted.
    QCOMPARE(first.at(2).toInt(), big.size() - accepted);
    // Right after SendData, BytesUnsent still reports the whole 16 MiB.
    QCOMPARE(sock.BytesUnsent(), qint64(big.size()));

    // ...and the next SendData replaces that rest.
    QVERIFY(sock.SendData(QByteArray("TAIL")));
    QTRY_VERIFY(log.has("complete"));
    // Only one completion: the replaced rest never raises its own.
    QCOMPARE(log.lines.count("complete"), 1);
    // The last progress entry belongs to the 4-byte TAIL, sent whole.
    QCOMPARE(log.lines.filter("progress").last(), QStringLiteral("progress 4 0"));
    sock.CloseSocket();
    QTRY_VERIFY_WITH_TIMEOUT(peer.sawEof, 20000);
    // The peer receives the accepted prefix followed directly by TAIL; the replaced remainder
    // never reaches the wire.
    QCOMPARE(peer.received, QByteArray(accepted, 'a') + "TAIL");
}

void TestCSocket::largeTransferIntegrity()
{
    // Both directions run at once. The +3 makes the download size not a multiple of 4 or of any
    // power-of-two chunk size.
    const QByteArray up = randomBytes(24 * 1024 * 1024);
    const QByteArray down = randomBytes(8 * 1024 * 1024 + 3);
    Peer peer;
    CSocket sock;
    EventLog log;
    log.attach(sock);
    qint64 sentTotal = 0;
    qint32 lastRemaining = -1;
    // The sum of all progress reports must equal the upload size, so no part of the upload is
    // counted twice or missed.
    connect(&sock, &CSocket::OnSendProgress, [&](qint32 sent, qint32 remaining) {
        sentTotal += sent;
        lastRemaining = remaining;
    });
    QByteArray got;
    connect(&sock, &CSocket::OnDataArrival, [&] {
        QByteArray chunk;
        sock.GetData(chunk);
        got += chunk;
    });

    QVERIFY(sock.Connect(QStringLiteral("127.0.0.1"), peer.port()));
    QTRY_COMPARE(sock.State(), int(CSocket::SocketConnected));
    QVERIFY(sock.SendData(up));
    // The peer starts writing while the client is still busy with its large send.
    peer.conn->write(down);
    QTRY_VERIFY_WITH_TIMEOUT(log.has("complete"), 30000);
    QTRY_COMPARE_WITH_TIMEOUT(peer.received.size(), up.size(), 30000);
    QTRY_COMPARE_WITH_TIMEOUT(got.size(), down.size(), 30000);
    QCOMPARE(sentTotal, qint64(up.size()));
    QCOMPARE(lastRemaining, 0);
    QCOMPARE(log.lines.count("complete"), 1);
    // The hashes catch reordered or corrupted bytes that a size check alone would miss.
    QCOMPARE(QCryptographicHash::hash(peer.received, QCryptographicHash::Sha256),
             QCryptographicHash::hash(up, QCryptographicHash::Sha256));
    QCOMPARE(QCryptographicHash::hash(got, QCryptographicHash::Sha256),
             QCryptographicHash::hash(down, QCryptographicHash::Sha256));
    // BytesUnsent reaches 0 only after the event loop has run, so this is a wait and not a plain
    // compare.
    QTRY_COMPARE(sock.BytesUnsent(), qint64(0));
}

void TestCSocket::listenAndAccept()
{
    CSocket listener;
    // Port 0 lets the system choose the port; LocalPort reports it after Listen.
    QVERIFY(listener.Bind(0, QStringLiteral("127.0.0.1")));
    QVERIFY(listener.Listen());
    QCOMPARE(listener.State(), int(CSocket::SocketListening));
    QVERIFY(listener.LocalPort() > 0);

    CSocket served;
    // Each request identifier is handed to a second object, which takes over the incoming
    // connection.
    connect(&listener, &CSocket::OnConnectionRequest,
            [&](qint32 requestID) { QVERIFY(served.Accept(requestID)); });

    CSocket client;
    QVERIFY(client.Connect(QStringLiteral("127.0.0.1"), listener.LocalPort()));
    QTRY_COMPARE(served.State(), int(CSocket::SocketConnected));
    QTRY_COMPARE(client.State(), int(CSocket::SocketConnected));
    // The served side's remote port equals the client's local port, which shows that both objects
    // hold the same connection.
    QCOMPARE(served.RemotePort(), client.LocalPort());
    QCOMPARE(served.RemoteHost(), QStringLiteral("127.0.0.1"));

    QVERIFY(client.SendData(QByteArray("ping")));
    QTRY_COMPARE(served.BytesReceived(), 4);
    QByteArray got;
    served.GetData(got);
    QCOMPARE(got, QByteArray("ping"));
}

void TestCSocket::implicitTls()
{
    if (!QSslSocket::supportsSsl())
        QSKIP("no TLS library");
    TlsPeer peer;
    peer.implicit = true;
    CSocket sock;
    EventLog log;
    log.attach(sock);
    // The options are mode, trusted authority PEM and pin; an empty pin means no pinning.
    sock.SetTlsOptions({TlsMode::Implicit, testCaPem(), {}});
    // The name "localhost" matches the test certificate, so host-name verification passes.
    QVERIFY(sock.Connect(QStringLiteral("localhost"), peer.serverPort()));
    // OnConnect only once the handshake is through.
    QTRY_VERIFY_WITH_TIMEOUT(log.has("connect"), 10000);
    QVERIFY(sock.IsEncrypted());
    QVERIFY(sock.SendData(QByteArray("MAIL FROM:<a@b.io>\r\n")));
    // The reply arrives decrypted, and its 15 bytes are announced as usual.
    QTRY_VERIFY(log.has("data 15"));
    QByteArray reply;
    sock.GetData(reply);
    QCOMPARE(reply, QByteArray("250 secret ok\r\n"));
    // The peer sees the plaintext command exactly once, after its own decryption.
    QCOMPARE(peer.received, QByteArray("MAIL FROM:<a@b.io>\r\n"));
}

void TestCSocket::startTlsUpgrade()
{
    if (!QSslSocket::supportsSsl())
        QSKIP("no TLS library");
    TlsPeer peer;
    CSocket sock;
    EventLog log;
    log.attach(sock);
    int encrypted = 0;
    connect(&sock, &CSocket::OnEncrypted, [&] { ++encrypted; });
    sock.SetTlsOptions({TlsMode::StartTls, testCaPem(), {}});
    QVERIFY(sock.Connect(QStringLiteral("127.0.0.1"), peer.serverPort()));
    // The 11-byte clear greeting arrives before any TLS is started.
    QTRY_VERIFY(log.has("data 11"));
    QByteArray line;
    sock.GetData(line);
    QCOMPARE(line, QByteArray("220 ready\r\n"));
    QVERIFY(!sock.IsEncrypted());

    QVERIFY(sock.SendData(QByteArray("STARTTLS\r\n")));
    QTRY_VERIFY(log.has("data 14"));
    sock.GetData(line);
    QCOMPARE(line, QByteArray("220 go ahead\r\n"));
    // Encryption starts only after the go-ahead has been read, so no clear bytes are mixed into
    // the handshake.
    QVERIFY(sock.StartClientEncryption());
    QTRY_COMPARE_WITH_TIMEOUT(encrypted, 1, 10000);
    QVERIFY(sock.IsEncrypted());
    // The upgrade raises OnEncrypted once and does not repeat OnConnect.
    QCOMPARE(log.lines.count("connect"), 1);

    QVERIFY(sock.SendData(QByteArray("EHLO x\r\n")));
    QTRY_VERIFY(log.has("data 15"));
    sock.GetData(line);
    QCOMPARE(line, QByteArray("250 secret ok\r\n"));
    QVERIFY(!log.lines.filter("error").size());
}

void TestCSocket::untrustedCertificateFails()
{
    // Certificates are verified: a server the system does not trust is refused.
    if (!QSslSocket::supportsSsl())
        QSKIP("no TLS library");
    TlsPeer peer;
    peer.implicit = true;
    CSocket sock;
    EventLog log;
    log.attach(sock);
    // With no extra authority and no pin, only the system store applies, and it does not know the
    // self-signed test certificate.
    sock.SetTlsOptions({TlsMode::Implicit, {}, {}});
    QVERIFY(sock.Connect(QStringLiteral("localhost"), peer.serverPort()));
    QTRY_VERIFY_WITH_TIMEOUT(!log.lines.isEmpty(), 10000);
    // The failure is the only event: there is no connect before the error and no close after it.
    QCOMPARE(log.lines, QStringList{"error 40010"});
    QVERIFY(log.lastDescription.startsWith(QStringLiteral("TLS failure: ")));
    QCOMPARE(sock.State(), int(CSocket::SocketError));
}

// Uses the first certificate in the file; if the file holds none, the result is empty, which fails
// the size guard in certificateChecks_data.
QByteArray sha256Of(const QString &pemPath)
{
    const auto certs = QSslCertificate::fromPath(pemPath);
    return certs.isEmpty() ? QByteArray() : certs.first().digest(QCryptographicHash::Sha256);
}

void TestCSocket::certificateChecks_data()
{
    QTest::addColumn<bool>("trustCa");
    QTest::addColumn<QString>("host");
    QTest::addColumn<QByteArray>("pin");
    QTest::addColumn<QString>("failure"); // empty: the connection is made
    const QByteArray own = sha256Of(PCN_TEST_DATA_DIR "/socket/localhost.crt");
    const QByteArray other = sha256Of(PCN_TEST_DATA_DIR "/pop3/tls-test.crt");
    // Colon-separated uppercase hex, the form the failure messages show.
    const QString fp = QString::fromLatin1(own.toHex(':').toUpper());
    // Guards against an unreadable file, which would give empty digests and make the rows
    // meaningless.
    QVERIFY(own.size() == 32 && other.size() == 32 && own != other);
    // The test certificate is trusted as an authority and the name matches, so the connection
    // succeeds without a pin.
    QTest::newRow("trusted authority") << true << "localhost" << QByteArray() << QString();
    // The user sees which certificate was refused, to compare it or pin it.
    QTest::newRow("untrusted: fingerprint shown")
        << false << "localhost" << QByteArray()
        << "TLS failure: The certificate is self-signed, and untrusted (certificate SHA-256 "
           "fingerprint " +
               fp + ")";
    // A pin takes exactly that certificate, whatever the trust store and the name say.
    QTest::newRow("pinned, untrusted by the store") << false << "127.0.0.1" << own << QString();
    // Shared by two rows: a mismatched pin fails even when the authority is trusted, so a pin
    // overrides trust.
    const QString notPinned =
        "TLS failure: the server's certificate is not the pinned one (certificate SHA-256 "
        "fingerprint " +
        fp + ")";
    // Neither the store nor the pin accepts the certificate.
    QTest::newRow("pin of another certificate") << false << "localhost" << other << notPinned;
    QTest::newRow("trusted, but another one pinned") << true << "localhost" << other << notPinned;
}

void TestCSocket::certificateChecks()
{
    if (!QSslSocket::supportsSsl())
        QSKIP("no TLS library");
    QFETCH(bool, trustCa);
    QFETCH(QString, host);
    QFETCH(QByteArray, pin);
    QFETCH(QString, failure);
    TlsPeer peer;
    peer.implicit = true;
    CSocket sock;
    EventLog log;
    log.attach(sock);
    // The trusted authority is given only for the rows that set trustCa.
    sock.SetTlsOptions({TlsMode::Implicit, trustCa ? testCaPem() : QByteArray(), pin});
    QVERIFY(sock.Connect(host, peer.serverPort()));
    QTRY_VERIFY_WITH_TIMEOUT(!log.lines.isEmpty(), 10000);
    // The peer's fingerprint is available after both success and refusal, so a user can compare it
    // or pin it.
    QCOMPARE(sock.PeerCertificateSha256(), sha256Of(PCN_TEST_DATA_DIR "/socket/localhost.crt"));
    if (failure.isEmpty()) {
        QCOMPARE(log.lines, QStringList{"connect"});
        QVERIFY(sock.IsEncrypted());
        // For example "TLSv1.2" or "TLSv1.3".
        QVERIFY(sock.TlsProtocolName().startsWith(QLatin1String("TLSv1.")));
        QVERIFY(sock.SendData(QByteArray("NOOP\r\n")));
        // The 15-byte reply shows that the pinned connection carries data.
        QTRY_VERIFY(log.has("data 15"));
        return;
    }
    QCOMPARE(log.lines, QStringList{"error 40010"});
    QCOMPARE(log.lastDescription, failure);
    QCOMPARE(sock.State(), int(CSocket::SocketError));
    QCOMPARE(peer.received, QByteArray()); // nothing was sent to a refused server
}

void TestCSocket::tlsServerHangsUp()
{
    // A server that closes during the handshake has refused the connection: an error, not
    // a close of a connection that never was.
    if (!QSslSocket::supportsSsl())
        QSKIP("no TLS library");
    QTcpServer server;
    QVERIFY(server.listen(QHostAddress::LocalHost, 0));
    // The server closes every accepted connection before any TLS byte, so the handshake cannot
    // start.
    connect(&server, &QTcpServer::newConnection,
            [&server] { server.nextPendingConnection()->close(); });
    CSocket sock;
    EventLog log;
    log.attach(sock);
    sock.SetTlsOptions({TlsMode::Implicit, {}, {}});
    QVERIFY(sock.Connect(QStringLiteral("127.0.0.1"), server.serverPort()));
    QTRY_VERIFY_WITH_TIMEOUT(!log.lines.isEmpty(), 10000);
    // Reported as error 10054 during the handshake, with no connect and no close events.
    QCOMPARE(log.lines, QStringList{"error 10054"});
    QCOMPARE(log.lastDescription, QStringLiteral("Connection reset by peer."));
    QCOMPARE(sock.State(), int(CSocket::SocketError));
}

// Runs the tests with a QCoreApplication; the moc include is needed because the Q_OBJECT class is
// declared in this .cpp file.
QTEST_GUILESS_MAIN(TestCSocket)
#include "tst_csocket.moc"
