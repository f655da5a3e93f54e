#pragma once

// The one way the mail clients wait for a server: the caller's thread keeps running its
// event loop (the socket's signals arrive there) until the awaited answer is in, the
// client calls the wait off, or the time is up. Waits may nest (an event handler that
// waits inside another wait); each ends on its own conditions.

#include <QtGlobal>

#include <functional>

class QEventLoop;

class ReplyWait
{
public:
    enum class Outcome { Done, Stopped, TimedOut };

    enum class Clock {
        Total, // the time-out counts from the start of the wait
        // Every arrival restarts the time-out, so the limit is on silence; and the answer
        // must also keep up a floor rate: a wait may last the time-out plus the time the
        // bytes that came would take at FloorRate(). A server that drips a byte now and
        // then, never silent for long, is still cut off.
        Silence,
    };

    // Bytes a second an answer must average once the first time-out has passed.
    static constexpr qint64 kDefaultFloorRate = 1024;

    ReplyWait() = default;
    ~ReplyWait();
    ReplyWait(const ReplyWait &) = delete;
    ReplyWait &operator=(const ReplyWait &) = delete;

    // Checks done(), then stopped(), then the clock, each time something happened.
    Outcome Run(const std::function<bool()> &done, const std::function<bool()> &stopped,
                int timeoutMs, Clock clock);

    // `bytes` of the answer arrived: restarts a Silence clock and counts towards the floor
    // rate; the conditions are looked at again.
    void Arrived(qint64 bytes);
    // Progress that brings no answer bytes (connected, TLS up): restarts a Silence clock.
    void Activity();
    // Something the conditions read has changed: look at them again now.
    void Wake();
    // True while a Run is in progress.
    bool Waiting() const { return m_loop != nullptr; }

    // 0 or less: no floor (only silence counts).
    void SetFloorRate(qint64 bytesPerSecond) { m_floorRate = bytesPerSecond; }
    // The floor of every wait made from now on (the engine's setting ReplyFloorRate).
    static void SetDefaultFloorRate(qint64 bytesPerSecond) { s_defaultFloorRate = bytesPerSecond; }
    static qint64 DefaultFloorRate() { return s_defaultFloorRate; }
    qint64 FloorRate() const { return m_floorRate; }
    // The last Run that timed out did so because the answer came in below the floor rate,
    // not because the server fell silent.
    bool TooSlow() const { return m_tooSlow; }

private:
    QEventLoop *m_loop = nullptr;
    bool m_activity = false;
    bool m_tooSlow = false;
    qint64 m_arrived = 0; // bytes reported by Arrived, ever
    qint64 m_floorRate = s_defaultFloorRate;
    static inline qint64 s_defaultFloorRate = kDefaultFloorRate;
};
