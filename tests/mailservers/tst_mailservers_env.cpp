// The settings file of the private mail servers, as the other tests read it.
#include "tests/common/MailServers.h"

#include <QFileInfo>
#include <QTcpSocket>
#include <QtTest>

using pcntest::MailServers;

class TstMailServersEnv : public QObject
{
    Q_OBJECT
private slots:
    // initTestCase runs once before the other test functions, so the check made here covers every
    // one of them.
    void initTestCase() { PCN_REQUIRE_MAILSERVERS(); }

    void parse_data()
    {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("expected");
        QTest::newRow("plain") << QByteArray("A=1\nB=2\n") << "B"
                               << "2";
        // Paired double quotes around a value are removed.
        QTest::newRow("quoted list") << QByteArray("U=\"alice bob\"\n") << "U"
                                     << "alice bob";
        // Only the first '=' separates key from value.
        QTest::newRow("equals in value") << QByteArray("PCN_PASSWORD_x=a=b==\n") << "PCN_PASSWORD_x"
                                         << "a=b==";
        // CR and blanks around a line are dropped, and empty lines are skipped.
        QTest::newRow("crlf and blanks") << QByteArray("\r\n  K=v \r\n") << "K"
                                         << "v";
        // Lines that begin with '#' are skipped.
        QTest::newRow("comment skipped") << QByteArray("#K=no\nK=yes\n") << "K"
                                         << "yes";
        // A lone quote has no partner, so it stays as the value.
        QTest::newRow("lone quote kept") << QByteArray("K=\"\n") << "K"
                                         << "\"";
    }
    void parse()
    {
        QFETCH(QByteArray, text);
        QFETCH(QString, key);
        QFETCH(QString, expected);
        QCOMPARE(MailServers::parse(text).value(key), expected);
    }

    // What every test relies on: both servers listen, every user has a password and a
    // Maildir that the unprivileged mail user owns.
    void contract()
    {
        QCOMPARE(MailServers::host(), QStringLiteral("127.0.0.1"));
        QCOMPARE(MailServers::domain(), QStringLiteral("parcelon.test"));
        // Dovecot, Postfix, then the second family: Mailutils and aiosmtpd.
        for (quint16 port :
             {MailServers::pop3Port(), MailServers::smtpPort(), MailServers::muPop3Port(),
              MailServers::muImapPort(), MailServers::aiosmtpdPort(),
              MailServers::aiosmtpdNo8bitPort(), MailServers::aiosmtpdGreylistPort()}) {
            // Every port must be 1024 or above.
            QVERIFY(port >= 1024);
            QTcpSocket s;
            s.connectToHost(MailServers::host(), port);
            QVERIFY2(s.waitForConnected(5000), qPrintable(s.errorString()));
            // The server must send its greeting within ten seconds of the connection: "+OK" from
            // POP3, "* OK" from IMAP, "220 " from SMTP.
            QVERIFY(s.waitForReadyRead(10000));
            const QByteArray greeting = s.readLine();
            QVERIFY2(greeting.startsWith("+OK") || greeting.startsWith("* OK") ||
                         greeting.startsWith("220 "),
                     greeting.constData());
        }
        const QStringList users =
            MailServers::value(QStringLiteral("PCN_MAIL_USERS")).split(QLatin1Char(' '));
        // The user list must match in this order.
        QCOMPARE(users, QStringList({"alice", "bob", "carol", "dave", "erin", "frank", "gina",
                                     "hank", "ivan"}));
        for (const QString &u : users) {
            QVERIFY(!MailServers::password(u).isEmpty());
            const QString md = MailServers::maildir(u);
            // The path must be absolute, since the symlink target below is compared with it.
            QVERIFY2(QFileInfo(md).isAbsolute(), qPrintable(md));
            for (const char *sub : {"cur", "new", "tmp"}) {
                const QFileInfo d(md + QLatin1Char('/') + QLatin1String(sub));
                QVERIFY2(d.isDir(), qPrintable(d.filePath()));
                // cur, new and tmp must each exist and belong to owner id 65534.
                QCOMPARE(d.ownerId(), 65534u);
            }
            // Mailutils finds the same Maildir as its INBOX.
            const QFileInfo inbox(MailServers::muHome(u) + QStringLiteral("/INBOX"));
            // The Mailutils home's INBOX must be a symlink whose target is this very Maildir.
            QCOMPARE(inbox.symLinkTarget(), md);
        }
        QCOMPARE(MailServers::address(QStringLiteral("bob")), QStringLiteral("bob@parcelon.test"));
    }

    // deliver() puts a message where Dovecot finds it, owned by the mail user.
    void deliverAndClear()
    {
        const QString user = QStringLiteral("carol");
        // Counting first lets the check hold whatever the Maildir already contained.
        const qsizetype before = MailServers::messages(user).size();
        const QString path = MailServers::deliver(user, "Subject: direct\r\n\r\nbody\r\n");
        QVERIFY(path.contains(QLatin1String("/new/")));
        QCOMPARE(QFileInfo(path).ownerId(), 65534u);
        QCOMPARE(MailServers::messages(user).size(), before + 1);
        // Nothing may be left in tmp once delivery returns.
        QVERIFY(QDir(MailServers::maildir(user) + QStringLiteral("/tmp")).isEmpty());
        MailServers::clearMaildir(user);
        // clearMaildir empties the Maildir fully, not only of the message delivered here.
        QCOMPARE(MailServers::messages(user).size(), 0);
    }
};

QTEST_GUILESS_MAIN(TstMailServersEnv)
#include "tst_mailservers_env.moc"
