#pragma once

#include <QByteArray>
#include <QString>
#include <QUrl>

// The token endpoint's answers (RFC 6749 section 5, RFC 8628 section 3.5) and the device
// authorization endpoint's (RFC 8628 section 3.2), as pure functions of the HTTP status and
// body: no network here.
namespace OAuth
{

enum class TokenOutcome {
    Granted,              // an access token (and perhaps a new refresh token)
    AuthorizationPending, // device flow: the user has not finished yet
    SlowDown,             // device flow: poll less often
    ExpiredToken,         // device flow: the device code expired
    AccessDenied,         // the user or the server said no
    InvalidGrant,         // the code or refresh token is no longer good: sign in again
    ServerError,          // another error the server named
    Malformed,            // no usable answer
    TooLong,              // more than MaxReplyBytes
    Unreachable,          // no answer: the transport's reason is in ErrorDescription
};

struct TokenReply {
    TokenOutcome Outcome = TokenOutcome::Malformed;
    QString AccessToken;
    QString RefreshToken; // empty: the server keeps the old one
    qint64 ExpiresIn = 0; // seconds; 0 when the server did not say
    QString Scope;
    // The OpenID Connect ID token when the scopes asked for one: read for the account's
    // name to display, never trusted for anything else.
    QString IdToken;
    QString Error;            // the error code as the server sent it
    QString ErrorDescription; // cleaned for display, bounded

    bool operator==(const TokenReply &) const = default;
};

// A reply with only its outcome, for the failures found on this side.
inline TokenReply replyOf(TokenOutcome outcome)
{
    TokenReply r;
    r.Outcome = outcome;
    return r;
}

// Reads one token endpoint reply.
TokenReply parseTokenReply(int httpStatus, const QByteArray &body);

struct DeviceAuthorization {
    QString DeviceCode;
    QString UserCode;
    QUrl VerificationUri;
    QUrl VerificationUriComplete; // may be empty
    qint64 ExpiresIn = 0;
    qint64 Interval = 5; // RFC 8628: 5 seconds when the server gives none

    bool operator==(const DeviceAuthorization &) const = default;
};

// Reads the device authorization reply; false with the reason.
[[nodiscard]] bool parseDeviceAuthorization(int httpStatus, const QByteArray &body,
                                            DeviceAuthorization &out, QString &why);

// A sentence for a failed reply (not Granted), for a message or a log line.
QString describe(const TokenReply &reply);

// The account an ID token names (its preferred_username, else its email claim), cleaned
// for display; empty when it names none. The signature is not checked: the name is shown
// to the user, never used to decide anything.
QString accountOf(const QString &idToken);

} // namespace OAuth
