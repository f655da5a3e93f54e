/*
 * Drives a POP3_InMail client as the inbox of one Internet Mail profile: log-on, counting,
 * fetching and deleting by message number, and QUIT at the end. Count must run before Fetch or
 * Delete, because it sets m_count, which MessageNumber uses to turn the filer's index into a
 * server number, and it gives the client the fetch order. After a failed call, StoppedInWait is
 * checked first, so a stop drops the connection without logging an error. Client errors go through
 * Clean before they are logged or shown.
 */
#include "engine/internet/Pop3Mailbox.h"

#include "engine/MailTransport.h"
#include "engine/internet/FetchedMail.h"
#include "mailengine/pop3/POP3_InMail.h"

#include <utility>

Pop3Mailbox::Pop3Mailbox(MailHost &host, std::function<QString(const QString &)> clean)
    : ServerMailbox(host, std::move(clean), QStringLiteral("POP3"),
                    QStringLiteral("Error connecting to POP3 Server Server: ")),
      m_pop3(std::make_unique<POP3_InMail>())
{
}

Pop3Mailbox::~Pop3Mailbox() = default;

bool Pop3Mailbox::LogOn(const TlsOptions &tls, qint16 timeoutSecs)
{
    m_pop3->SetTls(tls);
    // The profile's time-out applies once the server has greeted; timeoutSecs covers only reaching
    // the server, so Connect can retry with a different value.
    qint16 sessionTimeout = m_profile.ServerTimeout;
    m_pop3->SetTimeOutNSeconds(sessionTimeout);
    m_pop3->SetConnectTimeOutNSeconds(timeoutSecs);
    qint16 port = m_profile.Pop3Port;
    return m_pop3->ConnectToPop3Server(m_profile.MailUserName, m_profile.MailPassword,
                                       m_profile.Pop3Server, port);
}

void Pop3Mailbox::SetBearerToken(const QString &token)
{
    m_pop3->SetBearerToken(token);
}

bool Pop3Mailbox::TokenRefused() const
{
    return m_pop3->TokenRefused();
}

bool Pop3Mailbox::ServerStayedSilent() const
{
    return m_pop3->ServerStayedSilent();
}

QString Pop3Mailbox::LastError() const
{
    return Clean(m_pop3->GetLastError());
}

QString Pop3Mailbox::TlsProtocolName() const
{
    return m_pop3->TlsProtocolName();
}

void Pop3Mailbox::AbortWait()
{
    m_pop3->AbortWait();
}

void Pop3Mailbox::LogOut()
{
    m_pop3->DisConnectFromPop3Server();
}

void Pop3Mailbox::EndSession(InboundFiler &filer)
{
    // StoppedInWait sets this after a stop ends a wait, leaving the conversation out of step, so
    // no QUIT is sent and the filer is never told the deletions are final.
    if (m_dropConnection)
        return;
    // QUIT is what makes this session's deletions final.
    if (m_pop3->DisConnectFromPop3Server())
        filer.DeletionsFinal();
}

void Pop3Mailbox::WatchEvents(QObject *receiver, std::function<void(const QString &)> failed,
                              std::function<void(const QString &)> status)
{
    QObject::connect(m_pop3.get(), &POP3_InMail::Pop3OperationFailed, receiver, std::move(failed));
    QObject::connect(m_pop3.get(), &POP3_InMail::Pop3Status, receiver, std::move(status));
}

int Pop3Mailbox::Count()
{
    // Whether the count failed is not checked directly; only a stop is treated as failure here.
    const qint16 n = m_pop3->GetNMailsOnPop3Server(false);
    if (StoppedInWait())
        return -1;
    // A negative or zero result becomes an empty mailbox, so nothing is planned and MessageNumber
    // maps nothing.
    m_count = n < 1 ? 0 : n;
    if (m_count > 0) {
        // The filer takes the messages in this order, one at a time; the client may have
        // the next one on its way meanwhile.
        QList<qint16> order;
        order.reserve(m_count);
        // Indexes 1..m_count are sent newest first: with 3 messages, the order is 3, 2, 1.
        for (int index = 1; index <= m_count; ++index)
            order.append(MessageNumber(index));
        m_pop3->PlanFetches(order);
        if (StoppedInWait())
            return -1;
    }
    return m_count;
}

InboundMailbox::FetchResult Pop3Mailbox::Fetch(int index, FetchedMessage &out)
{
    const qint16 i = MessageNumber(index);
    Pop3Mail mail;
    Pop3MailAttachmentList attachments;
    if (!m_pop3->GetMail(i, mail, attachments)) {
        // A failure caused by a stop is returned without a report, since the error text belongs to
        // the abandoned wait.
        if (StoppedInWait())
            return FetchResult::Failed;
        ReportRetrievalError(i);
        return FetchResult::Failed;
    }
    ToFetchedMessage(mail, attachments, out);
    return FetchResult::Fetched;
}

bool Pop3Mailbox::Delete(int index)
{
    const qint16 i = MessageNumber(index);
    if (m_pop3->DelMail(i))
        return true;
    if (StoppedInWait())
        return false;
    // A non-zero value is the number of the message whose read-ahead RETR failed.
    if (const qint16 ahead = m_pop3->LookAheadFailed(); ahead != 0) {
        // The RETR of the next message, sent before this DELE, failed first and ended the
        // conversation: the failure is that message's. This one stays with its journal entry.
        ReportRetrievalError(ahead);
        return false;
    }
    m_host.LogError(QStringLiteral("Error Deleting Message ") + QString::number(i) +
                    QStringLiteral(": ") + LastError());
    return false;
}

void Pop3Mailbox::ReportRetrievalError(qint16 number)
{
    const QString text = QStringLiteral("Error Retriving Message ") + QString::number(number) +
                         QStringLiteral(": ") + LastError();
    m_host.LogError(text);
    m_host.Box(text);
}

QString Pop3Mailbox::MailboxKey() const
{
    // The mailbox is its user on its host (the port may change, behind a relay for one).
    return m_profile.MailUserName + QLatin1Char('@') + m_profile.Pop3Server.trimmed().toLower();
}
