#pragma once

#include <QString>
#include <QtGlobal>

// GlobalConfig/AutoExit, the processing schedule, as the engine and the configuration
// dialog read and write it. Three forms: "-1" (one pass, then the console exits), "0" or
// absent (one pass), or a count followed by one unit digit (0 seconds, 1 minutes,
// 2 hours): "51" is every 5 minutes, "100" every 10 seconds.
namespace AutoExitSetting
{
// The number a text begins with: leading blanks and tabs, an optional sign, digits; 0 when
// there is none. Settings are stored as text and read back this way.
qint64 LeadingNumber(const QString &text);

enum class Form { ExitAfterProcessing, SinglePass, Interval };

struct Schedule {
    qint64 value = 0;  // the number the whole text begins with
    QString countText; // all but the last character, as stored
    qint64 count = 0;  // the number countText begins with
    qint64 unit = 0;   // the number the last character is (0 when it is no digit)

    // -1 exits after processing, 0 is one pass, anything else an interval.
    Form form() const;
};

Schedule Parse(const QString &stored);

// The stored text of the dialog's choices. intervalText is the count as typed: the number
// it begins with is stored ("5x" gives 5, "007" gives 7).
QString Format(bool exitAfterProcessing, bool checkEvery, const QString &intervalText,
               int unitIndex);
} // namespace AutoExitSetting
