#include "config/store/MdlRegistry.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSettings>
#include <QStringList>

#include <cerrno>
#include <fcntl.h>
#include <limits>
#include <sys/stat.h>
#include <unistd.h>

namespace MdlRegistry
{

namespace
{

// The INI group of a key path: the product key's sections are the top-level groups
// ("AppSettings", "GlobalConfig"); any other key keeps its whole path.
QString groupOf(const QString &keyPath)
{
    const QString product = QString::fromLatin1(ProductKey);
    QString rest = keyPath;
    if (rest.compare(product, Qt::CaseInsensitive) == 0)
        return QString();
    if (rest.startsWith(product + u'\\', Qt::CaseInsensitive))
        rest = rest.mid(product.size() + 1);
    rest.replace(u'\\', u'/');
    while (rest.endsWith(u'/'))
        rest.chop(1);
    return rest;
}

QString fullKey(const QString &keyPath, const QString &valueName)
{
    const QString g = groupOf(keyPath);
    return g.isEmpty() ? valueName : g + u'/' + valueName;
}

// The settings file may hold secrets: the directory is made 0700 and the file 0600
// before the first write (QSettings keeps the mode of an existing file when it saves).
bool prepareForWrite(const QString &file)
{
    const QString dir = QFileInfo(file).absolutePath();
    if (!QFileInfo(dir).isDir()) {
        if (!QDir().mkpath(dir))
            return false;
        ::chmod(QFile::encodeName(dir).constData(), 0700);
    }
    const QByteArray native = QFile::encodeName(file);
    const int fd = ::open(native.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd >= 0)
        ::close(fd);
    else if (errno != EEXIST)
        return false;
    return true;
}

} // namespace

QString configDir()
{
    const QString overridden = qEnvironmentVariable("PARCELON_CONFIG_DIR");
    if (!overridden.isEmpty())
        return QDir::cleanPath(overridden);
    QString base = qEnvironmentVariable("XDG_CONFIG_HOME");
    // XDG: a relative value is invalid and is ignored.
    if (base.isEmpty() || QDir::isRelativePath(base))
        base = QDir::homePath() + QStringLiteral("/.config");
    return QDir::cleanPath(base + QStringLiteral("/parcelon"));
}

QString settingsFilePath()
{
    return configDir() + QStringLiteral("/parcelon.ini");
}

bool RegReadValue(RegRoot, const QString &keyPath, const QString &valueName, QString &text)
{
    // A value of a type that has no text form leaves the caller's text as it was; every
    // failure empties it.
    const QString callerText = text;
    text.clear();
    const QString file = settingsFilePath();
    if (valueName.isEmpty() || !QFileInfo(file).isFile())
        return false;
    QSettings s(file, QSettings::IniFormat);
    if (s.status() != QSettings::NoError)
        return false;
    const QVariant v = s.value(fullKey(keyPath, valueName));
    if (!v.isValid())
        return false;
    QString value;
    switch (v.typeId()) {
    case QMetaType::QString:
        value = v.toString();
        break;
    case QMetaType::QStringList:
        // A hand-edited "a, b" line: QSettings splits it; give back the text.
        value = v.toStringList().join(u',');
        break;
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
        value = QString::number(v.toLongLong());
        break;
    default:
        // Binary and other typed values do not read as text.
        text = callerText;
        return true;
    }
    if (value.toUtf8().size() > MaxValueBytes)
        return false;
    text = value;
    return true;
}

bool RegWriteValue(RegRoot, const QString &keyPath, const QString &valueName, QString &text)
{
    if (text.isEmpty())
        text = QStringLiteral(" ");
    const QString file = settingsFilePath();
    if (valueName.isEmpty() || !prepareForWrite(file))
        return false;
    QSettings s(file, QSettings::IniFormat);
    if (s.status() != QSettings::NoError || !s.isWritable())
        return false;
    s.setValue(fullKey(keyPath, valueName), text);
    s.sync();
    return s.status() == QSettings::NoError;
}

bool RegWriteValue(RegRoot root, const QString &keyPath, const QString &valueName,
                   const QString &text)
{
    QString copy = text;
    return RegWriteValue(root, keyPath, valueName, copy);
}

bool RegRemoveValue(RegRoot, const QString &keyPath, const QString &valueName)
{
    const QString file = settingsFilePath();
    if (valueName.isEmpty() || !QFileInfo(file).isFile())
        return false;
    QSettings s(file, QSettings::IniFormat);
    const QString key = fullKey(keyPath, valueName);
    if (s.status() != QSettings::NoError || !s.contains(key))
        return false;
    s.remove(key);
    s.sync();
    return s.status() == QSettings::NoError;
}

static QString productKeyPath(const QString &section)
{
    return QString::fromLatin1(ProductKey) + u'\\' + section;
}

QString ReadProductValue(const QString &section, const QString &valueName)
{
    QString text;
    RegReadValue(RegRoot::HKEY_LOCAL_MACHINE, productKeyPath(section), valueName, text);
    return text;
}

bool WriteProductValue(const QString &section, const QString &valueName, QString &text)
{
    return RegWriteValue(RegRoot::HKEY_LOCAL_MACHINE, productKeyPath(section), valueName, text);
}

bool WriteProductValue(const QString &section, const QString &valueName, const QString &text)
{
    QString copy = text;
    return WriteProductValue(section, valueName, copy);
}

} // namespace MdlRegistry
