// The IMAP watcher with a server that cannot push (no IDLE among its capabilities): said
// once, the profile left to the interval, never tried again. Dovecot always has IDLE.
#include "engine/internet/ImapIdleWatcher.h"
#include "tests/common/RecordingMailHost.h"
#include "tests/common/ScriptedServer.h"

#include <QtTest>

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
        ProfileRecord p;
        p.Enabled = true;
        p.ProfileName = QStringLiteral("NoPush");
        p.MailSystem = 2;
        p.ProcessInbound = true;
        p.InboundMailProtocol = InboundProtocol::Imap;
        p.Pop3Server = QStringLiteral("127.0.0.1");
        p.Pop3Port = qint16(server.port());
        p.MailUserName = QStringLiteral("watcher");
        p.MailPassword = QStringLiteral("secret-pw");
        p.ServerTimeout = 5;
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
};

QTEST_GUILESS_MAIN(TestImapWatcher)
#include "tst_imapwatcher.moc"
