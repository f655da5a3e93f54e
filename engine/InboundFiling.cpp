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
    if (n < 0)
        return false;
    if (n == 0) {
        m_sawEveryMessage = true;
        return true;
    }
    m_host.WriteSessionStartLine();
    m_journal.emplace(InboundDir, mailbox.MailboxKey());
    m_journal->Load();

    for (int i = 1; i <= n; ++i) {
        if (m_host.CheckStop())
            return true;
        m_host.Yield();
        FetchedMessage f;
        switch (mailbox.Fetch(i, f)) {
        case InboundMailbox::FetchResult::Fetched:
            break;
        case InboundMailbox::FetchResult::Gone:
            continue;
        case InboundMailbox::FetchResult::Failed:
            return false;
        }
        m_host.Yield();
        if (f.message.sender.isEmpty())
            f.message.sender = QStringLiteral("???");
        m_host.LogInformation(QStringLiteral("Processing New Message From: ") + f.message.sender);

        if (m_journal->TakeFiled(f.fingerprint)) {
            // Filed at an earlier session whose deletion never became final.
            m_host.LogInformation(
                QStringLiteral("Message Already Filed, Deleting It From The Server"));
        } else {
            if (!FileOne(mailbox, f, InboundDir, FileExtention, CreateInfFileInboundMsgs,
                         CreateAttchsInMsgs, ResFilesExtention))
                return false;
            m_journal->AddFiled(f.fingerprint);
        }
        if (!mailbox.Delete(i)) {
            m_journal->KeepFiled(f.fingerprint);
            return false;
        }
        m_host.LogInformation(QStringLiteral("Message Successfully Processed"));
    }
    m_sawEveryMessage = true;
    return true;
}

bool InboundFiler::FileOne(InboundMailbox &mailbox, FetchedMessage &f, const QString &InboundDir,
                           const QString &FileExtention, bool CreateInfFileInboundMsgs,
                           bool CreateAttchsInMsgs, const QString &ResFilesExtention)
{
    InboundMessage &m = f.message;
    m.attachmentNames.clear();
    InboundFileBatch batch(InboundDir);
    for (const InboundAttachment &att : std::as_const(f.attachments)) {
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
    if (!batch.Commit(&err, &failed)) {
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
