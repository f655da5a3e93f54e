#include "engine/InboundFiling.h"

#include "engine/MailTransport.h"

namespace
{

QString JoinDir(const QString &dir, const QString &name)
{
    return dir.endsWith(QLatin1Char('/')) ? dir + name : dir + QLatin1Char('/') + name;
}

} // namespace

bool InboundFiler::FileMessages(InboundMailbox &mailbox, const QString &InboundDir,
                                const QString &FileExtention, bool CreateInfFileInboundMsgs,
                                bool CreateAttchsInMsgs, const QString &ResFilesExtention)
{
    const int n = mailbox.Count();
    // The message in progress is abandoned: its batch removes its temporaries, it stays in
    // the mailbox, and the check point stops the engine with the usual lines.
    auto abandon = [this] {
        m_host.CheckStop();
        return true;
    };
    if (m_host.StopRequested())
        return abandon();
    if (n < 0)
        return false;
    if (n == 0) {
        m_sawEveryMessage = true;
        return true;
    }
    m_host.WriteSessionStartLine();
    m_journal.emplace(InboundDir, mailbox.MailboxKey());
    m_names = std::make_shared<InboundNameIndex>();
    m_journal->Load();

    // Messages whose key the journal has are not fetched again.
    QList<int> toFetch;
    QList<bool> knownByKey(n + 1, false);
    for (int i = 1; i <= n; ++i) {
        const QByteArray key = mailbox.MessageKey(i);
        knownByKey[i] = !key.isEmpty() && m_journal->HasKey(key);
        if (!knownByKey[i])
            toFetch << i;
    }
    mailbox.PlanFetches(toFetch);

    for (int i = 1; i <= n; ++i) {
        if (m_host.CheckStop())
            return true;
        m_host.Yield();
        if (m_host.StopRequested())
            return abandon(); // asked during the yield: the message was not begun
        const QByteArray key = mailbox.MessageKey(i);
        if (knownByKey[i]) {
            // Filed at an earlier session whose deletion never became final.
            m_host.LogInformation(mailbox.AlreadyFiledText());
            if (!DeleteFiled(mailbox, i, m_journal->TakeFiledByKey(key)))
                return m_host.StopRequested() ? abandon() : false;
            continue;
        }
        FetchedMessage f;
        switch (mailbox.Fetch(i, f)) {
        case InboundMailbox::FetchResult::Fetched:
            break;
        case InboundMailbox::FetchResult::Gone:
            continue;
        case InboundMailbox::FetchResult::Failed:
            return m_host.StopRequested() ? abandon() : false;
        }
        m_host.Yield();
        if (m_host.StopRequested())
            return abandon();
        if (f.message.sender.isEmpty())
            f.message.sender = QStringLiteral("???");
        m_host.LogInformation(QStringLiteral("Processing New Message From: ") + f.message.sender);
        if (!f.limitExceeded.isEmpty()) {
            // Not taken apart: its one attachment file holds it as received.
            m_host.LogAlert(QStringLiteral("Message Beyond A Limit (") + f.limitExceeded +
                            QStringLiteral("), Filed Whole As One File"));
            f.message.text = QStringLiteral("This message is beyond a limit of Parcelon (") +
                             f.limitExceeded +
                             QStringLiteral(") and is filed whole, as received, in the "
                                            "attachment file.");
        }

        if (m_journal->TakeFiled(f.fingerprint)) {
            // Filed at an earlier session whose deletion never became final (under another
            // key when the mailbox renumbered its messages: the entry follows the message).
            m_host.LogInformation(mailbox.AlreadyFiledText());
            if (!key.isEmpty())
                m_journal->AddFiled(f.fingerprint, key);
        } else {
            if (!FileOne(mailbox, f, InboundDir, FileExtention, CreateInfFileInboundMsgs,
                         CreateAttchsInMsgs, ResFilesExtention))
                return m_host.StopRequested() ? abandon() : false;
            if (!m_journal->AddFiled(f.fingerprint, key)) {
                // Without its entry a deletion undone later would file the message twice:
                // it stays in the mailbox, and its files are where they are.
                const QString text =
                    QStringLiteral("Cannot Write The Journal Of Filed Messages: ") +
                    m_journal->FilePath();
                m_host.LogError(text);
                m_host.Box(text);
                return false;
            }
        }
        if (!DeleteFiled(mailbox, i, f.fingerprint))
            return m_host.StopRequested() ? abandon() : false;
    }
    m_sawEveryMessage = true;
    return true;
}

bool InboundFiler::DeleteFiled(InboundMailbox &mailbox, int index, const QByteArray &fingerprint)
{
    if (!mailbox.Delete(index)) {
        m_journal->KeepFiled(fingerprint);
        return false;
    }
    m_host.LogInformation(QStringLiteral("Message Successfully Processed"));
    return true;
}

bool InboundFiler::FileOne(InboundMailbox &mailbox, FetchedMessage &f, const QString &InboundDir,
                           const QString &FileExtention, bool CreateInfFileInboundMsgs,
                           bool CreateAttchsInMsgs, const QString &ResFilesExtention)
{
    InboundMessage &m = f.message;
    m.attachmentNames.clear();
    InboundFileBatch batch(InboundDir, m_names);
    // Asked between the pieces of each file (yielding, so that a stop can arrive) and
    // before each file is synced. A stop is no failure: nothing is reported for it.
    batch.SetCancelCheck([this] {
        m_host.Yield();
        return m_host.StopRequested();
    });
    for (const InboundAttachment &att : std::as_const(f.attachments)) {
        if (m_host.StopRequested())
            return false;
        if (!att.supported) {
            const QString text =
                QStringLiteral("The Message Contains an Attachment Type Not Supported");
            m_host.LogError(text);
            m_host.Box(text);
            m.attachmentNames << UnsupportedAttachmentMarker;
            continue;
        }
        QString name = AttachmentFileName(att.name, FileExtention);
        if (CreateAttchsInMsgs) {
            name = batch.MakeUniqueName(JoinDir(InboundDir, name),
                                        CreateInfFileInboundMsgs ? ResFilesExtention : QString());
            m_host.LogInformation(QStringLiteral("Creating File: ") + name);
            FileError err;
            if (!batch.AddFileFrom(name, att.writeTo, false, false, &err)) {
                if (!m_host.StopRequested())
                    mailbox.ReportCannotCreate(name, err);
                return false;
            }
        }
        m.attachmentNames << name;
        m_host.Yield();
    }
    if (CreateInfFileInboundMsgs) {
        m_host.Yield();
        if (!WriteResultFile(m_host, InboundDir, m, ResFilesExtention, &batch))
            return false;
        m_host.Yield();
    }
    FileError err;
    QString failed;
    if (m_host.StopRequested())
        return false;
    if (!batch.Commit(&err, &failed)) {
        if (!m_host.StopRequested())
            ReportInboundFileError(m_host, failed, err);
        return false;
    }
    return true;
}

void InboundFiler::DeletionsFinal()
{
    if (m_journal)
        m_journal->SessionCommitted(m_sawEveryMessage);
}

void InboundFiler::MessagesKept(const QSet<QByteArray> &keysInMailbox)
{
    if (m_journal)
        m_journal->KeepOnly(keysInMailbox);
}
