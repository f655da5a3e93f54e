#pragma once

#include <QList>

#include <functional>
#include <memory>
#include <vector>

class MailHost;
struct ProfileRecord;

// New mail reported between passes
// ---------------------------------
// A mail system may hear of new mail in a profile's mailbox while the engine waits for its
// next pass (IMAP IDLE). That profile then gets a pass of its own at once; the interval
// still applies to every profile. At each start on a schedule the run loop makes one
// watcher per mail system that registered one, for the profiles loaded, and calls Service
// from its timer between passes, never during a pass. A stop calls Stop at once (from the
// client call that asked for it); the watcher is released at the run loop's next safe
// point.
class InboundPush
{
public:
    virtual ~InboundPush() = default;

    // Opens, renews and re-opens the watching connections that are due; may wait on a
    // server (Stop ends such a wait).
    virtual void Service() = 0;
    // The profiles (indexes into the profile table) with new mail since the last call.
    virtual QList<int> TakeNewMail() = 0;
    // Closes every connection at once and ends any wait in progress; nothing is opened
    // again afterwards.
    virtual void Stop() = 0;
};

using InboundPushCreator =
    std::function<std::unique_ptr<InboundPush>(MailHost &, const std::vector<ProfileRecord> &)>;

namespace InboundPushRegistry
{
void Register(int mailSystem, InboundPushCreator creator);
void Unregister(int mailSystem);
// One watcher per registered mail system; a creator may return null (nothing to watch).
std::vector<std::unique_ptr<InboundPush>> CreateAll(MailHost &host,
                                                    const std::vector<ProfileRecord> &profiles);
} // namespace InboundPushRegistry
