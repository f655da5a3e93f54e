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

    // A few messages at most wait for their disk work, whatever the mailbox holds.
    const int inFlight = qBound(1, mailbox.MessagesInFlight(), 16);
    InboundFilingQueue queue(*m_journal, InboundDir, [this] { return !m_host.StopRequested(); });
    queue.GroupSynced = GroupSynced;

    // The lines of the oldest message are written as they come, those of the next ones
    // when it is done: the log reads as if the messages were filed one after another.
    auto writeOldestLines = [&] {
        if (InboundFilingJob *oldest = queue.Oldest())
            WriteLines(*oldest);
    };
    auto submit = [&](std::unique_ptr<InboundFilingJob> job) {
        queue.Submit(std::move(job));
        writeOldestLines();
    };
    // Takes back the jobs done, waiting while more than most are out; false when one ended
    // the filing or a stop was asked for.
    auto takeBack = [&](int most) {
        for (;;) {
            // Between two deletions as well: the rest stays, each with its journal entry.
            if (m_host.StopRequested())
                return false;
            if (std::unique_ptr<InboundFilingJob> job = queue.TakeDone()) {
                const bool goOn = Finish(mailbox, *job);
                writeOldestLines();
                if (!goOn)
                    return false;
                continue;
            }
            if (queue.InFlight() <= most)
                return true;
            writeOldestLines();
            m_host.Yield();
            if (m_host.StopRequested())
                return false;
            queue.WaitDone(5);
        }
    };
    // The filing ends: what is not in place yet is abandoned, what is stays with its
    // journal entry; then the stop, if that is why.
    auto end = [&] {
        queue.CancelAll();
        while (queue.InFlight() > 0) {
            if (std::unique_ptr<InboundFilingJob> job = queue.TakeDone()) {
                Abandon(*job);
                writeOldestLines();
            } else
                queue.WaitDone(5);
        }
        return m_host.StopRequested() ? abandon() : false;
    };

    for (int i = 1; i <= n; ++i) {
        if (!takeBack(inFlight - 1))
            return end();
        if (m_host.StopRequested())
            return end();
        m_host.Yield();
        if (m_host.StopRequested())
            return end(); // asked during the yield: the message was not begun
        const QByteArray key = mailbox.MessageKey(i);
        auto job = std::make_unique<InboundFilingJob>();
        job->index = i;
        job->key = key;
        if (knownByKey[i]) {
            // Filed at an earlier session whose deletion never became final.
            job->AddLine([this, &mailbox] { m_host.LogInformation(mailbox.AlreadyFiledText()); });
            job->fingerprint = m_journal->TakeFiledByKey(key);
            job->known = true;
            submit(std::move(job));
            continue;
        }
        FetchedMessage f;
        switch (mailbox.Fetch(i, f)) {
        case InboundMailbox::FetchResult::Fetched:
            break;
        case InboundMailbox::FetchResult::Gone:
            continue;
        case InboundMailbox::FetchResult::Failed:
            // The messages before it are finished as usual.
            if (!m_host.StopRequested())
                takeBack(0);
            return end();
        }
        m_host.Yield();
        if (m_host.StopRequested())
            return end();
        if (f.message.sender.isEmpty())
            f.message.sender = QStringLiteral("???");
        job->AddLine([this, text = QStringLiteral("Processing New Message From: ") +
                                   f.message.sender] { m_host.LogInformation(text); });
        if (!f.limitExceeded.isEmpty()) {
            // Not taken apart: its one attachment file holds it as received.
            job->AddLine([this, text = QStringLiteral("Message Beyond A Limit (") +
                                       f.limitExceeded +
                                       QStringLiteral("), Filed Whole As One File")] {
                m_host.LogAlert(text);
            });
            f.message.text = QStringLiteral("This message is beyond a limit of Parcelon (") +
                             f.limitExceeded +
                             QStringLiteral(") and is filed whole, as received, in the "
                                            "attachment file.");
        }
        job->fingerprint = f.fingerprint;
        job->journalLine = true;
        if (m_journal->TakeFiled(f.fingerprint)) {
            // Filed at an earlier session whose deletion never became final (under another
            // key when the mailbox renumbered its messages: the entry follows the message).
            job->AddLine([this, &mailbox] { m_host.LogInformation(mailbox.AlreadyFiledText()); });
            job->known = true;
            job->journalLine = !key.isEmpty();
        } else {
            PlanFiles(f, *job, InboundDir, FileExtention, CreateInfFileInboundMsgs,
                      CreateAttchsInMsgs, ResFilesExtention);
        }
        submit(std::move(job));
    }
    if (!takeBack(0))
        return end();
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

void InboundFiler::PlanFiles(FetchedMessage &f, InboundFilingJob &job, const QString &InboundDir,
                             const QString &FileExtention, bool CreateInfFileInboundMsgs,
                             bool CreateAttchsInMsgs, const QString &ResFilesExtention)
{
    InboundMessage &m = f.message;
    m.attachmentNames.clear();
    job.batch = std::make_unique<InboundFileBatch>(InboundDir, m_names);
    InboundFileBatch &batch = *job.batch;
    for (const InboundAttachment &att : std::as_const(f.attachments)) {
        if (!att.supported) {
            job.AddLine([this] {
                const QString text =
                    QStringLiteral("The Message Contains an Attachment Type Not Supported");
                m_host.LogError(text);
                m_host.Box(text);
            });
            m.attachmentNames << UnsupportedAttachmentMarker;
            continue;
        }
        QString name = AttachmentFileName(att.name, FileExtention);
        if (CreateAttchsInMsgs) {
            // Promised now, written later: the next messages' names step over it.
            name = batch.MakeUniqueName(JoinDir(InboundDir, name),
                                        CreateInfFileInboundMsgs ? ResFilesExtention : QString());
            batch.Promise(name);
            job.AddFileLine(
                [this, name] { m_host.LogInformation(QStringLiteral("Creating File: ") + name); });
            job.attachmentFiles.append({name, att.writeTo});
        }
        m.attachmentNames << name;
    }
    if (CreateInfFileInboundMsgs)
        job.resultFiles = PlanResultFiles(batch, InboundDir, m, ResFilesExtention);
    job.message = std::move(m);
}

void InboundFiler::WriteLines(InboundFilingJob &job)
{
    const int begun = job.filesBegun;
    qsizetype n = 0;
    while (n < job.lines.size() && job.lines[n].after <= begun)
        ++n;
    const QList<InboundFilingJob::Line> lines = job.lines.first(n);
    job.lines.remove(0, n);
    for (const auto &line : lines)
        line.write();
}

bool InboundFiler::Finish(InboundMailbox &mailbox, InboundFilingJob &job)
{
    using Outcome = InboundFilingJob::Outcome;
    WriteLines(job);
    if (job.batch)
        job.batch->Settle();
    switch (job.outcome) {
    case Outcome::Filed:
        if (job.journalLine)
            m_journal->NoteFiled(job.fingerprint, job.key);
        return DeleteFiled(mailbox, job.index, job.fingerprint);
    case Outcome::Cancelled:
        // Only a stop or an earlier failure cancels: nothing more to say.
        if (job.known)
            m_journal->KeepFiled(job.fingerprint);
        return false;
    case Outcome::AttachmentFailed:
        if (!m_host.StopRequested())
            mailbox.ReportCannotCreate(job.failedPath, job.error);
        return false;
    case Outcome::FileFailed:
        if (!m_host.StopRequested())
            ReportInboundFileError(m_host, job.failedPath, job.error);
        return false;
    case Outcome::JournalFailed: {
        // Without its entry a deletion undone later would file the message twice: it stays
        // in the mailbox, and its files are where they are.
        if (job.known)
            m_journal->KeepFiled(job.fingerprint);
        const QString text =
            QStringLiteral("Cannot Write The Journal Of Filed Messages: ") + m_journal->FilePath();
        m_host.LogError(text);
        m_host.Box(text);
        return false;
    }
    }
    return false;
}

void InboundFiler::Abandon(InboundFilingJob &job)
{
    WriteLines(job);
    if (job.batch)
        job.batch->Settle();
    const bool filed = job.outcome == InboundFilingJob::Outcome::Filed;
    if (filed && job.journalLine)
        m_journal->NoteFiled(job.fingerprint, job.key);
    // Its entry outlives the session's commit: the message is still in the mailbox.
    if (job.known || (filed && job.journalLine))
        m_journal->KeepFiled(job.fingerprint);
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
