#pragma once

#include "mailengine/oauth/TokenEndpoint.h"

#include <QMultiMap>
#include <QVariant>

#include <functional>

// The authorization code grant for a program on the user's machine (RFC 8252): the system
// browser signs in at the provider, which sends the browser back to a listener on
// 127.0.0.1 at a free port; the code it brings is exchanged with the PKCE verifier.
namespace OAuth
{

// The authorization request's address (RFC 6749 section 4.1.1, RFC 7636 section 4.3).
QUrl authorizationUrl(const Client &client, const QString &redirectUri, const QString &state,
                      const QByteArray &challenge);

struct Callback {
    QString Code;
    QString Error; // empty when the redirect carried a code
};

// The redirect's parameters checked against the state sent: a wrong or missing state is
// refused (a forged redirect, RFC 6749 section 10.12).
Callback checkCallback(const QMultiMap<QString, QVariant> &query, const QString &state);

// Opens the address in the system browser; false when it could not be opened (the caller
// has shown the address so the user can open it by hand).
using BrowserOpener = std::function<bool(const QUrl &)>;

// Runs the whole sign-in: listens on 127.0.0.1, opens the browser, waits up to
// timeoutSeconds (cancellable through clock), checks the state and exchanges the code.
// showUrl is given the address first, to print or display.
SignInResult signInWithBrowser(Http &http, Clock &clock, const Client &client,
                               const BrowserOpener &open,
                               const std::function<void(const QUrl &)> &showUrl,
                               int timeoutSeconds);

} // namespace OAuth
