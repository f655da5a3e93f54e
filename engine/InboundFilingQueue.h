#pragma once

#include "engine/FileErrors.h"
#include "engine/InboundFiles.h"

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QString>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>

class FiledMessageJournal;

// The disk work of one message, named on the filer's thread and carried out on the
// queue's worker: its files written, synced and put in place, and its journal line.
struct InboundFilingJob {
    enum class Outcome {
        Filed,            // files in place, directory and journal line synced
        Cancelled,        // abandoned before anything was put in place
        AttachmentFailed, // an attachment file could not be written
        FileFailed,       // a result file could not be written, or a file not put in place
        JournalFailed,    // the files are in place, the journal line is not
    };

    int index = 0; // the message's number in its mailbox
    QByteArray fingerprint;
    QByteArray key;
    // The journal had the message before this job (taken for its deletion).
    bool known = false;
    // The job writes a journal line for the message (fingerprint and key).
    bool journalLine = false;

    // Null: the message has nothing to write.
    std::unique_ptr<InboundFileBatch> batch;
    QList<std::pair<QString, InboundFileBatch::FileWriter>> attachmentFiles;
    InboundMessage message;  // the result files' content
    QStringList resultFiles; // promised in batch

    // Set by the worker.
    Outcome outcome = Outcome::Filed;
    QString failedPath;
    FileError error;

    // The message's log lines and boxes, written once it is the oldest in the queue, so that
    // the log reads as if the messages were filed one after another; a line that names an
    // attachment file waits until the worker has begun that file, so the log follows the
    // writing (and a stop leaves no line for a file never begun). Touched on the filer's
    // thread only, but for filesBegun.
    struct Line {
        int after = 0; // attachment files begun before it may be written
        std::function<void()> write;
    };
    QList<Line> lines;
    int filesPlanned = 0;
    std::atomic<int> filesBegun{0}; // by the worker
    void AddLine(std::function<void()> write) { lines.append({filesPlanned, std::move(write)}); }
    // The line of the next attachment file.
    void AddFileLine(std::function<void()> write)
    {
        lines.append({++filesPlanned, std::move(write)});
    }
};

// A worker thread that writes the messages handed to it, in order, grouping the syncs of
// the messages that wait together: every file of each message is synced before it is put
// in place (as a batch alone does), then the group shares its journal and directory syncs:
// the pending lines (one sync), the renames, the directory (one sync), the entry lines (one
// sync). A job is done only after all of them, so a deletion that waits for it follows its
// message's syncs. Jobs are taken back in the order they were submitted.
//
// Nothing is put in place once the filer has said stop: before the renames of a group the
// worker asks the filer's thread (mayPublish), which answers from its event loop or from
// WaitDone, so a stop seen there abandons the group with its temporaries.
class InboundFilingQueue
{
public:
    InboundFilingQueue(FiledMessageJournal &journal, const QString &inboundDir,
                       std::function<bool()> mayPublish);
    ~InboundFilingQueue();
    InboundFilingQueue(const InboundFilingQueue &) = delete;
    InboundFilingQueue &operator=(const InboundFilingQueue &) = delete;

    void Submit(std::unique_ptr<InboundFilingJob> job);
    // Jobs submitted and not yet taken back.
    int InFlight() const;
    // The oldest job once it is done; null while it is not (or there is none).
    std::unique_ptr<InboundFilingJob> TakeDone();
    // The oldest job not taken back, done or not (null when none): the filer may touch its
    // lines only.
    InboundFilingJob *Oldest() const;
    // Waits up to ms for the oldest job to be done, answering the worker meanwhile.
    void WaitDone(int ms);
    // Every job not yet put in place is abandoned (a stop, or a failure ending the filing).
    void CancelAll();

    // Called on the worker after each group's directory and journal syncs, with the
    // fingerprints of the messages they covered (for tests that check what follows them).
    std::function<void(const QList<QByteArray> &)> GroupSynced;

private:
    enum class State { Waiting, Working, Done };
    struct Slot {
        std::unique_ptr<InboundFilingJob> job;
        State state = State::Waiting;
    };
    void Run();
    void FileGroup(const QList<InboundFilingJob *> &group);
    bool Write(InboundFilingJob &job);
    bool AskToPublish();
    void AnswerGate();

    FiledMessageJournal &m_journal;
    QString m_dir;
    std::function<bool()> m_mayPublish;
    std::atomic<bool> m_cancelled{false};

    mutable std::mutex m_mutex;
    std::condition_variable m_changed;
    std::deque<Slot> m_slots;
    bool m_quit = false;
    enum class Gate { Idle, Asked, Answered } m_gate = Gate::Idle;
    bool m_gateAnswer = false;
    // Lives on the filer's thread: the worker's question reaches it through the event loop.
    QObject m_context;
    std::thread m_worker;
};
