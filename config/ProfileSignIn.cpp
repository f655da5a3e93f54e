#include "config/ProfileSignIn.h"

#include "config/store/OAuthTokenStore.h"

namespace ProfileSignIn
{

bool ClientOf(const ProfileRecord &r, OAuth::Http &http, OAuth::Client &client, QString &why)
{
    OAuth::Protocols p;
    const bool inbound = r.ProcessInbound || r.Pop3BeforeSmtp != 0;
    const bool imap = r.InboundMailProtocol == InboundProtocol::Imap;
    p.Pop3 = (inbound && !imap) || (r.Pop3BeforeSmtp != 0);
    p.Imap = inbound && imap;
    p.Smtp = r.ProcessOutbound;
    if (!p.Pop3 && !p.Imap && !p.Smtp)
        p.Pop3 = p.Imap = p.Smtp = true;
    client.ClientId = r.OAuthClientId.trimmed();
    client.ClientSecret = r.OAuthClientSecret;
    client.Where = OAuth::resolve(r.OAuthProvider, p, r.OAuthAuthorizationUrl, r.OAuthTokenUrl,
                                  r.OAuthDeviceUrl, r.OAuthScopes);
    if (r.OAuthProvider != OAuth::Provider::Other || r.OAuthIssuer.trimmed().isEmpty() ||
        !r.OAuthTokenUrl.trimmed().isEmpty())
        return true;
    const QUrl issuer(r.OAuthIssuer.trimmed());
    if (!OAuth::isAcceptableEndpoint(issuer)) {
        why = QStringLiteral("the issuer must be an https address");
        return false;
    }
    const OAuth::HttpResult got = http.get(OAuth::discoveryUrl(issuer));
    OAuth::Endpoints found;
    if (!got.Answered || got.TooLong || got.Status != 200) {
        why = QStringLiteral("cannot read the issuer's discovery document: ") +
              (got.Answered ? (got.TooLong ? QStringLiteral("too long")
                                           : QStringLiteral("HTTP status %1").arg(got.Status))
                            : got.Error);
        return false;
    }
    if (!OAuth::parseDiscovery(got.Body, issuer, found, why))
        return false;
    // What the profile sets itself wins over what the issuer says.
    client.Where.TokenUrl = found.TokenUrl;
    client.Where.RevocationUrl = found.RevocationUrl;
    if (r.OAuthAuthorizationUrl.trimmed().isEmpty())
        client.Where.AuthorizationUrl = found.AuthorizationUrl;
    if (r.OAuthDeviceUrl.trimmed().isEmpty())
        client.Where.DeviceAuthorizationUrl = found.DeviceAuthorizationUrl;
    return true;
}

bool Store(ProfileRecord &r, const OAuth::TokenReply &tokens, QString &why)
{
    if (tokens.RefreshToken.isEmpty()) {
        why = QStringLiteral("the provider gave no refresh token (is offline access among the "
                             "scopes?)");
        return false;
    }
    QString tokenId = r.OAuthTokenId;
    if (tokenId.isEmpty())
        tokenId = OAuthTokenStore::newTokenId();
    if (!OAuthTokenStore::save(tokenId,
                               {tokens.RefreshToken, false, OAuth::accountOf(tokens.IdToken)}, why))
        return false;
    r.OAuthTokenId = tokenId;
    return true;
}

bool SignOut(const ProfileRecord &r, OAuth::Http &http, QString &told, QString &why)
{
    OAuthTokenStore::Stored stored;
    QString unreadable;
    if (r.OAuthTokenId.isEmpty() || !OAuthTokenStore::load(r.OAuthTokenId, stored, unreadable) ||
        stored.RefreshToken.isEmpty()) {
        told = QStringLiteral("there was no sign-in to revoke");
    } else {
        OAuth::Client client;
        QString failed;
        if (!ClientOf(r, http, client, failed))
            told = QStringLiteral("the provider could not be told (%1)").arg(failed);
        else if (client.Where.RevocationUrl.isEmpty())
            told = QStringLiteral("the provider offers no revocation, so the sign-in stays "
                                  "valid there until it expires or is revoked in the "
                                  "account's settings");
        else if (!OAuth::revokeToken(http, client, stored.RefreshToken, failed))
            told = QStringLiteral("the provider could not revoke the sign-in (%1)").arg(failed);
        else
            told = QStringLiteral("the provider revoked the sign-in");
    }
    return OAuthTokenStore::remove(r.OAuthTokenId, why);
}

} // namespace ProfileSignIn
