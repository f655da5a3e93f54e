#include "engine/MailTransport.h"

#include <map>

namespace
{
std::map<int, MailTransportCreator> &creators()
{
    static std::map<int, MailTransportCreator> table;
    return table;
}
} // namespace

void MailTransportRegistry::Register(int mailSystem, MailTransportCreator creator)
{
    creators()[mailSystem] = std::move(creator);
}

void MailTransportRegistry::Unregister(int mailSystem)
{
    creators().erase(mailSystem);
}

std::unique_ptr<MailTransport> MailTransportRegistry::Create(int mailSystem, MailHost &host)
{
    const auto it = creators().find(mailSystem);
    if (it == creators().end() || !it->second)
        return nullptr;
    return it->second(host);
}
