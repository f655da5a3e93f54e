#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

#include <optional>

// A crash between the server's acceptance of a message (the 250 to the final dot) and the
// rename or deletion of its outbound file would send the file again at the next pass. The
// journal closes that gap: an "accepted" line is written and synced before the file is
// touched, and at the next pass a file that is still there, unchanged (same size and
// modification time), is finished as if it had just been sent instead of being sent
// again. Only a send whose answer never came, or came just before a crash, can still go
// out twice. To keep that moment short, the file is described and the journal opened
// before the send (Prepare): recording the acceptance is then one write and one sync.
//
// One hidden file per outbound directory, one line per accepted send not yet finished.
// The file stays open and in place for the life of the object (one pass over the
// directory): creating and removing it for every message cost a directory sync and a new
// inode each time. A finished send appends a "finished" line; when the object goes, an
// empty journal is removed and any other is rewritten with the unfinished entries alone.
class SendJournal
{
public:
    explicit SendJournal(const QString &outboundDir);
    ~SendJournal();
    SendJournal(const SendJournal &) = delete;
    SendJournal &operator=(const SendJournal &) = delete;

    // Reads the journal. Entries whose file is gone (finished, or taken away) are dropped.
    void Load();

    // Before the send of path: takes the file's name, size and modification time, and
    // opens the journal (a failure to open it is reported by RecordAccepted). False when
    // path is not a regular file.
    bool Prepare(const QString &path);
    // What identifies the prepared file (name, size, modification time) as bytes; empty
    // when none is prepared.
    QByteArray PreparedIdentity() const;
    // Records that the message of the prepared file was accepted, as the file was when
    // prepared; the line is synced to disk before this returns. 0, ENOENT when nothing was
    // prepared or the file is gone, or the errno of the failure.
    int RecordAccepted();
    // Prepare and RecordAccepted at once.
    int RecordAccepted(const QString &path);

    // True when path is still the file whose message was accepted: same name, size and
    // modification time as recorded.
    bool WasAccepted(const QString &path) const;

    // path has been renamed or deleted: its entry goes.
    void Forget(const QString &path);

    QString FilePath() const { return m_path; }

private:
    struct Entry {
        QByteArray name; // file name bytes, hex-encoded
        qint64 size = 0;
        qint64 mtimeNs = 0;
        bool operator==(const Entry &) const = default;
    };
    static bool Describe(const QString &path, Entry &e);
    int OpenForAppend();
    bool Rewrite();
    void Close();

    int m_fd = -1;         // the journal, open for appending, once a line has been written
    qint64 m_appended = 0; // bytes appended since the file was last emptied or rewritten
    static constexpr qint64 kCompactAt = 64 * 1024;

    QString m_dir;
    QString m_path;
    QList<Entry> m_entries;
    std::optional<Entry> m_prepared;
    QString m_preparedPath;
};
