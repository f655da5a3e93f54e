#pragma once

#include "config/store/Mdl_FicheiroConf.h"
#include "config/store/OAuthTokenStore.h"
#include "mailengine/oauth/OAuthHttp.h"
#include "mailengine/oauth/TokenEndpoint.h"
#include "mailengine/oauth/TokenSource.h"

#include <QString>

#include <functional>
#include <memory>

// The access token an OAuth 2.0 profile logs on with, the same way for the engine's
// sessions and the connection test: from the profile's token source (its stored sign-in,
// refreshed shortly before expiry) or from its token command, run for each session.
namespace ProfileToken
{

// An Internet Mail profile that logs on with OAuth 2.0 tokens.
bool UsesToken(const ProfileRecord &r);

// The application registration and endpoints of an OAuth profile: the provider's preset
// with the profile's overrides, the scopes of the protocols the profile uses. An "Other"
// profile with an issuer and no token endpoint reads the issuer's discovery document.
bool ClientOf(const ProfileRecord &r, OAuth::Http &http, OAuth::Client &client, QString &why);

// Whether two records get their tokens alike (a source made for one serves the other).
bool SameSource(const ProfileRecord &a, const ProfileRecord &b);

// One profile's tokens. Kept across sessions, so that an access token is used until
// shortly before it expires and a rotated refresh token stays in one hand.
class Source
{
public:
    enum class State { Ready, MustSignInAgain, Failed };

    explicit Source(const ProfileRecord &r);
    ~Source();
    Source(const Source &) = delete;
    Source &operator=(const Source &) = delete;

    const ProfileRecord &Profile() const { return m_profile; }

    // A token to log on with; false with State() and Error() (never a token in it).
    bool Token(QString &token);
    // The server refused refused: a renewed token for one more log-on. False when there is
    // none (a token command's token is not renewed: it was made for this session).
    bool RenewAfterRefusal(const QString &refused, QString &token);

    // Polled while a request to the provider waits; true ends the wait (a stop, a cancel).
    // Empty: never. The caller clears it when it is done with the source.
    void SetCancelled(std::function<bool()> cancelled)
    {
        m_http.setCancelled(std::move(cancelled));
    }

    State LastState() const { return m_state; }
    QString Error() const { return m_error; }

private:
    bool Fail(State state, const QString &error);
    bool FromSource(bool ok, QString &token);

    ProfileRecord m_profile;
    ProfileTokenKeeper m_keeper;
    OAuth::Http m_http;
    OAuth::SystemClock m_clock;
    std::unique_ptr<OAuth::TokenSource> m_source; // made at first use (it may read discovery)
    State m_state = State::Ready;
    QString m_error;
};

} // namespace ProfileToken
