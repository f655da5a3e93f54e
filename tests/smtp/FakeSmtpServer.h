#pragma once
// An SMTP server on a free local port that answers like a plain server unless told
// otherwise, for what real servers never do: replies cut into single bytes or joined,
// silence, a connection dropped in the middle of DATA. It records every command line
// (the DATA text apart) and every message, one list over all connections.

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

class FakeSmtpServer : public QObject
{
public:
    explicit FakeSmtpServer(QObject *parent = nullptr) : QObject(parent)
    {
        m_server.listen(QHostAddress::LocalHost, 0);
        connect(&m_server, &QTcpServer::newConnection, this, &FakeSmtpServer::accept);
        m_drip.setTimerType(Qt::PreciseTimer);
        connect(&m_drip, &QTimer::timeout, this, &FakeSmtpServer::sendPiece);
    }

    quint16 port() const { return m_server.serverPort(); }

    // What the server says; each text holds whole reply lines with their CR LF.
    QByteArray greeting = "220 fake.test ESMTP\r\n";
    QByteArray ehloReply = "250-fake.test\r\n250-PIPELINING\r\n250-AUTH PLAIN LOGIN\r\n"
                           "250 8BITMIME\r\n";
    // Replies by command verb ("MAIL", "RCPT", ...), replacing the plain answers.
    QHash<QByteArray, QByteArray> replies;
    // Replies to RCPT by address.
    QHash<QByteArray, QByteArray> rcptReplies;
    // Milliseconds to wait before answering a verb ("END" for the final "."): a late reply.
    QHash<QByteArray, int> replyDelays;
    // The answers to MAIL and RCPT are held back until DATA has come: a client that waits
    // for each answer before its next command never gets one.
    bool holdEnvelopeReplies = false;
    bool silent = false;            // accept and never say anything
    qint64 closeInsideData = -1;    // drop the connection after this many DATA bytes
    bool closeAfterMessage = false; // drop the connection once a message is queued
    int pieceBytes = 0;             // > 0: replies go out in pieces of this size...
    int pieceGapMs = 2;             // ...one piece every this many milliseconds

    QList<QByteArray> commands;
    QList<QByteArray> messages; // DATA text as received, without the final "." line
    int connections = 0;

private:
    void accept()
    {
        while (QTcpSocket *s = m_server.nextPendingConnection()) {
            ++connections;
            if (m_conn)
                m_conn->deleteLater();
            m_conn = s;
            m_conn->setSocketOption(QAbstractSocket::LowDelayOption, 1);
            m_inbox.clear();
            m_outbox.clear();
            m_inData = false;
            m_authStep = 0;
            m_held.clear();
            connect(s, &QTcpSocket::readyRead, this, [this, s] {
                if (s == m_conn && s->isOpen())
                    readClient();
            });
            if (!silent)
                say(greeting);
        }
    }

    void say(const QByteArray &text)
    {
        if (holdEnvelopeReplies && m_holding) {
            m_held += text;
            return;
        }
        if (pieceBytes <= 0) {
            m_conn->write(text);
            return;
        }
        m_outbox += text;
        if (!m_drip.isActive())
            m_drip.start(pieceGapMs);
    }

    void answer(const QByteArray &verb, const QByteArray &text)
    {
        const int delay = replyDelays.value(verb, 0);
        if (delay <= 0) {
            say(text);
            return;
        }
        QTimer::singleShot(delay, this, [this, text, conn = QPointer<QTcpSocket>(m_conn)] {
            if (conn && m_conn == conn) // only on the connection that asked
                say(text);
        });
    }

    void sendPiece()
    {
        if (!m_conn || m_outbox.isEmpty()) {
            m_drip.stop();
            return;
        }
        m_conn->write(m_outbox.left(pieceBytes));
        m_conn->flush();
        m_outbox.remove(0, pieceBytes);
    }

    void drop()
    {
        m_conn->abort();
        m_conn->deleteLater();
        m_conn = nullptr;
    }

    void readClient()
    {
        const QByteArray bytes = m_conn->readAll();
        if (m_inData && closeInsideData >= 0) {
            m_dataBytes += bytes.size();
            if (m_dataBytes >= closeInsideData) {
                drop();
                return;
            }
        }
        m_inbox += bytes;
        qsizetype lf;
        while (m_conn && (lf = m_inbox.indexOf("\r\n")) >= 0) {
            const QByteArray line = m_inbox.left(lf);
            m_inbox.remove(0, lf + 2);
            handleLine(line);
        }
    }

    void handleLine(const QByteArray &line)
    {
        const QByteArray head = line.left(4).toUpper();
        m_holding = head == "MAIL" || head == "RCPT";
        if (m_inData) {
            if (line != ".") {
                m_message += line + "\r\n";
                return;
            }
            m_inData = false;
            messages.append(m_message);
            answer("END", replies.value("END", "250 2.0.0 Ok: queued as 1\r\n"));
            if (closeAfterMessage)
                QTimer::singleShot(20, this, [this] {
                    if (m_conn)
                        drop();
                });
            return;
        }
        commands.append(line);
        if (silent)
            return;
        if (m_authStep == 1) {
            m_authStep = 2;
            say("334 UGFzc3dvcmQ6\r\n");
            return;
        }
        if (m_authStep == 2) {
            m_authStep = 0;
            say(replies.value("AUTHOK", "235 2.7.0 Authentication successful\r\n"));
            return;
        }
        const QByteArray verb = line.split(' ').value(0).toUpper();
        if (holdEnvelopeReplies && verb == "DATA")
            say(std::exchange(m_held, QByteArray()));
        if (replies.contains(verb)) {
            answer(verb, replies.value(verb));
            return;
        }
        if (verb == "EHLO") {
            say(ehloReply);
        } else if (verb == "HELO") {
            say("250 fake.test\r\n");
        } else if (verb == "AUTH") {
            if (line.toUpper().startsWith("AUTH LOGIN")) {
                m_authStep = 1;
                say("334 VXNlcm5hbWU6\r\n");
            } else {
                say(replies.value("AUTHOK", "235 2.7.0 Authentication successful\r\n"));
            }
        } else if (verb == "MAIL" || verb == "RSET") {
            answer(verb, "250 2.1.0 Ok\r\n");
        } else if (verb == "RCPT") {
            const qsizetype lt = line.indexOf('<');
            const QByteArray address = line.mid(lt + 1, line.indexOf('>') - lt - 1);
            say(rcptReplies.value(address, "250 2.1.5 Ok\r\n"));
        } else if (verb == "DATA") {
            m_inData = true;
            m_message.clear();
            m_dataBytes = 0;
            say("354 End data with <CR><LF>.<CR><LF>\r\n");
        } else if (verb == "QUIT") {
            say("221 2.0.0 Bye\r\n");
            QTimer::singleShot(20, this, [this] {
                if (m_conn)
                    drop();
            });
        } else {
            say("502 5.5.2 Error: command not recognized\r\n");
        }
    }

    QTcpServer m_server;
    QTcpSocket *m_conn = nullptr;
    QTimer m_drip;
    QByteArray m_inbox;
    QByteArray m_outbox;
    QByteArray m_message;
    qint64 m_dataBytes = 0;
    bool m_inData = false;
    int m_authStep = 0;
    bool m_holding = false;
    QByteArray m_held;
};
