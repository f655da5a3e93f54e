/*
 * Keeps and ends an OAuth 2.0 profile's sign-in in OAuthTokenStore under the record's
 * OAuthTokenId. Store saves a refresh token and sets the key; SignOut tries to revoke at the
 * provider, then removes the stored entry.
 */
#include "config/ProfileSignIn.h"

#include "config/oauth/ProfileToken.h"
#include "config/store/OAuthTokenStore.h"

namespace ProfileSignIn
{

bool Store(ProfileRecord &r, const OAuth::TokenReply &tokens, QString &why)
{
    // Without a refresh token nothing is saved, and r is left unchanged.
    if (tokens.RefreshToken.isEmpty()) {
        why = QStringLiteral("the provider gave no refresh token (is offline access among the "
                             "scopes?)");
        return false;
    }
    // An existing key is reused, so signing in again replaces the earlier token.
    QString tokenId = r.OAuthTokenId;
    if (tokenId.isEmpty())
        tokenId = OAuthTokenStore::newTokenId();
    if (!OAuthTokenStore::save(tokenId,
                               {tokens.RefreshToken, false, OAuth::accountOf(tokens.IdToken)}, why))
        return false;
    // r gets the key only after the save has succeeded.
    r.OAuthTokenId = tokenId;
    return true;
}

bool SignOut(const ProfileRecord &r, OAuth::Http &http, QString &told, QString &why)
{
    OAuthTokenStore::Stored stored;
    QString unreadable;
    // A missing key, an unreadable entry or an empty token means there is nothing to revoke; the
    // removal below still runs.
    if (r.OAuthTokenId.isEmpty() || !OAuthTokenStore::load(r.OAuthTokenId, stored, unreadable) ||
        stored.RefreshToken.isEmpty()) {
        told = QStringLiteral("there was no sign-in to revoke");
    } else {
        OAuth::Client client;
        QString failed;
        if (!ProfileToken::ClientOf(r, http, client, failed))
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
    // Runs on every path, whatever the provider said; the result reflects this removal alone.
    return OAuthTokenStore::remove(r.OAuthTokenId, why);
}

} // namespace ProfileSignIn
