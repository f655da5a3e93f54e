/*
 * Finds the profile file and manages the start-up entry, both kept under the configuration
 * directory from MdlRegistry. GetProfilesConfigFile reads the stored path and, when it names no
 * regular file, builds the default and stores it through SetProfilesConfigFile before returning
 * it. SetStartupEntry writes or removes an XDG autostart desktop file whose Exec line runs the
 * console program.
 */
#include "config/store/MdlRegistryConfEngine.h"

#include "config/store/MdlRegistry.h"
#include "config/store/Mdl_FicheiroConf.h"
#include "config/store/StoreMessages.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QStandardPaths>

namespace MdlRegistryConfEngine
{

QString GetAppPath()
{
    return MdlRegistry::configDir();
}

QString GetProfilesConfigFile()
{
    // ReadProductValue gives "" on any failure, so an unset, unreadable or overlong value also
    // ends in the default.
    const QString p =
        MdlRegistry::ReadProductValue(QString::fromLatin1(MdlRegistry::SectionGlobalConfig),
                                      QStringLiteral("ProfilesConfigFile"));
    // The exact path must name a regular file: a name that only matches in another
    // letter case, or as a pattern, could not be opened by the readers.
    if (!p.isEmpty() && QFileInfo(p).isFile())
        return p;
    QString def = GetAppPath();
    // A "/" is added only when missing, so a root GetAppPath of "/" does not give "//".
    if (!def.endsWith(u'/'))
        def += u'/';
    def += QString::fromLatin1(Mdl_FicheiroConf::DefaultFileName);
    // The default is stored before it is returned, so the next call and other processes resolve
    // the same path.
    if (!SetProfilesConfigFile(def)) {
        showStoreMessage(StoreMessageIcon::Error, QStringLiteral("Error writing Registry!"));
        return QString();
    }
    return def;
}

bool SetProfilesConfigFile(const QString &path)
{
    return MdlRegistry::WriteProductValue(QString::fromLatin1(MdlRegistry::SectionGlobalConfig),
                                          QStringLiteral("ProfilesConfigFile"), path);
}

static QString xdgConfigHome()
{
    const QString base = qEnvironmentVariable("XDG_CONFIG_HOME");
    // A relative XDG_CONFIG_HOME is ignored, the same rule MdlRegistry::configDir follows.
    if (base.isEmpty() || QDir::isRelativePath(base))
        return QDir::homePath() + QStringLiteral("/.config");
    return QDir::cleanPath(base);
}

QString startupEntryPath()
{
    return xdgConfigHome() + QStringLiteral("/autostart/parcelon.desktop");
}

// Desktop-entry quoting of one Exec argument: inside double quotes, `"`, `` ` ``, `$` and
// `\` are escaped with a backslash, and the whole key value then doubles each backslash.
static QString quoteExecArgument(const QString &arg)
{
    QString q;
    for (QChar c : arg) {
        if (c == u'"' || c == u'`' || c == u'$' || c == u'\\')
            q += u'\\';
        q += c;
    }
    q = u'"' + q + u'"';
    // Backslash doubling comes after the quoting step: a"b becomes a\"b, then "a\"b", then
    // "a\\"b".
    q.replace(u'\\', QStringLiteral("\\\\"));
    // "%" introduces field codes.
    q.replace(u'%', QStringLiteral("%%"));
    return q;
}

bool SetStartupEntry(bool on, const QString &consoleProgram)
{
    const QString path = startupEntryPath();
    // Turning the entry off succeeds when there is no file or it was removed.
    if (!on)
        return !QFileInfo::exists(path) || QFile::remove(path);

    QString program = consoleProgram;
    if (program.isEmpty()) {
        const QString beside = QCoreApplication::applicationDirPath() + QStringLiteral("/pcn3");
        if (QCoreApplication::instance() && QFileInfo(beside).isExecutable())
            program = beside;
        else
            program = QStandardPaths::findExecutable(QStringLiteral("pcn3"));
        // Falls back to the bare name when no executable was found beside the program or on PATH.
        if (program.isEmpty())
            program = QStringLiteral("pcn3");
    }
    if (!QDir().mkpath(QFileInfo(path).absolutePath()))
        return false;
    // QSaveFile writes to a temporary file and replaces the entry only on commit, so a failed
    // write leaves any earlier entry as it was.
    QSaveFile f(path);
    if (!f.open(QIODevice::WriteOnly))
        return false;
    const QByteArray body = "[Desktop Entry]\n"
                            "Type=Application\n"
                            "Name=Parcelon V3\n"
                            "GenericName=Mail Automation Console\n"
                            "Comment=Parcelon mail automation console\n"
                            "Exec=" +
                            quoteExecArgument(program).toUtf8() +
                            "\n"
                            "Icon=parcelon\n"
                            "Terminal=false\n"
                            "StartupWMClass=pcn3\n"
                            "X-GNOME-Autostart-enabled=true\n";
    f.write(body);
    return f.commit();
}

bool StartupEntryExists()
{
    return QFileInfo::exists(startupEntryPath());
}

} // namespace MdlRegistryConfEngine
