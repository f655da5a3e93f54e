#pragma once

#include "support/fileops/FileFunctions.h"

#include <QString>

namespace HomePath
{
// "~" and "~/..." name the user's home directory (a Local Mail profile's Maildir is written
// so); any other path is returned as it is. The engine and the profile editor both use it,
// so the folder the editor opens is the one the engine reads.
FILEOPS3_EXPORT QString Expand(const QString &path);
} // namespace HomePath
