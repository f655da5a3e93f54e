#pragma once

#include "mailengine/oauth/TokenReply.h"

// The polling side of the device authorization grant (RFC 8628 section 3.5) as a pure
// state machine: it is told each reply and the time, and says what to do next.
namespace OAuth
{

class DevicePoll
{
public:
    enum class Step { Wait, Granted, Failed };

    // started: the time (ms) the device authorization reply came.
    DevicePoll(const DeviceAuthorization &authorization, qint64 startedMs);

    // The time (ms) of the next token request.
    qint64 nextPollAtMs() const { return m_nextPollMs; }
    qint64 intervalSeconds() const { return m_interval; }

    // One token endpoint reply, received at nowMs. Wait: poll again at nextPollAtMs().
    // Failed: why() says why.
    Step onReply(const TokenReply &reply, qint64 nowMs);

    // True when the code has expired by nowMs: no request is worth sending.
    bool expired(qint64 nowMs) const { return nowMs >= m_deadlineMs; }
    QString why() const { return m_why; }

private:
    qint64 m_interval;
    qint64 m_deadlineMs;
    qint64 m_nextPollMs;
    QString m_why;
};

} // namespace OAuth
