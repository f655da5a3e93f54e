// The settings file is plain text that anyone may edit: any content reads as values or
// as absent ones, and no value handed out is longer than the reader's limit.

#include "FuzzSplit.h"
#include "config/store/MdlRegistry.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static QTemporaryDir dir;
    static int round = 0;
    // A directory of its own per input: the settings reader may keep a parsed file for a
    // while, keyed by its path and time stamp.
    const QString config = dir.filePath(QString::number(round++ % 64));
    QDir().mkpath(config);
    qputenv("PARCELON_CONFIG_DIR", QFile::encodeName(config));
    QFile f(MdlRegistry::settingsFilePath());
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return 0;
    f.write(reinterpret_cast<const char *>(data), qint64(size));
    f.close();

    const QString global = QString::fromLatin1(MdlRegistry::SectionGlobalConfig);
    const QString app = QString::fromLatin1(MdlRegistry::SectionAppSettings);
    for (const char *name : {"AutoExit", "ShowErrorMsgs", "UseLogFile", "LogFileName",
                             "ProfilesConfigFile", "SendmailCommand"}) {
        const QString v = MdlRegistry::ReadProductValue(global, QLatin1String(name));
        fuzzsplit::check(v.toUtf8().size() <= MdlRegistry::MaxValueBytes, "value within limit");
    }
    for (const char *name : {"ConfigFlag", "AutoInit", "RunAtSysStartup"})
        (void)MdlRegistry::ReadProductValue(app, QLatin1String(name));
    QFile::remove(MdlRegistry::settingsFilePath());
    return 0;
}
