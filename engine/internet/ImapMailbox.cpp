#include "engine/internet/ImapMailbox.h"

#include "engine/MailTransport.h"
#include "engine/internet/FetchedMail.h"

#include <QStringList>

#include <utility>

namespace
{

// Messages whose action after filing goes out in one command.
const qsizetype kActionBatch = 50;

bool SameFolder(const QString &a, const QString &b)
{
    // INBOX is the same folder in any case (RFC 3501 5.1); other names are as they stand.
    if (a.compare(QLatin1String("INBOX"), Qt::CaseInsensitive) == 0)
        return b.compare(QLatin1String("INBOX"), Qt::CaseInsensitive) == 0;
    return a == b;
}

} // namespace

ImapMailbox::ImapMailbox(MailHost &host, std::function<QString(const QString &)> clean)
    : ServerMailbox(host, std::move(clean), QStringLiteral("IMAP"),
                    QStringLiteral("Error connecting to IMAP Server: ")),
      m_imap(std::make_unique<IMAP_InMail>())
{
}

ImapMailbox::~ImapMailbox() = default;

bool ImapMailbox::LogOn(const TlsOptions &tls, qint16 timeoutSecs)
{
    m_imap->SetTls(tls);
    qint16 sessionTimeout = m_profile.ServerTimeout;
    m_imap->SetTimeOutNSeconds(sessionTimeout);
    m_imap->SetConnectTimeOutNSeconds(timeoutSecs);
    qint16 port = m_profile.Pop3Port;
    return m_imap->ConnectToImapServer(m_profile.MailUserName, m_profile.MailPassword,
                                       m_profile.Pop3Server, port);
}

void ImapMailbox::SetBearerToken(const QString &token)
{
    m_imap->SetBearerToken(token);
}

bool ImapMailbox::TokenRefused() const
{
    return m_imap->TokenRefused();
}

bool ImapMailbox::ServerStayedSilent() const
{
    return m_imap->ServerStayedSilent();
}

QString ImapMailbox::LastError() const
{
    return Clean(m_imap->GetLastError());
}

QString ImapMailbox::TlsProtocolName() const
{
    return m_imap->TlsProtocolName();
}

void ImapMailbox::AbortWait()
{
    m_imap->AbortWait();
}

void ImapMailbox::LogOut()
{
    m_imap->Logout();
}

void ImapMailbox::WatchEvents(QObject *receiver, std::function<void(const QString &)> failed,
                              std::function<void(const QString &)> status)
{
    QObject::connect(m_imap.get(), &IMAP_InMail::ImapOperationFailed, receiver, std::move(failed));
    QObject::connect(m_imap.get(), &IMAP_InMail::ImapStatus, receiver, std::move(status));
}

void ImapMailbox::Failure(const QString &text)
{
    const QString line = text + QStringLiteral(": ") + LastError();
    m_host.LogError(line);
    m_host.Box(line);
}

int ImapMailbox::Count()
{
    const QString &folder = m_profile.ImapFolder;
    if (m_profile.AfterFiling == AfterFilingAction::MoveToFolder &&
        SameFolder(folder, m_profile.ImapFiledFolder)) {
        // Moved into the folder it is read from, every message would come back at the next
        // pass under a new UID and be filed again, for ever.
        const QString text =
            QStringLiteral("The IMAP Folder For Filed Messages Is The Folder Read: ") + folder;
        m_host.LogError(text);
        m_host.Box(text);
        return -1;
    }
    if (!m_selected) {
        if (!m_imap->SelectFolder(folder, m_status)) {
            if (!StoppedInWait())
                Failure(QStringLiteral("Error Opening The IMAP Folder ") + folder);
            return -1;
        }
        m_selected = true;
    }
    const QByteArray criteria =
        m_profile.AfterFiling == AfterFilingAction::KeepMarkSeen ? "UNSEEN" : "ALL";
    m_uids.clear();
    if (!m_imap->SearchUids(criteria, m_uids)) {
        if (!StoppedInWait())
            Failure(QStringLiteral("Error Searching The IMAP Folder ") + folder);
        return -1;
    }
    return int(m_uids.size());
}

QByteArray ImapMailbox::MessageKey(int index) const
{
    // Without UIDVALIDITY a UID says nothing across sessions: the fingerprint alone serves.
    if (m_status.UidValidity == 0)
        return QByteArray();
    return QByteArray::number(m_status.UidValidity) + '.' + QByteArray::number(Uid(index));
}

void ImapMailbox::PlanFetches(const QList<int> &indexes)
{
    QList<quint32> uids;
    uids.reserve(indexes.size());
    for (int i : indexes)
        uids << Uid(i);
    m_imap->PlanFetches(uids);
}

InboundMailbox::FetchResult ImapMailbox::Fetch(int index, FetchedMessage &out)
{
    const quint32 uid = Uid(index);
    Pop3Mail mail;
    Pop3MailAttachmentList attachments;
    switch (m_imap->GetMail(uid, mail, attachments)) {
    case IMAP_InMail::FetchResult::Fetched:
        ToFetchedMessage(mail, attachments, out);
        return FetchResult::Fetched;
    case IMAP_InMail::FetchResult::Gone:
        return FetchResult::Gone;
    case IMAP_InMail::FetchResult::Withheld:
        // Not filed and left as it is on the server (neither deleted, moved nor marked
        // seen), said at every pass; the messages after it are filed all the same.
        m_host.LogError(QStringLiteral("Message ") + QString::number(uid) +
                        QStringLiteral(" Not Filed: ") + LastError());
        return FetchResult::Gone;
    case IMAP_InMail::FetchResult::Failed:
        break;
    }
    if (!StoppedInWait())
        Failure(QStringLiteral("Error Retriving Message ") + QString::number(uid));
    return FetchResult::Failed;
}

bool ImapMailbox::EnsureFiledFolder()
{
    if (m_filedFolderReady)
        return true;
    if (!m_imap->CreateFolder(m_profile.ImapFiledFolder)) {
        if (!StoppedInWait())
            Failure(QStringLiteral("Error Creating The IMAP Folder ") + m_profile.ImapFiledFolder);
        return false;
    }
    m_filedFolderReady = true;
    return true;
}

bool ImapMailbox::Delete(int index)
{
    m_pending << Uid(index);
    return m_pending.size() < kActionBatch || FlushActions();
}

bool ImapMailbox::FlushActions()
{
    if (m_pending.isEmpty())
        return true;
    const QList<quint32> uids = std::exchange(m_pending, {});
    QStringList numbers;
    for (quint32 uid : uids)
        numbers << QString::number(uid);
    const QString which =
        (uids.size() == 1 ? QStringLiteral("Message ") : QStringLiteral("Messages ")) +
        numbers.join(QLatin1Char(','));
    bool ok = false;
    QString failure;
    switch (m_profile.AfterFiling) {
    case AfterFilingAction::Delete:
        ok = m_imap->DeleteMessages(uids);
        // Without UIDPLUS the messages are only flagged: EXPUNGE at the end of the session.
        m_expungeAtEnd = m_expungeAtEnd || (ok && !m_imap->HasCapability("UIDPLUS"));
        failure = QStringLiteral("Error Deleting ") + which;
        break;
    case AfterFilingAction::MoveToFolder:
        if (!EnsureFiledFolder()) {
            m_actionFailed = true;
            return false;
        }
        ok = m_imap->MoveMessages(uids, m_profile.ImapFiledFolder);
        failure = QStringLiteral("Error Moving ") + which + QStringLiteral(" To The IMAP Folder ") +
                  m_profile.ImapFiledFolder;
        break;
    case AfterFilingAction::KeepMarkSeen:
        ok = m_imap->MarkSeen(uids);
        failure = QStringLiteral("Error Marking ") + which + QStringLiteral(" Seen");
        break;
    }
    if (!ok) {
        // Their journal entries stay (no commit this session): the next session does the
        // action again without filing them.
        m_actionFailed = true;
        if (!StoppedInWait())
            Failure(failure);
    }
    return ok;
}

QString ImapMailbox::AlreadyFiledText() const
{
    switch (m_profile.AfterFiling) {
    case AfterFilingAction::MoveToFolder:
        return QStringLiteral("Message Already Filed, Moving It To The IMAP Folder ") +
               m_profile.ImapFiledFolder;
    case AfterFilingAction::KeepMarkSeen:
        return QStringLiteral("Message Already Filed, Marking It Seen");
    case AfterFilingAction::Delete:
        break;
    }
    return InboundMailbox::AlreadyFiledText();
}

QString ImapMailbox::MailboxKey() const
{
    // UIDs are per folder; the port may change (behind a relay for one).
    return QStringLiteral("imap:") + m_profile.MailUserName + QLatin1Char('@') +
           m_profile.Pop3Server.trimmed().toLower() + QLatin1Char('/') + m_profile.ImapFolder;
}

void ImapMailbox::EndSession(InboundFiler &filer)
{
    if (m_dropConnection || !m_imap->IsConnected())
        return;
    FlushActions();
    if (m_actionFailed) {
        if (!m_dropConnection)
            m_imap->Logout();
        return;
    }
    if (m_profile.AfterFiling == AfterFilingAction::KeepMarkSeen) {
        // The entries of messages still in the folder stay: the journal is what keeps a
        // message that lost its \Seen flag from being filed again. Only after a whole pass:
        // a message not walked yet may still need its entry of an older UIDVALIDITY.
        QList<quint32> all;
        if (m_selected && m_status.UidValidity != 0 && filer.SawEveryMessage() &&
            m_imap->SearchUids("ALL", all)) {
            QSet<QByteArray> keys;
            const QByteArray validity = QByteArray::number(m_status.UidValidity) + '.';
            for (quint32 uid : std::as_const(all))
                keys.insert(validity + QByteArray::number(uid));
            filer.MessagesKept(keys);
        }
    } else {
        bool final = true;
        if (m_expungeAtEnd && !m_imap->Expunge()) {
            final = false;
            if (!StoppedInWait())
                Failure(QStringLiteral("Error Expunging The IMAP Folder ") + m_profile.ImapFolder);
        }
        if (final)
            filer.DeletionsFinal();
    }
    if (!m_dropConnection)
        m_imap->Logout();
}
