#pragma once

#include "engine/internet/ServerMailbox.h"

#include <memory>

class POP3_InMail;

// The inbox of an Internet Mail profile read over POP3: the mailbox's messages, newest
// first. The client may have the next message on its way while one is filed (PlanFetches);
// a failure of that look-ahead is reported as the failure of the message it was for. The
// session's deletions become final with QUIT (EndSession).
class Pop3Mailbox : public ServerMailbox
{
public:
    Pop3Mailbox(MailHost &host, std::function<QString(const QString &)> clean);
    ~Pop3Mailbox() override;

    void SetBearerToken(const QString &token) override;
    bool TokenRefused() const override;
    bool ServerStayedSilent() const override;
    QString LastError() const override;
    void AbortWait() override;
    void LogOut() override;
    void EndSession(InboundFiler &filer) override;
    void WatchEvents(QObject *receiver, std::function<void(const QString &)> failed,
                     std::function<void(const QString &)> status) override;

    // InboundMailbox
    int Count() override;
    FetchResult Fetch(int index, FetchedMessage &out) override;
    bool Delete(int index) override;
    QString MailboxKey() const override;

private:
    bool LogOn(const TlsOptions &tls, qint16 timeoutSecs) override;
    QString TlsProtocolName() const override;
    qint16 MessageNumber(int index) const { return qint16(m_count - index + 1); }
    void ReportRetrievalError(qint16 number);

    std::unique_ptr<POP3_InMail> m_pop3;
    qint16 m_count = 0;
};
