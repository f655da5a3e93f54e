#include "engine/OutboundSources.h"

#include <QFile>

QString StripLineBreaks(const QString &text)
{
    QString out;
    out.reserve(text.size());
    for (const QChar c : text) {
        if (c != QLatin1Char('\r') && c != QLatin1Char('\n') && c != QChar(0))
            out += c;
    }
    return out;
}

QString ExtractFieldFromLine(const QString &lineText, const QString &sep1, const QString &sep2)
{
    const qsizetype s = sep1.isEmpty() ? 0 : lineText.indexOf(sep1, 0, Qt::CaseInsensitive);
    if (s < 0)
        return QString();
    const qsizetype from = s + sep1.size();
    const qsizetype e =
        sep2.isEmpty() ? from : lineText.indexOf(sep2, from, Qt::CaseInsensitive);
    if (e < 0)
        return QString();
    return lineText.mid(from, e - from);
}

QString ExtractInfoField(const QString &path, int line, const QString &sep1, const QString &sep2)
{
    if (line < 1)
        return QString();
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QString();
    if (file.size() > kMaxInfoFileSize)
        return QString();

    // Read only as far as the wanted line, in blocks; the size check above bounds it.
    QByteArray current;
    int count = 1;
    bool lastWasCr = false;
    char block[4096];
    for (;;) {
        const qint64 n = file.read(block, sizeof block);
        if (n < 0)
            return QString();
        if (n == 0)
            break;
        for (qint64 i = 0; i < n; ++i) {
            const char c = block[i];
            if (c == '\0')
                return QString();
            if (c == '\n' && lastWasCr) {
                lastWasCr = false;
                continue; // the LF of a CR LF pair
            }
            lastWasCr = c == '\r';
            if (c == '\r' || c == '\n') {
                if (count == line)
                    return ExtractFieldFromLine(QString::fromUtf8(current), sep1, sep2);
                ++count;
                current.clear();
                continue;
            }
            if (count == line)
                current += c;
        }
    }
    // The last line needs no line end; a file that ends with a line end has no line after it.
    if (count == line && !current.isEmpty())
        return ExtractFieldFromLine(QString::fromUtf8(current), sep1, sep2);
    return QString();
}
