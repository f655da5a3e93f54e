/*
 * Runs the browser sign-in in a fixed order. It builds the authorization address carrying a random
 * state and a PKCE challenge, then waits on a loopback listener for the browser's redirect. It
 * checks that redirect with checkCallback and exchanges the code for tokens. The listener's
 * callback lambda and the wait loop share the called and callback locals, and only the first
 * redirect is taken. Every failure comes back as text in SignInResult::Error.
 */
#include "mailengine/oauth/BrowserSignIn.h"

#include "mailengine/oauth/OAuthJson.h"
#include "mailengine/oauth/Pkce.h"

#include <QOAuthHttpServerReplyHandler>
#include <QRandomGenerator>

namespace OAuth
{

// Query items are appended after any the configured address already carries.
// ExtraAuthorizationParameters come last, after the fixed items.
QUrl authorizationUrl(const Client &client, const QString &redirectUri, const QString &state,
                      const QByteArray &challenge)
{
    QUrl url = client.Where.AuthorizationUrl;
    QUrlQuery q(url);
    q.addQueryItem(QStringLiteral("response_type"), QStringLiteral("code"));
    q.addQueryItem(QStringLiteral("client_id"), client.ClientId);
    q.addQueryItem(QStringLiteral("redirect_uri"), redirectUri);
    if (!client.Where.Scopes.isEmpty())
        q.addQueryItem(QStringLiteral("scope"), client.Where.Scopes);
    q.addQueryItem(QStringLiteral("state"), state);
    q.addQueryItem(QStringLiteral("code_challenge"), QString::fromLatin1(challenge));
    q.addQueryItem(QStringLiteral("code_challenge_method"), QStringLiteral("S256"));
    for (const auto &[name, value] : client.Where.ExtraAuthorizationParameters)
        q.addQueryItem(name, value);
    // "+" must travel as %2B: a decoder reads a bare "+" in a query as a blank.
    url.setQuery(q.toString(QUrl::FullyEncoded).replace(u'+', QStringLiteral("%2B")),
                 QUrl::StrictMode);
    return url;
}

// Checks in order. An error parameter wins even when the state is wrong; after that, the state
// must match exactly, and then the code must pass isTokenText.
Callback checkCallback(const QMultiMap<QString, QVariant> &query, const QString &state)
{
    Callback c;
    const QString error = query.value(QStringLiteral("error")).toString();
    if (!error.isEmpty()) {
        const QString description = query.value(QStringLiteral("error_description")).toString();
        c.Error = QStringLiteral("the provider refused the sign-in: ") + displayText(error, 100) +
                  (description.isEmpty() ? QString()
                                         : QStringLiteral(" (") + displayText(description) + u')');
        return c;
    }
    // A missing state reads as an empty string, which never equals the non-empty state that
    // signInWithBrowser generates.
    if (query.value(QStringLiteral("state")).toString() != state) {
        c.Error = QStringLiteral("the browser came back with a wrong state: the sign-in is "
                                 "refused");
        return c;
    }
    const QString code = query.value(QStringLiteral("code")).toString();
    if (!isTokenText(code)) {
        c.Error = QStringLiteral("the browser came back without a code");
        return c;
    }
    c.Code = code;
    return c;
}

SignInResult signInWithBrowser(Http &http, Clock &clock, const Client &client,
                               const BrowserOpener &open,
                               const std::function<void(const QUrl &)> &showUrl, int timeoutSeconds)
{
    SignInResult result;
    // Checked before listening, so a rejected endpoint never opens a port.
    if (!isAcceptableEndpoint(client.Where.AuthorizationUrl)) {
        result.Error = QStringLiteral("the authorization endpoint must be an https address");
        return result;
    }
    // Qt's handler serves the loopback redirect; listening on 127.0.0.1 only (RFC 8252
    // section 8.3), never on every interface.
    QOAuthHttpServerReplyHandler listener(QHostAddress::LocalHost, 0);
    // Port 0 lets the system choose a free port; callback() then gives the redirect address that
    // includes it.
    if (!listener.isListening()) {
        result.Error = QStringLiteral("cannot listen on 127.0.0.1 for the browser's return");
        return result;
    }
    listener.setCallbackText(QStringLiteral("Parcelon has the sign-in. You may close this page."));
    const QString redirectUri = listener.callback();
    // Sixteen random bytes from the system generator, filled as four 32-bit words, give a
    // 22-character state after base64url encoding without padding.
    QByteArray stateBytes(16, '\0');
    QRandomGenerator::system()->fillRange(reinterpret_cast<quint32 *>(stateBytes.data()), 4);
    const QString state = QString::fromLatin1(
        stateBytes.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals));
    // The verifier stays here and goes only to exchangeCode; the browser sees only its challenge.
    const QByteArray verifier = Pkce::makeVerifier();
    const QUrl url = authorizationUrl(client, redirectUri, state, Pkce::challenge(verifier));

    bool called = false;
    Callback callback;
    QObject::connect(&listener, &QAbstractOAuthReplyHandler::callbackReceived, &listener,
                     [&](const QVariantMap &values) {
                         // The called flag keeps a second redirect, such as a browser reload, from
                         // overwriting the first result.
                         if (called)
                             return;
                         QMultiMap<QString, QVariant> query;
                         for (auto it = values.begin(); it != values.end(); ++it)
                             query.insert(it.key(), it.value());
                         callback = checkCallback(query, state);
                         called = true;
                     });
    // The address is shown before the browser is opened, so the user has it even when open is not
    // given or fails. The result of open is not looked at.
    showUrl(url);
    if (open)
        open(url);

    // Waits in short steps so that the callback, a cancel and the time-out are all seen.
    const qint64 deadline = clock.nowMs() + qint64(qMax(1, timeoutSeconds)) * 1000;
    while (!called) {
        if (clock.nowMs() >= deadline) {
            result.Error = QStringLiteral("no sign-in came back from the browser within %1 "
                                          "seconds")
                               .arg(timeoutSeconds);
            return result;
        }
        // Each step waits at most 100 ms, and a false result means the clock was cancelled. With
        // SystemClock, the wait runs an event loop, and that is where the listener's callback gets
        // delivered.
        if (!clock.waitUntil(qMin(deadline, clock.nowMs() + 100))) {
            result.Error = QStringLiteral("cancelled");
            return result;
        }
    }
    // Closed as soon as the redirect has come, before the token exchange.
    listener.close();
    if (!callback.Error.isEmpty()) {
        result.Error = callback.Error;
        return result;
    }
    // Uses the same redirectUri as the authorization request, together with the verifier that
    // matches the challenge sent.
    const TokenReply reply = exchangeCode(http, client, callback.Code, redirectUri, verifier);
    if (reply.Outcome != TokenOutcome::Granted) {
        result.Error = describe(reply);
        return result;
    }
    result.Ok = true;
    result.Tokens = reply;
    return result;
}

} // namespace OAuth
