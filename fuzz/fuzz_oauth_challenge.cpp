// The server's OAuth error challenge, read from untrusted bytes: taken as they come (the
// base64 text of the line) and, so that the JSON reader is reached, base64-encoded first.
// Whatever it says, the texts kept are bounded and free of control characters. The same
// bytes split into a user name and a token must never put a line end on the wire.

#include "FuzzSplit.h"
#include "mailengine/sasl/OAuthSasl.h"

#include <cstddef>
#include <cstdint>

namespace
{

using fuzzsplit::check;

void checkText(const QString &text)
{
    check(text.size() <= sasl::kMaxChallengeTextLength, "text bounded");
    for (const QChar c : text)
        check(c.category() != QChar::Other_Control, "no control character kept");
}

void checkChallenge(QByteArrayView base64Text)
{
    const sasl::ErrorChallenge e = sasl::decodeErrorChallenge(base64Text);
    checkText(e.statusText);
    checkText(e.scope);
    checkText(e.openidConfiguration);
    check(!e.reason().isEmpty(), "a reason is always given");
    check((e.status == sasl::ErrorChallenge::Status::Malformed) == e.statusText.isEmpty(),
          "malformed exactly when no status was read");
}

void checkInitialResponse(const QByteArray &payload)
{
    const qsizetype cut = payload.indexOf('\x02');
    const QByteArray user = cut < 0 ? payload : payload.left(cut);
    const QByteArray token = cut < 0 ? QByteArray("t") : payload.mid(cut + 1);
    for (const sasl::Mechanism m : {sasl::Mechanism::OAuthBearer, sasl::Mechanism::XOAuth2}) {
        const sasl::InitialResponse r = sasl::initialResponse(m, {user, token, "h", 1});
        check(r.ok() != r.raw.isEmpty(), "either a response or an error");
        check(!r.raw.contains('\r') && !r.raw.contains('\n') && !r.raw.contains('\0'),
              "no line end or NUL in a response");
        check(!r.ok() || r.raw.count('\x01') == (m == sasl::Mechanism::OAuthBearer ? 5 : 3),
              "the fields are the mechanism's own");
        const sasl::AuthLines lines = sasl::pop3Auth(m, r.base64());
        check(lines.command.size() + 2 <= sasl::kPop3MaxCommandLength, "POP3 line limit");
        const sasl::AuthLines smtp = sasl::smtpAuth(m, r.base64());
        check(smtp.command.size() + 2 <= sasl::kSmtpMaxCommandLength, "SMTP line limit");
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray payload(reinterpret_cast<const char *>(data), qsizetype(size));
    checkChallenge(payload);
    checkChallenge(payload.toBase64());
    checkInitialResponse(payload);
    return 0;
}
