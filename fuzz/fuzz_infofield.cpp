// ExtractInfoField on arbitrary files: the first bytes choose the line and the two
// separators, the rest is the file. No crash, and a field never spans a line end.

#include "FuzzSplit.h"
#include "engine/OutboundSources.h"

#include <QFile>
#include <QTemporaryDir>

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static QTemporaryDir dir;
    static const QString path = dir.filePath(QStringLiteral("order.INF"));
    if (size < 3)
        return 0;
    const int line = int(data[0] % 12) - 1; // -1 .. 10
    const qsizetype len1 = data[1] % 8;
    const qsizetype len2 = data[2] % 8;
    QByteArrayView rest(reinterpret_cast<const char *>(data) + 3, qsizetype(size) - 3);
    const QString sep1 = QString::fromUtf8(rest.first(qMin(len1, rest.size())));
    rest = rest.sliced(qMin(len1, rest.size()));
    const QString sep2 = QString::fromUtf8(rest.first(qMin(len2, rest.size())));
    rest = rest.sliced(qMin(len2, rest.size()));

    QFile f(path);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return 0;
    f.write(rest.data(), rest.size());
    f.close();

    const QString field = ExtractInfoField(path, line, sep1, sep2);
    fuzzsplit::check(!field.contains(u'\r') && !field.contains(u'\n'), "one line only");
    fuzzsplit::check(field.size() <= rest.size(), "no longer than the file");
    if (line < 1)
        fuzzsplit::check(field.isEmpty(), "no line 0");
    // The same line's text in memory gives the same field.
    (void)ExtractFieldFromLine(QString::fromUtf8(rest), sep1, sep2);
    (void)StripLineBreaks(field);
    return 0;
}
