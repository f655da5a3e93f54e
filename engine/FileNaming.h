#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

// True when any directory entry has this name (file, directory, dangling link): such a
// name is never written over. A name longer than the directory takes counts as taken too;
// tooLong then tells the caller so.
bool NameIsTaken(const QString &path, bool *tooLong = nullptr);

// A path that names no existing entry: the name itself, else "1-" + name, "2-" + name ...
// in the same directory.
QString MakeUniqueFileName(const QString &path);

// path with its file name's extension replaced by type's text after its first "." (as
// ModifiFileExtention), but only in the name: a dot in a directory name must not pull the
// new name out of its directory.
QString WithFileType(const QString &path, const QString &type);

// Renames from -> to only when "to" does not exist, atomically (a racing writer cannot
// be overwritten). Returns 0 or the errno of the failure (EEXIST when "to" is taken).
int RenameNoReplace(const QString &from, const QString &to);

// Writes all of data to fd, retrying short and interrupted writes. Returns 0 or the errno
// of the failure.
int WriteAllBytes(int fd, const QByteArray &data);

// Syncs a directory, so that the names created or renamed in it survive a crash. Returns 0
// or the errno of the failure; a file system that cannot sync a directory counts as done.
int SyncDirectory(const QString &dir);

// Opens a journal file for appending, creating it (mode 0600) when missing; the directory
// of a new one is synced, so that the journal itself survives the crash it is there for.
// Returns the descriptor, or minus the errno of the failure.
int OpenJournalForAppend(const QString &path, const QString &dir);

// What makes a file the one a journal line speaks of: its name (bytes, hex-encoded), size
// and modification time. A file rewritten or replaced under the same name differs.
struct FileIdentity {
    QByteArray name;
    qint64 size = 0;
    qint64 mtimeNs = 0;
    bool operator==(const FileIdentity &) const = default;
};
// False when path names no regular file.
bool DescribeFile(const QString &path, FileIdentity &id);
// The name part of a FileIdentity for path (the file need not exist).
QByteArray HexFileName(const QString &path);
// The words of each non-blank line of a small journal file (its first MiB); empty when it
// cannot be read.
QList<QList<QByteArray>> ReadJournalWords(const QString &path);
