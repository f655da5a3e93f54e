/*
 * Builds each request to the token, revocation and device authorization endpoints, and turns the
 * Http results into a TokenReply or error text. refreshToken and exchangeCode fill in the grant
 * parameters and go through requestToken. requestToken checks the endpoint and adds the client
 * credentials, and fromHttp maps transport failures before parseTokenReply sees a body.
 * signInOnDevice asks for device codes and passes them to the caller's show callback. It then
 * polls the token endpoint on a DevicePoll schedule, waiting through the Clock, until the sign-in
 * is granted, fails, expires or is cancelled.
 */
#include "mailengine/oauth/TokenEndpoint.h"

#include "mailengine/oauth/DevicePoll.h"

namespace OAuth
{

namespace
{

TokenReply fromHttp(const HttpResult &r)
{
    // TooLong is tested before Answered and the status, so an oversized answer is always reported
    // as too long.
    if (r.TooLong)
        return replyOf(TokenOutcome::TooLong);
    if (!r.Answered) {
        TokenReply t;
        t.Outcome = TokenOutcome::Unreachable;
        t.ErrorDescription = r.Error;
        return t;
    }
    return parseTokenReply(r.Status, r.Body);
}

bool checkEndpoint(const QUrl &url, const char *what, QString &why)
{
    if (isAcceptableEndpoint(url))
        return true;
    // An empty address and a refused address get different messages: "no ... is set" versus "must
    // be an https address".
    why = url.isEmpty()
              ? QStringLiteral("no %1 is set").arg(QLatin1String(what))
              : QStringLiteral("the %1 must be an https address").arg(QLatin1String(what));
    return false;
}

} // namespace

TokenReply requestToken(Http &http, const Client &client, QUrlQuery grant)
{
    QString why;
    // The endpoint is checked before any parameter is built, so the client secret is only posted
    // to an address that passes isAcceptableEndpoint.
    if (!checkEndpoint(client.Where.TokenUrl, "token endpoint", why)) {
        TokenReply t;
        t.Outcome = TokenOutcome::Unreachable;
        t.ErrorDescription = why;
        return t;
    }
    grant.addQueryItem(QStringLiteral("client_id"), client.ClientId);
    // Public clients have no secret, so client_secret is sent only when it is set.
    if (!client.ClientSecret.isEmpty())
        grant.addQueryItem(QStringLiteral("client_secret"), client.ClientSecret);
    return fromHttp(http.postForm(client.Where.TokenUrl, grant));
}

TokenReply refreshToken(Http &http, const Client &client, const QString &refreshToken)
{
    QUrlQuery q;
    q.addQueryItem(QStringLiteral("grant_type"), QStringLiteral("refresh_token"));
    q.addQueryItem(QStringLiteral("refresh_token"), refreshToken);
    // Microsoft wants the scopes again on a refresh; others take them as a narrowing.
    if (!client.Where.Scopes.isEmpty())
        q.addQueryItem(QStringLiteral("scope"), client.Where.Scopes);
    return requestToken(http, client, q);
}

bool revokeToken(Http &http, const Client &client, const QString &refreshToken, QString &why)
{
    // With no usable revocation endpoint, nothing is sent and the reason comes back in why.
    if (!checkEndpoint(client.Where.RevocationUrl, "revocation endpoint", why))
        return false;
    QUrlQuery q;
    q.addQueryItem(QStringLiteral("token"), refreshToken);
    q.addQueryItem(QStringLiteral("token_type_hint"), QStringLiteral("refresh_token"));
    q.addQueryItem(QStringLiteral("client_id"), client.ClientId);
    if (!client.ClientSecret.isEmpty())
        q.addQueryItem(QStringLiteral("client_secret"), client.ClientSecret);
    const HttpResult r = http.postForm(client.Where.RevocationUrl, q);
    // 200 means revoked, also for a token the server no longer knew (RFC 7009 section 2.2).
    if (r.Answered && !r.TooLong && r.Status == 200)
        return true;
    if (!r.Answered) {
        why = r.Error;
        return false;
    }
    // For other statuses the body is read as an OAuth error if possible; otherwise only the status
    // is reported. For example, a 503 with an HTML page parses as Malformed with no error code,
    // which gives "HTTP status 503".
    const TokenReply error = parseTokenReply(r.Status, r.Body);
    why = error.Outcome == TokenOutcome::Granted || error.Error.isEmpty()
              ? QStringLiteral("HTTP status %1").arg(r.Status)
              : describe(error);
    return false;
}

TokenReply exchangeCode(Http &http, const Client &client, const QString &code,
                        const QString &redirectUri, const QByteArray &verifier)
{
    QUrlQuery q;
    q.addQueryItem(QStringLiteral("grant_type"), QStringLiteral("authorization_code"));
    q.addQueryItem(QStringLiteral("code"), code);
    q.addQueryItem(QStringLiteral("redirect_uri"), redirectUri);
    q.addQueryItem(QStringLiteral("code_verifier"), QString::fromLatin1(verifier));
    return requestToken(http, client, q);
}

SignInResult signInOnDevice(Http &http, Clock &clock, const Client &client,
                            const std::function<void(const DeviceAuthorization &)> &show)
{
    SignInResult result;
    // Both endpoints are checked first, so the user is never shown a code that the client could
    // not then poll for.
    if (!checkEndpoint(client.Where.DeviceAuthorizationUrl, "device authorization endpoint",
                       result.Error) ||
        !checkEndpoint(client.Where.TokenUrl, "token endpoint", result.Error))
        return result;
    QUrlQuery ask;
    ask.addQueryItem(QStringLiteral("client_id"), client.ClientId);
    if (!client.Where.Scopes.isEmpty())
        ask.addQueryItem(QStringLiteral("scope"), client.Where.Scopes);
    if (!client.ClientSecret.isEmpty())
        ask.addQueryItem(QStringLiteral("client_secret"), client.ClientSecret);
    const HttpResult asked = http.postForm(client.Where.DeviceAuthorizationUrl, ask);
    DeviceAuthorization codes;
    if (!asked.Answered) {
        result.Error = asked.Error;
        return result;
    }
    // A too-long body gets the TooLong text. parseDeviceAuthorization writes its own reason into
    // result.Error when it refuses.
    if (asked.TooLong || !parseDeviceAuthorization(asked.Status, asked.Body, codes, result.Error)) {
        if (asked.TooLong)
            result.Error = describe(replyOf(TokenOutcome::TooLong));
        return result;
    }
    // show runs exactly once, before the first poll.
    show(codes);

    DevicePoll poll(codes, clock.nowMs());
    QUrlQuery grant;
    grant.addQueryItem(QStringLiteral("grant_type"),
                       QStringLiteral("urn:ietf:params:oauth:grant-type:device_code"));
    // The grant is built once and reused on every poll. requestToken takes it by value, so
    // client_id is added to a copy each time and never piles up.
    grant.addQueryItem(QStringLiteral("device_code"), codes.DeviceCode);
    for (;;) {
        // A false return from waitUntil is treated as the user cancelling.
        if (!clock.waitUntil(poll.nextPollAtMs())) {
            result.Error = QStringLiteral("cancelled");
            return result;
        }
        // Expiry is checked after each wait, so no request goes out with a code already past its
        // lifetime.
        if (poll.expired(clock.nowMs())) {
            result.Error = describe(replyOf(TokenOutcome::ExpiredToken));
            return result;
        }
        const TokenReply reply = requestToken(http, client, grant);
        // DevicePoll decides from each reply whether to keep polling, stop with the tokens, or
        // stop with its reason.
        switch (poll.onReply(reply, clock.nowMs())) {
        case DevicePoll::Step::Wait:
            continue;
        case DevicePoll::Step::Granted:
            result.Ok = true;
            result.Tokens = reply;
            return result;
        case DevicePoll::Step::Failed:
            result.Error = poll.why();
            return result;
        }
    }
}

} // namespace OAuth
