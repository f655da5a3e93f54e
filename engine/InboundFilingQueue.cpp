#include "engine/InboundFilingQueue.h"

#include "engine/FileNaming.h"
#include "engine/FiledMessageJournal.h"

#include <QMetaObject>

#include <cerrno>
#include <chrono>

InboundFilingQueue::InboundFilingQueue(FiledMessageJournal &journal, const QString &inboundDir,
                                       std::function<bool()> mayPublish)
    : m_journal(journal), m_dir(inboundDir), m_mayPublish(std::move(mayPublish))
{
    m_worker = std::thread([this] { Run(); });
}

InboundFilingQueue::~InboundFilingQueue()
{
    CancelAll();
    {
        std::lock_guard lock(m_mutex);
        m_quit = true;
    }
    m_changed.notify_all();
    m_worker.join();
}

void InboundFilingQueue::Submit(std::unique_ptr<InboundFilingJob> job)
{
    {
        std::lock_guard lock(m_mutex);
        m_slots.push_back({std::move(job), State::Waiting});
    }
    m_changed.notify_all();
}

int InboundFilingQueue::InFlight() const
{
    std::lock_guard lock(m_mutex);
    return int(m_slots.size());
}

InboundFilingJob *InboundFilingQueue::Oldest() const
{
    std::lock_guard lock(m_mutex);
    return m_slots.empty() ? nullptr : m_slots.front().job.get();
}

std::unique_ptr<InboundFilingJob> InboundFilingQueue::TakeDone()
{
    std::lock_guard lock(m_mutex);
    if (m_slots.empty() || m_slots.front().state != State::Done)
        return nullptr;
    std::unique_ptr<InboundFilingJob> job = std::move(m_slots.front().job);
    m_slots.pop_front();
    return job;
}

void InboundFilingQueue::WaitDone(int ms)
{
    {
        std::unique_lock lock(m_mutex);
        m_changed.wait_for(lock, std::chrono::milliseconds(ms), [this] {
            return m_gate == Gate::Asked || m_slots.empty() || m_slots.front().state == State::Done;
        });
    }
    AnswerGate();
}

void InboundFilingQueue::CancelAll()
{
    m_cancelled = true;
    m_changed.notify_all();
}

void InboundFilingQueue::AnswerGate()
{
    std::unique_lock lock(m_mutex);
    if (m_gate != Gate::Asked)
        return;
    lock.unlock();
    // Asked outside the lock: the answer may look at the engine (a stop requested).
    const bool yes = !m_cancelled && m_mayPublish();
    lock.lock();
    m_gateAnswer = yes && !m_cancelled;
    m_gate = Gate::Answered;
    lock.unlock();
    m_changed.notify_all();
}

bool InboundFilingQueue::AskToPublish()
{
    std::unique_lock lock(m_mutex);
    m_gate = Gate::Asked;
    // Reaches the filer's thread while it waits in its event loop (a reply from the
    // server); WaitDone answers as well.
    QMetaObject::invokeMethod(
        &m_context, [this] { AnswerGate(); }, Qt::QueuedConnection);
    m_changed.notify_all();
    m_changed.wait(lock, [this] { return m_gate == Gate::Answered || m_quit; });
    const bool yes = m_gate == Gate::Answered && m_gateAnswer;
    m_gate = Gate::Idle;
    return yes;
}

void InboundFilingQueue::Run()
{
    for (;;) {
        QList<InboundFilingJob *> group;
        {
            std::unique_lock lock(m_mutex);
            m_changed.wait(lock, [this] {
                if (m_quit)
                    return true;
                for (const Slot &s : m_slots)
                    if (s.state == State::Waiting)
                        return true;
                return false;
            });
            for (Slot &s : m_slots) {
                if (s.state == State::Waiting) {
                    s.state = State::Working;
                    group << s.job.get();
                }
            }
            if (group.isEmpty() && m_quit)
                return;
        }
        FileGroup(group);
        {
            std::lock_guard lock(m_mutex);
            for (Slot &s : m_slots)
                if (s.state == State::Working)
                    s.state = State::Done;
        }
        m_changed.notify_all();
    }
}

void InboundFilingQueue::FileGroup(const QList<InboundFilingJob *> &group)
{
    using Outcome = InboundFilingJob::Outcome;
    // After a failure the rest of the group is abandoned: the filing ends at the message
    // that failed, as it would one message at a time.
    bool failed = false;
    bool anyWritten = false;
    for (InboundFilingJob *job : group) {
        if (failed || m_cancelled) {
            job->outcome = Outcome::Cancelled;
            continue;
        }
        if (!Write(*job))
            failed = true;
        else if (job->batch)
            anyWritten = true;
    }
    // The point after which a message's files are visible: a stop must come before it.
    const bool publish = anyWritten && AskToPublish();
    // Each message's pending line goes first, so that a crash during the renames leaves
    // a journal that knows how far they got.
    QList<FiledMessageJournal::Pending> pending;
    QList<InboundFilingJob *> pendingJobs;
    for (InboundFilingJob *job : group) {
        if (job->outcome != Outcome::Filed || !job->batch)
            continue;
        if (!publish) {
            job->batch->Discard();
            job->outcome = Outcome::Cancelled;
            continue;
        }
        QString finalPath, tempPath;
        FiledMessageJournal::Pending p{job->fingerprint, job->key, {}};
        if (!job->batch->LastToPublish(&finalPath, &tempPath))
            continue; // nothing to put in place
        if (!DescribeFile(tempPath, p.lastFile)) {
            job->batch->Discard();
            job->error = FileErrorFromErrno(errno);
            job->failedPath = finalPath;
            job->outcome = Outcome::FileFailed;
            continue;
        }
        p.lastFile.name = HexFileName(finalPath);
        pending << p;
        pendingJobs << job;
    }
    if (!m_journal.AppendPending(pending)) {
        for (InboundFilingJob *job : pendingJobs) {
            job->batch->Discard();
            job->outcome = Outcome::JournalFailed;
        }
    }
    bool published = false;
    failed = false;
    for (InboundFilingJob *job : group) {
        if (job->outcome != Outcome::Filed || !job->batch)
            continue;
        if (failed) {
            job->batch->Discard();
            job->outcome = Outcome::Cancelled;
            continue;
        }
        if (!job->batch->Publish(&job->error, &job->failedPath)) {
            job->outcome = Outcome::FileFailed;
            failed = true;
        }
        // Some files may be in place even when one failed: the directory is synced for them.
        published = true;
    }
    // Groups cancelled whole before any rename: nothing to sync.
    if (published)
        SyncDirectory(m_dir);
    QList<FiledMessageJournal::Entry> lines;
    QList<InboundFilingJob *> journaled;
    for (InboundFilingJob *job : group) {
        // A job without files (filed at an earlier session, now under a new key) is not
        // cancelled by a stop: its line only follows the message.
        if (job->outcome == Outcome::Filed && job->journalLine) {
            lines << FiledMessageJournal::Entry{job->fingerprint, job->key};
            journaled << job;
        }
    }
    if (!m_journal.AppendFiled(lines)) {
        for (InboundFilingJob *job : journaled)
            job->outcome = Outcome::JournalFailed;
    }
    if (GroupSynced) {
        QList<QByteArray> fingerprints;
        for (InboundFilingJob *job : journaled)
            fingerprints << job->fingerprint;
        GroupSynced(fingerprints);
    }
}

bool InboundFilingQueue::Write(InboundFilingJob &job)
{
    using Outcome = InboundFilingJob::Outcome;
    if (!job.batch)
        return true;
    InboundFileBatch &batch = *job.batch;
    batch.SetCancelCheck([this] { return m_cancelled.load(); });
    auto fail = [&](Outcome outcome) {
        batch.Discard();
        job.outcome = m_cancelled ? Outcome::Cancelled : outcome;
        return false;
    };
    for (const auto &[path, write] : std::as_const(job.attachmentFiles)) {
        ++job.filesBegun;
        if (!batch.AddFileFrom(path, write, false, false, &job.error)) {
            job.failedPath = path;
            return fail(Outcome::AttachmentFailed);
        }
    }
    if (!AddResultFiles(batch, job.message, job.resultFiles, &job.failedPath, &job.error))
        return fail(Outcome::FileFailed);
    // The attachments' data is no longer needed: memory is given back before the group ends.
    job.attachmentFiles.clear();
    return true;
}
