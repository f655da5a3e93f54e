#pragma once

#include <QRect>
#include <QStringList>

// The console's own settings and the checks it makes at start-up.
namespace ConsoleSettings
{

// The four start-up flags of GlobalConfig; all off when they cannot be read.
struct Flags {
    bool AutoInit = false;          // AutoInit is 1: start the engine after start-up
    bool AutoExit = false;          // AutoExit is -1: end when the engine stopped
    bool InitMinimized = false;     // InitMinimized is 1
    bool HideWhenMinimized = false; // HideWhenMinimized is 1
};
Flags ReadFlags();

// The configuration check: -1 when configured (ConfigFlag is "1" and there is a profile),
// else 1 for a missing flag plus 2 for no profiles.
int CheckConfiguration();

// The window's geometry as stored in AppSettings, in pixels; -1 for a value that is not a
// number.
struct StoredGeometry {
    double left = -1, top = -1, width = -1, height = -1;
};
StoredGeometry ReadGeometry();
// Writes left, top, width and height in that order; the first failed write ends it.
bool SaveGeometry(const QRect &geometry);
// Where the window opens: unusable sizes give 700 x 500 at 0,0; the window is kept on a
// screen of the given size.
QRect RestoredGeometry(const StoredGeometry &stored, const QSize &screen);

// True when the arguments (after the program and Qt's own options) are exactly "-DEBUG"
// or "/DEBUG", in any letter case.
bool IsDebugCommandLine(const QStringList &arguments);

// Writes the console's directory into AppSettings\AppPath when that is empty or blank.
void WriteAppPathWhenBlank(const QString &directory);

} // namespace ConsoleSettings
