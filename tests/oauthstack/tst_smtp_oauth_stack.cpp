// The SMTP client logs on to the OAuth stack's Postfix with an access token from a device
// sign-in: the message arrives in the recipient's Maildir. A token the server does not
// know is refused as such, and the message is not sent.
#include "mailengine/smtp/SMTP_OutMail.h"
#include "tests/common/OAuthStack.h"

#include <QDirIterator>
#include <QFile>
#include <QUuid>
#include <QtTest>

#include <memory>

using pcntest::OAuthStack;

namespace
{

struct Outcome {
    QStringList statuses;
    QStringList failures;
};

// A client from the stack's default user to its second one, through STARTTLS with the
// stack's CA, logging on with TOKEN to SMTP, or with POP3FIRST to POP3 (STLS) before
// sending; the subject carries MARKER.
std::unique_ptr<SMTP_OutMail> makeClient(const QString &token, bool pop3First,
                                         const QString &marker, Outcome &out)
{
    auto mail = std::make_unique<SMTP_OutMail>();
    QObject::connect(mail.get(), &SMTP_OutMail::Status, [&out](QString &s) { out.statuses << s; });
    QObject::connect(mail.get(), &SMTP_OutMail::SendFailed,
                     [&out](QString &e) { out.failures << e; });
    QFile ca(OAuthStack::caFile());
    if (!ca.open(QIODevice::ReadOnly))
        qFatal("cannot read the stack's CA %s", qPrintable(ca.fileName()));
    mail->setSMTPHostValidation(SMTP_OutMail::VALIDATE_HOST_SYNTAX);
    mail->setSMTPHost(OAuthStack::host());
    mail->setSMTPPort(OAuthStack::smtpPort());
    const QByteArray caPem = ca.readAll();
    mail->setSMTPTls({TlsMode::StartTls, caPem, {}});
    mail->setTimeOutNSeconds(short(30));
    mail->setUseAuthentication(!pop3First);
    mail->setUsePopAuthentication(pop3First);
    mail->setPOP3Host(OAuthStack::host());
    mail->setPOP3Port(OAuthStack::pop3Port());
    mail->setPOP3Tls({TlsMode::StartTls, caPem, {}});
    mail->setUsername(OAuthStack::user());
    mail->setBearerToken(token);
    mail->setFrom(OAuthStack::user());
    mail->setRecipient(OAuthStack::users().value(1));
    mail->setSubject(QStringLiteral("OAuth ") + marker);
    mail->setMessage(QStringLiteral("Sent with an access token.\n"));
    return mail;
}

// Whether a message holding MARKER is in the recipient's Maildir within SECONDS.
bool delivered(const QString &marker, int seconds)
{
    const QString maildir = OAuthStack::maildir(OAuthStack::users().value(1));
    for (int round = 0; round < seconds * 10; ++round) {
        QDirIterator it(maildir, QDir::Files, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            QFile f(it.next());
            if (f.open(QIODevice::ReadOnly) && f.readAll().contains(marker.toUtf8()))
                return true;
        }
        QTest::qWait(100);
    }
    return false;
}

} // namespace

class TstSmtpOAuthStack : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { PCN_REQUIRE_OAUTHSTACK(); }

    void sendsWithToken_data()
    {
        QTest::addColumn<bool>("pop3First");
        QTest::addColumn<QString>("loggedOn"); // the status that says so
        QTest::newRow("SMTP AUTH") << false << QStringLiteral("Host Login OK!");
        QTest::newRow("POP3 log-on first")
            << true << QStringLiteral("POP3 Authentication Successful...");
    }

    void sendsWithToken()
    {
        QFETCH(bool, pop3First);
        QFETCH(QString, loggedOn);
        const QString token =
            OAuthStack::deviceSignIn().value(QLatin1String("access_token")).toString();
        QVERIFY(!token.isEmpty());
        const QString marker = QUuid::createUuid().toString(QUuid::Id128);
        Outcome out;
        auto mail = makeClient(token, pop3First, marker, out);
        QVERIFY2(mail->send(), qPrintable(out.failures.join(u'|')));
        QVERIFY(!mail->TokenRefused());
        QVERIFY(out.statuses.contains(loggedOn));
        QVERIFY(delivered(marker, 30));
    }

    void wrongTokenIsRefused_data()
    {
        QTest::addColumn<bool>("pop3First");
        QTest::addColumn<int>("length");
        // The status of the step that must not come after the refusal.
        QTest::addColumn<QString>("notReached");
        const QString envelope = QStringLiteral("Sending Sender Information...");
        QTest::newRow("on the AUTH line") << false << 40 << envelope;
        // Too long for the command line: sent after the server's empty challenge.
        QTest::newRow("after the go-ahead") << false << 3000 << envelope;
        QTest::newRow("POP3 log-on first")
            << true << 40
            << QStringLiteral("Connecting to SMTP Server (%1)...").arg(OAuthStack::host());
    }

    void wrongTokenIsRefused()
    {
        QFETCH(bool, pop3First);
        QFETCH(int, length);
        QFETCH(QString, notReached);
        const QString token =
            QUuid::createUuid().toString(QUuid::Id128).leftJustified(length, u'x');
        const QString marker = QUuid::createUuid().toString(QUuid::Id128);
        Outcome out;
        auto mail = makeClient(token, pop3First, marker, out);
        QVERIFY(!mail->send());
        QVERIFY(mail->TokenRefused());
        QCOMPARE(out.failures.size(), 1);
        // Dovecot's error challenge names the cause; the token is not repeated.
        QVERIFY2(out.failures[0].contains(QLatin1String("it has expired or was revoked")),
                 qPrintable(out.failures[0]));
        QVERIFY(!out.failures[0].contains(token));
        QVERIFY(!out.statuses.contains(notReached));
        QVERIFY(!delivered(marker, 2));
    }
};

QTEST_GUILESS_MAIN(TstSmtpOAuthStack)
#include "tst_smtp_oauth_stack.moc"
