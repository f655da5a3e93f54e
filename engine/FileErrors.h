#pragma once

#include <QString>

// Numbered file errors as the log and the boxes report them: permission denied is 70,
// a rename or access failure 75, a missing path 76, anything else its errno.
struct FileError {
    int number = 0;
    QString description;
};

FileError FileErrorFromErrno(int err);

// "<number> <description>", the form every unnamed error is logged in.
QString FileErrorLogText(const FileError &e);
// "Error :<number>\r<description>", the box text for an unnamed error.
QString FileErrorBoxText(const FileError &e);
