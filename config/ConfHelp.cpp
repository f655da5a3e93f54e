/*
 * Finds help pages on disk and opens them in the desktop's browser. HelpDirectory picks the root
 * from an environment variable or from a path beside the executable. TopicUrl walks the topic's
 * path down from that root, matching each part against a directory listing without regard to case.
 * ShowHelpTopic opens the result and, if the page exists but nothing could show it, puts
 * OpenFailedText in a warning box through ConfModule::ShowMessage.
 */
#include "config/ConfHelp.h"

#include "config/ConfModule.h"

#include <QApplication>
#include <QStandardPaths>

#include <QCoreApplication>
#include <QDesktopServices>
#include <QDir>
#include <QFileInfo>

namespace ConfHelp
{
QString HelpDirectory()
{
    const QString fromEnv = qEnvironmentVariable("PARCELON_HELP_DIR");
    // A non-empty variable is used as it is, without checking that it exists; if it is wrong,
    // every topic resolves to an empty URL.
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
    // A topic with no parts, such as "" or "/", gives an empty URL, and so does one with a ".."
    // part; this is decided before any directory is listed.
    if (parts.isEmpty() || parts.contains(QStringLiteral("..")))
        return {};
    for (int i = 0; i < parts.size(); ++i) {
        const bool last = i == parts.size() - 1;
        // Only the last part is looked for among files and the earlier parts among subdirectories.
        // So "Html/Page.htm" needs a folder named html, in any case, that holds page.htm, in any
        // case.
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

QString OpenFailedText(const QString &page)
{
    QString text = QStringLiteral("The help page %1 could not be opened: no program to show it "
                                  "was found.")
                       .arg(page);
    // The install hint is added only when xdg-open cannot be found on the search path.
    if (QStandardPaths::findExecutable(QStringLiteral("xdg-open")).isEmpty())
        text += QStringLiteral(" Install the package xdg-utils (and a web browser).");
    return text;
}

bool ShowHelpTopic(const QString &topic)
{
    const QUrl url = TopicUrl(topic);
    if (!url.isValid() || url.isEmpty())
        return false;
    // Outside a desktop Qt knows, local pages go to xdg-open.
    const bool opened = QDesktopServices::openUrl(url);
    if (!opened)
        ConfModule::ShowMessage(QApplication::activeWindow(), QMessageBox::Warning,
                                OpenFailedText(url.toLocalFile()));
    return opened;
}
} // namespace ConfHelp
