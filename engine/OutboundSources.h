#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

// Information files are small text files; a bigger one is not an information file and
// reads as unreadable, so that it ends as BAD instead of being loaded.
inline constexpr qint64 kMaxInfoFileSize = 1024 * 1024;

// The text between sep1 and sep2 on the given line (from 1) of the file, separators
// compared without regard to case, an empty separator found where the search starts.
// Lines end at LF, CR LF or CR. Empty when the line, a separator or the file cannot be
// found, when the file is not text (holds a NUL byte) or is over kMaxInfoFileSize.
QString ExtractInfoField(const QString &path, int line, const QString &sep1, const QString &sep2);

// The two halves of ExtractInfoField, so that a file is read once for all its fields: the
// bytes of an information file (nothing when it cannot be read, is too big or is not
// text), and the field taken from them.
std::optional<QByteArray> ReadInfoFile(const QString &path);
QString ExtractInfoFieldFromText(const QByteArray &data, int line, const QString &sep1,
                                 const QString &sep2);

// The same extraction on text already in memory (one line's worth is enough).
QString ExtractFieldFromLine(const QString &lineText, const QString &sep1, const QString &sep2);

// Removes CR, LF and NUL: a field or profile text that becomes a mail header or an SMTP
// argument must never carry a line break into it.
QString StripLineBreaks(const QString &text);
