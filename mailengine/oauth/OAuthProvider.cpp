#include "mailengine/oauth/OAuthProvider.h"

#include "mailengine/oauth/OAuthJson.h"

#include <QJsonObject>

namespace OAuth
{

namespace
{

// Microsoft's "common" tenant takes work and personal accounts alike; an administrator who
// wants only the organisation's accounts puts the tenant into the endpoint overrides.
constexpr char MicrosoftBase[] = "https://login.microsoftonline.com/common/oauth2/v2.0/";

QString microsoftScopes(const Protocols &p)
{
    QStringList s;
    if (p.Imap)
        s << QStringLiteral("https://outlook.office.com/IMAP.AccessAsUser.All");
    if (p.Pop3)
        s << QStringLiteral("https://outlook.office.com/POP.AccessAsUser.All");
    if (p.Smtp)
        s << QStringLiteral("https://outlook.office.com/SMTP.Send");
    // Without offline_access the token endpoint hands out no refresh token.
    s << QStringLiteral("offline_access");
    return s.join(u' ');
}

} // namespace

Endpoints preset(Provider provider, const Protocols &protocols)
{
    Endpoints e;
    switch (provider) {
    case Provider::Microsoft365:
        e.AuthorizationUrl = QUrl(QLatin1String(MicrosoftBase) + QStringLiteral("authorize"));
        e.TokenUrl = QUrl(QLatin1String(MicrosoftBase) + QStringLiteral("token"));
        e.DeviceAuthorizationUrl =
            QUrl(QLatin1String(MicrosoftBase) + QStringLiteral("devicecode"));
        e.Scopes = microsoftScopes(protocols);
        break;
    case Provider::Google:
        // One scope opens IMAP, POP and SMTP alike. Google gives a refresh token to the
        // browser sign-in only with access_type=offline; its device flow accepts only a
        // short list of scopes, and the mail scope is not on it.
        e.AuthorizationUrl = QUrl(QStringLiteral("https://accounts.google.com/o/oauth2/v2/auth"));
        e.TokenUrl = QUrl(QStringLiteral("https://oauth2.googleapis.com/token"));
        e.DeviceAuthorizationUrl =
            QUrl(QStringLiteral("https://oauth2.googleapis.com/device/code"));
        e.RevocationUrl = QUrl(QStringLiteral("https://oauth2.googleapis.com/revoke"));
        e.Scopes = QStringLiteral("https://mail.google.com/");
        e.ExtraAuthorizationParameters = {
            {QStringLiteral("access_type"), QStringLiteral("offline")}};
        break;
    case Provider::Other:
        break;
    }
    return e;
}

Endpoints resolve(Provider provider, const Protocols &protocols, const QString &authorizationUrl,
                  const QString &tokenUrl, const QString &deviceUrl, const QString &scopes)
{
    Endpoints e = preset(provider, protocols);
    if (!authorizationUrl.trimmed().isEmpty())
        e.AuthorizationUrl = QUrl(authorizationUrl.trimmed());
    if (!tokenUrl.trimmed().isEmpty())
        e.TokenUrl = QUrl(tokenUrl.trimmed());
    if (!deviceUrl.trimmed().isEmpty())
        e.DeviceAuthorizationUrl = QUrl(deviceUrl.trimmed());
    if (!scopes.simplified().isEmpty())
        e.Scopes = scopes.simplified();
    return e;
}

QUrl discoveryUrl(const QUrl &issuer)
{
    QUrl u = issuer;
    QString path = u.path();
    while (path.endsWith(u'/'))
        path.chop(1);
    u.setPath(path + QStringLiteral("/.well-known/openid-configuration"));
    u.setQuery(QString());
    u.setFragment(QString());
    return u;
}

bool parseDiscovery(const QByteArray &body, const QUrl &issuer, Endpoints &out, QString &why)
{
    QJsonObject o;
    if (!parseObject(body, o, why))
        return false;
    // A document naming another issuer may be a mix-up attack (RFC 8414, section 3.3).
    const auto bare = [](QString s) {
        while (s.endsWith(u'/'))
            s.chop(1);
        return s;
    };
    if (bare(o.value(QStringLiteral("issuer")).toString()) != bare(issuer.toString())) {
        why = QStringLiteral("the discovery document names another issuer");
        return false;
    }
    Endpoints e;
    const struct {
        const char *Key;
        QUrl *Into;
        bool Required;
    } keys[] = {{"authorization_endpoint", &e.AuthorizationUrl, false},
                {"token_endpoint", &e.TokenUrl, true},
                {"device_authorization_endpoint", &e.DeviceAuthorizationUrl, false}};
    for (const auto &k : keys) {
        const QJsonValue v = o.value(QLatin1String(k.Key));
        if (v.isUndefined() && !k.Required)
            continue;
        const QUrl u(v.toString());
        if (!v.isString() || !isAcceptableEndpoint(u)) {
            why = QStringLiteral("the discovery document's %1 is missing or not https")
                      .arg(QLatin1String(k.Key));
            return false;
        }
        *k.Into = u;
    }
    // Optional and only used on sign-out: one that is not https is left unused rather than
    // refusing the whole document.
    const QUrl revocation(o.value(QStringLiteral("revocation_endpoint")).toString());
    if (isAcceptableEndpoint(revocation))
        e.RevocationUrl = revocation;
    out = e;
    return true;
}

} // namespace OAuth
