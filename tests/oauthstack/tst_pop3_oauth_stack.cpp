// POP3_InMail against the OAuth stack's Dovecot, which takes only tokens: a token from a
// device sign-in logs on (STLS and POP3S) and the mailbox is listed and read; a wrong token
// is refused, and the client says it was the token.
#include "mailengine/pop3/POP3_InMail.h"
#include "tests/common/MailServers.h"
#include "tests/common/OAuthStack.h"

#include <QFile>
#include <QUuid>
#include <QtTest>

using pcntest::OAuthStack;

class TestPop3OAuthStack : public QObject
{
    Q_OBJECT
    QString m_token;
    QString m_subject;
    QString m_delivered;

    // The stack's CA trusted for this connection, as a profile's extra authority would be.
    static TlsOptions tls(TlsMode mode)
    {
        QFile ca(OAuthStack::caFile());
        if (!ca.open(QIODevice::ReadOnly))
            return {mode, {}, {}};
        return {mode, ca.readAll(), {}};
    }

private slots:
    void initTestCase()
    {
        PCN_REQUIRE_OAUTHSTACK();
        m_token = OAuthStack::deviceSignIn().value(QLatin1String("access_token")).toString();
        QVERIFY(!m_token.isEmpty());
        // A message of this test's own, found by its subject among any others.
        m_subject = QStringLiteral("pop3 oauth ") + QUuid::createUuid().toString(QUuid::Id128);
        m_delivered = pcntest::MailServers::deliverInto(
            OAuthStack::maildir(OAuthStack::user()),
            "From: alice@parcelon.test\r\nTo: " + OAuthStack::user().toUtf8() +
                "\r\nSubject: " + m_subject.toUtf8() + "\r\n\r\nhello over a token\r\n");
        QVERIFY(!m_delivered.isEmpty());
    }

    void cleanupTestCase()
    {
        // Left on the server by the sessions (nothing was deleted); Dovecot may have moved
        // it into cur/.
        if (m_delivered.isEmpty())
            return;
        const QFileInfo at(m_delivered);
        QDir cur(at.dir().filePath(QStringLiteral("../cur")));
        for (const QString &name : cur.entryList({at.fileName() + QLatin1Char('*')}, QDir::Files))
            QFile::remove(cur.filePath(name));
        QFile::remove(m_delivered);
    }

    void fetch_data()
    {
        QTest::addColumn<int>("mode");
        QTest::addColumn<quint16>("port");
        QTest::newRow("STLS") << int(TlsMode::StartTls) << OAuthStack::pop3Port();
        QTest::newRow("POP3S") << int(TlsMode::Implicit) << OAuthStack::pop3sPort();
    }

    void fetch()
    {
        QFETCH(int, mode);
        QFETCH(quint16, port);
        POP3_InMail pop;
        pop.SetTls(tls(TlsMode(mode)));
        pop.SetBearerToken(m_token);
        qint16 timeout = 15;
        pop.SetTimeOutNSeconds(timeout);
        qint16 p = qint16(port);
        QVERIFY2(pop.ConnectToPop3Server(OAuthStack::user(), QString(), OAuthStack::host(), p),
                 qPrintable(pop.GetLastError()));
        QVERIFY(!pop.TokenRefused());
        QVERIFY(pop.TlsProtocolName().startsWith(QLatin1String("TLSv1.")));
        const qint16 count = pop.GetNMailsOnPop3Server(true);
        QVERIFY(count >= 1);
        QStringList subjects;
        for (qint16 i = 1; i <= count; ++i) {
            Pop3Mail mail;
            Pop3MailAttachmentList attachments;
            QVERIFY2(pop.GetMail(i, mail, attachments), qPrintable(pop.GetLastError()));
            subjects << mail.Subject;
        }
        QVERIFY2(subjects.contains(m_subject), qPrintable(subjects.join('|')));
        QVERIFY(pop.DisConnectFromPop3Server());
    }

    // Dovecot asks the authorization server about the token, which does not know it: the
    // error challenge, its reason, and the token refused (so the engine would renew it).
    void wrongToken()
    {
        POP3_InMail pop;
        pop.SetTls(tls(TlsMode::StartTls));
        const QString wrong = QStringLiteral("not-a-token-") + m_token.left(8);
        pop.SetBearerToken(wrong);
        qint16 timeout = 15; // the server delays its answer to a failed log-on
        pop.SetTimeOutNSeconds(timeout);
        qint16 p = qint16(OAuthStack::pop3Port());
        QVERIFY(!pop.ConnectToPop3Server(OAuthStack::user(), QString(), OAuthStack::host(), p));
        QVERIFY(!pop.IsConectedToServer());
        QVERIFY(pop.TokenRefused());
        QVERIFY2(
            pop.GetLastError().startsWith(QLatin1String("The server refused the access token")),
            qPrintable(pop.GetLastError()));
        QVERIFY(!pop.GetLastError().contains(wrong));
    }
};

QTEST_GUILESS_MAIN(TestPop3OAuthStack)
#include "tst_pop3_oauth_stack.moc"
