#include "support/fileops/FileList.h"

#include <QDir>
#include <QFileInfo>

#include <algorithm>

namespace
{

// Classic two-pointer wildcard match with backtracking to the last "*": linear in
// practice, no recursion on hostile patterns.
bool wildcardMatch(const QString &name, const QString &pattern)
{
    qsizetype n = 0, p = 0, starP = -1, starN = 0;
    auto same = [](QChar a, QChar b) { return a == b || a.toCaseFolded() == b.toCaseFolded(); };
    while (n < name.size()) {
        if (p < pattern.size() &&
            (pattern[p] == u'?' || (pattern[p] != u'*' && same(pattern[p], name[n])))) {
            ++n;
            ++p;
        } else if (p < pattern.size() && pattern[p] == u'*') {
            starP = p++;
            starN = n;
        } else if (starP >= 0) {
            p = starP + 1;
            n = ++starN;
        } else {
            return false;
        }
    }
    while (p < pattern.size() && pattern[p] == u'*')
        ++p;
    return p == pattern.size();
}

bool matchOne(const QString &name, const QString &pattern)
{
    if (wildcardMatch(name, pattern))
        return true;
    // As on the system the patterns come from, a trailing ".*" also covers names with no
    // extension at all: "*.*" is "every file", "READ.*" matches "README".
    if (pattern.endsWith(QLatin1String(".*")) && !name.contains(u'.'))
        return wildcardMatch(name, pattern.left(pattern.size() - 2));
    return false;
}

} // namespace

namespace FileList
{

bool matchesPatterns(const QString &name, const QString &patterns)
{
    const QStringList parts = patterns.split(u';', Qt::SkipEmptyParts);
    for (const QString &part : parts) {
        if (matchOne(name, part))
            return true;
    }
    return false;
}

QStringList listMatchingFiles(const QString &dirPath, const QString &patterns)
{
    QDir dir(dirPath.isEmpty() ? QStringLiteral(".") : dirPath);
    // QDir::Files without QDir::System leaves out sockets, FIFOs and devices; without
    // QDir::Hidden it leaves out dot files.
    const QStringList entries = dir.entryList(QDir::Files | QDir::NoDotAndDotDot, QDir::NoSort);
    QStringList out;
    for (const QString &e : entries) {
        if (!e.startsWith(u'.') && matchesPatterns(e, patterns))
            out << e;
    }
    std::sort(out.begin(), out.end(), [](const QString &a, const QString &b) {
        const int c = a.compare(b, Qt::CaseInsensitive);
        return c != 0 ? c < 0 : a < b;
    });
    return out;
}

} // namespace FileList
