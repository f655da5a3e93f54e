#include "mailengine/socket/ReplyWait.h"

#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>

#include <algorithm>

namespace
{
// Conditions that no signal announces (bytes leaving the socket's buffers) are looked at
// this often.
constexpr int kPollMs = 10;
} // namespace

ReplyWait::~ReplyWait()
{
    Wake();
}

void ReplyWait::Arrived(qint64 bytes)
{
    m_arrived += std::max<qint64>(bytes, 0);
    Activity();
}

void ReplyWait::Activity()
{
    m_activity = true;
    Wake();
}

void ReplyWait::Wake()
{
    if (m_loop)
        m_loop->quit();
}

ReplyWait::Outcome ReplyWait::Run(const std::function<bool()> &done,
                                  const std::function<bool()> &stopped, int timeoutMs, Clock clock)
{
    QEventLoop loop;
    QTimer deadline;
    deadline.setSingleShot(true);
    deadline.setTimerType(Qt::PreciseTimer);
    QTimer poll;
    QObject::connect(&deadline, &QTimer::timeout, &loop, &QEventLoop::quit);
    QObject::connect(&poll, &QTimer::timeout, &loop, &QEventLoop::quit);
    QEventLoop *const outer = m_loop;
    m_loop = &loop;

    // The floor rate: the whole wait may last the time-out plus the time its bytes would
    // take at that rate. Only the bytes of this wait count.
    const bool paced = clock == Clock::Silence && m_floorRate > 0;
    const qint64 arrivedBefore = m_arrived;
    QElapsedTimer started;
    started.start();
    auto allowedMs = [&] {
        return qint64(timeoutMs) + (m_arrived - arrivedBefore) * 1000 / m_floorRate;
    };

    m_activity = false;
    m_tooSlow = false;
    deadline.start(timeoutMs);
    poll.start(kPollMs);
    Outcome outcome;
    for (;;) {
        if (done()) {
            outcome = Outcome::Done;
            break;
        }
        if (stopped()) {
            outcome = Outcome::Stopped;
            break;
        }
        if (m_activity && clock == Clock::Silence)
            deadline.start(timeoutMs);
        m_activity = false;
        if (!deadline.isActive()) {
            outcome = Outcome::TimedOut;
            break;
        }
        if (paced && started.elapsed() >= allowedMs()) {
            m_tooSlow = true;
            outcome = Outcome::TimedOut;
            break;
        }
        loop.exec();
    }
    m_loop = outer;
    return outcome;
}
