#include "config/ConfHelp.h"

#include <QCoreApplication>
#include <QDesktopServices>
#include <QDir>
#include <QFileInfo>

namespace ConfHelp
{
QString HelpDirectory()
{
    const QString fromEnv = qEnvironmentVariable("PARCELON_HELP_DIR");
    if (!fromEnv.isEmpty())
        return QDir::cleanPath(fromEnv);
    return QDir::cleanPath(QCoreApplication::applicationDirPath() +
                           QStringLiteral("/../share/parcelon/help"));
}

QUrl TopicUrl(const QString &topic)
{
    // Each path component is matched without regard to letter case: the dialogs spell
    // the same folder "Html/" and "html/".
    QDir dir(HelpDirectory());
    const QStringList parts = QString(topic)
                                  .replace(QLatin1Char('\\'), QLatin1Char('/'))
                                  .split(QLatin1Char('/'), Qt::SkipEmptyParts);
    if (parts.isEmpty() || parts.contains(QStringLiteral("..")))
        return {};
    for (int i = 0; i < parts.size(); ++i) {
        const bool last = i == parts.size() - 1;
        const QStringList entries =
            dir.entryList(last ? QDir::Files : QDir::Dirs | QDir::NoDotAndDotDot);
        QString match;
        for (const QString &e : entries) {
            if (e.compare(parts.at(i), Qt::CaseInsensitive) == 0) {
                match = e;
                break;
            }
        }
        if (match.isEmpty())
            return {};
        if (last)
            return QUrl::fromLocalFile(dir.filePath(match));
        dir.cd(match);
    }
    return {};
}

bool ShowHelpTopic(const QString &topic)
{
    const QUrl url = TopicUrl(topic);
    return url.isValid() && !url.isEmpty() && QDesktopServices::openUrl(url);
}
} // namespace ConfHelp
