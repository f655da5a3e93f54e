/*
 * Syntax checks built one on another: IsValidEmailAddress splits at "@" and hands the part after
 * it to IsValidHostName, which upper-cases the trimmed text and accepts either what
 * ParseDottedAddress takes or a name of two or more labels whose last one passes isTopLevelLabel.
 * Nothing is looked up or resolved.
 */
#include "mailengine/mime/AddressValidation.h"

#include <QStringList>

namespace
{

// Upper case only: IsValidHostName upper-cases the host before any label reaches this test.
bool isLetter(QChar c)
{
    return c >= QLatin1Char('A') && c <= QLatin1Char('Z');
}

// A top-level label as the root zone has them today: letters only, or an IDN "xn--" label.
bool isTopLevelLabel(const QString &label)
{
    if (label.size() < 2 || label.size() > 63)
        return false;
    // Matches only because the host was upper-cased; "XN--" alone, or a label ending in "-", is
    // refused.
    if (label.startsWith(QLatin1String("XN--"))) {
        if (label.size() == 4 || label.endsWith(QLatin1Char('-')))
            return false;
        for (QChar c : label) {
            if (!isLetter(c) && !(c >= QLatin1Char('0') && c <= QLatin1Char('9')) &&
                c != QLatin1Char('-'))
                return false;
        }
        return true;
    }
    for (QChar c : label) {
        if (!isLetter(c))
            return false;
    }
    return true;
}

} // namespace

bool ParseDottedAddress(const QString &text, quint32 *address)
{
    const QStringList parts = text.split(QLatin1Char('.'));
    if (parts.size() != 4)
        return false;
    quint32 a = 0;
    for (int i = 0; i < 4; ++i) {
        const QString &p = parts[i];
        if (p.isEmpty())
            return false;
        quint32 value = 0;
        for (QChar c : p) {
            if (c < QLatin1Char('0') || c > QLatin1Char('9'))
                return false;
            // Checked after every digit, so a long run of digits cannot overflow: "256" fails on
            // its third digit, while leading zeros such as "007" pass.
            value = value * 10 + quint32(c.unicode() - '0');
            if (value > 255)
                return false;
        }
        if (i == 0 && value > 239) // multicast and reserved ranges are no mail hosts
            return false;
        a = a << 8 | value;
    }
    if (address)
        *address = a;
    return true;
}

bool IsValidDottedAddress(const QString &text)
{
    return ParseDottedAddress(text, nullptr);
}

bool IsValidHostName(const QString &text)
{
    const QString host = text.trimmed().toUpper();
    if (IsValidDottedAddress(host))
        return true;
    const QStringList parts = host.split(QLatin1Char('.'));
    return parts.size() >= 2 && isTopLevelLabel(parts.last());
}

bool IsValidEmailAddress(QString &AddressString)
{
    const QStringList parts = AddressString.split(QLatin1Char('@'));
    return parts.size() == 2 && IsValidHostName(parts[1]);
}
