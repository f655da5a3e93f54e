/*
 * Splits a chunk of log bytes into complete lines and reports the bytes they used, so a partial
 * last line is read again next time.
 */
#include "console/LogLines.h"

LogLines SplitLogLines(QByteArrayView data, bool afterCr)
{
    LogLines out;
    qsizetype start = 0;
    if (afterCr && !data.isEmpty() && data.front() == '\n')
        start = 1;
    out.consumed = start;
    for (qsizetype i = start; i < data.size(); ++i) {
        const char c = data[i];
        if (c != '\n' && c != '\r')
            continue;
        out.lines << QString::fromUtf8(data.sliced(start, i - start));
        const bool crLf = c == '\r' && i + 1 < data.size() && data[i + 1] == '\n';
        // True only for a lone CR as the final byte; e.g. "a\r" gives one line, consumed 2,
        // endsWithCr true.
        out.endsWithCr = c == '\r' && !crLf && i + 1 == data.size();
        if (crLf)
            ++i;
        start = i + 1;
        out.consumed = start;
    }
    return out;
}
