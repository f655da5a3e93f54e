// The SASL functions against the real servers of the OAuth stack: what they put on the wire
// is taken by Dovecot (POP3, IMAP with and without SASL-IR) and by Postfix (SMTP), with
// both mechanisms; a wrong token draws the error challenge, which decodes, and the dummy
// answer draws the final failure.
#include "mailengine/sasl/OAuthSasl.h"
#include "tests/common/OAuthStack.h"

#include <QTcpSocket>
#include <QtTest>

using pcntest::OAuthStack;
using namespace sasl;

Q_DECLARE_METATYPE(sasl::Mechanism)

namespace
{

class Line
{
public:
    explicit Line(quint16 port) { m_socket.connectToHost(OAuthStack::host(), port); }

    QByteArray read()
    {
        while (!m_socket.canReadLine())
            if (!m_socket.waitForReadyRead(10000))
                return QByteArray();
        return m_socket.readLine().chopped(2);
    }
    // The next line that is not an untagged IMAP reply or an SMTP continuation line.
    QByteArray readFinal()
    {
        QByteArray l;
        do
            l = read();
        while (l.startsWith("* ") || (l.size() > 3 && l[3] == '-'));
        return l;
    }
    void write(const QByteArray &line)
    {
        m_socket.write(line + "\r\n");
        m_socket.waitForBytesWritten(10000);
    }

private:
    QTcpSocket m_socket;
};

struct Dialect {
    QByteArray continuation; // the server's challenge prefix
    QByteArray success;      // the start of the final success reply
    QByteArray failure;      // the start of the final failure reply
};

} // namespace

class TstOAuthSaslServers : public QObject
{
    Q_OBJECT
    QByteArray m_token;

private slots:
    void initTestCase()
    {
        PCN_REQUIRE_OAUTHSTACK();
        m_token =
            OAuthStack::deviceSignIn().value(QLatin1String("access_token")).toString().toUtf8();
        QVERIFY(!m_token.isEmpty());
    }

    void logOn_data()
    {
        QTest::addColumn<QString>("protocol");
        QTest::addColumn<Mechanism>("mechanism");
        QTest::addColumn<bool>("goodToken");
        for (const char *protocol : {"pop3", "imap-ir", "imap", "smtp"}) {
            for (const Mechanism m : {Mechanism::OAuthBearer, Mechanism::XOAuth2}) {
                for (const bool good : {true, false}) {
                    QTest::addRow("%s %s %s", protocol, mechanismName(m).constData(),
                                  good ? "token" : "wrong token")
                        << QString::fromLatin1(protocol) << m << good;
                }
            }
        }
    }
    void logOn()
    {
        QFETCH(QString, protocol);
        QFETCH(Mechanism, mechanism);
        QFETCH(bool, goodToken);
        const bool imap = protocol.startsWith(QLatin1String("imap"));
        const quint16 port = protocol == QLatin1String("pop3") ? OAuthStack::pop3Port()
                             : imap                            ? OAuthStack::imapPort()
                                                               : OAuthStack::smtpPort();
        const InitialResponse ir = initialResponse(
            mechanism, {OAuthStack::user().toUtf8(), goodToken ? m_token : QByteArray("wrong"),
                        OAuthStack::host().toUtf8(), port});
        QVERIFY(ir.ok());

        Line s(port);
        const QByteArray greeting = s.read();
        AuthLines lines;
        Dialect d;
        if (protocol == QLatin1String("pop3")) {
            QVERIFY(greeting.startsWith("+OK"));
            lines = pop3Auth(mechanism, ir.base64());
            d = {"+ ", "+OK", "-ERR"};
        } else if (imap) {
            QVERIFY(greeting.contains("SASL-IR"));
            lines = imapAuthenticate("a1", mechanism, ir.base64(),
                                     protocol == QLatin1String("imap-ir"));
            d = {"+ ", "a1 OK", "a1 NO"};
        } else {
            QVERIFY(greeting.startsWith("220"));
            s.write("EHLO client.test");
            QVERIFY(s.readFinal().startsWith("250 "));
            lines = smtpAuth(mechanism, ir.base64());
            d = {"334 ", "235", "535"};
        }
        s.write(lines.command);
        if (lines.awaitsEmptyChallenge) {
            QCOMPARE(s.read().trimmed(), d.continuation.trimmed()); // an empty challenge
            s.write(lines.response);
        }
        QByteArray reply = s.readFinal();
        if (goodToken) {
            QVERIFY2(reply.startsWith(d.success), reply.constData());
            return;
        }
        QVERIFY2(reply.startsWith(d.continuation), reply.constData());
        const ErrorChallenge e = decodeErrorChallenge(reply.mid(d.continuation.size()));
        QCOMPARE(e.status, ErrorChallenge::Status::InvalidToken);
        QCOMPARE(e.openidConfiguration,
                 OAuthStack::issuer() + QLatin1String("/.well-known/openid-configuration"));
        s.write(dummyResponseLine(mechanism));
        reply = s.readFinal();
        QVERIFY2(reply.startsWith(d.failure), reply.constData());
    }
};

QTEST_GUILESS_MAIN(TstOAuthSaslServers)
#include "tst_oauthsasl_servers.moc"
