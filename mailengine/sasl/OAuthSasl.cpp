/*
 * Builds the SASL exchange for logging on with an OAuth 2.0 token over POP3, IMAP or SMTP. A
 * client picks the mechanism from the server's offer with chooseMechanism and builds the client
 * message with initialResponse. It hands that message's base64 to pop3Auth, imapAuthenticate or
 * smtpAuth, which decide whether the response rides on the command line or waits for the empty
 * challenge. When the server answers with a challenge instead of success, decodeErrorChallenge
 * reads its JSON and the client sends dummyResponseLine so the server ends with its failure reply.
 * ErrorChallenge::reason turns the decoded status into a message.
 */
#include "OAuthSasl.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>

namespace sasl
{

namespace
{

// Separates the fields of both mechanisms' messages and, doubled, ends them; inputs holding it are
// refused so no field ends early.
constexpr char kSeparator = '\x01';

// CR, LF and NUL would end or cut the command line; ^A would end a field early.
bool holdsFramingByte(QByteArrayView value)
{
    for (const char c : value) {
        if (c == '\r' || c == '\n' || c == '\0' || c == kSeparator)
            return true;
    }
    return false;
}

// RFC 5801 saslname: "," and "=" are written as "=2C" and "=3D".
QByteArray gs2Escape(QByteArrayView user)
{
    // For "a,b=c" the output is "a=2Cb=3Dc"; the reserve covers the case without escapes.
    QByteArray out;
    out.reserve(user.size());
    for (const char c : user) {
        if (c == ',')
            out += "=2C";
        else if (c == '=')
            out += "=3D";
        else
            out += c;
    }
    return out;
}

// A text from the server for a log line: control characters dropped, length bounded.
QString untrustedText(const QJsonValue &value)
{
    QString text;
    if (value.isString())
        text = value.toString();
    else if (value.isDouble())
        text = QString::number(value.toDouble());
    else
        return QString();
    QString out;
    out.reserve(qMin(text.size(), kMaxChallengeTextLength));
    for (const QChar c : text) {
        // The bound is checked before each kept character; dropped control and format characters
        // do not count toward it.
        if (out.size() >= kMaxChallengeTextLength)
            break;
        if (c.category() != QChar::Other_Control && c.category() != QChar::Other_Format)
            out += c;
    }
    return out;
}

AuthLines commandWithInitialResponse(QByteArray command, QByteArrayView initialBase64,
                                     bool onTheLine)
{
    AuthLines lines;
    // On the line, the response follows the command after a space and the response field stays
    // empty; otherwise the command goes alone and response is sent after the empty challenge.
    if (onTheLine) {
        command += ' ';
        command += initialBase64;
    } else {
        lines.awaitsEmptyChallenge = true;
        lines.response = initialBase64.toByteArray();
    }
    lines.command = command;
    return lines;
}

// "AUTH MECH [initial-response]" as POP3 and SMTP write it: the response on the line while
// the line, CR LF included, fits MAX_LENGTH.
AuthLines lineLimitedAuth(Mechanism mechanism, QByteArrayView initialBase64, qsizetype maxLength)
{
    const QByteArray command = "AUTH " + mechanismName(mechanism);
    // The 1 is the space and the 2 the CR LF: "AUTH XOAUTH2" is 12 bytes, so under POP3's 255 a
    // 240-byte response fits (12+1+240+2 = 255) and a 241-byte one waits for the challenge.
    const qsizetype withResponse = command.size() + 1 + initialBase64.size() + 2;
    return commandWithInitialResponse(command, initialBase64, withResponse <= maxLength);
}

} // namespace

QByteArray mechanismName(Mechanism mechanism)
{
    switch (mechanism) {
    case Mechanism::OAuthBearer:
        return QByteArrayLiteral("OAUTHBEARER");
    case Mechanism::XOAuth2:
        return QByteArrayLiteral("XOAUTH2");
    case Mechanism::None:
        break;
    }
    return QByteArray();
}

MechanismChoice chooseMechanism(const QList<QByteArray> &offered)
{
    bool xoauth2 = false;
    for (const QByteArray &name : offered) {
        // OAUTHBEARER wins wherever it stands in the list; XOAUTH2 is only remembered until the
        // whole list has been seen.
        if (name.compare("OAUTHBEARER", Qt::CaseInsensitive) == 0)
            return {Mechanism::OAuthBearer, QString()};
        xoauth2 = xoauth2 || name.compare("XOAUTH2", Qt::CaseInsensitive) == 0;
    }
    if (xoauth2)
        return {Mechanism::XOAuth2, QString()};
    return {Mechanism::None,
            QStringLiteral("The server offers neither OAUTHBEARER nor XOAUTH2, so it cannot "
                           "take an OAuth 2.0 access token; no password was tried.")};
}

InitialResponse initialResponse(Mechanism mechanism, const Credentials &credentials)
{
    InitialResponse out;
    // Each failed check returns with raw left empty, so ok() is the one test a caller needs.
    if (mechanism == Mechanism::None) {
        out.error = QStringLiteral("No OAuth 2.0 mechanism was chosen.");
        return out;
    }
    if (credentials.user.isEmpty() || credentials.token.isEmpty()) {
        out.error = QStringLiteral("The user name or the access token is empty.");
        return out;
    }
    // The host is checked even for XOAUTH2, which does not use it.
    if (holdsFramingByte(credentials.user) || holdsFramingByte(credentials.token) ||
        holdsFramingByte(credentials.host)) {
        out.error = QStringLiteral("The user name, the access token or the host name holds a "
                                   "control character (CR, LF, NUL or ^A) and cannot be sent.");
        return out;
    }
    QByteArray &r = out.raw;
    if (mechanism == Mechanism::OAuthBearer) {
        // The "," before the separator closes the GS2 header; user "a,b" gives "n,a=a=2Cb,".
        r = "n,a=" + gs2Escape(credentials.user) + ',' + kSeparator;
        if (!credentials.host.isEmpty())
            r += "host=" + credentials.host + kSeparator;
        if (credentials.port != 0)
            r += "port=" + QByteArray::number(credentials.port) + kSeparator;
    } else {
        r = "user=" + credentials.user + kSeparator;
    }
    // The doubled separator ends the message: the first closes the auth field, the second the
    // whole.
    r += "auth=Bearer " + credentials.token + kSeparator + kSeparator;
    return out;
}

QString ErrorChallenge::reason() const
{
    switch (status) {
    case Status::InvalidToken:
        return QStringLiteral("The server refused the access token: it has expired or was "
                              "revoked.");
    case Status::InsufficientScope:
        if (scope.isEmpty())
            return QStringLiteral("The access token does not grant the access the server needs.");
        return QStringLiteral("The access token does not grant the access the server needs "
                              "(scope %1).")
            .arg(scope);
    case Status::InvalidRequest:
        return QStringLiteral("The server found the log-on request malformed.");
    case Status::Other:
        // statusText is already bounded and stripped by untrustedText before it is shown here.
        return QStringLiteral("The server refused the access token (status %1).").arg(statusText);
    case Status::Malformed:
        break;
    }
    return QStringLiteral("The server refused the access token and gave no readable reason.");
}

ErrorChallenge decodeErrorChallenge(QByteArrayView base64Text)
{
    ErrorChallenge out;
    // Empty or overlong input leaves the default Malformed status with every text empty.
    if (base64Text.isEmpty() || base64Text.size() > kMaxErrorChallengeLength)
        return out;
    const auto decoded = QByteArray::fromBase64Encoding(base64Text.toByteArray(),
                                                        QByteArray::AbortOnBase64DecodingErrors);
    // AbortOnBase64DecodingErrors makes any stray byte fail the decode instead of being skipped.
    if (!decoded)
        return out;
    QJsonParseError error;
    const QJsonDocument doc = QJsonDocument::fromJson(decoded.decoded, &error);
    if (error.error != QJsonParseError::NoError || !doc.isObject())
        return out;
    const QJsonObject o = doc.object();
    out.statusText = untrustedText(o.value(QLatin1String("status")));
    // A status that is missing, neither string nor number, or empty after stripping keeps
    // Malformed, and scope and openidConfiguration stay unread.
    if (out.statusText.isEmpty())
        return out;
    out.scope = untrustedText(o.value(QLatin1String("scope")));
    out.openidConfiguration = untrustedText(o.value(QLatin1String("openid-configuration")));
    const QString &s = out.statusText;
    // The OAuth error code and its HTTP number are both accepted; any other non-empty text maps to
    // Other.
    if (s == QLatin1String("invalid_token") || s == QLatin1String("401"))
        out.status = ErrorChallenge::Status::InvalidToken;
    else if (s == QLatin1String("insufficient_scope") || s == QLatin1String("403"))
        out.status = ErrorChallenge::Status::InsufficientScope;
    else if (s == QLatin1String("invalid_request") || s == QLatin1String("400"))
        out.status = ErrorChallenge::Status::InvalidRequest;
    else
        out.status = ErrorChallenge::Status::Other;
    return out;
}

QByteArray dummyResponseLine(Mechanism mechanism)
{
    return mechanism == Mechanism::OAuthBearer ? QByteArray(1, kSeparator).toBase64()
                                               : QByteArray();
}

AuthLines pop3Auth(Mechanism mechanism, QByteArrayView initialBase64)
{
    return lineLimitedAuth(mechanism, initialBase64, kPop3MaxCommandLength);
}

AuthLines imapAuthenticate(QByteArrayView tag, Mechanism mechanism, QByteArrayView initialBase64,
                           bool saslIr)
{
    // No line-length rule applies here: only saslIr decides where the response goes; tag "a1"
    // gives "a1 AUTHENTICATE OAUTHBEARER".
    const QByteArray command = tag.toByteArray() + " AUTHENTICATE " + mechanismName(mechanism);
    return commandWithInitialResponse(command, initialBase64, saslIr);
}

AuthLines smtpAuth(Mechanism mechanism, QByteArrayView initialBase64)
{
    return lineLimitedAuth(mechanism, initialBase64, kSmtpMaxCommandLength);
}

} // namespace sasl
