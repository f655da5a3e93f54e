#pragma once

#include <QString>

namespace OAuth
{

// Where a profile's refresh token is kept (config/store has the real one; tests have
// others). Tokens never go to a log.
class RefreshTokenKeeper
{
public:
    virtual ~RefreshTokenKeeper() = default;
    // The stored token; empty (and true) when the profile was never signed in.
    virtual bool load(QString &refreshToken, QString &error) = 0;
    // Replaces the stored token; true only once it is on disk (written and synced).
    virtual bool save(const QString &refreshToken, QString &error) = 0;
    // Records that the provider refused the stored token, so the configuration can show
    // the profile as needing a new sign-in.
    virtual bool markSignInNeeded(QString &error) = 0;
};

} // namespace OAuth
