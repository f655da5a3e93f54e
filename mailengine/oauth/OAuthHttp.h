#pragma once

#include <QByteArray>
#include <QString>
#include <QUrl>
#include <QUrlQuery>

#include <functional>

class QNetworkAccessManager;

// The only network part of the sign-in: one HTTP request at a time to an authorization
// server, waited for with the event loop running, bounded in size and time.
namespace OAuth
{

struct HttpResult {
    bool Answered = false; // false: no HTTP answer (Error says why)
    int Status = 0;
    QByteArray Body;
    bool TooLong = false;
    QString Error;
};

class Http
{
public:
    explicit Http(int timeoutSeconds = 30);
    ~Http();
    Http(const Http &) = delete;
    Http &operator=(const Http &) = delete;

    // application/x-www-form-urlencoded POST (RFC 6749 section 4.1.3 and on).
    HttpResult postForm(const QUrl &url, const QUrlQuery &form);
    HttpResult get(const QUrl &url);

    // Called while a request waits; true ends the wait as cancelled.
    void setCancelled(std::function<bool()> cancelled) { m_cancelled = std::move(cancelled); }

private:
    HttpResult run(const QUrl &url, const QByteArray *form);

    int m_timeoutMs;
    QNetworkAccessManager *m_manager;
    std::function<bool()> m_cancelled;
};

// The time and the waits of the flows, so tests can run them without real waiting.
class Clock
{
public:
    virtual ~Clock() = default;
    // Milliseconds since the epoch.
    virtual qint64 nowMs() = 0;
    // Waits (event loop running) until atMs; false when cancelled first.
    virtual bool waitUntil(qint64 atMs) = 0;
};

class SystemClock : public Clock
{
public:
    explicit SystemClock(std::function<bool()> cancelled = {}) : m_cancelled(std::move(cancelled))
    {
    }
    qint64 nowMs() override;
    bool waitUntil(qint64 atMs) override;

private:
    std::function<bool()> m_cancelled;
};

} // namespace OAuth
