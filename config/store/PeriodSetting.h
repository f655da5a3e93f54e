#pragma once

#include <QString>
#include <QtGlobal>

// A period in a setting (SendRetryPeriod): "5d", "36h", "90m", "30s", or a number of days
// alone, in milliseconds; -1 when the text is none of these.
namespace PeriodSetting
{
qint64 Milliseconds(const QString &text);
} // namespace PeriodSetting
