#pragma once

#include "support/fileops/FileFunctions.h"

#include <QStringList>

namespace FileList
{

// True when name matches one of the ";"-separated wildcard patterns ("*" any run of
// characters, "?" exactly one), compared without regard to letter case. A pattern
// ending in ".*" also matches a name without any ".", so "*.*" matches every name.
FILEOPS3_EXPORT bool matchesPatterns(const QString &name, const QString &patterns);

// Names (not paths) of the regular files in dirPath that match the ";"-separated
// patterns; hidden files (names beginning with ".") and directories are left out.
// Sorted by name without regard to case. Empty when the directory cannot be read.
FILEOPS3_EXPORT QStringList listMatchingFiles(const QString &dirPath, const QString &patterns);

} // namespace FileList
