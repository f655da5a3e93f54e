/*
 * Maps an errno to the numbered file errors that the log and the boxes report, and formats one for
 * each.
 */
#include "engine/FileErrors.h"

#include <cerrno>
#include <cstring>

FileError FileErrorFromErrno(int err)
{
    switch (err) {
    case EACCES:
    case EPERM:
        return {70, QStringLiteral("Permission denied")};
    case ENOENT:
    case ENOTDIR:
        return {76, QStringLiteral("Path not found")};
    default:
        // Any other errno keeps its own number, with the C library's text for it.
        return {err, QString::fromLocal8Bit(std::strerror(err))};
    }
}

QString FileErrorLogText(const FileError &e)
{
    return QString::number(e.number) + QLatin1Char(' ') + e.description;
}

QString FileErrorBoxText(const FileError &e)
{
    return QStringLiteral("Error :") + QString::number(e.number) + QLatin1Char('\r') +
           e.description;
}
