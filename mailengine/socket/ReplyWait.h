#pragma once

// The one way the mail clients wait for a server: the caller's thread keeps running its
// event loop (the socket's signals arrive there) until the awaited answer is in, the
// client calls the wait off, or the time is up. Waits may nest (an event handler that
// waits inside another wait); each ends on its own conditions.

#include <functional>

class QEventLoop;

class ReplyWait
{
public:
    enum class Outcome { Done, Stopped, TimedOut };

    enum class Clock {
        Total,   // the time-out counts from the start of the wait
        Silence, // every Activity() restarts it: the limit is on silence, not on a transfer
    };

    ReplyWait() = default;
    ~ReplyWait();
    ReplyWait(const ReplyWait &) = delete;
    ReplyWait &operator=(const ReplyWait &) = delete;

    // Checks done(), then stopped(), then the clock, each time something happened.
    Outcome Run(const std::function<bool()> &done, const std::function<bool()> &stopped,
                int timeoutMs, Clock clock);

    // Data arrived (restarts a Silence clock); the conditions are looked at again.
    void Activity();
    // Something the conditions read has changed: look at them again now.
    void Wake();
    // True while a Run is in progress.
    bool Waiting() const { return m_loop != nullptr; }

private:
    QEventLoop *m_loop = nullptr;
    bool m_activity = false;
};
