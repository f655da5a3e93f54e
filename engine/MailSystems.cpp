/*
 * Builds the built-in mail systems into one static table on first use, and looks rows up by number
 * so callers reach a system's transport, watcher creator and profile defaults.
 */
#include "engine/MailSystems.h"

#include "config/store/Mdl_FicheiroConf.h"
#include "engine/internet/ImapIdleWatcher.h"
#include "engine/internet/InternetMailTransport.h"
#include "engine/localmail/LocalMailTransport.h"

#include <memory>

const std::vector<MailSystem> &MailSystems::Table()
{
    static const std::vector<MailSystem> table = {
        {LocalMail,
         QStringLiteral("Local Mail"),
         [](MailHost &e) { return std::make_unique<LocalMailTransport>(e); },
         {},
         nullptr},
        {InternetMail, QStringLiteral("Internet Mail"),
         [](MailHost &e) { return std::make_unique<InternetMailTransport>(e); },
         [](MailHost &e, const std::vector<ProfileRecord> &profiles) {
             auto watcher = std::make_unique<ImapIdleWatcher>(e, profiles);
             // A watcher that reports Empty becomes null, so no idle watcher runs for these
             // profiles.
             return watcher->Empty() ? nullptr : std::unique_ptr<InboundPush>(std::move(watcher));
         },
         &InternetMailTransport::ApplyProfileDefaults},
    };
    return table;
}

const MailSystem *MailSystems::Find(int number)
{
    // A linear scan is enough because the table holds two rows.
    for (const MailSystem &system : Table()) {
        if (system.Number == number)
            return &system;
    }
    return nullptr;
}

void MailSystems::ApplyProfileDefaults(ProfileRecord &profile)
{
    const MailSystem *system = Find(profile.MailSystem);
    // Local Mail's row has no defaults function, so its profiles are left unchanged.
    if (system && system->ProfileDefaults)
        system->ProfileDefaults(profile);
}
