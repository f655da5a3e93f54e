#include "engine/InboundPush.h"
#include "engine/MailTransport.h"
#include "engine/internet/ImapIdleWatcher.h"
#include "engine/internet/InternetMailTransport.h"
#include "engine/localmail/LocalMailTransport.h"

#include <memory>

// One line per adapter.
void RegisterBuiltInMailTransports()
{
    MailTransportRegistry::Register(
        1, [](MailHost &e) { return std::make_unique<LocalMailTransport>(e); });
    MailTransportRegistry::Register(
        2, [](MailHost &e) { return std::make_unique<InternetMailTransport>(e); });
    InboundPushRegistry::Register(2, [](MailHost &e, const std::vector<ProfileRecord> &profiles) {
        auto watcher = std::make_unique<ImapIdleWatcher>(e, profiles);
        return watcher->Empty() ? nullptr : std::unique_ptr<InboundPush>(std::move(watcher));
    });
}
