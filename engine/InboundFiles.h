#pragma once

#include "engine/FileErrors.h"

#include <QByteArray>
#include <QHash>
#include <QSet>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <vector>

class MailHost;
class QIODevice;

// One fetched message as the adapters hand it to the result-file writer.
struct InboundMessage {
    QString sender;
    QString subject;
    QString text;
    // A text too large to hold decoded: its raw MIME part, decoded as the result file is
    // written (text is then empty).
    QByteArray textPart;
    // Per attachment: the full path of the created file, else the bare name it would have,
    // or UnsupportedAttachmentMarker.
    QStringList attachmentNames;

    void Reset() { *this = InboundMessage(); }
};

inline const QString UnsupportedAttachmentMarker =
    QStringLiteral("ERROR: The Message Contains an Attachment Type Not Supported");

// The name an attachment's file gets in the inbound directory, before it is made unique:
// the attachment's own name reduced to a safe plain file name ("NO_NAME" when it has
// none) with the profile's inbound file type as its extension.
QString AttachmentFileName(const QString &attachmentName, const QString &inboundFileType);

// What a pass knows of the names in the inbound directory: the directory as it was read
// once, the names filed since, and per name the next number to try. Shared by the batches
// of one pass, so naming stays linear over the whole pass (the 10,000th "a.bin" of a
// mailbox costs one step, not 10,000). A name the index takes for free is still looked up
// on disk before it is handed out, and Commit never replaces a file.
class InboundNameIndex
{
public:
    // Names looked at so far, for checking that naming stays linear.
    qint64 Probes() const { return m_probes; }

private:
    friend class InboundFileBatch;
    bool m_listed = false;
    QSet<QString> m_existing;            // names in the directory (read once, then kept up)
    QSet<QString> m_reserved;            // promised to batches still being written
    QHash<QString, qint64> m_nextNumber; // per name and companion type
    qint64 m_probes = 0;
};

// The files of one inbound message appear complete or not at all. Each is written under a
// hidden temporary name in the inbound directory, flushed and synced; Commit renames them
// to their final names, result files last. Whatever was not committed is removed when the
// batch ends, and the message stays on the server for the next pass.
class InboundFileBatch
{
public:
    // With a names index, the batch names its files through it (one per pass); without,
    // through one of its own.
    explicit InboundFileBatch(const QString &inboundDir,
                              std::shared_ptr<InboundNameIndex> names = nullptr);
    ~InboundFileBatch();
    InboundFileBatch(const InboundFileBatch &) = delete;
    InboundFileBatch &operator=(const InboundFileBatch &) = delete;

    // MakeUniqueFileName that also steps over the names already promised in this batch.
    // With a companionType, a name counts as free only when the same name with that type
    // is free too, so an attachment file and the result file named after it stay a pair.
    // Linear over a whole message, and over a pass when the batches share an index: the
    // inbound directory is read once, and the next number to try is remembered per name
    // (20,000 parts all named "x.bin" cost 20,000 steps, not 20,000 squared). A file
    // another program creates meanwhile is still never replaced: the chosen name is looked
    // up on disk, and should one appear after that, Commit fails and the message waits for
    // the next pass.
    QString MakeUniqueName(const QString &path, const QString &companionType = QString()) const;

    // Holds a name made by MakeUniqueName for a file this batch will add later, so that the
    // next names (of this batch and of every batch sharing the index) step over it. Lets a
    // message be named on one thread and written on another.
    void Promise(const QString &finalPath);

    // Asked before each file is synced: true abandons the commit (a stop was requested).
    void SetCancelCheck(std::function<bool()> cancelled) { m_cancelled = std::move(cancelled); }

    // A new hidden temporary file for finalPath, for a writer that wants a path. The caller
    // writes it; Commit syncs and renames it.
    // replaceExisting: the final name may replace a file of that name (result files named
    // after an attachment); otherwise the final name must still be free at Commit.
    // Empty on failure, with the reason in *error.
    QString TempPathFor(const QString &finalPath, bool replaceExisting, bool isResultFile,
                        FileError *error = nullptr);

    // Writes data to a new temporary file for finalPath.
    bool AddFile(const QString &finalPath, const QByteArray &data, bool replaceExisting,
                 bool isResultFile, FileError *error = nullptr);

    // Fills a new temporary file for finalPath through write, which gets the file open for
    // writing (an attachment goes from its decoder straight into it). False when the file
    // could not be made or written; *error then holds the errno of the failed write, or
    // the writer's own reason as the description.
    using FileWriter = std::function<bool(QIODevice &file, QString *why)>;
    bool AddFileFrom(const QString &finalPath, const FileWriter &write, bool replaceExisting,
                     bool isResultFile, FileError *error = nullptr);

    // Another name for a file already added (its temporary path): the same content on
    // disk once, however many result files list it.
    bool AddLinkedFile(const QString &finalPath, const QString &sourceTempPath,
                       FileError *error = nullptr);
    // The temporary path of the file last added.
    QString LastTempPath() const
    {
        return m_entries.empty() ? QString() : m_entries.back().tempPath;
    }

    // Syncs every temporary file and renames it into place, attachment files first, then
    // syncs the directory and settles the names. On a failure the rest is removed;
    // failedPath names the final path that failed.
    bool Commit(FileError *error = nullptr, QString *failedPath = nullptr);
    // Commit without the directory sync and without touching the names index: for a batch
    // written off the thread that names, whose directory is synced once for several
    // batches. Settle afterwards, on the naming thread.
    bool Publish(FileError *error = nullptr, QString *failedPath = nullptr);
    // The file Publish puts in place last (the last result file, else the last file), as
    // its final path and its temporary path; false when the batch has no file.
    bool LastToPublish(QString *finalPath, QString *tempPath) const;
    // The names this batch put in place are taken now, its other promises are given back.
    void Settle();
    void Discard();

    QString InboundDir() const { return m_dir; }

private:
    struct Entry {
        QString tempPath;
        QString finalPath;
        bool replace = false;
        bool result = false;
        bool synced = false; // written and synced by AddFileFrom
    };
    bool NameTaken(const QString &dirPrefix, const QString &name, bool &tooLong) const;
    // Makes the temporary file and its entry; with fd, the file stays open for writing.
    QString CreateTemp(const QString &finalPath, bool replaceExisting, bool isResultFile,
                       FileError *error, int *fd);

    std::vector<Entry> m_entries;
    QString m_dir;
    QSet<QString> m_promised;     // final paths of the entries
    QStringList m_reservedNames;  // promised in the names index, until Settle
    QStringList m_publishedNames; // put in place by Publish, until Settle
    std::shared_ptr<InboundNameIndex> m_names;
    std::function<bool()> m_cancelled;
};

// Hidden temporary files of a batch: ".pcn-" + ten letters or digits + ".part".
bool IsBatchTemporaryName(const QString &fileName);

// Removes the temporary files a killed run left in dir (only names of that pattern, only
// plain files). Returns how many went.
int RemoveStaleTemporaries(const QString &dir);

// The final paths of the result files of message m (one "MSG" file, or one per
// attachment), made unique and promised in batch.
QStringList PlanResultFiles(InboundFileBatch &batch, const QString &InboundDir,
                            const InboundMessage &m, const QString &ResultFileType);
// Writes those result files into batch; false with the path and the reason of the failure.
bool AddResultFiles(InboundFileBatch &batch, const InboundMessage &m, const QStringList &paths,
                    QString *failedPath, FileError *error);

// Writes the result files of message m (one "MSG" file, or one per attachment) into
// batch. With a null batch the files are written and committed at once. False after
// logging the failure.
bool WriteResultFile(MailHost &engine, const QString &InboundDir, const InboundMessage &m,
                     const QString &ResultFileType, InboundFileBatch *batch = nullptr);

// Logs and boxes a file of the inbound directory that could not be written: permission
// denied (70) as "Cannot Create The File: " + path, anything else by its number and text.
void ReportInboundFileError(MailHost &engine, const QString &path, const FileError &error);

// The result file's bytes: each item followed by CR LF, UTF-8.
QByteArray ResultFileContent(const InboundMessage &m);
// The same written to out in pieces (a large text is decoded on the way); false when
// writing failed, with the reason in *why.
bool WriteResultFileContent(const InboundMessage &m, QIODevice &out, QString *why = nullptr);
