/*
 * Hands out one shared token source per profile name from a process-wide static map, replacing it
 * when SameSource finds the profile's settings differ from those it was built with.
 */
#include "engine/internet/EngineTokens.h"

#include <QHash>

namespace EngineTokens
{

std::shared_ptr<ProfileToken::Source> For(const ProfileRecord &profile)
{
    static QHash<QString, std::shared_ptr<ProfileToken::Source>> sources;
    std::shared_ptr<ProfileToken::Source> &held = sources[profile.ProfileName];
    if (!held || !ProfileToken::SameSource(held->Profile(), profile))
        held = std::make_shared<ProfileToken::Source>(profile);
    return held;
}

QString FailureText(const ProfileToken::Source &source)
{
    return QStringLiteral("Cannot log on with OAuth 2.0: ") + source.Error();
}

} // namespace EngineTokens
