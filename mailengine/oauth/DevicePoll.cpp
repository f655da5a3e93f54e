/*
 * Implements DevicePoll's steps. The constructor fixes the deadline from ExpiresIn and schedules
 * the first poll one interval after the authorization reply. onReply then moves the next poll time
 * or ends with a reason.
 */
#include "mailengine/oauth/DevicePoll.h"

namespace OAuth
{

namespace
{
// RFC 8628 section 3.5: slow_down adds 5 seconds to the interval for this and all later
// requests.
constexpr qint64 SlowDownStep = 5;
} // namespace

// An interval below 1 becomes 1 second, e.g. 0 puts the first poll 1000 ms after startedMs.
DevicePoll::DevicePoll(const DeviceAuthorization &authorization, qint64 startedMs)
    : m_interval(qMax<qint64>(1, authorization.Interval)),
      m_deadlineMs(startedMs + authorization.ExpiresIn * 1000),
      m_nextPollMs(startedMs + m_interval * 1000)
{
}

DevicePoll::Step DevicePoll::onReply(const TokenReply &reply, qint64 nowMs)
{
    switch (reply.Outcome) {
    case TokenOutcome::Granted:
        return Step::Granted;
    case TokenOutcome::SlowDown:
        m_interval += SlowDownStep;
        [[fallthrough]];
    case TokenOutcome::AuthorizationPending:
        m_nextPollMs = nowMs + m_interval * 1000;
        // If the next poll would fall at or after the deadline, the poll fails as an expired token
        // instead of waiting.
        if (m_nextPollMs >= m_deadlineMs) {
            m_why = describe(replyOf(TokenOutcome::ExpiredToken));
            return Step::Failed;
        }
        return Step::Wait;
    default:
        m_why = describe(reply);
        return Step::Failed;
    }
}

} // namespace OAuth
