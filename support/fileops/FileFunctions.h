#pragma once

#include <QString>
#include <QtGlobal>

#if defined(FILEOPS3_LIBRARY)
#define FILEOPS3_EXPORT Q_DECL_EXPORT
#else
#define FILEOPS3_EXPORT Q_DECL_IMPORT
#endif

// Path and file functions shared by the engine, the configuration and the console.
// Paths are POSIX: "/" is the only directory separator, "." the extension separator,
// and text comparisons are exact. The class keeps no state; members are static so a
// caller may use them through an instance or directly.
class FILEOPS3_EXPORT FileFunctions
{
public:
    // Shortens a path for display by putting "..." in place of its middle directories.
    // The result may still be longer than MaxLen.
    static QString TruncFileName(const QString &PathAndFileName, qint16 MaxLen);

    // Text up to and including the last "/"; empty when there is none.
    static QString GetPathOfFile(const QString &PathAndFileName);

    // Text after the last "/"; empty when there is none (so a bare name gives "").
    static QString GetFileNameFromPath(const QString &PathAndFileName);

    // Text after the last "." of the whole argument; directories are not considered.
    static QString GetFileNameExtention(const QString &FileName);

    // True when at least one regular, non-hidden file matches. The name part may hold
    // wildcards ("*", "?"), compared without regard to case, and several patterns
    // separated by ";". A path ending in "/" matches any file of that directory.
    // Directories never match; every file-system error gives false.
    static bool FileExists(const QString &PathAndFileName);

    // Trims blanks and removes one trailing "/" in the caller's variable, then tests
    // for a non-hidden entry of that name (a directory, or also a normal file).
    static bool DirExists(QString &DirPathName);
    // Same test for a value the caller does not need back.
    static bool DirExists(const QString &DirPathName);

    // Replaces the extension of FileName. NewExtention loses everything up to and
    // including its first "." ("*.PRC" -> "PRC"), also in the caller's variable.
    static QString ModifiFileExtention(const QString &FileName, QString &NewExtention);
    // Same for a value the caller does not need back.
    static QString ModifiFileExtention(const QString &FileName, const QString &NewExtention);
};
