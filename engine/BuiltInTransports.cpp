#include "engine/MailTransport.h"
#include "engine/internet/InternetMailTransport.h"

#include <memory>

// One line per adapter.
void RegisterBuiltInMailTransports()
{
    MailTransportRegistry::Register(
        2, [](MailHost &e) { return std::make_unique<InternetMailTransport>(e); });
}
