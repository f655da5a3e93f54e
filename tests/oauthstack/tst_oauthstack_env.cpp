// The OAuth stack's settings as C++ tests read them, and its helpers: a device sign-in
// confirmed by the user helper yields a token that Dovecot takes over IMAP.
#include "tests/common/OAuthStack.h"

#include <QSslSocket>
#include <QtTest>

using pcntest::OAuthStack;

namespace
{

QByteArray readLine(QSslSocket &s)
{
    while (!s.canReadLine())
        if (!s.waitForReadyRead(10000))
            return QByteArray();
    return s.readLine();
}

} // namespace

class TstOAuthStackEnv : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase() { PCN_REQUIRE_OAUTHSTACK(); }

    void settings()
    {
        QVERIFY(OAuthStack::issuer().startsWith(QLatin1String("https://127.0.0.1:")));
        QVERIFY(QFile::exists(OAuthStack::caFile()));
        QVERIFY(OAuthStack::users().contains(OAuthStack::user()));
        QVERIFY(!OAuthStack::password(OAuthStack::user()).isEmpty());
        QVERIFY(QFileInfo(OAuthStack::maildir(OAuthStack::user()) + QLatin1String("/new")).isDir());
        for (quint16 p : {OAuthStack::pop3Port(), OAuthStack::pop3sPort(), OAuthStack::imapPort(),
                          OAuthStack::imapsPort(), OAuthStack::smtpPort()})
            QVERIFY(p > 0);
    }

    // A device sign-in, confirmed at the server's pages, gives a token IMAPS takes; a code
    // the user never typed is refused by the pages.
    void deviceSignInAndImapLogOn()
    {
        QString why;
        QVERIFY(!OAuthStack::confirmDevice(QStringLiteral("BCDF-GHJK"), QString(), &why));
        QVERIFY2(why.contains(QLatin1String("not accepted")), qPrintable(why));

        const QJsonObject token = OAuthStack::deviceSignIn();
        const QByteArray access = token.value(QLatin1String("access_token")).toString().toUtf8();
        QVERIFY(!access.isEmpty());
        QVERIFY(!token.value(QLatin1String("refresh_token")).toString().isEmpty());

        QSslSocket s;
        s.setSslConfiguration(OAuthStack::tlsConfiguration());
        s.connectToHostEncrypted(OAuthStack::host(), OAuthStack::imapsPort(),
                                 QStringLiteral("127.0.0.1"));
        QVERIFY2(s.waitForEncrypted(10000), qPrintable(s.errorString()));
        QVERIFY(readLine(s).contains("SASL-IR"));
        const QByteArray ir =
            "user=" + OAuthStack::user().toUtf8() + "\1auth=Bearer " + access + "\1\1";
        s.write("a1 AUTHENTICATE XOAUTH2 " + ir.toBase64() + "\r\n");
        QByteArray line;
        do
            line = readLine(s);
        while (line.startsWith("* "));
        QVERIFY2(line.startsWith("a1 OK"), line.constData());
    }
};

QTEST_GUILESS_MAIN(TstOAuthStackEnv)
#include "tst_oauthstack_env.moc"
