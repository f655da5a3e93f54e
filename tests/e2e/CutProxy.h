#pragma once
// A TCP relay between the engine and a real server that misbehaves on cue: after the
// client sent a trigger command a given number of times (or at once when a connection
// opens), and once a given number of bytes then flowed in the chosen direction, it cuts
// both connections, stops relaying (the server seems to hang), or passes the bytes on a few
// at a time with pauses (a slow line); or it answers the trigger command itself with an
// error reply and never passes it on; or it undoes the dot-stuffing of what the server
// sends (a line ".." goes out as "."), as a POP3 server that does not stuff would. Real
// servers never do this on their own.

#include <QByteArray>
#include <QHash>
#include <QHostAddress>
#include <QObject>
#include <QPointer>
#include <QRandomGenerator>
#include <QSet>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

class CutProxy : public QObject
{
    Q_OBJECT
public:
    enum class Action { None, Cut, Stall, Drip, Refuse, Unstuff };
    enum class Direction { ToClient, ToServer };

    CutProxy(quint16 upstreamPort, QObject *parent = nullptr)
        : QObject(parent), m_upstreamPort(upstreamPort)
    {
        connect(&m_server, &QTcpServer::newConnection, this, &CutProxy::onNewConnection);
        // Below 32768: the engine reads a profile's port as a signed 16-bit number.
        for (int attempt = 0; attempt < 200 && !m_server.isListening(); ++attempt)
            m_server.listen(QHostAddress::LocalHost,
                            quint16(QRandomGenerator::global()->bounded(20000, 32768)));
    }

    quint16 port() const { return m_server.serverPort(); }

    // After the nth command that starts with trigger (case-insensitive), let `bytes` more
    // bytes pass in direction `dir`, then act.
    // An empty trigger acts on the first connection from its first byte (the greeting).
    void arm(const QByteArray &trigger, int nth, Direction dir, qint64 bytes, Action action)
    {
        m_trigger = trigger.toUpper();
        m_nth = nth;
        m_dir = dir;
        m_budget = bytes;
        m_action = action;
        m_armedNow = trigger.isEmpty();
    }
    // Drip: this many bytes per pause.
    void setDrip(int bytes, int pauseMs)
    {
        m_dripBytes = bytes;
        m_dripPauseMs = pauseMs;
    }
    // The reply sent for a refused command (Action::Refuse).
    void setRefusal(const QByteArray &reply) { m_refusal = reply; }
    bool fired() const { return m_fired; }
    int triggersSeen() const { return m_seen; }

private:
    void onNewConnection()
    {
        while (QTcpSocket *client = m_server.nextPendingConnection()) {
            auto *upstream = new QTcpSocket(client);
            upstream->connectToHost(QHostAddress::LocalHost, m_upstreamPort);
            connect(client, &QTcpSocket::readyRead, this,
                    [=, this] { relay(client, upstream, Direction::ToServer); });
            connect(upstream, &QTcpSocket::readyRead, this,
                    [=, this] { relay(upstream, client, Direction::ToClient); });
            connect(client, &QTcpSocket::disconnected, upstream, &QTcpSocket::disconnectFromHost);
            connect(upstream, &QTcpSocket::disconnected, client, [this, client] {
                // Whatever is still dripping reaches the client before the close does.
                if (m_dripQueue.value(client).isEmpty())
                    client->disconnectFromHost();
                else
                    m_closeAfterDrip.insert(client);
            });
            connect(client, &QTcpSocket::disconnected, client, &QObject::deleteLater);
        }
    }

    void relay(QTcpSocket *from, QTcpSocket *to, Direction dir)
    {
        if (m_stalled) {
            from->readAll(); // swallowed: the peer waits for ever
            return;
        }
        QByteArray data = from->readAll();
        if (dir == Direction::ToServer && !m_armedNow && !m_trigger.isEmpty()) {
            // Refuse holds back partial lines, so the refused command never reaches the server.
            const bool refuse = m_action == Action::Refuse;
            QByteArray pass;
            m_lineBuf += data;
            qsizetype nl;
            while ((nl = m_lineBuf.indexOf('\n')) >= 0) {
                const QByteArray raw = m_lineBuf.left(nl + 1);
                m_lineBuf.remove(0, nl + 1);
                if (raw.toUpper().startsWith(m_trigger) && ++m_seen == m_nth) {
                    m_armedNow = true;
                    if (refuse) {
                        m_fired = true;
                        from->write(m_refusal);
                        continue;
                    }
                }
                pass += raw;
            }
            if (refuse) {
                if (m_armedNow) {
                    pass += m_lineBuf;
                    m_lineBuf.clear();
                }
                if (!pass.isEmpty())
                    to->write(pass);
                return;
            }
        }
        if (m_dripping && dir == m_dir) {
            drip(to, data);
            return;
        }
        if (m_unstuffing && dir == m_dir)
            data.replace("\r\n..\r\n", "\r\n.\r\n");
        if (m_armedNow && dir == m_dir && !m_fired) {
            if (data.size() >= m_budget) {
                to->write(data.left(m_budget));
                to->flush();
                m_fired = true;
                if (m_action == Action::Cut) {
                    from->abort();
                    to->abort();
                } else if (m_action == Action::Stall) {
                    m_stalled = true;
                } else if (m_action == Action::Drip) {
                    m_dripping = true;
                    drip(to, data.mid(m_budget));
                } else if (m_action == Action::Unstuff) {
                    m_unstuffing = true;
                    to->write(data.mid(m_budget).replace("\r\n..\r\n", "\r\n.\r\n"));
                }
                return;
            }
            m_budget -= data.size();
        }
        to->write(data);
    }

    // Queues data for `to` and lets it out m_dripBytes at a time, in order, from now on.
    void drip(QTcpSocket *to, const QByteArray &data)
    {
        QByteArray &queue = m_dripQueue[to];
        const bool idle = queue.isEmpty();
        queue += data;
        if (idle)
            dripNext(QPointer<QTcpSocket>(to));
    }
    void dripNext(QPointer<QTcpSocket> to)
    {
        QTimer::singleShot(m_dripPauseMs, this, [this, to] {
            if (!to) {
                return;
            }
            QByteArray &queue = m_dripQueue[to.data()];
            to->write(queue.left(m_dripBytes));
            queue.remove(0, m_dripBytes);
            if (!queue.isEmpty())
                dripNext(to);
            else if (m_closeAfterDrip.remove(to.data()))
                to->disconnectFromHost();
        });
    }

    QTcpServer m_server;
    QHash<QTcpSocket *, QByteArray> m_dripQueue;
    QSet<QTcpSocket *> m_closeAfterDrip;
    int m_dripBytes = 16;
    int m_dripPauseMs = 20;
    bool m_dripping = false;
    bool m_unstuffing = false;
    quint16 m_upstreamPort;
    QByteArray m_trigger;
    QByteArray m_lineBuf;
    QByteArray m_refusal = "-ERR refused\r\n";
    int m_nth = 0;
    int m_seen = 0;
    Direction m_dir = Direction::ToClient;
    qint64 m_budget = 0;
    Action m_action = Action::None;
    bool m_armedNow = false;
    bool m_fired = false;
    bool m_stalled = false;
};
