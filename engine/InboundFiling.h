#pragma once

#include "engine/FileErrors.h"
#include "engine/FiledMessageJournal.h"
#include "engine/InboundFiles.h"
#include "engine/InboundFilingQueue.h"

#include <QByteArray>
#include <QList>
#include <QSet>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

class MailHost;
class QIODevice;

// One attachment as a mailbox hands it over.
struct InboundAttachment {
    // The attachment's own file name; empty when it has none (filed as "NO_NAME").
    QString name;
    // False for a kind of attachment the mail system cannot save as a file: it is listed
    // as UnsupportedAttachmentMarker and no file is written.
    bool supported = true;
    // Writes the attachment's decoded bytes into the open file; false with a reason.
    std::function<bool(QIODevice &file, QString *why)> writeTo;
};

// One message as a mailbox hands it over: sender, subject and text in message (the filer
// adds the attachment names), the attachments, and the message's journal fingerprint.
struct FetchedMessage {
    InboundMessage message;
    QList<InboundAttachment> attachments;
    QByteArray fingerprint;
    // Empty, or why the message is beyond a limit of the decoder: its one attachment is
    // then the whole message as received, and the result file says so.
    QString limitExceeded;
};

// What the filer needs of a mail system's inbox. Messages are numbered from 1 to Count in
// the order they are filed; a number stays valid for the whole pass.
class InboundMailbox
{
public:
    enum class FetchResult {
        Fetched,
        Gone,   // it went away since it was counted (taken by another reader): skipped
        Failed, // logged by the mailbox; the filing ends, the message stays
    };

    // Messages waiting; 0 when none, negative after a failure the mailbox has logged.
    virtual int Count() = 0;
    virtual FetchResult Fetch(int index, FetchedMessage &out) = 0;
    // False when the message stays (the mailbox has logged why).
    virtual bool Delete(int index) = 0;
    // Logs and boxes an attachment file that could not be written, in the mail system's
    // own words.
    virtual void ReportCannotCreate(const QString &file, const FileError &error) = 0;
    // Names the mailbox for its journal of filed messages (one journal per mailbox).
    virtual QString MailboxKey() const = 0;

    // A name for the message known before it is fetched and stable across sessions (IMAP:
    // UIDVALIDITY and UID); empty when the mailbox has none. A message whose key is in the
    // journal is not fetched again: only its deletion (Delete) is done again.
    virtual QByteArray MessageKey(int index) const
    {
        Q_UNUSED(index);
        return QByteArray();
    }
    // The messages the filer will fetch, in order, before the first Fetch of the pass.
    virtual void PlanFetches(const QList<int> &indexes) { Q_UNUSED(indexes); }
    // How many messages may be fetched ahead of the deletion of the first of them: their
    // files are written and synced meanwhile. 1 for a mailbox whose Delete removes the
    // message it fetched last: each message is filed and deleted before the next is fetched.
    virtual int MessagesInFlight() const { return 1; }
    // Logged for a message filed at an earlier session before it is deleted again.
    virtual QString AlreadyFiledText() const
    {
        return QStringLiteral("Message Already Filed, Deleting It From The Server");
    }

protected:
    ~InboundMailbox() = default;
};

// The engine's inbound loop, shared by every mail system: for each message of a mailbox,
// the attachment files and the result files through one InboundFileBatch (complete or
// absent), the journal entry, then the deletion. One per adapter session.
// The files are named here, written and synced on a worker (InboundFilingQueue) while the
// next messages are fetched, up to the mailbox's MessagesInFlight; a message is deleted
// once its files, their directory and its journal line are synced, in the mailbox's order.
// A stop is honoured within a message too: the filing stops at its next piece (the
// mailbox's own waits end through the stop handler), the messages not yet in place are
// abandoned with their temporaries and stay in the mailbox, and the stop is carried out.
class InboundFiler
{
public:
    explicit InboundFiler(MailHost &host) : m_host(host) {}

    // True when every message was processed, there was none, or a stop ended the loop.
    bool FileMessages(InboundMailbox &mailbox, const QString &InboundDir,
                      const QString &FileExtention, bool CreateInfFileInboundMsgs,
                      bool CreateAttchsInMsgs, const QString &ResFilesExtention);

    // The mailbox made this session's deletions final (POP3: QUIT succeeded; a Maildir at
    // once): the journal forgets them.
    void DeletionsFinal();
    // The mailbox keeps its messages after filing (Delete only marks them): the journal
    // keeps the entries of the messages whose keys are still in the mailbox.
    void MessagesKept(const QSet<QByteArray> &keysInMailbox);
    // Every message the mailbox listed was walked (none was left for a later pass).
    bool SawEveryMessage() const { return m_sawEveryMessage; }
    // The names index of the last FileMessages (null before the first).
    const InboundNameIndex *Names() const { return m_names.get(); }

    // Called on the filing worker after each group of messages is synced, with their
    // fingerprints (for tests of what may follow a sync).
    std::function<void(const QList<QByteArray> &)> GroupSynced;

private:
    // Deletes a filed message (the journal has its entry); false when it stays.
    bool DeleteFiled(InboundMailbox &mailbox, int index, const QByteArray &fingerprint);
    // Names the files of one message and hands their writers to job.
    void PlanFiles(FetchedMessage &f, InboundFilingJob &job, const QString &InboundDir,
                   const QString &FileExtention, bool CreateInfFileInboundMsgs,
                   bool CreateAttchsInMsgs, const QString &ResFilesExtention);
    // Logs a job taken back from the worker and, when it was filed, deletes its message;
    // false when the filing ends there (after logging why).
    bool Finish(InboundMailbox &mailbox, InboundFilingJob &job);
    // Writes the log lines of a job that may be written by now (each once).
    void WriteLines(InboundFilingJob &job);
    // A job taken back after the filing ended: logged, and its journal entry kept.
    void Abandon(InboundFilingJob &job);

    MailHost &m_host;
    std::optional<FiledMessageJournal> m_journal;
    // The inbound directory's names, known across the messages of one FileMessages.
    std::shared_ptr<InboundNameIndex> m_names;
    bool m_sawEveryMessage = false;
};
