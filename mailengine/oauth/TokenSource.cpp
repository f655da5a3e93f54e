#include "mailengine/oauth/TokenSource.h"

namespace OAuth
{

namespace
{
// A token without expires_in is taken to last an hour, the common lifetime; a refused one
// is refreshed anyway.
constexpr qint64 AssumedLifetimeMs = 3600 * 1000;
} // namespace

TokenSource::TokenSource(Client client, RefreshTokenKeeper &keeper, Http &http, Clock &clock)
    : m_client(std::move(client)), m_keeper(keeper), m_http(http), m_clock(clock)
{
}

bool TokenSource::fail(State state, const QString &error)
{
    m_state = state;
    m_error = error;
    return false;
}

bool TokenSource::accessToken(QString &token)
{
    if (m_accessToken.isEmpty() || m_clock.nowMs() + RefreshLeadMs >= m_expiresAtMs) {
        if (!refresh())
            return false;
    }
    token = m_accessToken;
    return true;
}

bool TokenSource::refreshAfterRefusal(const QString &refusedToken, QString &token)
{
    // A token already retried, or the one a retry gave, is not retried again: a server
    // that refuses a fresh token will refuse the next one too.
    if (refusedToken == m_retriedFor || refusedToken == m_retryResult)
        return fail(State::Failed, QStringLiteral("the server refused a fresh access token"));
    m_retriedFor = refusedToken;
    m_accessToken.clear();
    if (!accessToken(token))
        return false;
    m_retryResult = token;
    return true;
}

bool TokenSource::refresh()
{
    m_state = State::Ready;
    m_error.clear();
    // The stored token is read at every refresh: it is the newest one, since this source
    // stores a rotated token before it uses it, and another program of this machine (the
    // connection test, a new sign-in) may have rotated or replaced it since. A token
    // rotated away and sent again could make the provider revoke the whole sign-in.
    QString error;
    if (!m_keeper.load(m_refreshToken, error))
        return fail(State::Failed, error);
    if (m_refreshToken.isEmpty())
        return fail(State::MustSignInAgain,
                    QStringLiteral("the profile is not signed in: it must be signed in again"));
    const TokenReply reply = refreshToken(m_http, m_client, m_refreshToken);
    if (reply.Outcome == TokenOutcome::InvalidGrant) {
        QString ignored;
        m_keeper.markSignInNeeded(ignored);
        m_refreshToken.clear();
        return fail(State::MustSignInAgain,
                    describe(reply) + QStringLiteral(": the profile must be signed in again"));
    }
    if (reply.Outcome != TokenOutcome::Granted)
        return fail(State::Failed, describe(reply));
    if (!reply.RefreshToken.isEmpty() && reply.RefreshToken != m_refreshToken) {
        // The server rotated the refresh token and may have voided the old one: the new
        // one is kept in memory and on disk before anything else happens.
        m_refreshToken = reply.RefreshToken;
        QString error;
        if (!m_keeper.save(reply.RefreshToken, error))
            return fail(State::Failed,
                        QStringLiteral("the renewed sign-in could not be stored: ") + error);
    }
    m_accessToken = reply.AccessToken;
    m_expiresAtMs =
        m_clock.nowMs() + (reply.ExpiresIn > 0 ? reply.ExpiresIn * 1000 : AssumedLifetimeMs);
    return true;
}

} // namespace OAuth
