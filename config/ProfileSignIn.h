#pragma once

#include "config/store/Mdl_FicheiroConf.h"
#include "mailengine/oauth/TokenEndpoint.h"

#include <QString>

// Signing an OAuth 2.0 profile in and out, shared by the additional settings dialog and
// pcnconf3: how the result is kept, and how a sign-out ends it. Where the profile signs in
// is ProfileToken::ClientOf, which the engine uses too.
namespace ProfileSignIn
{

// How long a browser sign-in waits for the user.
constexpr int BrowserTimeoutSeconds = 300;

// Keeps a granted sign-in: the refresh token, with the account the ID token names. A
// profile without a token key gets one in r; writing r where it belongs is the caller's.
bool Store(ProfileRecord &r, const OAuth::TokenReply &tokens, QString &why);

// Revokes the stored refresh token at the provider when it has a revocation endpoint,
// then forgets it here in every case. told is a sentence for the user on what the provider
// was told; false with why only when the token could not be forgotten here.
bool SignOut(const ProfileRecord &r, OAuth::Http &http, QString &told, QString &why);

} // namespace ProfileSignIn
