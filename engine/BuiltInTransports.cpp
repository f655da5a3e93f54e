#include "engine/MailTransport.h"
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
}
