/*
 * Reads small text information files and takes one field out of a given line: the text between two
 * separators. ReadInfoFile loads the bytes once, ExtractInfoFieldFromText finds the line, and
 * ExtractFieldFromLine cuts the field out. StripLineBreaks cleans text that goes into headers.
 */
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
    // An empty sep1 starts the field at the start of the line. For example, "To: a@b;" with sep1
    // "to:" and sep2 ";" gives s 0, from 3 and e 7, so the field is " a@b".
    const qsizetype s = sep1.isEmpty() ? 0 : lineText.indexOf(sep1, 0, Qt::CaseInsensitive);
    if (s < 0)
        return QString();
    const qsizetype from = s + sep1.size();
    // An empty sep2 ends the field where it starts, which gives an empty string.
    const qsizetype e = sep2.isEmpty() ? from : lineText.indexOf(sep2, from, Qt::CaseInsensitive);
    if (e < 0)
        return QString();
    return lineText.mid(from, e - from);
}

std::optional<QByteArray> ReadInfoFile(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    // Bounded: one byte over the limit is enough to know the file is too big.
    QByteArray data = file.read(kMaxInfoFileSize + 1);
    if (data.size() > kMaxInfoFileSize || file.error() != QFileDevice::NoError)
        return std::nullopt;
    // A text file holds no NUL byte anywhere; a binary file is no information file.
    if (data.contains('\0'))
        return std::nullopt;
    return data;
}

QString ExtractInfoFieldFromText(const QByteArray &data, int line, const QString &sep1,
                                 const QString &sep2)
{
    if (line < 1)
        return QString();
    qsizetype pos = 0;
    // Each pass walks one line. A CR directly followed by LF is consumed as a single break, so CR
    // LF, a lone CR and a lone LF all end a line.
    for (int count = 1; pos < data.size(); ++count) {
        qsizetype end = pos;
        while (end < data.size() && data[end] != '\r' && data[end] != '\n')
            ++end;
        if (count == line)
            return ExtractFieldFromLine(QString::fromUtf8(data.constData() + pos, end - pos), sep1,
                                        sep2);
        if (end < data.size() && data[end] == '\r' && end + 1 < data.size() &&
            data[end + 1] == '\n')
            ++end;
        pos = end + 1;
    }
    // A line number past the last line gives an empty string.
    return QString();
}

QString ExtractInfoField(const QString &path, int line, const QString &sep1, const QString &sep2)
{
    if (line < 1)
        return QString();
    const std::optional<QByteArray> data = ReadInfoFile(path);
    return data ? ExtractInfoFieldFromText(*data, line, sep1, sep2) : QString();
}
