// SMTP_OutMail against the local Postfix (AUTH through Dovecot's SASL): what arrives in
// carol's Maildir is read back with an independent MIME reader.

#include "mailengine/smtp/SMTP_OutMail.h"
#include "tests/common/MailServers.h"
#include "tests/common/TlsServerCases.h"

#include <QCryptographicHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <QUuid>

using pcntest::MailServers;

namespace
{

// Stops the whole run with qFatal if the file cannot be opened or is written short; the returned
// full path goes into the attachment list.
QString writeFile(const QTemporaryDir &dir, const QString &name, const QByteArray &content)
{
    const QString path = dir.filePath(name);
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly) || f.write(content) != content.size())
        qFatal("cannot write fixture %s", qPrintable(path));
    return path;
}

// The Maildir file of carol's that holds token, or "" after the time-out.
QString findDelivered(const QByteArray &token)
{
    const QString md = MailServers::maildir(QStringLiteral("carol"));
    // Polls 300 times at 100 ms, about 30 seconds, because delivery into the Maildir happens after
    // the SMTP session ends.
    for (int round = 0; round < 300; ++round) {
        for (const QString &m : MailServers::messages(QStringLiteral("carol"))) {
            QFile f(md + u'/' + m);
            // Matches on content rather than file name, since the file name is chosen at delivery.
            if (f.open(QIODevice::ReadOnly) && f.readAll().contains(token))
                return f.fileName();
        }
        // qWait keeps the event loop running between scans.
        QTest::qWait(100);
    }
    return QString();
}

// On time-out or a non-zero exit the object is empty, so every field read from it is empty and the
// comparisons fail.
QJsonObject readMessage(const QString &path)
{
    QProcess py;
    py.start(QStringLiteral("python3"),
             {QStringLiteral(PCN_TEST_DATA_DIR "/compose/read_message.py"), path});
    if (!py.waitForFinished(30000) || py.exitCode() != 0)
        return {};
    return QJsonDocument::fromJson(py.readAllStandardOutput()).object();
}

} // namespace

class TestSmtpPostfix : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { PCN_REQUIRE_MAILSERVERS(); }
    void sendWithAuthentication();
    void wrongPasswordIsRefused();
    void tls_data();
    void tls();
};

void TestSmtpPostfix::sendWithAuthentication()
{
    QTemporaryDir dir;
    // The PDF header followed by 70000 non-ASCII bytes means the attachment must arrive byte for
    // byte, which the SHA-256 check below confirms.
    const QByteArray pdf = QByteArray("%PDF-1.4\n") + QByteArray(70000, '\x9c');
    // A line holding only a dot, both here and in the body, checks that dot-stuffing is undone on
    // delivery.
    const QByteArray text = QString::fromUtf8("linha um\n.\nlinha três\n").toUtf8();
    // The unique token in the subject lets findDelivered pick out this message among any others in
    // carol's Maildir.
    const QString token = QUuid::createUuid().toString(QUuid::Id128);
    const QString subject = QString::fromUtf8("Relatório ") + token;

    QStringList failures, statuses; // outlive the object, whose release may still report
    int successes = 0;
    SMTP_OutMail mail;
    // The lambdas take QString& to match the signal signatures.
    connect(&mail, &SMTP_OutMail::SendFailed, this, [&](QString &e) { failures << e; });
    connect(&mail, &SMTP_OutMail::Status, this, [&](QString &s) { statuses << s; });
    connect(&mail, &SMTP_OutMail::SendSuccesful, this, [&] { ++successes; });
    mail.setSMTPHostValidation(SMTP_OutMail::VALIDATE_HOST_DNS);
    QString host = MailServers::value(QStringLiteral("PCN_MAIL_HOST"));
    mail.setSMTPHost(host);
    mail.setSMTPPort(MailServers::smtpPort());
    mail.setFrom(MailServers::address(QStringLiteral("carol")));
    mail.setFromDisplayName(QString::fromUtf8("Carol Núñez"));
    mail.setUseAuthentication(true);
    mail.setUsername(QStringLiteral("carol"));
    mail.setPassword(MailServers::password(QStringLiteral("carol")));
    mail.setTimeOutNSeconds(short(30));
    // Connect includes the login; collected failures joined with '|' form the diagnostic.
    QVERIFY2(mail.Connect(), qPrintable(failures.join(u'|')));

    mail.setRecipient(MailServers::address(QStringLiteral("carol")));
    mail.setSubject(subject);
    mail.setMessage(QString::fromUtf8("Olá Carol,\nsegue o relatório.\n.\nfim"));
    // Both paths go in one string separated by ';', and the order is kept: atts[0] is the PDF,
    // atts[1] the text file.
    mail.setAttachment(writeFile(dir, QString::fromUtf8("relatório.pdf"), pdf) + u';' +
                       writeFile(dir, QStringLiteral("notes.txt"), text));
    QVERIFY2(mail.send(), qPrintable(failures.join(u'|')));
    mail.Disconnect();
    // Exactly one success signal for one send.
    QCOMPARE(successes, 1);
    QVERIFY(statuses.contains(QStringLiteral("Host Login OK!")));

    const QString delivered = findDelivered(token.toUtf8());
    QVERIFY2(!delivered.isEmpty(), "the message did not reach carol's Maildir");
    const QJsonObject got = readMessage(delivered);
    QCOMPARE(got["subject"].toString(), subject);
    QCOMPARE(got["from_name"].toString(), QString::fromUtf8("Carol Núñez"));
    // CRLF from the message is turned into LF before comparing with the text given to setMessage.
    QCOMPARE(got["body"].toString().replace(QStringLiteral("\r\n"), QStringLiteral("\n")),
             QString::fromUtf8("Olá Carol,\nsegue o relatório.\n.\nfim"));
    const QJsonArray atts = got["attachments"].toArray();
    QCOMPARE(atts.size(), 2);
    QCOMPARE(atts[0].toObject()["filename"].toString(), QString::fromUtf8("relatório.pdf"));
    QCOMPARE(
        atts[0].toObject()["sha256"].toString(),
        QString::fromLatin1(QCryptographicHash::hash(pdf, QCryptographicHash::Sha256).toHex()));
    QCOMPARE(
        atts[1].toObject()["sha256"].toString(),
        QString::fromLatin1(QCryptographicHash::hash(text, QCryptographicHash::Sha256).toHex()));
    // Deleted so this message does not stay in carol's Maildir.
    QFile::remove(delivered);
}

void TestSmtpPostfix::wrongPasswordIsRefused()
{
    QStringList failures, statuses;
    SMTP_OutMail mail;
    connect(&mail, &SMTP_OutMail::SendFailed, this, [&](QString &e) { failures << e; });
    connect(&mail, &SMTP_OutMail::Status, this, [&](QString &s) { statuses << s; });
    mail.setSMTPHostValidation(SMTP_OutMail::VALIDATE_HOST_NONE);
    mail.setSMTPHost(MailServers::value(QStringLiteral("PCN_MAIL_HOST")));
    mail.setSMTPPort(MailServers::smtpPort());
    mail.setFrom(MailServers::address(QStringLiteral("carol")));
    mail.setUseAuthentication(true);
    mail.setUsername(QStringLiteral("carol"));
    mail.setPassword(QStringLiteral("not-the-password"));
    // Connect must fail at the login step with the wrong password.
    QVERIFY(!mail.Connect());
    QVERIFY(statuses.contains(QStringLiteral("Host Login Failed!")));
    // Postfix answers 535; its text is what the caller is told.
    QCOMPARE(failures.size(), 1);
    // Only the reply code prefix is checked, not the server's wording.
    QVERIFY2(failures.first().startsWith(QLatin1String("535")), qPrintable(failures.first()));
}

void TestSmtpPostfix::tls_data()
{
    // Rows come from the shared helper, given the SMTPS, submission and self-signed ports and
    // implicit TLS for the SMTPS port.
    pcntest::addTlsServerRows(QStringLiteral("SMTP"), MailServers::smtpsPort(),
                              MailServers::submissionPort(), MailServers::host(),
                              MailServers::smtpsSelfSignedPort(), TlsMode::Implicit);
}

// SMTPS and submission with STARTTLS (AUTH only after it) on Postfix, with the certificate
// checks and pins.
void TestSmtpPostfix::tls()
{
    // Reads the current data row, including its TLS options and whether it should fail.
    const pcntest::TlsRow row = pcntest::fetchTlsRow();
    QStringList failures, statuses;
    SMTP_OutMail mail;
    connect(&mail, &SMTP_OutMail::SendFailed, this, [&](QString &e) { failures << e; });
    connect(&mail, &SMTP_OutMail::Status, this, [&](QString &s) { statuses << s; });
    mail.setSMTPHostValidation(SMTP_OutMail::VALIDATE_HOST_NONE);
    mail.setSMTPHost(row.host);
    mail.setSMTPPort(row.port);
    mail.setFrom(MailServers::address(QStringLiteral("carol")));
    mail.setUseAuthentication(true);
    mail.setUsername(QStringLiteral("carol"));
    mail.setPassword(MailServers::password(QStringLiteral("carol")));
    mail.setSMTPTls(row.options);
    mail.setTimeOutNSeconds(short(10));
    const bool ok = mail.Connect();
    if (!row.fails()) {
        QVERIFY2(ok, qPrintable(failures.join(u'|')));
        QVERIFY(statuses.contains(QStringLiteral("Host Login OK!")));
        // The negotiated protocol name must be a TLS 1.x version.
        QVERIFY(mail.TlsProtocolName().startsWith(QLatin1String("TLSv1.")));
        mail.Disconnect();
        QVERIFY(failures.isEmpty());
        return;
    }
    QVERIFY(!ok);
    QCOMPARE(failures.size(), 1);
    QVERIFY2(row.failureMatches(failures.first()), qPrintable(failures.first()));
    // GetLastError must hold the same text as the single failure signal.
    QCOMPARE(mail.GetLastError(), failures.first());
    // A failed TLS row must stop before authentication starts, since AUTH comes only after TLS.
    QVERIFY(!statuses.contains(QStringLiteral("Sending Login Authentication...")));
}

QTEST_GUILESS_MAIN(TestSmtpPostfix)
#include "tst_smtppostfix.moc"
