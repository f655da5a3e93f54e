// The IMAP watcher with servers Dovecot cannot stand in for: one that cannot push (no
// IDLE among its capabilities), and one that hangs up as soon as it idles.
#include "engine/internet/ImapIdleWatcher.h"
#include "tests/common/ProfileBuilder.h"
#include "tests/common/RecordingMailHost.h"
#include "tests/common/ScriptedServer.h"

#include <QRegularExpression>
#include <QTcpServer>
#include <QTcpSocket>
#include <QtTest>

namespace
{

// Answers every connection the same way: log-on, SELECT, then "+ idling" and, after
// `hangUpAfterMs`, a hang-up.
class HangUpServer : public QObject
{
public:
    explicit HangUpServer(int hangUpAfterMs) : m_hangUpAfterMs(hangUpAfterMs)
    {
        m_server.listen(QHostAddress::LocalHost, 0);
        connect(&m_server, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket *s = m_server.nextPendingConnection()) {
                ++connections;
                s->setParent(this);
                s->write("* OK [CAPABILITY IMAP4rev1 IDLE] ready\r\n");
                connect(s, &QTcpSocket::readyRead, this, [this, s] { answer(s); });
            }
        });
    }
    quint16 port() const { return m_server.serverPort(); }
    int connections = 0;

private:
    void answer(QTcpSocket *s)
    {
        while (s->canReadLine()) {
            const QList<QByteArray> words = s->readLine().trimmed().split(' ');
            const QByteArray tag = words.value(0);
            const QByteArray verb = words.value(1).toUpper();
            if (verb == "LOGIN")
                s->write(tag + " OK [CAPABILITY IMAP4rev1 IDLE] logged in\r\n");
            else if (verb == "SELECT")
                s->write("* 0 EXISTS\r\n* OK [UIDVALIDITY 1] ok\r\n" + tag + " OK done\r\n");
            else if (verb == "IDLE") {
                s->write("+ idling\r\n");
                QTimer::singleShot(m_hangUpAfterMs, s, [s] { s->disconnectFromHost(); });
            }
        }
    }

    QTcpServer m_server;
    int m_hangUpAfterMs;
};

ProfileRecord watchedProfile(const QString &name, quint16 port)
{
    ProfileRecord p = pcntest::ProfileBuilder(name);
    p.ProcessInbound = true;
    p.InboundMailProtocol = InboundProtocol::Imap;
    p.Pop3Server = QStringLiteral("127.0.0.1");
    p.Pop3Port = qint16(port);
    p.MailUserName = QStringLiteral("watcher");
    p.MailPassword = QStringLiteral("secret-pw");
    p.ServerTimeout = 5;
    p.ImapFolder = QStringLiteral("INBOX");
    return p;
}

// The waits announced by the watcher's failure lines, in seconds.
QList<int> retryWaits(const QStringList &lines)
{
    static const QRegularExpression wait(QStringLiteral("Trying Again In (\\d+) s"));
    QList<int> out;
    for (const QString &line : lines) {
        const QRegularExpressionMatch m = wait.match(line);
        if (m.hasMatch())
            out << m.captured(1).toInt();
    }
    return out;
}

} // namespace

class TestImapWatcher : public QObject
{
    Q_OBJECT
private slots:
    void serverWithoutIdle()
    {
        ScriptedServer server("S: * OK [CAPABILITY IMAP4rev1] ready\n"
                              "C: A0001 LOGIN \"watcher\" \"secret-pw\"\n"
                              "S: A0001 OK [CAPABILITY IMAP4rev1 UIDPLUS] logged in\n"
                              "C: A0002 LOGOUT\n"
                              "S: * BYE bye\n"
                              "S: A0002 OK done\n"
                              "X:\n");
        const ProfileRecord p = watchedProfile(QStringLiteral("NoPush"), server.port());
        RecordingMailHost host;
        ImapIdleWatcher watcher(host, {p});
        QVERIFY(!watcher.Empty());
        watcher.Service();
        QTRY_VERIFY(server.finished());
        QCOMPARE(server.failure(), QString());
        QCOMPARE(host.lines,
                 QStringList{"The IMAP Server Does Not Support IDLE, New Mail Waits For The Next "
                             "Pass: NoPush"});
        QVERIFY(watcher.AllIdling()); // nothing left to open
        watcher.Service();            // and nothing tried again
        QCOMPARE(host.lines.size(), 1);
        QCOMPARE(watcher.TakeNewMail(), QList<int>());
    }

    // A connection that succeeds does not reset the back-off: only an IDLE that lasted.
    // Otherwise a server hanging up right after "+ idling" is connected to (and a pass
    // started) every second.
    void hangUpAfterIdling_data()
    {
        QTest::addColumn<int>("hangUpAfterMs");
        QTest::addColumn<QList<int>>("waits");
        QTest::newRow("at once") << 0 << QList<int>{1, 2, 4};
        QTest::newRow("after a lasting IDLE") << 600 << QList<int>{1, 1, 1};
    }

    void hangUpAfterIdling()
    {
        QFETCH(int, hangUpAfterMs);
        QFETCH(QList<int>, waits);
        HangUpServer server(hangUpAfterMs);
        RecordingMailHost host;
        ImapIdleWatcher watcher(host, {watchedProfile(QStringLiteral("Storm"), server.port())});
        watcher.SetSteadyIdleMs(300);
        QTRY_VERIFY_WITH_TIMEOUT(
            [&] {
                watcher.Service();
                return retryWaits(host.lines).size() >= 3;
            }(),
            20000);
        QCOMPARE(retryWaits(host.lines).mid(0, 3), waits);
        QCOMPARE(server.connections, 3);
        watcher.Stop();
    }
};

QTEST_GUILESS_MAIN(TestImapWatcher)
#include "tst_imapwatcher.moc"
