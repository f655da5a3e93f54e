#pragma once
// Access for tests to the private OAuth 2.0 stack that scripts/oauthstack.sh starts (CTest
// fixture "oauthstack"): an authorization server over TLS, a Dovecot taking only XOAUTH2
// and OAUTHBEARER (POP3, IMAP) and a Postfix taking them through Dovecot (SMTP). Settings
// come from <build dir>/oauthstack/env, or from the file named by PCN_OAUTHSTACK_ENV. A
// missing file is a test failure, never a skip.
//
//   void initTestCase() { PCN_REQUIRE_OAUTHSTACK(); }
//   const QString issuer = pcntest::OAuthStack::issuer();
//   pcntest::OAuthStack::confirmDevice(userCode);   // the user, at the server's pages

#include "tests/common/EnvFile.h"

#include <QDir>
#include <QEventLoop>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QProcess>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QStringList>
#include <QTimer>
#include <QUrlQuery>

namespace pcntest
{

class OAuthStack
{
public:
    static QString envPath()
    {
        const QByteArray over = qgetenv("PCN_OAUTHSTACK_ENV");
        if (!over.isEmpty())
            return QString::fromLocal8Bit(over);
#ifdef PCN_BIN_DIR
        return QDir::cleanPath(QStringLiteral(PCN_BIN_DIR "/../oauthstack/env"));
#else
        return QString();
#endif
    }

    static bool available(QString *why = nullptr)
    {
        return file().available({"PCN_OAUTH_ISSUER", "PCN_OAUTH_CA_FILE", "PCN_OAUTH_CLIENT_ID",
                                 "PCN_OAUTH_TOKEN_ENDPOINT", "PCN_OAUTH_DEVICE_ENDPOINT",
                                 "PCN_OAUTH_USER", "PCN_OAUTH_POP3_PORT", "PCN_OAUTH_IMAP_PORT",
                                 "PCN_OAUTH_SMTP_PORT"},
                                why);
    }

    // The value of KEY; an unknown key or a missing file fails the current test.
    static QString value(const QString &key)
    {
        return file().value(key);
    }

    // https://127.0.0.1:PORT; its metadata at /.well-known/openid-configuration.
    static QString issuer()
    {
        return value(QStringLiteral("PCN_OAUTH_ISSUER"));
    }
    static QString authorizationEndpoint()
    {
        return value(QStringLiteral("PCN_OAUTH_AUTHORIZATION_ENDPOINT"));
    }
    static QString tokenEndpoint()
    {
        return value(QStringLiteral("PCN_OAUTH_TOKEN_ENDPOINT"));
    }
    static QString deviceEndpoint()
    {
        return value(QStringLiteral("PCN_OAUTH_DEVICE_ENDPOINT"));
    }
    static QString revocationEndpoint()
    {
        return value(QStringLiteral("PCN_OAUTH_REVOCATION_ENDPOINT"));
    }
    // The mail servers' test CA: it vouches for the authorization server and the mail ports.
    static QString caFile()
    {
        return value(QStringLiteral("PCN_OAUTH_CA_FILE"));
    }
    // A public client: device and code flows (PKCE S256, any loopback redirect port),
    // rotating refresh tokens. The short client's access tokens live 5 seconds.
    static QString clientId()
    {
        return value(QStringLiteral("PCN_OAUTH_CLIENT_ID"));
    }
    static QString shortClientId()
    {
        return value(QStringLiteral("PCN_OAUTH_SHORT_CLIENT_ID"));
    }
    static QString scope()
    {
        return value(QStringLiteral("PCN_OAUTH_SCOPE"));
    }

    // The default user (user@domain), who signs in with password(user()).
    static QString user()
    {
        return value(QStringLiteral("PCN_OAUTH_USER"));
    }
    static QStringList users()
    {
        QStringList out;
        for (const QString &u :
             value(QStringLiteral("PCN_OAUTH_USERS")).split(QLatin1Char(' '), Qt::SkipEmptyParts))
            out << u + QLatin1Char('@') + value(QStringLiteral("PCN_OAUTH_MAIL_DOMAIN"));
        return out;
    }
    static QString password(const QString &address)
    {
        return value(QStringLiteral("PCN_OAUTH_PASSWORD_") +
                     address.section(QLatin1Char('@'), 0, 0));
    }
    static QString maildir(const QString &address)
    {
        return value(QStringLiteral("PCN_OAUTH_MAILDIR_") +
                     address.section(QLatin1Char('@'), 0, 0));
    }

    static QString host()
    {
        return value(QStringLiteral("PCN_OAUTH_HOST"));
    }
    static quint16 port(const char *name)
    {
        return quint16(
            value(QStringLiteral("PCN_OAUTH_%1_PORT").arg(QLatin1String(name))).toUInt());
    }
    // POP3 with STLS offered, POP3S; IMAP with STARTTLS offered and SASL-IR, IMAPS; SMTP
    // with STARTTLS offered, AUTH also without it. Only XOAUTH2 and OAUTHBEARER.
    static quint16 pop3Port()
    {
        return port("POP3");
    }
    static quint16 pop3sPort()
    {
        return port("POP3S");
    }
    static quint16 imapPort()
    {
        return port("IMAP");
    }
    static quint16 imapsPort()
    {
        return port("IMAPS");
    }
    static quint16 smtpPort()
    {
        return port("SMTP");
    }

    // The user confirms USER_CODE at the server's device page and signs in as ADDRESS
    // (default user()). False with the reason in *WHY when the pages refused.
    static bool confirmDevice(const QString &userCode, const QString &address = QString(),
                              QString *why = nullptr)
    {
        QStringList args{QStringLiteral("confirm-device"), userCode};
        if (!address.isEmpty())
            args << address;
        return runUser(args, why);
    }

    // The user's browser opens AUTHORIZATION_URL, signs in, and is sent to the client's
    // loopback redirect, which is fetched (the client's listener gets the code).
    static bool browse(const QString &authorizationUrl, const QString &address = QString(),
                       QString *why = nullptr)
    {
        QStringList args{QStringLiteral("browse"), authorizationUrl};
        if (!address.isEmpty())
            args << address;
        return runUser(args, why);
    }

    // TLS settings that trust the stack's CA.
    static QSslConfiguration tlsConfiguration()
    {
        QSslConfiguration c = QSslConfiguration::defaultConfiguration();
        c.setCaCertificates(QSslCertificate::fromPath(caFile()));
        return c;
    }

    // (HTTP status, JSON body) of a form posted to URL; status 0 when no answer came.
    static QPair<int, QJsonObject> post(const QString &url, const QUrlQuery &form)
    {
        QNetworkAccessManager nam;
        QNetworkRequest req{QUrl(url)};
        req.setSslConfiguration(tlsConfiguration());
        req.setHeader(QNetworkRequest::ContentTypeHeader, "application/x-www-form-urlencoded");
        QNetworkReply *r = nam.post(req, form.query(QUrl::FullyEncoded).toUtf8());
        QEventLoop loop;
        QObject::connect(r, &QNetworkReply::finished, &loop, &QEventLoop::quit);
        QTimer::singleShot(30000, &loop, &QEventLoop::quit);
        loop.exec();
        const int status = r->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        const QJsonObject body = QJsonDocument::fromJson(r->readAll()).object();
        delete r;
        return {status, body};
    }

    // The token endpoint's answer after a device sign-in of ADDRESS (default user())
    // confirmed at the server's pages; an empty object (and a failed test) otherwise.
    static QJsonObject deviceSignIn(const QString &address = QString())
    {
        QUrlQuery start;
        start.addQueryItem(QStringLiteral("client_id"), clientId());
        start.addQueryItem(QStringLiteral("scope"), scope());
        const auto [status, device] = post(deviceEndpoint(), start);
        QString why;
        if (status != 200 ||
            !confirmDevice(device.value(QLatin1String("user_code")).toString(), address, &why)) {
            QTest::qFail(
                qPrintable(QStringLiteral("device sign-in failed: %1 %2").arg(status).arg(why)),
                __FILE__, __LINE__);
            return QJsonObject();
        }
        QUrlQuery poll;
        poll.addQueryItem(QStringLiteral("client_id"), clientId());
        poll.addQueryItem(QStringLiteral("grant_type"),
                          QStringLiteral("urn:ietf:params:oauth:grant-type:device_code"));
        poll.addQueryItem(QStringLiteral("device_code"),
                          device.value(QLatin1String("device_code")).toString());
        const auto [tokenStatus, token] = post(tokenEndpoint(), poll);
        if (tokenStatus != 200) {
            QTest::qFail(qPrintable(QStringLiteral("token endpoint: %1").arg(tokenStatus)),
                         __FILE__, __LINE__);
            return QJsonObject();
        }
        return token;
    }

private:
    static bool runUser(const QStringList &args, QString *why)
    {
        QProcess p;
        p.start(
            QStringLiteral("python3"),
            QStringList{QStringLiteral(PCN_SOURCE_DIR "/tests/common/oauth_user.py"), envPath()} +
                args);
        const bool ok =
            p.waitForFinished(60000) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
        if (!ok && why)
            *why = QString::fromUtf8(p.readAllStandardError()).trimmed();
        return ok;
    }

    static const EnvFile &file()
    {
        static const EnvFile f(envPath(), QStringLiteral("run the CTest fixture oauthstack_start, "
                                                         "or scripts/oauthstack.sh"));
        return f;
    }
};

} // namespace pcntest

#define PCN_REQUIRE_OAUTHSTACK()                                                                   \
    do {                                                                                           \
        QString pcnWhy_;                                                                           \
        if (!pcntest::OAuthStack::available(&pcnWhy_))                                             \
            QFAIL(qPrintable(pcnWhy_));                                                            \
    } while (0)
