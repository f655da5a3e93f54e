#pragma once

#include <QString>

// Settings that belong to the configuration engine: where the profile file lives and
// the start-up entry. (LoadGlobalParams/SaveGlobalParams live with the dialog.)
namespace MdlRegistryConfEngine
{

// The configuration engine's own directory: the configuration directory (installation
// directories are not writable). No trailing "/" except for the root.
QString GetAppPath();

// The profile file path. A configured path whose file does not exist is replaced, in the
// settings too, by GetAppPath() + "/PCN3PF.PCF". When that cannot be stored the message
// "Error writing Registry!" is shown and the result is "".
QString GetProfilesConfigFile();

// Stores GlobalConfig/ProfilesConfigFile.
bool SetProfilesConfigFile(const QString &path);

// The start-up entry: the XDG autostart file $XDG_CONFIG_HOME/autostart/parcelon.desktop.
QString startupEntryPath();
// Creates (on) or removes (off) the entry. consoleProgram is the program it starts; empty
// means "pcn3" beside the running executable, or on PATH when it is not there. Removing
// an entry that does not exist succeeds silently.
bool SetStartupEntry(bool on, const QString &consoleProgram = QString());
bool StartupEntryExists();

} // namespace MdlRegistryConfEngine
