/*
 * Turns token and device-authorization replies into checked values. parseTokenReply sorts a body
 * into TooLong, a malformed reply, a named error outcome or Granted, and keeps only fields that
 * pass the OAuthJson checks. parseDeviceAuthorization reuses it to recognise errors, then checks
 * the codes, the verification address, the expiry and the interval. describe turns any TokenReply
 * into a sentence for the user. accountOf reads an account name from an ID token's payload.
 */
#include "mailengine/oauth/TokenReply.h"

#include "mailengine/oauth/OAuthJson.h"
#include "mailengine/oauth/OAuthProvider.h"

#include <QJsonObject>

namespace OAuth
{

namespace
{

// A token's lifetime above a year is no lifetime a server means.
constexpr qint64 MaxLifetime = 366LL * 24 * 3600;

// Matching is exact and case-sensitive. Any code not listed, including unknown ones, becomes
// ServerError.
TokenOutcome outcomeOf(const QString &error)
{
    if (error == u"authorization_pending")
        return TokenOutcome::AuthorizationPending;
    if (error == u"slow_down")
        return TokenOutcome::SlowDown;
    if (error == u"expired_token")
        return TokenOutcome::ExpiredToken;
    if (error == u"access_denied")
        return TokenOutcome::AccessDenied;
    if (error == u"invalid_grant")
        return TokenOutcome::InvalidGrant;
    return TokenOutcome::ServerError;
}

bool isUserCode(const QString &s)
{
    // The 64-character limit applies to the raw text; blanks are removed only for the character
    // check. For example, "ABCD EFGH" is tested as "ABCDEFGH" and passes.
    return !s.isEmpty() && s.size() <= 64 && isTokenText(s.simplified().remove(u' '));
}

} // namespace

TokenReply parseTokenReply(int httpStatus, const QByteArray &body)
{
    TokenReply r;
    if (body.size() > MaxReplyBytes) {
        r.Outcome = TokenOutcome::TooLong;
        return r;
    }
    QJsonObject o;
    QString why;
    if (!parseObject(body, o, why))
        return r; // Malformed
    const QJsonValue error = o.value(QStringLiteral("error"));
    // A 200 reply that carries an "error" string is handled as an error too. A non-200 reply
    // without a usable error string returns the same reply as an unparseable body.
    if (httpStatus != 200 || error.isString()) {
        if (!error.isString() || error.toString().isEmpty() || error.toString().size() > 100)
            return r;
        // The error code is cut to 100 characters and the description to displayText's default of
        // 200.
        r.Error = displayText(error.toString(), 100);
        r.ErrorDescription = displayText(o.value(QStringLiteral("error_description")).toString());
        r.Outcome = outcomeOf(r.Error);
        return r;
    }
    const QString access = o.value(QStringLiteral("access_token")).toString();
    const QJsonValue type = o.value(QStringLiteral("token_type"));
    // Only bearer tokens can be spoken by the SASL mechanisms.
    if (!isTokenText(access) ||
        (!type.isUndefined() && type.toString().compare(u"bearer", Qt::CaseInsensitive) != 0))
        return r;
    const QJsonValue refresh = o.value(QStringLiteral("refresh_token"));
    // A missing refresh token leaves RefreshToken empty. One that is present but fails the text
    // check refuses the whole reply.
    if (!refresh.isUndefined() && !isTokenText(refresh.toString()))
        return r;
    qint64 expires = 0;
    // A missing expires_in leaves ExpiresIn at 0. A fractional, negative or over-a-year value
    // refuses the reply.
    if (o.contains(QStringLiteral("expires_in")) && !seconds(o, "expires_in", MaxLifetime, expires))
        return r;
    r.Outcome = TokenOutcome::Granted;
    r.AccessToken = access;
    r.RefreshToken = refresh.toString();
    r.ExpiresIn = expires;
    r.Scope = displayText(o.value(QStringLiteral("scope")).toString(), 2000);
    // An id_token that fails the text check is dropped without failing the reply.
    if (const QString id = o.value(QStringLiteral("id_token")).toString(); isTokenText(id))
        r.IdToken = id;
    return r;
}

bool parseDeviceAuthorization(int httpStatus, const QByteArray &body, DeviceAuthorization &out,
                              QString &why)
{
    // The body is first read as a token reply only to detect TooLong and error outcomes; it is
    // parsed again below as the device reply.
    const TokenReply asError = parseTokenReply(httpStatus, body);
    if (asError.Outcome == TokenOutcome::TooLong) {
        why = describe(asError);
        return false;
    }
    QJsonObject o;
    if (!parseObject(body, o, why))
        return false;
    if (httpStatus != 200 || o.contains(QStringLiteral("error"))) {
        // If the error body had no usable error string, a generic refusal is given; otherwise
        // describe states the server's error.
        why = asError.Outcome == TokenOutcome::Malformed ? QStringLiteral("the server refused "
                                                                          "the request")
                                                         : describe(asError);
        return false;
    }
    DeviceAuthorization d;
    d.DeviceCode = o.value(QStringLiteral("device_code")).toString();
    d.UserCode = o.value(QStringLiteral("user_code")).toString();
    // Google spells it verification_url.
    QString uri = o.value(QStringLiteral("verification_uri")).toString();
    if (uri.isEmpty())
        uri = o.value(QStringLiteral("verification_url")).toString();
    // StrictMode makes a badly formed address invalid, so isAcceptableEndpoint refuses it below.
    d.VerificationUri = QUrl(uri, QUrl::StrictMode);
    const QString complete = o.value(QStringLiteral("verification_uri_complete")).toString();
    // The complete address is optional: a missing or unacceptable one is simply not kept.
    if (!complete.isEmpty() && isAcceptableEndpoint(QUrl(complete, QUrl::StrictMode)))
        d.VerificationUriComplete = QUrl(complete, QUrl::StrictMode);
    if (!isTokenText(d.DeviceCode) || !isUserCode(d.UserCode)) {
        why = QStringLiteral("the server's reply has no usable device or user code");
        return false;
    }
    // The address is shown to the user to type into a browser: only a plain web address.
    if (!isAcceptableEndpoint(d.VerificationUri) || !isTokenText(uri)) {
        why = QStringLiteral("the server's verification address is missing or not https");
        return false;
    }
    // The code must expire; a missing or zero expires_in refuses the reply.
    if (!seconds(o, "expires_in", MaxLifetime, d.ExpiresIn) || d.ExpiresIn == 0) {
        why = QStringLiteral("the server's reply gives no expiry for the code");
        return false;
    }
    if (o.contains(QStringLiteral("interval")) && !seconds(o, "interval", 3600, d.Interval)) {
        why = QStringLiteral("the server's polling interval is not a number of seconds");
        return false;
    }
    // An interval of 0 becomes 1, so polls are at least a second apart.
    if (d.Interval < 1)
        d.Interval = 1;
    out = d;
    return true;
}

QString describe(const TokenReply &reply)
{
    // Only the declined, invalid_grant and server-refused outcomes append this detail.
    const QString detail = reply.ErrorDescription.isEmpty()
                               ? QString()
                               : QStringLiteral(" (") + reply.ErrorDescription + u')';
    switch (reply.Outcome) {
    case TokenOutcome::Granted:
        return QString();
    case TokenOutcome::AuthorizationPending:
        return QStringLiteral("the sign-in is not finished yet");
    case TokenOutcome::SlowDown:
        return QStringLiteral("the server asks to poll less often");
    case TokenOutcome::ExpiredToken:
        return QStringLiteral("the code expired before the sign-in was finished");
    case TokenOutcome::AccessDenied:
        return QStringLiteral("the sign-in was declined") + detail;
    case TokenOutcome::InvalidGrant:
        return QStringLiteral("the server no longer accepts the sign-in (invalid_grant)") + detail;
    case TokenOutcome::ServerError:
        return QStringLiteral("the server refused: ") + reply.Error + detail;
    case TokenOutcome::Malformed:
        return QStringLiteral("the server's reply could not be understood");
    case TokenOutcome::TooLong:
        return QStringLiteral("the server's reply is too long");
    case TokenOutcome::Unreachable:
        // Transport failures carry their whole message in ErrorDescription, as fromHttp and
        // requestToken set it.
        return reply.ErrorDescription;
    }
    // Reached only for a value outside the listed outcomes.
    return QString();
}

QString accountOf(const QString &idToken)
{
    const QStringList parts = idToken.split(u'.');
    // The token must have exactly three dot-separated parts, and only the middle one, the payload,
    // is decoded.
    if (parts.size() != 3)
        return QString();
    const QByteArray payload = QByteArray::fromBase64(
        parts[1].toLatin1(), QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals);
    QJsonObject o;
    QString why;
    if (!parseObject(payload, o, why))
        return QString();
    // preferred_username is tried before email. The first one that is not blank wins, cut to 254
    // characters.
    for (const char *claim : {"preferred_username", "email"}) {
        const QString name = displayText(o.value(QLatin1String(claim)).toString(), 254);
        if (!name.trimmed().isEmpty())
            return name.trimmed();
    }
    return QString();
}

} // namespace OAuth
