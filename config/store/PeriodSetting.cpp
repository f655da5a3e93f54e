/*
 * Converts a period text into milliseconds: the suffix picks the unit, and no suffix means days.
 */
#include "config/store/PeriodSetting.h"

#include <limits>

namespace PeriodSetting
{
qint64 Milliseconds(const QString &text)
{
    QString t = text.trimmed().toLower();
    qint64 unit = 24 * 3600 * 1000;
    if (t.endsWith(u'd') || t.endsWith(u'h') || t.endsWith(u'm') || t.endsWith(u's')) {
        const QChar u = t.back();
        unit = u == u'd' ? unit : u == u'h' ? 3600 * 1000 : u == u'm' ? 60 * 1000 : 1000;
        t.chop(1);
    }
    bool ok = false;
    const qint64 n = t.toLongLong(&ok);
    // Rejects empty or negative numbers and any n whose product would overflow qint64; e.g. "36h"
    // gives 129600000.
    if (!ok || n < 0 || n > std::numeric_limits<qint64>::max() / unit)
        return -1;
    return n * unit;
}
} // namespace PeriodSetting
