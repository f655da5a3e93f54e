/*
 * Gives files names and writes that survive a crash: free names found by probing with lstat,
 * renames that never replace a target, complete writes, directory syncs, and the reading of small
 * journal files. FileIdentity's name is hex-encoded, so it holds no space or newline and comes
 * through the word split of ReadJournalWords as one word.
 */
#include "engine/FileNaming.h"

#include "support/fileops/FileFunctions.h"

#include <QFile>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#ifndef RENAME_NOREPLACE
#define RENAME_NOREPLACE (1 << 0)
#endif

bool NameIsTaken(const QString &path, bool *tooLong)
{
    if (tooLong)
        *tooLong = false;
    struct stat st;
    const QByteArray native = QFile::encodeName(path);
    // lstat does not follow links, so a dangling symlink counts as taken.
    if (::lstat(native.constData(), &st) == 0)
        return true;
    if (tooLong)
        *tooLong = errno == ENAMETOOLONG;
    // Anything but "no such entry" (say, a directory we may not search) counts as taken:
    // better a longer name than a lost file.
    return errno != ENOENT && errno != ENOTDIR;
}

QString MakeUniqueFileName(const QString &path)
{
    const QString dir = FileFunctions::GetPathOfFile(path);
    QString file = FileFunctions::GetFileNameFromPath(path);
    if (file.isEmpty() && dir.isEmpty())
        file = path;
    QString candidate = file;
    bool tooLong = false;
    // For dir/a.txt when a.txt and 1-a.txt exist, c=1 tries 1-a.txt, which is taken, and c=2 tries
    // 2-a.txt, which is returned.
    for (qint64 c = 1; NameIsTaken(dir + candidate, &tooLong); ++c) {
        // Each further candidate is longer still: once the directory refuses the length,
        // none of them will do.
        if (c > 1000000 || tooLong)
            return path;
        candidate = QString::number(c) + QLatin1Char('-') + file;
    }
    return dir + candidate;
}

QString WithFileType(const QString &path, const QString &type)
{
    const QString dir = FileFunctions::GetPathOfFile(path);
    // Without a directory part, the whole path is the name.
    const QString name = dir.isEmpty() ? path : FileFunctions::GetFileNameFromPath(path);
    return dir + FileFunctions::ModifiFileExtention(name, type);
}

int RenameNoReplace(const QString &from, const QString &to)
{
    const QByteArray src = QFile::encodeName(from);
    const QByteArray dst = QFile::encodeName(to);
#ifdef SYS_renameat2
    if (::syscall(SYS_renameat2, AT_FDCWD, src.constData(), AT_FDCWD, dst.constData(),
                  RENAME_NOREPLACE) == 0)
        return 0;
    // EINVAL (the file system lacks the flag) and ENOSYS (the kernel lacks the call) fall through
    // to the link route; any other error, EEXIST included, is final.
    if (errno != EINVAL && errno != ENOSYS)
        return errno;
#endif
    // File systems without RENAME_NOREPLACE: a hard link fails when the target exists,
    // so the target is never replaced; then the old name goes.
    if (::link(src.constData(), dst.constData()) != 0)
        return errno;
    // If the old name cannot be removed, the new link is taken back so the file keeps its one
    // name, and the unlink's error is returned.
    if (::unlink(src.constData()) != 0) {
        const int err = errno;
        ::unlink(dst.constData());
        return err;
    }
    return 0;
}

int WriteAllBytes(int fd, const QByteArray &data)
{
    qsizetype done = 0;
    while (done < data.size()) {
        const ssize_t n = ::write(fd, data.constData() + done, size_t(data.size() - done));
        if (n < 0) {
            // Nothing was written before the signal, so the same write is tried again.
            if (errno == EINTR)
                continue;
            return errno;
        }
        // A short write moves the offset on, and the loop writes the rest.
        done += n;
    }
    return 0;
}

int SyncDirectory(const QString &dir)
{
    const int fd = ::open(QFile::encodeName(dir).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return errno;
    const int err = ::fsync(fd) == 0 || errno == EINVAL ? 0 : errno;
    ::close(fd);
    return err;
}

int OpenJournalForAppend(const QString &path, const QString &dir)
{
    const QByteArray native = QFile::encodeName(path);
    int fd = ::open(native.constData(), O_WRONLY | O_APPEND | O_CLOEXEC);
    // Only a missing file is created; with O_EXCL, a file someone else created in between makes
    // this open fail.
    if (fd < 0 && errno == ENOENT) {
        fd = ::open(native.constData(), O_WRONLY | O_CREAT | O_EXCL | O_APPEND | O_CLOEXEC, 0600);
        if (fd >= 0) {
            if (const int err = SyncDirectory(dir)) {
                ::close(fd);
                return -err;
            }
        }
    }
    return fd >= 0 ? fd : -errno;
}

bool DescribeFile(const QString &path, FileIdentity &id)
{
    struct stat st;
    if (::stat(QFile::encodeName(path).constData(), &st) != 0 || !S_ISREG(st.st_mode))
        return false;
    id.name = HexFileName(path);
    id.size = qint64(st.st_size);
    // Nanosecond time, so two writes within the same second still give different identities.
    id.mtimeNs = qint64(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
    return true;
}

QByteArray HexFileName(const QString &path)
{
    return QFile::encodeName(FileFunctions::GetFileNameFromPath(path)).toHex();
}

QList<QList<QByteArray>> ReadJournalWords(const QString &path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    QList<QList<QByteArray>> lines;
    // Each line is trimmed and split on single spaces, so doubled spaces give empty words.
    for (const QByteArray &line : f.read(1024 * 1024).split('\n'))
        if (!line.trimmed().isEmpty())
            lines.append(line.trimmed().split(' '));
    return lines;
}
