#pragma once

#include "config/store/Mdl_FicheiroConf.h"
#include "engine/InboundPush.h"

#include <QByteArray>
#include <QElapsedTimer>
#include <QList>
#include <QObject>
#include <QSet>

#include <memory>
#include <vector>

class IMAP_InMail;
class MailHost;

// Push for IMAP profiles: one connection per profile that files inbound mail over IMAP,
// idling on the profile's folder between passes (RFC 2177). An EXISTS reports the profile
// (TakeNewMail). The IDLE is renewed before the server's 30-minute inactivity limit; a
// dropped or refused connection is tried again after 1, 2, 4 ... up to 300 seconds, the
// wait starting again from 1 second only once an IDLE has lasted a minute. A
// server without IDLE is not watched: its new mail waits for the interval.
class ImapIdleWatcher : public QObject, public InboundPush
{
    Q_OBJECT
public:
    ImapIdleWatcher(MailHost &host, const std::vector<ProfileRecord> &profiles);
    ~ImapIdleWatcher() override;

    // The profiles it watches: enabled Internet Mail profiles over IMAP with inbound mail.
    static bool Watches(const ProfileRecord &p);
    bool Empty() const { return m_watches.empty(); }

    void Service() override;
    QList<int> TakeNewMail() override;
    void Stop() override;

    // How long one IDLE command lasts before it is renewed (tests shorten it).
    void SetRenewAfterMs(qint64 ms) { m_renewAfterMs = ms; }
    // How long an IDLE must last before the back-off starts again (tests shorten it).
    void SetSteadyIdleMs(qint64 ms) { m_steadyIdleMs = ms; }
    // Idling on every watched folder now.
    bool AllIdling() const;
    // IDLE commands renewed so far.
    int Renewals() const { return m_renewals; }

private:
    struct Watch {
        int index = 0;
        ProfileRecord profile;
        std::unique_ptr<IMAP_InMail> imap;
        QElapsedTimer idleSince;
        QElapsedTimer upSince;    // since the connection went idling
        QElapsedTimer retryClock; // since the last failure
        qint64 retryAfterMs = 0;
        qint64 backoffMs = 0;
        bool lost = false;   // ConnectionLost came: closed at the next Service
        bool noIdle = false; // the server cannot push: not watched
    };

    // Log on, SELECT, IDLE; false when it failed (the next try is scheduled).
    bool Open(Watch &w);
    void Renew(Watch &w);
    // Closes the connection and schedules the next try.
    void Failed(Watch &w, const QString &why);
    // No token for an OAuth 2.0 profile: as Failed, but a profile that must be signed in
    // again is left to its pass's log line and looked at again after the longest wait.
    void TokenFailed(Watch &w, const QString &why, bool mustSignInAgain);
    QString Masked(const Watch &w, const QString &text) const;

    MailHost &m_host;
    std::vector<std::unique_ptr<Watch>> m_watches;
    IMAP_InMail *m_waitingOn = nullptr; // the client inside a call, for Stop
    QSet<int> m_newMail;
    qint64 m_renewAfterMs = 25 * 60 * 1000;
    qint64 m_steadyIdleMs;
    int m_renewals = 0;
    bool m_stopped = false;
};
