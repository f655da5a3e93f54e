#include "mailengine/socket/ReplyWait.h"

#include <QEventLoop>
#include <QTimer>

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

    m_activity = false;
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
        loop.exec();
    }
    m_loop = outer;
    return outcome;
}
