#pragma once

#include "config/store/Mdl_FicheiroConf.h"

#include <QString>

// pcnconf3's OAuth 2.0 commands: signing a profile in on the terminal and out again, and
// the state --list shows.
namespace SignIn
{

// "signed in", "sign-in needed" or "token command" for an OAuth profile; empty for a
// password profile.
QString StateText(const ProfileRecord &r);

enum class Flow { Device, Browser };

// Signs the profile in and stores its refresh token; a profile without a token key gets
// one (written into the profile file at path). Messages go to standard error, the
// sign-in's instructions to standard output. Returns the exit status.
int Run(ProfileRecord r, const QString &path, Flow flow);

// Revokes the stored token at the provider when it can, and forgets it here in every
// case. Returns the exit status.
int SignOut(const ProfileRecord &r);

} // namespace SignIn
