/*
 * Reads and writes the console's values through MdlRegistry, in the GlobalConfig and AppSettings
 * sections, and turns them into flags, a configuration verdict and a window geometry. Geometry
 * travels as four named values: ReadGeometry reads them into StoredGeometry, RestoredGeometry fits
 * them to the screen before use, and SaveGeometry writes them back in the same order.
 */
#include "console/ConsoleSettings.h"

#include "config/TdrConf.h"
#include "config/store/AutoExitSetting.h"
#include "config/store/MdlRegistry.h"

#include <cmath>

namespace
{
const QString kGlobal = QLatin1String(MdlRegistry::SectionGlobalConfig);
const QString kApp = QLatin1String(MdlRegistry::SectionAppSettings);
const char *const kGeometryNames[] = {"TdConsolePosLeft", "TdConsolePosTop", "TdConsolePosWidth",
                                      "TdConsolePosHeight"};

// Reads a GlobalConfig value and passes it through AutoExitSetting::LeadingNumber; ReadFlags
// compares only that result.
qint64 Global(const char *name)
{
    return AutoExitSetting::LeadingNumber(
        MdlRegistry::ReadProductValue(kGlobal, QLatin1String(name)));
}

// A stored pixel value; -1 unless the whole text is a number.
double StoredNumber(const QString &text)
{
    bool ok = false;
    const double v = text.trimmed().toDouble(&ok);
    return ok && std::isfinite(v) ? v : -1;
}
} // namespace

namespace ConsoleSettings
{

Flags ReadFlags()
{
    Flags f;
    f.AutoInit = Global("AutoInit") == 1;
    // Unlike the other three flags, AutoExit is on for -1, not for 1.
    f.AutoExit = Global("AutoExit") == -1;
    f.InitMinimized = Global("InitMinimized") == 1;
    f.HideWhenMinimized = Global("HideWhenMinimized") == 1;
    return f;
}

int CheckConfiguration()
{
    // The result is a sum of bits. A missing flag with no profiles gives 1 + 2 = 3; a present flag
    // with no profiles gives 2.
    int result = 0;
    if (MdlRegistry::ReadProductValue(kGlobal, QStringLiteral("ConfigFlag")) != QLatin1String("1"))
        result += 1;
    TdrConf conf;
    if (conf.NProfilesConfig() == 0)
        result += 2;
    // Both checks passing gives -1 rather than 0, so callers test for a value above 0.
    return result == 0 ? -1 : result;
}

StoredGeometry ReadGeometry()
{
    double v[4];
    for (int i = 0; i < 4; ++i)
        v[i] = StoredNumber(MdlRegistry::ReadProductValue(kApp, QLatin1String(kGeometryNames[i])));
    return {v[0], v[1], v[2], v[3]};
}

bool SaveGeometry(const QRect &g)
{
    const int v[4] = {g.left(), g.top(), g.width(), g.height()};
    for (int i = 0; i < 4; ++i) {
        // Each value is written as the text of a float, which StoredNumber reads back. A failed
        // write stops the loop, so later names keep their old text.
        if (!MdlRegistry::WriteProductValue(kApp, QLatin1String(kGeometryNames[i]),
                                            QString::number(float(v[i]))))
            return false;
    }
    return true;
}

QRect RestoredGeometry(const StoredGeometry &s, const QSize &screen)
{
    // A negative or unreadable position (-1) starts at the screen edge.
    double left = std::max(s.left, 0.0);
    double top = std::max(s.top, 0.0);
    double width = s.width;
    double height = s.height;
    // A size too small to use (or none at all) gives the default window.
    if (width < 400 || height < 200) {
        left = top = 0;
        width = 700;
        height = 500;
    }
    // A window whose corner lies past the screen's right or bottom edge moves to 0,0. For example,
    // 1500,100 with 800 x 600 on a 1280 x 800 screen becomes 0,0 with 800 x 600.
    if (left >= screen.width() || top >= screen.height())
        left = top = 0;
    // Only the size is clipped to the screen, so left plus width can still pass the right edge.
    width = std::min(width, double(screen.width()));
    height = std::min(height, double(screen.height()));
    return QRect(int(std::lround(left)), int(std::lround(top)), int(std::lround(width)),
                 int(std::lround(height)));
}

bool IsDebugCommandLine(const QStringList &arguments)
{
    // The arguments are joined with spaces, so "-debug" matches but "-DEBUG x" does not, and an
    // empty list gives an empty line, which matches nothing.
    const QString line = arguments.join(QLatin1Char(' '));
    return line.compare(QLatin1String("-DEBUG"), Qt::CaseInsensitive) == 0 ||
           line.compare(QLatin1String("/DEBUG"), Qt::CaseInsensitive) == 0;
}

void WriteAppPathWhenBlank(const QString &directory)
{
    if (MdlRegistry::ReadProductValue(kApp, QStringLiteral("AppPath")).trimmed().isEmpty())
        MdlRegistry::WriteProductValue(kApp, QStringLiteral("AppPath"), directory);
}

} // namespace ConsoleSettings
