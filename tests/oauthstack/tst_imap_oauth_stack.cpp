// The IMAP client logs on to the OAuth stack's Dovecot with an access token from a device
// sign-in: the folder is selected and IDLE starts, as the engine's pass and its IDLE
// watcher need; a token the server does not know is refused as a token, and the same client
// then logs on with a renewed one.
#include "mailengine/imap/IMAP_InMail.h"
#include "tests/common/OAuthStack.h"

#include <QtTest>

using pcntest::OAuthStack;

class TstImapOAuthStack : public QObject
{
    Q_OBJECT
    QString m_token;

private slots:
    void initTestCase()
    {
        PCN_REQUIRE_OAUTHSTACK();
        m_token = OAuthStack::deviceSignIn().value(QLatin1String("access_token")).toString();
        QVERIFY(!m_token.isEmpty());
    }

    void logOn_data()
    {
        QTest::addColumn<int>("mode");
        QTest::addColumn<bool>("goodToken");
        QTest::newRow("STARTTLS") << int(TlsMode::StartTls) << true;
        QTest::newRow("TLS from the start") << int(TlsMode::Implicit) << true;
        QTest::newRow("wrong token") << int(TlsMode::StartTls) << false;
    }
    void logOn()
    {
        QFETCH(int, mode);
        QFETCH(bool, goodToken);
        const QString token = goodToken ? m_token : QStringLiteral("not-a-token-") + m_token;

        IMAP_InMail imap;
        TlsOptions tls;
        tls.mode = TlsMode(mode);
        QFile ca(OAuthStack::caFile());
        QVERIFY(ca.open(QIODevice::ReadOnly));
        tls.extraCaPem = ca.readAll();
        imap.SetTls(tls);
        imap.SetBearerToken(token);
        qint16 port = qint16(tls.mode == TlsMode::Implicit ? OAuthStack::imapsPort()
                                                           : OAuthStack::imapPort());
        // The user's own password is not what logs on.
        const bool ok = imap.ConnectToImapServer(OAuthStack::user(), QStringLiteral("wrong"),
                                                 OAuthStack::host(), port);
        QCOMPARE(imap.TokenRefused(), !goodToken);
        if (!goodToken) {
            QVERIFY(!ok);
            QVERIFY2(imap.GetLastError().contains(QLatin1String("expired or was revoked")),
                     qPrintable(imap.GetLastError()));
            QVERIFY(!imap.GetLastError().contains(m_token));
            QVERIFY(!imap.IsConnected());
            // The engine tries once more on the same client with a renewed token.
            imap.SetBearerToken(m_token);
            QVERIFY2(
                imap.ConnectToImapServer(OAuthStack::user(), QString(), OAuthStack::host(), port),
                qPrintable(imap.GetLastError()));
            QVERIFY(!imap.TokenRefused());
        } else {
            QVERIFY2(ok, qPrintable(imap.GetLastError()));
        }
        ImapFolderStatus status;
        QVERIFY2(imap.SelectFolder(QStringLiteral("INBOX"), status),
                 qPrintable(imap.GetLastError()));
        QVERIFY(status.UidValidity != 0);
        QVERIFY2(imap.StartIdle() && imap.StopIdle(), qPrintable(imap.GetLastError()));
        QVERIFY(imap.Logout());
    }
};

QTEST_GUILESS_MAIN(TstImapOAuthStack)
#include "tst_imap_oauth_stack.moc"
