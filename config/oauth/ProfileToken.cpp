/*
 * Produces the access token an OAuth 2.0 profile logs on with. A profile that signs in by command
 * runs that command on every `Token` call and keeps nothing. Any other profile gets an
 * `OAuth::TokenSource`, built on first use from `ClientOf`, which merges the provider preset, the
 * profile's overrides and, for an "Other" provider, the issuer's discovery document. The token
 * source is then kept inside `Source`, so later calls and `RenewAfterRefusal` reuse its tokens and
 * endpoints. Each failure is recorded as a `State` and an error text, which callers read after a
 * false return.
 */
#include "config/oauth/ProfileToken.h"

#include "mailengine/oauth/TokenCommand.h"

namespace ProfileToken
{

namespace
{

// A request to the authorization server, and a token command, may take the profile's
// time-out, within these bounds.
int SecondsOf(const ProfileRecord &r)
{
    // Clamps the profile's time-out to 10–300 seconds: 0 gives 10, 45 stays 45, 600 gives 300. The
    // same bound serves HTTP requests and token commands.
    return qBound(10, int(r.ServerTimeout), 300);
}

} // namespace

bool UsesToken(const ProfileRecord &r)
{
    // MailSystem 2 is Internet Mail; Local Mail profiles never use tokens, whatever MailLogOn
    // holds.
    return r.MailSystem == 2 && r.MailLogOn == LogOnMethod::OAuth2;
}

bool ClientOf(const ProfileRecord &r, OAuth::Http &http, OAuth::Client &client, QString &why)
{
    OAuth::Protocols p;
    // Pop3BeforeSmtp needs a POP3 log-on even when inbound processing is off, so it counts as
    // inbound here.
    const bool inbound = r.ProcessInbound || r.Pop3BeforeSmtp != 0;
    const bool imap = r.InboundMailProtocol == InboundProtocol::Imap;
    // An IMAP profile with POP-before-SMTP asks for both the POP3 and the IMAP scopes.
    p.Pop3 = (inbound && !imap) || (r.Pop3BeforeSmtp != 0);
    p.Imap = inbound && imap;
    p.Smtp = r.ProcessOutbound;
    // A profile that uses no protocol at all asks for all three scopes, so the sign-in is not
    // empty.
    if (!p.Pop3 && !p.Imap && !p.Smtp)
        p.Pop3 = p.Imap = p.Smtp = true;
    client.ClientId = r.OAuthClientId.trimmed();
    client.ClientSecret = r.OAuthClientSecret;
    client.Where = OAuth::resolve(r.OAuthProvider, p, r.OAuthAuthorizationUrl, r.OAuthTokenUrl,
                                  r.OAuthDeviceUrl, r.OAuthScopes);
    // An OpenID provider grants offline access (the refresh token's scope) at the browser
    // sign-in only with prompt=consent (OpenID Connect Core 11); without it, it may hand out
    // a refresh token whose renewal then fails for the scope asked again.
    const QStringList scopes = client.Where.Scopes.split(u' ', Qt::SkipEmptyParts);
    if (r.OAuthProvider == OAuth::Provider::Other && scopes.contains(u"openid") &&
        scopes.contains(u"offline_access"))
        client.Where.ExtraAuthorizationParameters.append(
            {QStringLiteral("prompt"), QStringLiteral("consent")});
    // Discovery is read only for an "Other" provider with an issuer and no token URL. In every
    // other case the preset plus overrides is final.
    if (r.OAuthProvider != OAuth::Provider::Other || r.OAuthIssuer.trimmed().isEmpty() ||
        !r.OAuthTokenUrl.trimmed().isEmpty())
        return true;
    const QUrl issuer(r.OAuthIssuer.trimmed());
    if (!OAuth::isAcceptableEndpoint(issuer)) {
        why = QStringLiteral("the issuer must be an https address");
        return false;
    }
    // Uses the profile's own HTTP client, so its time-out and cancel callback also bound this
    // request.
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

bool SameSource(const ProfileRecord &a, const ProfileRecord &b)
{
    // Compares every field that feeds `ClientOf`, the token keeper or the token command. If any
    // differs, a source built for one record must not serve the other.
    return a.MailLogOn == b.MailLogOn && a.OAuthProvider == b.OAuthProvider &&
           a.OAuthSignInMethod == b.OAuthSignInMethod && a.OAuthClientId == b.OAuthClientId &&
           a.OAuthClientSecret == b.OAuthClientSecret && a.OAuthIssuer == b.OAuthIssuer &&
           a.OAuthAuthorizationUrl == b.OAuthAuthorizationUrl &&
           a.OAuthTokenUrl == b.OAuthTokenUrl && a.OAuthDeviceUrl == b.OAuthDeviceUrl &&
           a.OAuthScopes == b.OAuthScopes && a.OAuthTokenCommand == b.OAuthTokenCommand &&
           a.OAuthTokenId == b.OAuthTokenId && a.ProcessInbound == b.ProcessInbound &&
           a.ProcessOutbound == b.ProcessOutbound && a.Pop3BeforeSmtp == b.Pop3BeforeSmtp &&
           a.InboundMailProtocol == b.InboundMailProtocol;
}

// The keeper is keyed by the profile's token store key, and the HTTP client takes the bounded
// time-out.
Source::Source(const ProfileRecord &r)
    : m_profile(r), m_keeper(r.OAuthTokenId), m_http(SecondsOf(r))
{
}

Source::~Source() = default;

bool Source::Fail(State state, const QString &error)
{
    // Returns false so that callers can end with `return Fail(...)`.
    m_state = state;
    m_error = error;
    return false;
}

bool Source::FromSource(bool ok, QString &token)
{
    if (ok) {
        m_state = State::Ready;
        m_error.clear();
        return true;
    }
    // Clears the token on failure, so a false return never carries one.
    token.clear();
    // Only the token source's own must-sign-in state becomes MustSignInAgain; every other failure
    // becomes Failed.
    return Fail(m_source->state() == OAuth::TokenSource::State::MustSignInAgain
                    ? State::MustSignInAgain
                    : State::Failed,
                m_source->error());
}

bool Source::Token(QString &token)
{
    if (m_profile.OAuthSignInMethod == OAuthSignIn::Command) {
        // The command runs afresh for each call, and its token is never cached.
        const OAuth::CommandResult got =
            OAuth::runTokenCommand(m_profile.OAuthTokenCommand, SecondsOf(m_profile));
        if (!got.Ok)
            return Fail(State::Failed, got.Error);
        m_state = State::Ready;
        m_error.clear();
        token = got.AccessToken;
        return true;
    }
    // Without a token store key the profile was never signed in. This is reported before any
    // network request.
    if (m_profile.OAuthTokenId.isEmpty())
        return Fail(State::MustSignInAgain,
                    QStringLiteral("the profile is not signed in: it must be signed in again"));
    if (!m_source) {
        // Endpoints found by discovery are read once and kept with the source.
        OAuth::Client client;
        QString why;
        // On failure `m_source` stays null, so the next call tries again (including discovery).
        if (!ClientOf(m_profile, m_http, client, why))
            return Fail(State::Failed, why);
        m_source = std::make_unique<OAuth::TokenSource>(client, m_keeper, m_http, m_clock);
    }
    return FromSource(m_source->accessToken(token), token);
}

bool Source::RenewAfterRefusal(const QString &refused, QString &token)
{
    // A command profile, or one whose source was never built, has no refresh token to renew with.
    if (!m_source)
        return Fail(State::Failed, QStringLiteral("the server refused the token"));
    return FromSource(m_source->refreshAfterRefusal(refused, token), token);
}

} // namespace ProfileToken
