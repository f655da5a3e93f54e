#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

// A Maildir as the local mail server delivers into it: each message one file in new/
// (not yet seen) or cur/ (seen), written in tmp/ first. A file's name is
// "<delivery time>.<unique part>[:2,<flags>]"; the part before ":" stays the same when a
// mail reader moves the file from new/ to cur/ or changes its flags.
namespace maildir
{

struct Entry {
    QString path;       // the file as listed
    QString name;       // its file name
    QString uniqueName; // the name without ":2,<flags>"
    qint64 time = 0;    // the delivery time the name begins with
};

// The delivery time a Maildir file name begins with; -1 when it begins with no number.
[[nodiscard]] qint64 DeliveryTime(const QString &name);

// True when dir holds new/ and cur/ that can be read and searched.
[[nodiscard]] bool IsReadableMaildir(const QString &dir);

// The messages of new/ and cur/ in delivery order: by the time in the name, then by the
// name. Hidden entries, tmp/ and anything but plain files are left out; a name without a
// time takes the file's modification time. 0, or the errno of a folder that could not be
// read (with its path in *failedPath).
[[nodiscard]] int List(const QString &dir, QList<Entry> &out, QString *failedPath = nullptr);

// Deletes the message, also when a mail reader has moved it to the other folder or
// renamed it for its flags since it was listed. 0, ENOENT when it is gone, or the errno.
[[nodiscard]] int Remove(const QString &dir, const Entry &entry);

} // namespace maildir
