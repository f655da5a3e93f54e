#pragma once

#include "engine/InboundPush.h"
#include "engine/MailTransport.h"

#include <QString>

#include <vector>

struct ProfileRecord;

// The mail systems a profile may name (ProfileRecord::MailSystem), one row each: the
// number the profile file stores, the system's name, its adapter, the watcher that learns
// of new mail between passes (none for Local Mail), and what a profile of the system gets
// where its record leaves a value to the system (read when the profiles are loaded).
struct MailSystem {
    qint16 Number = 0;
    QString Name;
    MailTransportCreator Transport;
    InboundPushCreator Push;
    void (*ProfileDefaults)(ProfileRecord &) = nullptr;
};

namespace MailSystems
{
constexpr qint16 LocalMail = 1;
constexpr qint16 InternetMail = 2;

const std::vector<MailSystem> &Table();
// Null for a number no row has.
const MailSystem *Find(int number);
// The defaults of the profile's mail system; nothing for a number no row has.
void ApplyProfileDefaults(ProfileRecord &profile);
} // namespace MailSystems
