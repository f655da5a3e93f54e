// IMAP_InMail against the local Dovecot (user dave, whose Maildir POP3 serves too): the
// same message decodes alike over IMAP and POP3; log-on plain, with STARTTLS and with TLS
// from the start; search, fetch, mark seen, move, delete; IDLE hears of a delivery.

#include "mailengine/imap/IMAP_InMail.h"
#include "mailengine/pop3/POP3_InMail.h"
#include "tests/common/MailServers.h"

#include <QSignalSpy>
#include <QtTest>

namespace
{

const QString kUser = QStringLiteral("dave");

// Builds a two-part multipart/mixed message: an 8bit UTF-8 text part, whose body is followed by a
// line that begins with a dot so that POP3 dot-stuffing is exercised, and a base64 attachment. The
// subject and text vary, so tests can tell deliveries apart.
QByteArray message(const QByteArray &subject, const QByteArray &text)
{
    return "From: Alice <alice@parcelon.test>\r\n"
           "To: dave@parcelon.test\r\n"
           "Subject: " +
           subject +
           "\r\n"
           "Date: Tue, 15 Dec 2026 10:00:00 +0000\r\n"
           "MIME-Version: 1.0\r\n"
           "Content-Type: multipart/mixed; boundary=\"b-1\"\r\n"
           "\r\n"
           "--b-1\r\n"
           "Content-Type: text/plain; charset=utf-8\r\n"
           "Content-Transfer-Encoding: 8bit\r\n"
           "\r\n" +
           text +
           "\r\n"
           ".a line with a dot\r\n"
           "--b-1\r\n"
           "Content-Type: application/octet-stream; name=\"data.bin\"\r\n"
           "Content-Transfer-Encoding: base64\r\n"
           "Content-Disposition: attachment; filename=\"data.bin\"\r\n"
           "\r\n"
           "AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8=\r\n"
           "--b-1--\r\n";
}

// Removes the test's mail everywhere: INBOX's new/ and cur/, and the folders it made.
void clearMailbox()
{
    pcntest::MailServers::clearMaildir(kUser);
    // Folders the test creates show up as hidden directories whose names start with a dot.
    // NoDotAndDotDot keeps "." and ".." out of the list, so the Maildir itself is never removed.
    QDir md(pcntest::MailServers::maildir(kUser));
    for (const QString &folder :
         md.entryList({QStringLiteral(".*")}, QDir::Dirs | QDir::Hidden | QDir::NoDotAndDotDot))
        QDir(md.filePath(folder)).removeRecursively();
}

// Sets the TLS options before connecting: the mode chooses plain, STARTTLS or TLS from the start,
// and the test CA is added in PEM form. On false the caller reads GetLastError for the reason.
bool logOn(IMAP_InMail &imap, TlsMode mode, quint16 port)
{
    TlsOptions tls;
    tls.mode = mode;
    tls.extraCaPem = pcntest::MailServers::readFile(pcntest::MailServers::tlsCaFile());
    imap.SetTls(tls);
    // ConnectToImapServer takes the port as qint16, so the quint16 is narrowed here.
    qint16 p = qint16(port);
    return imap.ConnectToImapServer(kUser, pcntest::MailServers::password(kUser),
                                    pcntest::MailServers::host(), p);
}

// Records a test failure carrying the server's last error when SearchUids fails. The calling test
// function keeps running, so its next check sees whatever list SearchUids left behind.
QList<quint32> search(IMAP_InMail &imap, const QByteArray &criteria)
{
    QList<quint32> uids;
    if (!imap.SearchUids(criteria, uids))
        QTest::qFail(qPrintable(imap.GetLastError()), __FILE__, __LINE__);
    return uids;
}

} // namespace

class TestImapDovecot : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void sameAsPop3();
    void session_data();
    void session();
    void idleHearsDelivery();
    void wrongPassword();
    void cleanupTestCase();
};

void TestImapDovecot::initTestCase()
{
    PCN_REQUIRE_MAILSERVERS();
}

void TestImapDovecot::init()
{
    // Runs before every test function and every data row, so each one starts with an empty INBOX
    // and no extra folders. idleHearsDelivery relies on Exists being 0, and session on it being
    // exactly 2.
    clearMailbox();
}

void TestImapDovecot::sameAsPop3()
{
    QVERIFY(!pcntest::MailServers::deliver(kUser, message("same", "Grüße, Dave")).isEmpty());

    POP3_InMail pop;
    qint16 popPort = qint16(pcntest::MailServers::pop3Port());
    QVERIFY2(pop.ConnectToPop3Server(kUser, pcntest::MailServers::password(kUser),
                                     pcntest::MailServers::host(), popPort),
             qPrintable(pop.GetLastError()));
    Pop3Mail viaPop3;
    Pop3MailAttachmentList pop3Attachments;
    // POP3 numbers messages from 1, and the freshly cleared mailbox holds just this one.
    QVERIFY(pop.GetMail(1, viaPop3, pop3Attachments));
    QVERIFY(pop.DisConnectFromPop3Server());

    IMAP_InMail imap;
    QVERIFY2(logOn(imap, TlsMode::Plain, pcntest::MailServers::imapPort()),
             qPrintable(imap.GetLastError()));
    ImapFolderStatus status;
    QVERIFY(imap.SelectFolder("INBOX", status));
    QCOMPARE(status.Exists, 1u);
    // IMAP forbids a zero UIDVALIDITY, so zero would mean the SELECT response was not parsed.
    QVERIFY(status.UidValidity != 0);
    const QList<quint32> uids = search(imap, "ALL");
    QCOMPARE(uids.size(), 1);
    // The UIDs are announced to PlanFetches before GetMail is called for any of them.
    imap.PlanFetches(uids);
    Pop3Mail viaImap;
    Pop3MailAttachmentList imapAttachments;
    QCOMPARE(imap.GetMail(uids[0], viaImap, imapAttachments), IMAP_InMail::FetchResult::Fetched);
    QVERIFY(imap.Logout());

    QCOMPARE(viaImap.Subject, QStringLiteral("same"));
    // The non-ASCII text must come back as the same Unicode string, which shows the 8bit part was
    // decoded as UTF-8.
    QVERIFY(viaImap.Message.contains(QString::fromUtf8("Grüße, Dave")));
    QCOMPARE(viaImap.AttachedFiles, qint16(1));
    // Comparing whole structures means every decoded field and every attachment byte must match
    // between the two protocols, not just the subject and text.
    QCOMPARE(viaImap, viaPop3);
    QCOMPARE(imapAttachments, pop3Attachments);
}

void TestImapDovecot::session_data()
{
    QTest::addColumn<int>("mode");
    QTest::addColumn<int>("port");
    // Modes are stored as int and cast back with TlsMode(mode) in session. Implicit TLS uses the
    // IMAPS port; the other two rows share the IMAP port.
    QTest::newRow("plain") << int(TlsMode::Plain) << int(pcntest::MailServers::imapPort());
    QTest::newRow("STARTTLS") << int(TlsMode::StartTls) << int(pcntest::MailServers::imapPort());
    QTest::newRow("TLS from the start")
        << int(TlsMode::Implicit) << int(pcntest::MailServers::imapsPort());
}

void TestImapDovecot::session()
{
    QFETCH(int, mode);
    QFETCH(int, port);
    QVERIFY(!pcntest::MailServers::deliver(kUser, message("one", "first")).isEmpty());
    QVERIFY(!pcntest::MailServers::deliver(kUser, message("two", "second")).isEmpty());

    IMAP_InMail imap;
    QVERIFY2(logOn(imap, TlsMode(mode), quint16(port)), qPrintable(imap.GetLastError()));
    // The protocol name is empty exactly when no TLS is in use: empty for the plain row, set for
    // both TLS rows.
    QCOMPARE(imap.TlsProtocolName().isEmpty(), TlsMode(mode) == TlsMode::Plain);
    QVERIFY(imap.HasCapability("IDLE") && imap.HasCapability("MOVE") &&
            imap.HasCapability("UIDPLUS"));
    // The name holds non-ASCII letters and double quotes, so CreateFolder has to encode and quote
    // it for the IMAP wire format.
    const QString filed = QString::fromUtf8("Filed Über \"alles\"");
    QVERIFY2(imap.CreateFolder(filed), qPrintable(imap.GetLastError()));
    // Creating a folder that already exists still counts as success.
    QVERIFY2(imap.CreateFolder(filed), qPrintable(imap.GetLastError())); // already there

    ImapFolderStatus status;
    QVERIFY(imap.SelectFolder("INBOX", status));
    QCOMPARE(status.Exists, 2u);
    const QList<quint32> unseen = search(imap, "UNSEEN");
    QCOMPARE(unseen.size(), 2);
    imap.PlanFetches(unseen);
    QStringList subjects;
    for (const quint32 uid : unseen) {
        Pop3Mail mail;
        Pop3MailAttachmentList attachments;
        // Subjects are appended in the order of unseen, so subjects[i] belongs to unseen[i].
        QCOMPARE(imap.GetMail(uid, mail, attachments), IMAP_InMail::FetchResult::Fetched);
        subjects << mail.Subject;
    }
    // Both delivered in the same second: the server numbers them in either order.
    const quint32 one = unseen[subjects.indexOf(QStringLiteral("one"))];
    // indexOf maps each subject back to its UID. If unseen is {5, 4} and subjects is {"two",
    // "one"}, then one is 4 and two is 5.
    const quint32 two = unseen[subjects.indexOf(QStringLiteral("two"))];
    // Sorting makes the check independent of the server's order.
    subjects.sort();
    QCOMPARE(subjects, (QStringList{"one", "two"}));
    // Fetching left them unseen; marking one seen leaves the other.
    QCOMPARE(search(imap, "UNSEEN"), unseen);
    QVERIFY(imap.MarkSeen({one}));
    // Only the message not marked seen remains unseen.
    QCOMPARE(search(imap, "UNSEEN"), QList<quint32>{two});

    QVERIFY2(imap.MoveMessages({two}, filed), qPrintable(imap.GetLastError()));
    QCOMPARE(search(imap, "ALL"), QList<quint32>{one});
    Pop3Mail mail;
    Pop3MailAttachmentList attachments;
    // A UID that is no longer in the selected folder yields Gone rather than an error.
    QCOMPARE(imap.GetMail(two, mail, attachments), IMAP_InMail::FetchResult::Gone);

    // UIDs in the new folder have nothing to do with INBOX's, so they are searched for again.
    QVERIFY(imap.SelectFolder(filed, status));
    QCOMPARE(status.Exists, 1u);
    const QList<quint32> moved = search(imap, "ALL");
    QCOMPARE(moved.size(), 1);
    QCOMPARE(imap.GetMail(moved[0], mail, attachments), IMAP_InMail::FetchResult::Fetched);
    QCOMPARE(mail.Subject, QStringLiteral("two"));
    QVERIFY(imap.DeleteMessages(moved));
    // ALL would still match messages that were only flagged deleted, so an empty result shows
    // DeleteMessages removed them from the folder.
    QCOMPARE(search(imap, "ALL"), QList<quint32>{});
    QVERIFY(imap.Logout());
    QVERIFY(!imap.IsConnected());
}

void TestImapDovecot::idleHearsDelivery()
{
    IMAP_InMail imap;
    // The spy is attached before logging on so that no emission is missed.
    QSignalSpy changed(&imap, &IMAP_InMail::MailboxChanged);
    QVERIFY2(logOn(imap, TlsMode::StartTls, pcntest::MailServers::imapPort()),
             qPrintable(imap.GetLastError()));
    ImapFolderStatus status;
    QVERIFY(imap.SelectFolder("INBOX", status));
    QCOMPARE(status.Exists, 0u);
    QVERIFY2(imap.StartIdle(), qPrintable(imap.GetLastError()));
    QVERIFY(!pcntest::MailServers::deliver(kUser, message("pushed", "new")).isEmpty());
    // Waits up to 60 seconds while processing events, which lets the socket read the server's
    // untagged data.
    QTRY_VERIFY_WITH_TIMEOUT(!changed.isEmpty(), 60000);
    // After the single delivery, the first argument of the last emission must be 1.
    QCOMPARE(changed.last()[0].value<quint32>(), 1u);
    // IMAP accepts no other command while IDLE runs, so IDLE is ended before the SEARCH.
    QVERIFY(imap.StopIdle());
    const QList<quint32> uids = search(imap, "UNSEEN");
    QCOMPARE(uids.size(), 1);
    Pop3Mail mail;
    Pop3MailAttachmentList attachments;
    QCOMPARE(imap.GetMail(uids[0], mail, attachments), IMAP_InMail::FetchResult::Fetched);
    QCOMPARE(mail.Subject, QStringLiteral("pushed"));
    QVERIFY(imap.Logout());
}

void TestImapDovecot::wrongPassword()
{
    IMAP_InMail imap;
    qint16 port = qint16(pcntest::MailServers::imapPort());
    // The prefix guarantees a password that differs from the real one.
    const QString wrong = QStringLiteral("not-") + pcntest::MailServers::password(kUser);
    QVERIFY(!imap.ConnectToImapServer(kUser, wrong, pcntest::MailServers::host(), port));
    QVERIFY(!imap.IsConnected());
    // Either the response code or the server's text is accepted as proof of the failure.
    QVERIFY(imap.GetLastError().contains(QStringLiteral("AUTHENTICATIONFAILED")) ||
            imap.GetLastError().contains(QStringLiteral("Authentication failed")));
    // The error text must not echo the password that was tried.
    QVERIFY(!imap.GetLastError().contains(wrong));
}

void TestImapDovecot::cleanupTestCase()
{
    clearMailbox();
}

QTEST_GUILESS_MAIN(TestImapDovecot)
#include "tst_imapdovecot.moc"
