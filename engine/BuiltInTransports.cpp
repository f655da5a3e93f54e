#include "engine/MailSystems.h"

// The adapters and watchers of the table of mail systems.
void RegisterBuiltInMailTransports()
{
    for (const MailSystem &system : MailSystems::Table()) {
        MailTransportRegistry::Register(system.Number, system.Transport);
        if (system.Push)
            InboundPushRegistry::Register(system.Number, system.Push);
    }
}
