/*
 * Reads and deletes the message files of a Maildir's new/ and cur/ folders, the only two it ever
 * looks at. List gathers both folders into entries ordered by delivery time. Remove deletes an
 * entry's file and, when a mail reader has moved or renamed it since, finds it again by the unique
 * part of its name.
 */
#include "engine/localmail/Maildir.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <cerrno>
#include <dirent.h>
#include <unistd.h>

namespace maildir
{

namespace
{

const char *const kFolders[] = {"new", "cur"};

QString UniquePart(const QString &name)
{
    // Example: "123.abc:2,S" gives "123.abc"; a name without ":" is its own unique part.
    const qsizetype colon = name.indexOf(QLatin1Char(':'));
    return colon < 0 ? name : name.left(colon);
}

} // namespace

qint64 DeliveryTime(const QString &name)
{
    qint64 t = 0;
    qsizetype i = 0;
    // At most 18 digits are read, so the value stays within qint64. Example: "123.abc" gives 123
    // and "abc" gives -1, while a name starting "0." gives 0, not -1.
    for (; i < name.size() && i < 18 && name[i] >= u'0' && name[i] <= u'9'; ++i)
        t = t * 10 + (name[i].unicode() - '0');
    return i == 0 ? -1 : t;
}

bool IsReadableMaildir(const QString &dir)
{
    for (const char *folder : kFolders) {
        const QByteArray path = QFile::encodeName(dir + QLatin1Char('/') + QLatin1String(folder));
        // Each folder must be a directory the process can both list (read) and enter (execute).
        // access returns nonzero when either is denied.
        if (!QFileInfo(QFile::decodeName(path)).isDir() || ::access(path.constData(), R_OK | X_OK))
            return false;
    }
    return true;
}

int List(const QString &dir, QList<Entry> &out, QString *failedPath)
{
    out.clear();
    for (const char *folder : kFolders) {
        const QString path = dir + QLatin1Char('/') + QLatin1String(folder);
        // opendir, not QDir: a folder that cannot be read must be told from an empty one.
        DIR *d = ::opendir(QFile::encodeName(path).constData());
        if (!d) {
            if (failedPath)
                *failedPath = path;
            return errno;
        }
        ::closedir(d);
        // Without QDir::Hidden, names starting with "." are left out, and NoSymLinks drops
        // symbolic links.
        const QFileInfoList files = QDir(path).entryInfoList(
            QDir::Files | QDir::NoSymLinks | QDir::NoDotAndDotDot, QDir::Unsorted);
        for (const QFileInfo &f : files) {
            Entry e;
            e.path = f.filePath();
            e.name = f.fileName();
            e.uniqueName = UniquePart(e.name);
            e.time = DeliveryTime(e.name);
            // Example: a file named "msg" takes its modification time in seconds and sorts among
            // the numbered names by that value.
            if (e.time < 0)
                e.time = f.lastModified().toSecsSinceEpoch();
            out.append(e);
        }
    }
    // Equal times fall back to the full name, so repeated listings give the same order. Example:
    // "5.b" comes before "7.a", and "5.a" before "5.b".
    std::sort(out.begin(), out.end(), [](const Entry &a, const Entry &b) {
        return a.time != b.time ? a.time < b.time : a.name < b.name;
    });
    return 0;
}

int Remove(const QString &dir, const Entry &entry)
{
    if (::unlink(QFile::encodeName(entry.path).constData()) == 0)
        return 0;
    if (errno != ENOENT)
        return errno;
    // Moved by a mail reader meanwhile (new/ to cur/, or its flags changed): the same
    // message under its new name.
    for (const char *folder : kFolders) {
        const QDir d(dir + QLatin1Char('/') + QLatin1String(folder));
        // Each name in new/ and cur/ with the same unique part is tried in turn. A file that
        // vanishes before its unlink (ENOENT) moves the search on.
        for (const QString &name : d.entryList(QDir::Files | QDir::NoSymLinks)) {
            if (UniquePart(name) != entry.uniqueName)
                continue;
            if (::unlink(QFile::encodeName(d.filePath(name)).constData()) == 0)
                return 0;
            if (errno != ENOENT)
                return errno;
        }
    }
    return ENOENT;
}

} // namespace maildir
