#pragma once

#include <QString>

// Global settings, kept as text values in an INI file that stands for the product key:
// $PARCELON_CONFIG_DIR/parcelon.ini, else $XDG_CONFIG_HOME/parcelon/parcelon.ini
// (~/.config/... without XDG_CONFIG_HOME). Every call opens and closes the file, so a
// write is seen at once by every other process.
namespace MdlRegistry
{

// The root a key path is opened under. There is one store on this platform; the root is
// kept so that key paths read the same as everywhere else in the system.
enum class RegRoot { HKEY_LOCAL_MACHINE };

// The product key; its sections are INI groups of the same name.
inline constexpr char ProductKey[] = "Software\\KVT\\Parcelon V3";
inline constexpr char SectionAppSettings[] = "AppSettings";
inline constexpr char SectionGlobalConfig[] = "GlobalConfig";

// The longest value a read accepts, in bytes of UTF-8; longer values read as absent.
inline constexpr int MaxValueBytes = 1024;

// The directory that holds the settings (and the default profile file, machine.key).
QString configDir();
// Full path of the settings file.
QString settingsFilePath();

// Reads a value as text. On any failure (missing file, key or value, a value over
// MaxValueBytes) text becomes "" and the result is false. A value of a type without a
// text form (binary) gives true and leaves text as the caller passed it.
bool RegReadValue(RegRoot root, const QString &keyPath, const QString &valueName, QString &text);

// Writes a value, creating the key when missing. An empty text is written as " " and
// also left so in the caller's variable. False when the value could not be stored.
bool RegWriteValue(RegRoot root, const QString &keyPath, const QString &valueName, QString &text);
bool RegWriteValue(RegRoot root, const QString &keyPath, const QString &valueName,
                   const QString &text);

// Deletes a value; true when it was there and is gone.
bool RegRemoveValue(RegRoot root, const QString &keyPath, const QString &valueName);

// RegReadValue/RegWriteValue on the product key + "\" + section.
QString ReadProductValue(const QString &section, const QString &valueName);
bool WriteProductValue(const QString &section, const QString &valueName, QString &text);
bool WriteProductValue(const QString &section, const QString &valueName, const QString &text);

} // namespace MdlRegistry
