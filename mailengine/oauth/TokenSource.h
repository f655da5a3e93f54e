#pragma once

#include "mailengine/oauth/RefreshTokenKeeper.h"
#include "mailengine/oauth/TokenEndpoint.h"

#include <QString>

// What the engine asks for before it logs on: an access token for one profile. The source
// refreshes it shortly before it expires, once more after a server refused it, and keeps a
// rotated refresh token safe before it lets go of the old one.
namespace OAuth
{

class TokenSource
{
public:
    enum class State {
        Ready,           // a token can be had (or was had)
        MustSignInAgain, // the provider refused the refresh token, or there is none
        Failed,          // this attempt failed (no answer, a store error): try at the next pass
    };

    // How long before its expiry a token is renewed.
    static constexpr qint64 RefreshLeadMs = 5 * 60 * 1000;

    TokenSource(Client client, RefreshTokenKeeper &keeper, Http &http, Clock &clock);

    // A token good for at least RefreshLeadMs; false with state() and error() set.
    bool accessToken(QString &token);

    // The server refused refusedToken: one more refresh is allowed. False when that token
    // was already retried or came from a retry, or the refresh fails.
    bool refreshAfterRefusal(const QString &refusedToken, QString &token);

    State state() const { return m_state; }
    QString error() const { return m_error; }

private:
    bool refresh();
    bool fail(State state, const QString &error);

    Client m_client;
    RefreshTokenKeeper &m_keeper;
    Http &m_http;
    Clock &m_clock;
    QString m_refreshToken; // loaded at each refresh
    QString m_accessToken;
    qint64 m_expiresAtMs = 0;
    QString m_retriedFor;  // the refused token already given a second chance
    QString m_retryResult; // the token that second chance gave
    State m_state = State::Ready;
    QString m_error;
};

} // namespace OAuth
