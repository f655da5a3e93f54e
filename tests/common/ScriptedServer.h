#pragma once
// A line-based mail server (POP3, IMAP, SMTP) that follows a script, for what real servers
// never do: replies cut into single bytes, joined together, dripped slowly, wrong, or cut off.
//
// Script lines:
//   S: text    send text + CR LF (consecutive S: and L: lines go out together, as one write)
//   L: text    send text + a bare LF
//   C: text    the client must send this line ("C: *" takes any line)
//   W: ms      pause before going on
//   X:         close the connection
//   T:         start TLS on the connection (the answer to STLS), go on once it is up
//   D: [n]     the client sends message text up to a line "." (SMTP DATA): kept as it came
//              (dot-stuffed) in messages(), not in received(); with n, the connection is cut
//              at once, both ways, when n bytes of it have come, and no message is kept
//   A:         the client connects again: the steps after it are for the next connection
//              (the one before is dropped when it comes); without A: a script has one client
// Everything the client sent is kept; a line that differs from the script is a mismatch,
// reported by failure(), and the connection is closed.

#include <QByteArray>
#include <QFile>
#include <QList>
#include <QObject>
#include <QSslCertificate>
#include <QSslKey>
#include <QSslSocket>
#include <QTcpServer>
#include <QTimer>

// Hands out QSslSocket connections, so that any of them can switch to TLS.
class SslCapableServer : public QTcpServer
{
protected:
    void incomingConnection(qintptr fd) override
    {
        auto *s = new QSslSocket(this);
        if (s->setSocketDescriptor(fd))
            addPendingConnection(s);
        else
            delete s;
    }
};

class ScriptedServer : public QObject
{
public:
    explicit ScriptedServer(const QByteArray &script, QObject *parent = nullptr) : QObject(parent)
    {
        for (QByteArray line : script.split('\n')) {
            if (line.endsWith('\r'))
                line.chop(1);
            if (line.size() >= 2 && line[1] == ':')
                m_steps.append({line[0], line.mid(line.size() > 2 && line[2] == ' ' ? 3 : 2)});
        }
        for (const Step &step : std::as_const(m_steps))
            m_reconnects = m_reconnects || step.kind == 'A';
        m_server.listen(QHostAddress::LocalHost, 0);
        connect(&m_server, &QTcpServer::newConnection, this, [this] {
            ++m_connections;
            accept();
        });
        m_sender.setTimerType(Qt::PreciseTimer);
        connect(&m_sender, &QTimer::timeout, this, &ScriptedServer::sendChunk);
    }

    quint16 port() const { return m_server.serverPort(); }

    // Send in pieces of `bytes`, one piece every `gapMs` milliseconds (0: all at once).
    void setSegments(int bytes, int gapMs)
    {
        m_chunk = bytes;
        m_gapMs = gapMs;
    }

    // The certificate and key the server shows when TLS starts; with `implicit` TLS starts
    // as soon as a client connects.
    void setTls(const QSslCertificate &cert, const QSslKey &key, bool implicit)
    {
        m_cert = cert;
        m_key = key;
        m_implicitTls = implicit;
    }

#ifdef PCN_TEST_DATA_DIR
    // The throwaway certificate made for these tests (tests/data/pop3/tls-test.*); empty
    // when it cannot be read.
    QSslCertificate useTestCertificate(bool implicit)
    {
        const auto certs = QSslCertificate::fromPath(PCN_TEST_DATA_DIR "/pop3/tls-test.crt");
        QFile keyFile(PCN_TEST_DATA_DIR "/pop3/tls-test.key");
        if (certs.size() != 1 || !keyFile.open(QIODevice::ReadOnly))
            return QSslCertificate();
        setTls(certs[0], QSslKey(&keyFile, QSsl::Rsa), implicit);
        return certs[0];
    }
#endif

    QList<QByteArray> received() const
    {
        return m_received;
    }
    QString failure() const
    {
        return m_failure;
    }
    bool finished() const
    {
        return m_pos >= m_steps.size() && m_outbox.isEmpty();
    }
    // The message texts of the D: steps, each as it came.
    QList<QByteArray> messages() const
    {
        return m_messages;
    }
    // Every connection the client made, those turned away included.
    int connections() const
    {
        return m_connections;
    }

private:
    struct Step {
        char kind;
        QByteArray text;
    };

    bool atReconnect() const
    {
        return m_pos < m_steps.size() && m_steps[m_pos].kind == 'A';
    }

    void accept()
    {
        if (m_conn && !atReconnect()) {
            if (m_reconnects)
                return; // it waits until the script comes to its A: step
            auto *s = m_server.nextPendingConnection();
            s->abort(); // one client per script
            s->deleteLater();
            return;
        }
        auto *s = static_cast<QSslSocket *>(m_server.nextPendingConnection());
        if (!s)
            return;
        if (m_conn) {
            ++m_pos; // the A: step
            m_conn->abort();
            m_conn->deleteLater();
            m_lines.clear();
            m_inbox.clear();
        }
        m_conn = s;
        m_conn->setParent(this);
        m_conn->setSocketOption(QAbstractSocket::LowDelayOption, 1);
        connect(m_conn, &QTcpSocket::readyRead, this, [this, s] {
            if (s == m_conn)
                readClient();
        });
        connect(m_conn, &QSslSocket::encrypted, this, [this, s] {
            if (s == m_conn)
                run();
        });
        if (m_implicitTls)
            startTls();
        else
            run();
    }

    void startTls()
    {
        m_conn->setLocalCertificate(m_cert);
        m_conn->setPrivateKey(m_key);
        m_conn->setPeerVerifyMode(QSslSocket::VerifyNone);
        m_conn->startServerEncryption();
    }

    void readClient()
    {
        m_inbox.append(m_conn->readAll());
        qsizetype lf;
        while ((lf = m_inbox.indexOf("\r\n")) >= 0) {
            m_lines.append(m_inbox.left(lf));
            m_received.append(m_inbox.left(lf));
            m_inbox.remove(0, lf + 2);
        }
        if (m_waitingForClient)
            run();
    }

    // Works through the script until it must wait for the client, a pause or the sender.
    void run()
    {
        m_waitingForClient = false;
        while (m_pos < m_steps.size() && m_conn) {
            const Step &step = m_steps[m_pos];
            if (step.kind == 'S' || step.kind == 'L') {
                m_outbox += step.text + (step.kind == 'S' ? "\r\n" : "\n");
                ++m_pos;
                continue;
            }
            if (!m_outbox.isEmpty()) {
                flush();
                return; // run() resumes when the outbox is empty
            }
            if (step.kind == 'C') {
                if (m_lines.isEmpty()) {
                    m_waitingForClient = true;
                    return;
                }
                const QByteArray got = m_lines.takeFirst();
                ++m_pos;
                if (step.text != "*" && got != step.text) {
                    m_failure =
                        QStringLiteral("script step %1: expected \"%2\", client sent \"%3\"")
                            .arg(m_pos)
                            .arg(QString::fromLatin1(step.text), QString::fromLatin1(got));
                    m_conn->abort();
                    return;
                }
            } else if (step.kind == 'W') {
                ++m_pos;
                QTimer::singleShot(step.text.toInt(), this, [this] { run(); });
                return;
            } else if (step.kind == 'T') {
                ++m_pos;
                m_inbox.clear();
                m_lines.clear(); // nothing sent in the clear counts after this point
                startTls();      // run() resumes on encrypted()
                return;
            } else if (step.kind == 'X') {
                ++m_pos;
                m_conn->disconnectFromHost();
                return;
            } else if (step.kind == 'D') {
                if (!takeMessageText(step.text.isEmpty() ? -1 : step.text.toLongLong()))
                    return;
            } else if (step.kind == 'A') {
                if (m_server.hasPendingConnections())
                    accept(); // goes on with the next connection
                return;
            } else {
                ++m_pos;
            }
        }
        if (!m_outbox.isEmpty())
            flush();
    }

    // The lines of message text that came, up to the "." that ends it (or until the
    // connection is cut after `cutAfter` bytes); false while more is to come.
    bool takeMessageText(qint64 cutAfter)
    {
        while (!m_lines.isEmpty()) {
            // The line is the oldest of those not yet taken: out of received().
            m_received.removeAt(m_received.size() - m_lines.size());
            const QByteArray line = m_lines.takeFirst();
            if (line == ".") {
                m_messages.append(std::exchange(m_message, QByteArray()));
                ++m_pos;
                return true;
            }
            m_message += line + "\r\n";
            if (cutAfter >= 0 && m_message.size() >= cutAfter) {
                m_message.clear();
                m_lines.clear();
                m_conn->abort();
                ++m_pos;
                return true;
            }
        }
        m_waitingForClient = true;
        return false;
    }

    void flush()
    {
        if (m_chunk <= 0) {
            m_conn->write(std::exchange(m_outbox, QByteArray()));
            m_conn->flush();
            QTimer::singleShot(0, this, [this] { run(); });
            return;
        }
        if (!m_sender.isActive())
            m_sender.start(m_gapMs);
    }

    void sendChunk()
    {
        if (!m_conn || m_conn->state() != QAbstractSocket::ConnectedState) {
            m_sender.stop();
            return;
        }
        m_conn->write(m_outbox.left(m_chunk));
        m_conn->flush();
        m_outbox.remove(0, m_chunk);
        if (m_outbox.isEmpty()) {
            m_sender.stop();
            run();
        }
    }

    SslCapableServer m_server;
    QSslSocket *m_conn = nullptr;
    QSslCertificate m_cert;
    QSslKey m_key;
    bool m_implicitTls = false;
    QList<Step> m_steps;
    qsizetype m_pos = 0;
    QByteArray m_outbox;
    QByteArray m_inbox;
    QList<QByteArray> m_lines;
    QList<QByteArray> m_received;
    QString m_failure;
    QTimer m_sender;
    int m_chunk = 0;
    int m_gapMs = 0;
    bool m_waitingForClient = false;
    QByteArray m_message; // the text of the D: step under way
    QList<QByteArray> m_messages;
    int m_connections = 0;
    bool m_reconnects = false; // the script has an A: step
};
