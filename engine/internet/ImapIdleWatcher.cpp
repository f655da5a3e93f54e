#include "engine/internet/ImapIdleWatcher.h"

#include "config/store/ServerPorts.h"
#include "engine/MailSystems.h"
#include "engine/MailTransport.h"
#include "engine/internet/EngineTokens.h"
#include "engine/internet/FetchedMail.h"
#include "mailengine/imap/IMAP_InMail.h"

namespace
{

const qint64 kFirstRetryMs = 1000;
const qint64 kLastRetryMs = 300 * 1000;
// An IDLE that lasted this long shows the server well again: the next failure starts the
// back-off afresh. A connection that merely succeeded does not: a server that hangs up
// right after "+ idling" would be reconnected to (and a pass started) every second.
const qint64 kSteadyIdleMs = 60 * 1000;
// The watcher's waits hold up the run loop (the other profiles' passes), so they are
// shorter than a pass's.
const qint16 kWatchTimeoutSecs = 10;

} // namespace

ImapIdleWatcher::ImapIdleWatcher(MailHost &host, const std::vector<ProfileRecord> &profiles)
    : m_host(host), m_steadyIdleMs(kSteadyIdleMs)
{
    for (size_t i = 0; i < profiles.size(); ++i) {
        if (!Watches(profiles[i]))
            continue;
        auto w = std::make_unique<Watch>();
        w->index = int(i);
        w->profile = profiles[i];
        m_watches.push_back(std::move(w));
    }
}

ImapIdleWatcher::~ImapIdleWatcher() = default;

bool ImapIdleWatcher::Watches(const ProfileRecord &p)
{
    return p.Enabled && p.MailSystem == MailSystems::InternetMail && p.ProcessInbound &&
           p.InboundMailProtocol == InboundProtocol::Imap;
}

bool ImapIdleWatcher::AllIdling() const
{
    for (const auto &w : m_watches) {
        if (!w->noIdle && !(w->imap && w->imap->IsIdling()))
            return false;
    }
    return true;
}

QString ImapIdleWatcher::Masked(const Watch &w, const QString &text) const
{
    return MaskPassword(text, w.profile.MailPassword);
}

void ImapIdleWatcher::Service()
{
    for (const auto &wp : m_watches) {
        if (m_stopped)
            return;
        Watch &w = *wp;
        if (w.noIdle)
            continue;
        if (w.lost) {
            Failed(w, Masked(w, w.imap ? w.imap->GetLastError() : QString()));
            continue;
        }
        if (w.imap && w.imap->IsIdling()) {
            if (w.idleSince.elapsed() >= m_renewAfterMs)
                Renew(w);
            continue;
        }
        if (w.retryClock.isValid() && w.retryClock.elapsed() < w.retryAfterMs)
            continue;
        Open(w);
    }
}

bool ImapIdleWatcher::Open(Watch &w)
{
    const ProfileRecord &p = w.profile;
    w.imap = std::make_unique<IMAP_InMail>();
    IMAP_InMail *imap = w.imap.get();
    connect(imap, &IMAP_InMail::MailboxChanged, this, [this, index = w.index](quint32) {
        if (!m_stopped)
            m_newMail.insert(index);
    });
    // Not closed here: the signal may come from inside the client.
    connect(imap, &IMAP_InMail::ConnectionLost, this, [&w](const QString &) { w.lost = true; });

    QByteArray extraCa;
    QString why;
    extraCaFromEnvironment(extraCa, why); // a missing file shows in the pass's own line
    imap->SetTls(TlsOptions{p.Pop3Security, extraCa, p.Pop3CertificatePin});
    qint16 timeout =
        qMin<qint16>(p.ServerTimeout > 0 ? p.ServerTimeout : kWatchTimeoutSecs, kWatchTimeoutSecs);
    imap->SetTimeOutNSeconds(timeout);
    qint16 port =
        qint16(ServerPorts::EffectivePort(ServerPorts::Service::Imap, p.Pop3Port, p.Pop3Security));
    ImapFolderStatus status;
    // An OAuth 2.0 profile's token comes from the source its passes use.
    std::shared_ptr<ProfileToken::Source> tokens;
    QString token;
    if (ProfileToken::UsesToken(p)) {
        tokens = EngineTokens::For(p);
        // A stop ends the wait for the provider; the source outlives this watch.
        tokens->SetCancelled([this] { return m_stopped; });
        const bool got = tokens->Token(token);
        tokens->SetCancelled({});
        if (m_stopped)
            return false;
        if (!got) {
            TokenFailed(w, EngineTokens::FailureText(*tokens),
                        tokens->LastState() == ProfileToken::Source::State::MustSignInAgain);
            return false;
        }
        imap->SetBearerToken(token);
    }
    m_waitingOn = imap;
    bool ok = imap->ConnectToImapServer(p.MailUserName, p.MailPassword, p.Pop3Server, port);
    if (!ok && tokens && imap->TokenRefused() && !m_stopped) {
        QString renewed;
        tokens->SetCancelled([this] { return m_stopped; });
        const bool renewedOk = tokens->RenewAfterRefusal(token, renewed);
        tokens->SetCancelled({});
        if (m_stopped) {
            m_waitingOn = nullptr;
            return false;
        }
        if (!renewedOk) {
            m_waitingOn = nullptr;
            if (tokens->LastState() == ProfileToken::Source::State::MustSignInAgain) {
                TokenFailed(w, QString(), true);
                return false;
            }
        } else {
            imap->SetBearerToken(renewed);
            ok = imap->ConnectToImapServer(p.MailUserName, p.MailPassword, p.Pop3Server, port);
        }
    }
    if (ok && !imap->HasCapability("IDLE")) {
        m_waitingOn = nullptr;
        w.noIdle = true;
        m_host.LogInformation(
            QStringLiteral("The IMAP Server Does Not Support IDLE, New Mail Waits For The "
                           "Next Pass: ") +
            p.ProfileName);
        imap->Logout();
        w.imap.reset();
        return false;
    }
    ok = ok && imap->SelectFolder(p.ImapFolder, status) && imap->StartIdle();
    m_waitingOn = nullptr;
    if (m_stopped)
        return false;
    if (!ok) {
        Failed(w, Masked(w, imap->GetLastError()));
        return false;
    }
    w.lost = false;
    w.retryClock.invalidate();
    w.idleSince.start();
    w.upSince.start();
    m_host.LogInformation(QStringLiteral("Waiting For New Mail (IMAP IDLE) In The Folder ") +
                          p.ImapFolder + QStringLiteral(" Of The Profile: ") + p.ProfileName);
    // What came between the last pass and now would otherwise wait for the interval.
    m_newMail.insert(w.index);
    return true;
}

void ImapIdleWatcher::Renew(Watch &w)
{
    m_waitingOn = w.imap.get();
    const bool ok = w.imap->StopIdle() && w.imap->StartIdle();
    m_waitingOn = nullptr;
    if (m_stopped)
        return;
    if (!ok) {
        Failed(w, Masked(w, w.imap->GetLastError()));
        return;
    }
    ++m_renewals;
    w.idleSince.start();
}

void ImapIdleWatcher::TokenFailed(Watch &w, const QString &why, bool mustSignInAgain)
{
    if (!mustSignInAgain) {
        Failed(w, why);
        return;
    }
    // The profile's pass says it must be signed in again, once; the watch looks again at
    // the longest interval, so that a new sign-in is taken up.
    w.imap.reset();
    w.lost = false;
    w.upSince.invalidate();
    w.backoffMs = kLastRetryMs;
    w.retryAfterMs = w.backoffMs;
    w.retryClock.start();
}

void ImapIdleWatcher::Failed(Watch &w, const QString &why)
{
    w.imap.reset();
    w.lost = false;
    if (w.upSince.isValid() && w.upSince.elapsed() >= m_steadyIdleMs)
        w.backoffMs = 0;
    w.upSince.invalidate();
    w.backoffMs = w.backoffMs == 0 ? kFirstRetryMs : qMin(w.backoffMs * 2, kLastRetryMs);
    w.retryAfterMs = w.backoffMs;
    w.retryClock.start();
    m_host.LogAlert(QStringLiteral("IMAP IDLE Connection Failed, Profile: \"") +
                    w.profile.ProfileName + QStringLiteral("\" ") + why +
                    QStringLiteral(" (Trying Again In ") + QString::number(w.backoffMs / 1000) +
                    QStringLiteral(" s)"));
}

QList<int> ImapIdleWatcher::TakeNewMail()
{
    QList<int> out = m_newMail.values();
    m_newMail.clear();
    std::sort(out.begin(), out.end());
    return out;
}

void ImapIdleWatcher::Stop()
{
    m_stopped = true;
    m_newMail.clear();
    if (m_waitingOn) {
        // Inside a call below us on the stack: it returns at once and is closed afterwards.
        m_waitingOn->AbortWait();
    }
    for (const auto &w : m_watches) {
        if (w->imap && w->imap.get() != m_waitingOn)
            w->imap.reset();
    }
}
