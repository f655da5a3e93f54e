/*
 * Reads and writes the stored processing schedule text. `Parse` splits one stored text into the
 * whole leading number, the count before the last character and the unit digit. `form` picks the
 * form from the whole number alone. `Format` builds the stored text back from the dialog's
 * choices.
 */
#include "config/store/AutoExitSetting.h"

#include <limits>

namespace AutoExitSetting
{
qint64 LeadingNumber(const QString &text)
{
    // Example: "  -42x" skips two blanks, reads the sign, then the digits 4 and 2, and returns
    // -42.
    qsizetype i = 0;
    while (i < text.size() && (text[i] == QLatin1Char(' ') || text[i] == QLatin1Char('\t')))
        ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == QLatin1Char('-') || text[i] == QLatin1Char('+'))) {
        negative = text[i] == QLatin1Char('-');
        ++i;
    }
    qint64 value = 0;
    // Only ASCII digits count; other Unicode digits end the number.
    for (; i < text.size() && text[i].isDigit() && text[i].unicode() < 128; ++i) {
        // Stops reading once the value passes a twentieth of the largest qint64, so value*10+digit
        // cannot overflow. Further digits are dropped.
        if (value > std::numeric_limits<qint64>::max() / 20)
            break;
        value = value * 10 + (text[i].unicode() - '0');
    }
    return negative ? -value : value;
}

Form Schedule::form() const
{
    if (value == -1)
        return Form::ExitAfterProcessing;
    if (value == 0)
        return Form::SinglePass;
    return Form::Interval;
}

Schedule Parse(const QString &stored)
{
    Schedule s;
    s.value = LeadingNumber(stored);
    // For "51": value 51, countText "5", count 5, unit 1. For "-1": countText "-", count 0, unit
    // 1. Empty text gives all zeros, which is SinglePass.
    s.countText = stored.left(stored.size() - 1);
    s.count = LeadingNumber(s.countText);
    s.unit = LeadingNumber(stored.right(1));
    return s;
}

QString Format(bool exitAfterProcessing, bool checkEvery, const QString &intervalText,
               int unitIndex)
{
    // exitAfterProcessing wins over checkEvery; with neither set the result is a single pass.
    if (exitAfterProcessing)
        return QStringLiteral("-1");
    if (checkEvery)
        return QString::number(LeadingNumber(intervalText)) + QString::number(unitIndex);
    return QStringLiteral("0");
}
} // namespace AutoExitSetting
