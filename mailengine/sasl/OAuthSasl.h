#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QList>
#include <QString>

// Log-on with an OAuth 2.0 access token: the SASL mechanisms OAUTHBEARER (RFC 7628) and
// XOAUTH2, and what each protocol puts on the wire for them. Pure functions over bytes; the
// clients send the lines and feed back the server's challenges.

namespace sasl
{

enum class Mechanism {
    None,
    OAuthBearer, // RFC 7628
    XOAuth2,     // the older form that some providers still require
};

// "OAUTHBEARER" or "XOAUTH2"; empty for None.
[[nodiscard]] QByteArray mechanismName(Mechanism mechanism);

struct MechanismChoice {
    Mechanism mechanism = Mechanism::None;
    QString error; // set when the server offers neither
};

// The mechanism for a token among those the server offers (names compared without regard
// to case): OAUTHBEARER where offered, else XOAUTH2. Neither: an error, and the caller must
// not fall back to a password.
[[nodiscard]] MechanismChoice chooseMechanism(const QList<QByteArray> &offered);

struct Credentials {
    QByteArray user;  // the mailbox's user name, as the provider knows it
    QByteArray token; // the access token
    QByteArray host;  // OAUTHBEARER only: the server's name as the client reached it
    quint16 port = 0; // OAUTHBEARER only: 0 leaves it out
};

struct InitialResponse {
    QByteArray raw; // the client's first message, before base64
    QString error;  // set (and raw empty) when the credentials cannot be sent
    [[nodiscard]] bool ok() const { return error.isEmpty(); }
    [[nodiscard]] QByteArray base64() const { return raw.toBase64(); }
};

// OAUTHBEARER: "n,a=" saslname "," ^A "host=" host ^A "port=" port ^A "auth=Bearer " token
// ^A ^A, with "," and "=" of the user name escaped as "=2C" and "=3D" (RFC 5801).
// XOAUTH2: "user=" user ^A "auth=Bearer " token ^A ^A.
// An empty user or token is refused, and so is one holding CR, LF or NUL (which would end
// or cut the command line) or ^A (which separates the fields); the host likewise.
[[nodiscard]] InitialResponse initialResponse(Mechanism mechanism, const Credentials &credentials);

// What the server's error challenge says: why it refused the token. The challenge is
// untrusted: its texts are bounded and stripped of control characters.
struct ErrorChallenge {
    enum class Status {
        Malformed,         // not base64 of a JSON object with a text "status"
        InvalidToken,      // "invalid_token" or "401": expired, revoked or unknown
        InsufficientScope, // "insufficient_scope" or "403"
        InvalidRequest,    // "invalid_request" or "400"
        Other,
    };
    Status status = Status::Malformed;
    QString statusText;          // as the server wrote it
    QString scope;               // the scope the server wants, if it said
    QString openidConfiguration; // where the provider's metadata is, if it said
    [[nodiscard]] QString reason() const;
};

// A challenge longer than this (base64) is refused unread: real ones are a few hundred.
inline constexpr qsizetype kMaxErrorChallengeLength = 8192;
// Each text kept from a challenge is cut to this many characters.
inline constexpr qsizetype kMaxChallengeTextLength = 256;

// Decodes the base64 text of a challenge (what follows "+ " or "334 ", without the line
// end).
[[nodiscard]] ErrorChallenge decodeErrorChallenge(QByteArrayView base64Text);

// The client's answer to an error challenge, so that the server ends the exchange with its
// failure reply: base64 of ^A for OAUTHBEARER (RFC 7628, 3.2.3), an empty line for XOAUTH2.
// Without the line end.
[[nodiscard]] QByteArray dummyResponseLine(Mechanism mechanism);

// What to send for a log-on: the command line, and when `awaitsEmptyChallenge` the
// response line to send after the server's empty challenge ("+ " in POP3 and IMAP, "334 "
// in SMTP). Lines without their CR LF.
struct AuthLines {
    QByteArray command;
    bool awaitsEmptyChallenge = false;
    QByteArray response;
};

// POP3 AUTH (RFC 5034): the initial response on the command line while the line, CR LF
// included, stays within 255 octets (RFC 2449); otherwise after the empty challenge.
inline constexpr qsizetype kPop3MaxCommandLength = 255;
[[nodiscard]] AuthLines pop3Auth(Mechanism mechanism, QByteArrayView initialBase64);

// IMAP AUTHENTICATE: the initial response on the command line when the server announced
// SASL-IR (RFC 4959), otherwise after the continuation request.
[[nodiscard]] AuthLines imapAuthenticate(QByteArrayView tag, Mechanism mechanism,
                                         QByteArrayView initialBase64, bool saslIr);

// SMTP AUTH (RFC 4954): the initial response on the command line while the line, CR LF
// included, stays within the 512 octets of RFC 5321; otherwise after "334 ".
inline constexpr qsizetype kSmtpMaxCommandLength = 512;
[[nodiscard]] AuthLines smtpAuth(Mechanism mechanism, QByteArrayView initialBase64);

} // namespace sasl
