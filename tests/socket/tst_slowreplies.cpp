// The floor rate of the waiting the mail clients share: a server that keeps sending, but
// too slowly to ever be done with, ends the wait after the time-out; a slow line that keeps
// above the floor is waited for however long it takes. POP3 has its own cases
// (tests/pop3); here the other clients.

#include "mailengine/imap/IMAP_InMail.h"
#include "mailengine/smtp/SMTP_OutMail.h"
#include "tests/common/ScriptedServer.h"

#include <QElapsedTimer>
#include <QtTest>

namespace
{

// A message of about 12 KB: six lines of 2000 bytes.
QByteArray bigMessage()
{
    QByteArray m = "Subject: slow\r\n\r\n";
    for (int i = 0; i < 6; ++i)
        m += "line " + QByteArray::number(i) + " " + QByteArray(2000, 'x') + "\r\n";
    return m;
}

QByteArray imapScript(const QByteArray &message)
{
    const QByteArray n = QByteArray::number(message.size());
    QByteArray fetch = "S: * 1 FETCH (UID 1 RFC822.SIZE " + n + " BODY[] {" + n + "}\n";
    for (const QByteArray &line : message.chopped(2).split('\n'))
        fetch += "S: " + line.chopped(line.endsWith('\r') ? 1 : 0) + "\n";
    return "S: * OK [CAPABILITY IMAP4rev1] ready\n"
           "C: A0001 LOGIN \"dave\" \"secret\"\n"
           "S: A0001 OK [CAPABILITY IMAP4rev1] Logged in\n"
           "C: A0002 SELECT \"INBOX\"\n"
           "S: * 1 EXISTS\nS: * OK [UIDVALIDITY 77] UIDs valid\n"
           "S: A0002 OK [READ-WRITE] Select completed\n"
           "C: A0003 UID FETCH 1 (UID RFC822.SIZE)\n"
           "S: * 1 FETCH (UID 1 RFC822.SIZE " +
           n + ")\nS: A0003 OK Fetch completed\n" +
           "C: A0004 UID FETCH 1 (UID RFC822.SIZE BODY.PEEK[])\n" + fetch +
           "S: )\nS: A0004 OK Fetch completed\n";
}

} // namespace

class TestSlowReplies : public QObject
{
    Q_OBJECT
private slots:
    void imap_data();
    void imap();
    void smtpDrip();
};

void TestSlowReplies::imap_data()
{
    QTest::addColumn<int>("chunk");
    QTest::addColumn<int>("gapMs");
    QTest::addColumn<bool>("fetched");
    // 2000 bytes every 800 ms: the message takes about 5 s against a time-out of 3 s,
    // never silent that long, and well above 1 KB a second.
    QTest::newRow("slow line above the floor") << 2000 << 800 << true;
    // Every reply a byte at a time, 300 ms apart: the greeting alone takes 10 s.
    QTest::newRow("drip below the floor") << 1 << 300 << false;
}

void TestSlowReplies::imap()
{
    QFETCH(int, chunk);
    QFETCH(int, gapMs);
    QFETCH(bool, fetched);
    ScriptedServer server(imapScript(bigMessage()));
    server.setSegments(chunk, gapMs);
    IMAP_InMail imap;
    qint16 timeout = 3;
    imap.SetTimeOutNSeconds(timeout);
    qint16 port = qint16(server.port());
    QElapsedTimer t;
    t.start();
    const bool connected = imap.ConnectToImapServer(
        QStringLiteral("dave"), QStringLiteral("secret"), QStringLiteral("127.0.0.1"), port);
    if (!fetched) {
        QVERIFY(!connected);
        QVERIFY(!imap.GetLastError().isEmpty());
        QVERIFY2(t.elapsed() < 9000, qPrintable(QString::number(t.elapsed())));
        return;
    }
    QVERIFY2(connected, qPrintable(imap.GetLastError()));
    ImapFolderStatus status;
    QVERIFY(imap.SelectFolder(QStringLiteral("INBOX"), status));
    imap.PlanFetches({1});
    t.restart();
    Pop3Mail mail;
    Pop3MailAttachmentList attachments;
    QVERIFY2(imap.GetMail(1, mail, attachments) == IMAP_InMail::FetchResult::Fetched,
             qPrintable(imap.GetLastError() + " / " + server.failure()));
    QVERIFY(t.elapsed() > 3000); // the transfer did outlast one time-out
    QCOMPARE(mail.Subject, QStringLiteral("slow"));
    QCOMPARE(server.failure(), QString());
}

// SMTP waits on a total clock per reply already: a dripped greeting ends the connection
// after the time-out as well.
void TestSlowReplies::smtpDrip()
{
    ScriptedServer server("S: 220 scripted ESMTP service at your disposal, slowly\n"
                          "C: EHLO parcelon.test\nS: 250 scripted\n");
    server.setSegments(1, 300);
    SMTP_OutMail mail;
    mail.setSMTPHostValidation(SMTP_OutMail::VALIDATE_HOST_SYNTAX);
    mail.setSMTPHost(QStringLiteral("127.0.0.1"));
    mail.setSMTPPort(server.port());
    mail.setTimeOutNSeconds(short(3));
    QElapsedTimer t;
    t.start();
    QVERIFY(!mail.Connect());
    QVERIFY2(t.elapsed() < 9000, qPrintable(QString::number(t.elapsed())));
}

QTEST_GUILESS_MAIN(TestSlowReplies)
#include "tst_slowreplies.moc"
