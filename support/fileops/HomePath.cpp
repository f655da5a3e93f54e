/*
 * Replaces a leading "~" with the user's home; "~user" and other paths stay as written.
 */
#include "support/fileops/HomePath.h"

#include <QDir>

namespace HomePath
{
QString Expand(const QString &path)
{
    if (path == QLatin1String("~"))
        return QDir::homePath();
    if (path.startsWith(QLatin1String("~/")))
        return QDir::homePath() + path.mid(1);
    return path;
}
} // namespace HomePath
