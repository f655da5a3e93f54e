#include "engine/MailTransport.h"

// One line per adapter, for example:
//     MailTransportRegistry::Register(2, [](AgentEngine &e) {
//         return std::make_unique<InternetMailTransport>(e); });
void RegisterBuiltInMailTransports()
{
}
