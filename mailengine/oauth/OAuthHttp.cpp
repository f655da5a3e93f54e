/*
 * Blocking HTTP for the OAuth flows. run sends one GET or form POST on the owned
 * QNetworkAccessManager and runs a local event loop until the reply finishes or is aborted for
 * size, time-out or cancel. It then turns the outcome into an HttpResult. SystemClock waits in the
 * same way, in steps of CancelCheckMs, so a cancel function is noticed within about a tenth of a
 * second.
 */
#include "mailengine/oauth/OAuthHttp.h"

#include "mailengine/oauth/OAuthJson.h"
#include "mailengine/socket/TlsOptions.h"

#include <QDateTime>
#include <QEventLoop>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QTimer>

namespace OAuth
{

namespace
{
// How often a wait looks at its cancel function.
constexpr int CancelCheckMs = 100;
} // namespace

// A time-out below one second becomes one second. The manager is owned and is deleted in the
// destructor.
Http::Http(int timeoutSeconds)
    : m_timeoutMs(qMax(1, timeoutSeconds) * 1000), m_manager(new QNetworkAccessManager)
{
}

Http::~Http()
{
    delete m_manager;
}

HttpResult Http::postForm(const QUrl &url, const QUrlQuery &form)
{
    // The body is the fully encoded query text, sent as Latin-1 bytes.
    const QByteArray body = form.toString(QUrl::FullyEncoded).toLatin1();
    return run(url, &body);
}

HttpResult Http::get(const QUrl &url)
{
    return run(url, nullptr);
}

HttpResult Http::run(const QUrl &url, const QByteArray *form)
{
    HttpResult result;
    QNetworkRequest request(url);
    // A token endpoint that redirects would take the code or the secret elsewhere.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                         QNetworkRequest::ManualRedirectPolicy);
    request.setRawHeader("Accept", "application/json");
    // Starts from the process's default TLS settings and adds any extra CA certificates from the
    // environment. If reading them fails, the call ends before any request is sent.
    QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
    QByteArray extraCa;
    QString why;
    if (!extraCaFromEnvironment(extraCa, why)) {
        result.Error = why;
        return result;
    }
    if (!extraCa.isEmpty())
        tls.addCaCertificates(QSslCertificate::fromData(extraCa, QSsl::Pem));
    request.setSslConfiguration(tls);

    QNetworkReply *reply = nullptr;
    if (form) {
        request.setHeader(QNetworkRequest::ContentTypeHeader,
                          QByteArrayLiteral("application/x-www-form-urlencoded"));
        reply = m_manager->post(request, *form);
    } else {
        reply = m_manager->get(request);
    }

    QEventLoop loop;
    QByteArray body;
    bool tooLong = false;
    bool timedOut = false;
    bool cancelled = false;
    QObject::connect(reply, &QNetworkReply::readyRead, &loop, [&] {
        // Reads at most one byte past MaxReplyBytes, just enough to tell that the limit has been
        // passed, and then aborts.
        body += reply->read(MaxReplyBytes + 1 - body.size());
        if (body.size() > MaxReplyBytes) {
            tooLong = true;
            reply->abort();
        }
    });
    QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    QTimer deadline;
    deadline.setSingleShot(true);
    QObject::connect(&deadline, &QTimer::timeout, &loop, [&] {
        timedOut = true;
        reply->abort();
    });
    deadline.start(m_timeoutMs);
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
        if (m_cancelled && m_cancelled()) {
            cancelled = true;
            reply->abort();
        }
    });
    poll.start(CancelCheckMs);
    // The isFinished check keeps the loop from waiting for a finished signal that would not come
    // again.
    if (!reply->isFinished())
        loop.exec();
    // Data still buffered after the loop, which readyRead did not take, is read here under the
    // same cap.
    if (!tooLong && reply->bytesAvailable() > 0)
        body += reply->read(MaxReplyBytes + 1 - body.size());
    tooLong = tooLong || body.size() > MaxReplyBytes;

    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    // The order decides the reported cause: an overlong reply wins over cancel and time-out. Any
    // HTTP status, 4xx included, counts as an answer.
    if (tooLong) {
        result.Answered = true;
        result.TooLong = true;
        result.Status = status.toInt();
    } else if (cancelled) {
        result.Error = QStringLiteral("cancelled");
    } else if (timedOut) {
        result.Error = QStringLiteral("no answer from %1 within %2 seconds")
                           .arg(url.host())
                           .arg(m_timeoutMs / 1000);
    } else if (status.isValid()) {
        // 4xx answers carry the OAuth error object: they are answers, not failures.
        result.Answered = true;
        result.Status = status.toInt();
        result.Body = body;
    } else {
        result.Error = QStringLiteral("cannot reach %1: %2").arg(url.host(), reply->errorString());
    }
    reply->deleteLater();
    return result;
}

qint64 SystemClock::nowMs()
{
    return QDateTime::currentMSecsSinceEpoch();
}

// Returns false as soon as the cancel function says so. Each pass waits at most CancelCheckMs in a
// local event loop, so other events keep being delivered during the wait.
bool SystemClock::waitUntil(qint64 atMs)
{
    while (nowMs() < atMs) {
        if (m_cancelled && m_cancelled())
            return false;
        QEventLoop loop;
        QTimer::singleShot(int(qMin<qint64>(CancelCheckMs, atMs - nowMs())), &loop,
                           &QEventLoop::quit);
        loop.exec();
    }
    // A cancel that arrives during the last step still gives false.
    return !(m_cancelled && m_cancelled());
}

} // namespace OAuth
