#pragma once

#include "mailengine/oauth/OAuthHttp.h"
#include "mailengine/oauth/OAuthProvider.h"
#include "mailengine/oauth/TokenReply.h"

#include <functional>

// Requests to the token endpoint and the device flow built on them.
namespace OAuth
{

// A profile's application registration and where it signs in.
struct Client {
    Endpoints Where;
    QString ClientId;
    QString ClientSecret; // empty for public clients
};

// One token request with the grant's parameters; client_id (and client_secret) added.
TokenReply requestToken(Http &http, const Client &client, QUrlQuery grant);

// grant_type=refresh_token (RFC 6749 section 6).
TokenReply refreshToken(Http &http, const Client &client, const QString &refreshToken);

// grant_type=authorization_code with the PKCE verifier (RFC 7636 section 4.5).
TokenReply exchangeCode(Http &http, const Client &client, const QString &code,
                        const QString &redirectUri, const QByteArray &verifier);

// Tells the provider to revoke a refresh token (RFC 7009) at client.Where.RevocationUrl;
// false with the reason when the provider did not confirm it.
bool revokeToken(Http &http, const Client &client, const QString &refreshToken, QString &why);

struct SignInResult {
    bool Ok = false;
    TokenReply Tokens; // Granted when Ok
    QString Error;
};

// The device authorization grant (RFC 8628): asks for the codes, hands them to show (the
// caller prints or displays them), then polls at the server's interval until the user
// finishes, declines, or the code expires. clock makes the waits (and may cancel them).
SignInResult signInOnDevice(Http &http, Clock &clock, const Client &client,
                            const std::function<void(const DeviceAuthorization &)> &show);

} // namespace OAuth
