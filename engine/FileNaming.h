#pragma once

#include <QString>

// True when any directory entry has this name (file, directory, dangling link): such a
// name is never written over.
bool NameIsTaken(const QString &path);

// A path that names no existing entry: the name itself, else "1-" + name, "2-" + name ...
// in the same directory.
QString MakeUniqueFileName(const QString &path);

// Renames from -> to only when "to" does not exist, atomically (a racing writer cannot
// be overwritten). Returns 0 or the errno of the failure (EEXIST when "to" is taken).
int RenameNoReplace(const QString &from, const QString &to);
