// POP3_InMail against the local Dovecot (user dave): fill the Maildir, then log on,
// count, fetch, file an attachment, delete and quit; the Maildir is empty afterwards.

#include "mailengine/pop3/POP3_InMail.h"
#include "tests/common/MailServers.h"
#include "tests/common/TlsServerCases.h"

#include <QTemporaryDir>
#include <QtTest>

namespace
{

// The one mailbox every test here uses; initTestCase empties its Maildir first, so fetchAndDelete
// can expect exactly the two messages it delivers, and tls can expect none once fetchAndDelete has
// deleted them.
const QString kUser = QStringLiteral("dave");

// Every byte value, several times over, so that any mangling of binary data shows.
QByteArray binaryPayload()
{
    // Builds 40 rounds of 256 bytes, 10240 in all; byte b of a round is (b * 7 + round) & 0xff.
    // Because 7 is odd, multiplying by it modulo 256 only reorders the values, so each round holds
    // all 256 byte values. For example, round 1 with b = 37 gives 260 & 0xff = 4.
    QByteArray out;
    for (int round = 0; round < 40; ++round)
        for (int b = 0; b < 256; ++b)
            out.append(char((b * 7 + round) & 0xff));
    return out;
}

QByteArray withAttachment(const QByteArray &payload)
{
    QByteArray b64 = payload.toBase64();
    QByteArray body;
    // Wraps the base64 text at 76 characters per line, each ended by CR LF, as MIME bodies are
    // written; the closing boundary follows directly after the last line.
    for (qsizetype i = 0; i < b64.size(); i += 76)
        body += b64.mid(i, 76) + "\r\n";
    return "From: Alice <alice@parcelon.test>\r\n"
           "To: dave@parcelon.test\r\n"
           "Subject: with attachment\r\n"
           "Date: Mon, 14 Dec 2026 10:00:00 +0000\r\n"
           "MIME-Version: 1.0\r\n"
           "Content-Type: multipart/mixed; boundary=\"XyZ-1\"\r\n"
           "\r\n"
           "--XyZ-1\r\n"
           "Content-Type: text/plain; charset=us-ascii\r\n"
           "\r\n"
           "Hello Dave,\r\n"
           "the numbers are attached.\r\n"
           "--XyZ-1\r\n"
           "Content-Type: application/octet-stream; name=\"numbers.bin\"\r\n"
           "Content-Transfer-Encoding: base64\r\n"
           "Content-Disposition: attachment; filename=\"numbers.bin\"\r\n"
           "\r\n" +
           body + "--XyZ-1--\r\n";
}

// Lines beginning with a dot travel stuffed and must come back as written.
const QByteArray kDotted = "From: bob@parcelon.test\r\n"
                           "To: dave@parcelon.test\r\n"
                           "Subject: dots\r\n"
                           "\r\n"
                           ".leading dot\r\n"
                           ".\r\n"
                           "..two\r\n"
                           "-ERR is text here\r\n";

} // namespace

class TestPop3Dovecot : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void fetchAndDelete();
    void wrongPassword();
    void tls_data();
    void tls();
    void cleanupTestCase();
};

void TestPop3Dovecot::initTestCase()
{
    PCN_REQUIRE_MAILSERVERS();
    // Emptied before any test runs, so that message numbers and counts start from zero.
    pcntest::MailServers::clearMaildir(kUser);
}

void TestPop3Dovecot::cleanupTestCase()
{
    // Clears the Maildir only when MailServers::available() reports the servers, so the mailbox is
    // left empty for later runs.
    if (pcntest::MailServers::available())
        pcntest::MailServers::clearMaildir(kUser);
}

void TestPop3Dovecot::fetchAndDelete()
{
    const QByteArray payload = binaryPayload();
    // An empty result from deliver is treated as a failed delivery.
    QVERIFY(!pcntest::MailServers::deliver(kUser, withAttachment(payload)).isEmpty());
    QVERIFY(!pcntest::MailServers::deliver(kUser, kDotted).isEmpty());

    POP3_InMail pop;
    QStringList failures;
    // Collects every Pop3OperationFailed text; the test requires the list to be empty at the end.
    connect(&pop, &POP3_InMail::Pop3OperationFailed, this,
            [&](const QString &s) { failures << s; });
    qint16 timeout = 10;
    pop.SetTimeOutNSeconds(timeout);
    qint16 port = qint16(pcntest::MailServers::pop3Port());
    QVERIFY2(pop.ConnectToPop3Server(kUser, pcntest::MailServers::password(kUser),
                                     pcntest::MailServers::host(), port),
             qPrintable(pop.GetLastError()));
    // The port went into the connect call through a signed 16-bit variable; reading it back as
    // unsigned must still give the server's port.
    QCOMPARE(quint16(port), pcntest::MailServers::pop3Port());
    QCOMPARE(pop.GetNMailsOnPop3Server(true), qint16(2));

    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    QStringList subjects;
    // Fetches from the highest number down and deletes each message right after fetching it. Which
    // message gets number 1 is the server's choice, so the loop branches on the subject, and the
    // subjects are sorted before they are compared.
    for (qint16 i = 2; i >= 1; --i) {
        Pop3Mail mail;
        Pop3MailAttachmentList attachments;
        QVERIFY2(pop.GetMail(i, mail, attachments), qPrintable(pop.GetLastError()));
        subjects << mail.Subject;
        if (mail.Subject == QLatin1String("with attachment")) {
            QCOMPARE(mail.from, QStringLiteral("Alice <alice@parcelon.test>"));
            QCOMPARE(mail.To, QStringLiteral("dave@parcelon.test"));
            QCOMPARE(mail.Date, QStringLiteral("Mon, 14 Dec 2026 10:00:00 +0000"));
            QVERIFY(mail.Message.startsWith("Hello Dave,\r\nthe numbers are attached."));
            QCOMPARE(mail.AttachedFiles, qint16(1));
            QCOMPARE(attachments.value(0).Name, QStringLiteral("numbers.bin"));
            const QString file = dir.filePath("numbers.bin");
            // Comparing the written file with payload checks that the base64 decoding kept every
            // one of the 10240 bytes.
            QVERIFY(pop.SaveAttachmentDataToFile(attachments[0].Data, file));
            QFile f(file);
            QVERIFY(f.open(QIODevice::ReadOnly));
            QCOMPARE(f.readAll(), payload);
        } else {
            // The size must equal the bytes as they were delivered, so stuffing and unstuffing
            // must leave the length unchanged.
            QCOMPARE(mail.Size, qint32(kDotted.size()));
            // The lone "." line must not end the body early, "..two" must come back with both
            // dots, and "-ERR" must stay body text rather than be read as a status.
            QVERIFY(mail.Message.contains(".leading dot\r\n.\r\n..two\r\n-ERR is text here"));
            QCOMPARE(mail.AttachedFiles, qint16(0));
        }
        QVERIFY2(pop.DelMail(i), qPrintable(pop.GetLastError()));
    }
    subjects.sort();
    QCOMPARE(subjects, QStringList({"dots", "with attachment"}));
    QVERIFY(pop.DisConnectFromPop3Server());
    QVERIFY(!pop.IsConectedToServer());
    QVERIFY2(failures.isEmpty(), qPrintable(failures.join('|')));
    // Dovecot removes deleted messages when the session ends with QUIT.
    QTRY_COMPARE(pcntest::MailServers::messages(kUser), QStringList());
}

void TestPop3Dovecot::wrongPassword()
{
    POP3_InMail pop;
    qint16 timeout = 15; // the server delays its answer to a failed log-on
    pop.SetTimeOutNSeconds(timeout);
    qint16 port = qint16(pcntest::MailServers::pop3Port());
    QVERIFY(
        !pop.ConnectToPop3Server(kUser, "not the password", pcntest::MailServers::host(), port));
    QVERIFY(!pop.IsConectedToServer());
    QVERIFY(!pop.GetLastError().isEmpty());
    // The error must come from the refused log-on, not from waiting out the 15 seconds.
    QVERIFY(!pop.GetLastError().startsWith("Timeout"));
}

void TestPop3Dovecot::tls_data()
{
    using pcntest::MailServers;
    pcntest::addTlsServerRows(QStringLiteral("POP3"), MailServers::pop3sPort(),
                              MailServers::pop3Port(), MailServers::selfSignedHost(),
                              MailServers::pop3sPort(), TlsMode::Implicit);
}

// POP3S and STLS on Dovecot, with the certificate checks and pins.
void TestPop3Dovecot::tls()
{
    const pcntest::TlsRow row = pcntest::fetchTlsRow();
    POP3_InMail pop;
    pop.SetTls(row.options);
    qint16 timeout = 10;
    pop.SetTimeOutNSeconds(timeout);
    qint16 port = qint16(row.port);
    const bool ok =
        pop.ConnectToPop3Server(kUser, pcntest::MailServers::password(kUser), row.host, port);
    // A row expected to succeed must negotiate some TLSv1.x protocol and find the mailbox empty.
    if (!row.fails()) {
        QVERIFY2(ok, qPrintable(pop.GetLastError()));
        QVERIFY(pop.TlsProtocolName().startsWith(QLatin1String("TLSv1.")));
        QCOMPARE(pop.GetNMailsOnPop3Server(true), qint16(0));
        QVERIFY(pop.DisConnectFromPop3Server());
        return;
    }
    QVERIFY(!ok);
    QVERIFY(!pop.IsConectedToServer());
    // For rows expected to fail, the error text must be the one the row describes.
    QVERIFY2(row.failureMatches(pop.GetLastError()), qPrintable(pop.GetLastError()));
}

QTEST_GUILESS_MAIN(TestPop3Dovecot)
#include "tst_pop3dovecot.moc"
