// The Internet Mail adapter's sessions against scripted servers: which time-out holds
// when. The first attempt's 10 seconds are for reaching the server; its answers, in the
// log-on and after it, have the profile's time-out.
#include "engine/internet/InternetMailTransport.h"
#include "tests/common/RecordingMailHost.h"
#include "tests/common/ScriptedServer.h"

#include <QElapsedTimer>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QtTest>

namespace
{

ProfileRecord profile(quint16 pop3Port, quint16 smtpPort)
{
    ProfileRecord p;
    p.Enabled = true;
    p.ProfileName = QStringLiteral("Timeouts");
    p.MailSystem = 2;
    p.ProcessInbound = true;
    p.Pop3Server = p.SmtpServer = QStringLiteral("127.0.0.1");
    p.Pop3Port = qint16(pop3Port);
    p.SmtpPort = qint16(smtpPort);
    p.MailUserName = QStringLiteral("dave");
    p.MailPassword = QStringLiteral("secret");
    p.FromAddress = QStringLiteral("dave@example.org");
    p.ServerTimeout = 3;
    return p;
}

} // namespace

class TestPop3Session : public QObject
{
    Q_OBJECT
private slots:
    // A server that takes the connection and never greets: one attempt, the profile's
    // time-out long; no second attempt that would wait as long again. POP3 and IMAP alike.
    void serverThatNeverGreets_data()
    {
        QTest::addColumn<QString>("protocol");
        QTest::addColumn<QString>("text");
        QTest::newRow("POP3") << "POP3" << QStringLiteral("Timeout connecting to POP3 server!");
        QTest::newRow("IMAP") << "IMAP" << QStringLiteral("Timeout connecting to IMAP server!");
        QTest::newRow("SMTP") << "SMTP"
                              << QStringLiteral("Timeout occurred: The SMTP Host did not respond");
    }
    void serverThatNeverGreets()
    {
        QFETCH(QString, protocol);
        QFETCH(QString, text);
        QTcpServer mute;
        QVERIFY(mute.listen(QHostAddress::LocalHost));
        int connections = 0;
        connect(&mute, &QTcpServer::newConnection, this, [&] {
            while (QTcpSocket *s = mute.nextPendingConnection()) {
                ++connections;
                s->setParent(&mute);
            }
        });
        RecordingMailHost host;
        InternetMailTransport transport(host);
        QElapsedTimer t;
        t.start();
        ProfileRecord p = profile(mute.serverPort(), 1);
        if (protocol == "IMAP")
            p.InboundMailProtocol = InboundProtocol::Imap;
        if (protocol == "SMTP") { // a profile that only sends
            p.ProcessInbound = false;
            p.ProcessOutbound = true;
            p.SmtpPort = qint16(mute.serverPort());
        }
        QCOMPARE(transport.OpenSession(p), SessionOpenResult::Failed);
        QCOMPARE(connections, 1);
        QVERIFY2(t.elapsed() < 9000, qPrintable(QString::number(t.elapsed())));
        QVERIFY2(host.lines.join('\n').contains(text), qPrintable(host.lines.join('\n')));
    }

    // Logged on, then silence after STAT: the wait ends after the profile's 3 seconds, not
    // after the first attempt's 10.
    void sessionHasTheProfilesTimeOut()
    {
        ScriptedServer pop3("S: +OK ready\nC: USER dave\nS: +OK\nC: PASS secret\nS: +OK in\n"
                            "C: STAT\nW: 60000\n");
        ScriptedServer smtp("S: 220 scripted ESMTP\nC: *\nS: 250 scripted\nW: 60000\n");
        RecordingMailHost host;
        InternetMailTransport transport(host);
        QCOMPARE(transport.OpenSession(profile(pop3.port(), smtp.port())),
                 SessionOpenResult::Opened);
        QTemporaryDir in;
        QElapsedTimer t;
        t.start();
        transport.GetMail(in.path(), QStringLiteral("TXT"), true, true, QStringLiteral("RES"));
        QVERIFY2(t.elapsed() >= 2500 && t.elapsed() < 8000,
                 qPrintable(QString::number(t.elapsed())));
        QVERIFY(pop3.received().contains("STAT"));
        QCOMPARE(pop3.failure(), QString());
    }
};

QTEST_GUILESS_MAIN(TestPop3Session)
#include "tst_pop3session.moc"
