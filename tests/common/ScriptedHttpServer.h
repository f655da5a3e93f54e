/*
 * Each accepted connection is read as data arrives. Bytes are buffered per socket until a whole
 * request, headers plus a Content-Length body, is there. That request is recorded and answered
 * with the front of the reply queue. Every answer closes the connection, so each request needs a
 * fresh connection. Replies must be queued before their request arrives; an empty queue gives a
 * 500.
 */
#pragma once
// An HTTP/1.1 server on 127.0.0.1 (port 0) that answers each request with the next reply
// of its script, for authorization servers' answers: errors, slow_down, replies too long,
// replies that never come. Every request is kept (method, path, headers, body).

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QTcpServer>
#include <QTcpSocket>
#include <QUrlQuery>

class ScriptedHttpServer : public QObject
{
public:
    struct Reply {
        int Status = 200;
        QByteArray Body;
        bool Silent = false; // never answer
    };
    struct Request {
        QByteArray Method;
        QByteArray Path;
        QByteArray Body;
        QUrlQuery form() const { return QUrlQuery(QString::fromUtf8(Body)); }
    };

    explicit ScriptedHttpServer(QObject *parent = nullptr) : QObject(parent)
    {
        // Port 0 lets the system pick a free port, which port() reads back.
        m_server.listen(QHostAddress::LocalHost, 0);
        connect(&m_server, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket *s = m_server.nextPendingConnection()) {
                // Parenting ties each socket's lifetime to the server, so the m_inbox keys stay
                // valid while it lives.
                s->setParent(this);
                connect(s, &QTcpSocket::readyRead, this, [this, s] { read(s); });
            }
        });
    }

    quint16 port() const { return m_server.serverPort(); }
    QString url(const QString &path) const
    {
        return QStringLiteral("http://127.0.0.1:%1%2").arg(port()).arg(path);
    }

    void add(int status, const QByteArray &body) { m_replies.append({status, body, false}); }
    void addSilent() { m_replies.append({0, {}, true}); }

    QList<Request> requests() const { return m_requests; }
    int pending() const { return int(m_replies.size()); }

private:
    void read(QTcpSocket *s)
    {
        // A request may arrive over several readyRead signals, so bytes accumulate here per
        // socket.
        QByteArray &in = m_inbox[s];
        in += s->readAll();
        const qsizetype end = in.indexOf("\r\n\r\n");
        if (end < 0)
            return;
        const QList<QByteArray> lines = in.left(end).split('\n');
        qsizetype length = 0;
        // The request line is skipped, and header names match in any case. The 15 is the length of
        // "content-length:". Without that header, the body is empty.
        for (QByteArray line : lines.mid(1)) {
            line = line.trimmed();
            if (line.toLower().startsWith("content-length:"))
                length = line.mid(15).trimmed().toLongLong();
        }
        // For example, with headers ending at offset 100 and a length of 20, the method waits
        // until 124 bytes are buffered.
        if (in.size() < end + 4 + length)
            return;
        const QList<QByteArray> first = lines.value(0).trimmed().split(' ');
        m_requests.append({first.value(0), first.value(1), in.mid(end + 4, length)});
        // Dropping only the consumed bytes leaves any following request at the start of the
        // buffer.
        in.remove(0, end + 4 + length);
        if (m_replies.isEmpty()) {
            s->write(
                "HTTP/1.1 500 No more script\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
            s->disconnectFromHost();
            return;
        }
        const Reply r = m_replies.takeFirst();
        // A silent reply uses up its slot but leaves the connection open and unanswered, so the
        // client waits on its own timeout.
        if (r.Silent)
            return;
        s->write("HTTP/1.1 " + QByteArray::number(r.Status) +
                 " Scripted\r\nContent-Type: application/json\r\nContent-Length: " +
                 QByteArray::number(r.Body.size()) + "\r\nConnection: close\r\n\r\n" + r.Body);
        s->disconnectFromHost();
    }

    QTcpServer m_server;
    QList<Reply> m_replies;
    QList<Request> m_requests;
    QHash<QTcpSocket *, QByteArray> m_inbox;
};
