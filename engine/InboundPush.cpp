/*
 * Holds watcher creators in a map keyed by mail system number. Register replaces an earlier
 * creator for the same number, and CreateAll calls each creator in ascending number order.
 */
#include "engine/InboundPush.h"

#include <map>

namespace
{

std::map<int, InboundPushCreator> &Creators()
{
    static std::map<int, InboundPushCreator> creators;
    return creators;
}

} // namespace

void InboundPushRegistry::Register(int mailSystem, InboundPushCreator creator)
{
    Creators()[mailSystem] = std::move(creator);
}

void InboundPushRegistry::Unregister(int mailSystem)
{
    Creators().erase(mailSystem);
}

std::vector<std::unique_ptr<InboundPush>>
InboundPushRegistry::CreateAll(MailHost &host, const std::vector<ProfileRecord> &profiles)
{
    std::vector<std::unique_ptr<InboundPush>> out;
    for (const auto &[system, creator] : Creators()) {
        // A creator with nothing to watch returns null, and that system is left out of the result.
        if (auto watcher = creator(host, profiles))
            out.push_back(std::move(watcher));
    }
    return out;
}
