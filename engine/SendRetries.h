#pragma once

#include "engine/FileNaming.h"

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QString>

// A message the server refused for now (a 4xx reply, RFC 5321 4.2.1: greylisting, a full
// mailbox, a busy server) is tried again at later passes until the retry period has gone
// by since its first refusal. That first time is kept here, so that it outlives the run.
//
// One hidden file per outbound directory, beside the send journal, one line per waiting
// file: its identity (name, size, modification time, as the journal has it) and the time
// of its first refusal. The user's file itself is never touched to remember anything. A
// file changed or replaced by its writer is a new message and starts afresh; the line of
// one that is gone is dropped. The file is small and rewritten whole (a new file renamed
// over the old, synced) at each change, so a crash leaves the old record or the new one.
class SendRetries
{
public:
    explicit SendRetries(const QString &outboundDir);

    // Reads the record. Lines of files that are gone or changed are dropped.
    void Load();

    // The time path was first refused, recorded as now when it has no line yet. 0 in err
    // or the errno of a failed write (the time given back is then now: the file waits, and
    // its period starts again at the next refusal).
    QDateTime FirstRefusal(const QString &path, const QDateTime &now, int &err);

    // path was sent, or given up: its line goes.
    void Forget(const QString &path);

    QString FilePath() const { return m_path; }

private:
    struct Entry {
        FileIdentity file;
        qint64 firstMsUtc = 0; // the first refusal, milliseconds since the epoch
    };
    int Save();

    QString m_dir;
    QString m_path;
    QList<Entry> m_entries;
};
