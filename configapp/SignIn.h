#pragma once

#include "config/store/Mdl_FicheiroConf.h"
#include "mailengine/oauth/TokenEndpoint.h"

#include <QString>

// pcnconf3's OAuth 2.0 commands: signing a profile in on the terminal and out again, and
// the state --list shows.
namespace SignIn
{

// The application registration and endpoints of an OAuth profile: the provider's preset
// with the profile's overrides, the scopes of the protocols the profile uses. An "Other"
// profile with an issuer and no token endpoint reads the issuer's discovery document.
bool ClientOf(const ProfileRecord &r, OAuth::Http &http, OAuth::Client &client, QString &why);

// "signed in", "sign-in needed" or "token command" for an OAuth profile; empty for a
// password profile.
QString StateText(const ProfileRecord &r);

enum class Flow { Device, Browser };

// Signs the profile in and stores its refresh token; a profile without a token key gets
// one (written into the profile file at path). Messages go to standard error, the
// sign-in's instructions to standard output. Returns the exit status.
int Run(ProfileRecord r, const QString &path, Flow flow);

// Forgets the stored token. Returns the exit status.
int SignOut(const ProfileRecord &r);

} // namespace SignIn
