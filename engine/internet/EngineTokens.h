#pragma once

#include "config/oauth/ProfileToken.h"

#include <memory>

// The engine's token sources, one per OAuth 2.0 profile, kept for the life of the process:
// the sessions of every pass and the IDLE watcher of the same profile share one, so an
// access token serves until shortly before it expires and a refresh token the provider
// rotates is never used by a second hand that still holds the old one.
namespace EngineTokens
{

// The source of the profile (by name); a new one when the profile's OAuth settings changed.
std::shared_ptr<ProfileToken::Source> For(const ProfileRecord &profile);

// The line that says why a profile could not get a token: the profile named, the reason,
// no token.
QString FailureText(const ProfileToken::Source &source);

} // namespace EngineTokens
