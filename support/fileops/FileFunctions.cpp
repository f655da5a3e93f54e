/*
 * Splits and rebuilds POSIX paths as plain text on "/" and ".", and tests the file system through
 * QFileInfo, QDir and the FileList wildcard matcher. FileExists and DirExists take an exact name
 * with one stat and otherwise list the parent directory and match its entries as patterns.
 * DirExists rewrites the caller's path before testing; the const overloads run the same code on a
 * copy.
 */
#include "support/fileops/FileFunctions.h"

#include "support/fileops/FileList.h"

#include <QDir>
#include <QFileInfo>

namespace
{

constexpr QChar Sep = u'/';

// Leading and trailing blanks only, as the path boxes are trimmed (tabs are kept).
QString trimBlanks(const QString &s)
{
    qsizetype b = 0, e = s.size();
    while (b < e && s[b] == u' ')
        ++b;
    while (e > b && s[e - 1] == u' ')
        --e;
    return s.mid(b, e - b);
}

bool hasWildcard(const QString &s)
{
    return s.contains(u'*') || s.contains(u'?');
}

} // namespace

QString FileFunctions::GetPathOfFile(const QString &PathAndFileName)
{
    const qsizetype i = PathAndFileName.lastIndexOf(Sep);
    // The separator is kept: "/a/b.txt" gives "/a/".
    return i < 0 ? QString() : PathAndFileName.left(i + 1);
}

QString FileFunctions::GetFileNameFromPath(const QString &PathAndFileName)
{
    const qsizetype i = PathAndFileName.lastIndexOf(Sep);
    return i < 0 ? QString() : PathAndFileName.mid(i + 1);
}

QString FileFunctions::GetFileNameExtention(const QString &FileName)
{
    const qsizetype i = FileName.lastIndexOf(u'.');
    // A dot in a directory name also counts: "/a.d/file" gives "d/file".
    return i < 0 ? QString() : FileName.mid(i + 1);
}

QString FileFunctions::ModifiFileExtention(const QString &FileName, QString &NewExtention)
{
    const qsizetype dot = NewExtention.indexOf(u'.');
    if (dot >= 0)
        NewExtention = NewExtention.mid(dot + 1);
    const QString e = GetFileNameExtention(FileName);
    // The old extension goes but its dot stays, and a name without one gets a dot: with "PRC",
    // "a.txt" gives "a.PRC" and "readme" gives "readme.PRC".
    QString head = FileName.left(FileName.size() - e.size());
    if (!head.endsWith(u'.'))
        head += u'.';
    return head + NewExtention;
}

QString FileFunctions::ModifiFileExtention(const QString &FileName, const QString &NewExtention)
{
    QString ext = NewExtention;
    return ModifiFileExtention(FileName, ext);
}

QString FileFunctions::TruncFileName(const QString &PathAndFileName, qint16 MaxLen)
{
    // A path that already fits is returned unchanged.
    if (MaxLen >= PathAndFileName.size())
        return PathAndFileName;
    const QString n = GetFileNameFromPath(PathAndFileName);
    // A file name longer than MaxLen is returned alone, without any directory.
    if (n.size() > MaxLen)
        return n;
    const qsizetype last = PathAndFileName.lastIndexOf(Sep);
    // The tail keeps the "/" in front of the file name.
    const QString tail = last < 0 ? QString() : PathAndFileName.mid(last);
    QString head;
    // The first separator after a real directory name: skips the leading "//" of a
    // network path (and the "C:\" form where it occurs).
    for (qsizetype i = 1; i < PathAndFileName.size(); ++i) {
        if (PathAndFileName[i] == Sep && PathAndFileName[i - 1] != u':' &&
            PathAndFileName[i - 1] != Sep) {
            head = PathAndFileName.left(i + 1);
            break;
        }
    }
    // With "/home/user/mail/box.txt" and MaxLen 10, head is "/home/" and tail "/box.txt", giving
    // "/home/.../box.txt"; with no head or tail the path is returned whole.
    if (head.isEmpty() || tail.isEmpty())
        return PathAndFileName;
    return head + QStringLiteral("...") + tail;
}

bool FileFunctions::FileExists(const QString &PathAndFileName)
{
    // A NUL cannot occur in a POSIX file name, so such a text is false at once.
    if (PathAndFileName.isEmpty() || PathAndFileName.contains(QChar(0)))
        return false;
    const qsizetype i = PathAndFileName.lastIndexOf(Sep);
    // A bare name is looked for in the current directory.
    const QString dirPath = i < 0 ? QStringLiteral(".") : PathAndFileName.left(i + 1);
    QString patterns = PathAndFileName.mid(i + 1);
    // A name beginning with "." skips the exact test and goes to the listing, which leaves hidden
    // files out, so it gives false.
    if (patterns.isEmpty()) {
        patterns = QStringLiteral("*");
    } else if (!patterns.startsWith(u'.') && QFileInfo(PathAndFileName).isFile()) {
        // The exact name (one stat, and the only way to find a name holding ";").
        return true;
    }
    // The name part is split on ";", so "*.txt;*.log" matches either kind.
    return !FileList::listMatchingFiles(dirPath, patterns).isEmpty();
}

bool FileFunctions::DirExists(QString &DirPathName)
{
    DirPathName = trimBlanks(DirPathName);
    // A trailing "." (".", "..", "dir/.") is refused before any look-up.
    if (DirPathName.isEmpty() || DirPathName.endsWith(u'.'))
        return false;
    if (DirPathName.endsWith(Sep))
        DirPathName.chop(1);
    // After one "/" is removed, "/" alone or a path ending in "//" is refused.
    if (DirPathName.isEmpty() || DirPathName.endsWith(Sep) || DirPathName.contains(QChar(0)))
        return false;
    const qsizetype i = DirPathName.lastIndexOf(Sep);
    const QString name = DirPathName.mid(i + 1);
    // Hidden names are refused whether or not the entry exists.
    if (name.startsWith(u'.'))
        return false;
    if (!hasWildcard(name)) {
        const QFileInfo fi(DirPathName);
        // Without wildcards a file of that name passes as well as a directory.
        return fi.isDir() || fi.isFile();
    }
    // A pattern: any non-hidden directory or regular file of the parent that matches.
    const QDir parent(i < 0 ? QStringLiteral(".") : DirPathName.left(i + 1));
    // Directories are listed here too, unlike FileList::listMatchingFiles, which lists only files.
    const QStringList entries =
        parent.entryList(QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot, QDir::NoSort);
    for (const QString &e : entries) {
        if (!e.startsWith(u'.') && FileList::matchesPatterns(e, name))
            return true;
    }
    return false;
}

bool FileFunctions::DirExists(const QString &DirPathName)
{
    // The copy keeps the caller's value from being trimmed.
    QString copy = DirPathName;
    return DirExists(copy);
}
