// Conversion of received text from its declared character set to Unicode.

#include "mailengine/mime/MimeParser.h"

#include <QStringDecoder>

#include <cctype>
#include <cerrno>
#include <cstring>
#include <iconv.h>

namespace mime
{

namespace
{

// windows-1252 at 0x80..0x9F; the five holes keep their C1 code.
constexpr char16_t kCp1252High[32] = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};

// The sets decoded here without the C library; None sends a name on to iconv or to the fallback.
enum class Builtin {
    None,
    Utf8,
    Ascii,
    Latin1,
    Latin9,
    Cp1252,
    Utf16,
    Utf16LE,
    Utf16BE,
    Utf32,
    Utf32LE,
    Utf32BE
};

// Exact, case-sensitive match, so callers pass the name through charsetName first: ' "ISO-8859-1"
// ' becomes "iso-8859-1" and maps to Latin1.
Builtin builtinFor(const QByteArray &name)
{
    static const struct {
        const char *name;
        Builtin set;
    } kNames[] = {
        {"utf-8", Builtin::Utf8},
        {"utf8", Builtin::Utf8},
        {"us-ascii", Builtin::Ascii},
        {"ascii", Builtin::Ascii},
        {"ansi_x3.4-1968", Builtin::Ascii},
        {"iso646-us", Builtin::Ascii},
        {"us", Builtin::Ascii},
        {"iso-8859-1", Builtin::Latin1},
        {"iso8859-1", Builtin::Latin1},
        {"iso_8859-1", Builtin::Latin1},
        {"latin1", Builtin::Latin1},
        {"latin-1", Builtin::Latin1},
        {"l1", Builtin::Latin1},
        {"iso-8859-15", Builtin::Latin9},
        {"iso8859-15", Builtin::Latin9},
        {"iso_8859-15", Builtin::Latin9},
        {"latin9", Builtin::Latin9},
        {"latin-9", Builtin::Latin9},
        {"windows-1252", Builtin::Cp1252},
        {"cp1252", Builtin::Cp1252},
        {"x-cp1252", Builtin::Cp1252},
        {"utf-16", Builtin::Utf16},
        {"utf-16le", Builtin::Utf16LE},
        {"utf-16be", Builtin::Utf16BE},
        {"utf-32", Builtin::Utf32},
        {"utf-32le", Builtin::Utf32LE},
        {"utf-32be", Builtin::Utf32BE},
    };
    for (const auto &n : kNames)
        if (name == n.name)
            return n.set;
    return Builtin::None;
}

bool isAscii(QByteArrayView b)
{
    for (char c : b)
        if (uchar(c) >= 0x80)
            return false;
    return true;
}

// Latin-1 labels are read as windows-1252, as mail readers do: senders that say
// ISO-8859-1 very often mean 1252, and 0x80..0x9F are unused controls in Latin-1.
QString fromSingleByte(QByteArrayView b, Builtin set)
{
    // One byte gives one UTF-16 unit in every single-byte set here, so the string is sized once
    // and filled in place.
    QString s(b.size(), Qt::Uninitialized);
    char16_t *d = reinterpret_cast<char16_t *>(s.data());
    for (qsizetype i = 0; i < b.size(); ++i) {
        const uchar c = uchar(b[i]);
        char16_t u = c;
        // This range goes through the windows-1252 table under every label, Latin-9 included; only
        // above it does Latin-9 differ, at the eight positions the switch replaces.
        if (c >= 0x80 && c < 0xA0) {
            u = kCp1252High[c - 0x80];
        } else if (set == Builtin::Latin9) {
            switch (c) {
            case 0xA4:
                u = 0x20AC;
                break;
            case 0xA6:
                u = 0x0160;
                break;
            case 0xA8:
                u = 0x0161;
                break;
            case 0xB4:
                u = 0x017D;
                break;
            case 0xB8:
                u = 0x017E;
                break;
            case 0xBC:
                u = 0x0152;
                break;
            case 0xBD:
                u = 0x0153;
                break;
            case 0xBE:
                u = 0x0178;
                break;
            default:
                break;
            }
        }
        d[i] = u;
    }
    return s;
}

QString decodeWith(QStringConverter::Encoding enc, QByteArrayView b)
{
    QStringDecoder dec(enc);
    return dec.decode(b);
}

// Text whose set is unknown, missing or plainly wrong: UTF-8 when it is valid UTF-8
// (which pure ASCII is), else windows-1252, which gives every byte a character.
QString fallback(QByteArrayView b)
{
    if (isAscii(b))
        return QString::fromLatin1(b);
    // Stateless, so hasError reports on this input alone: C3 A9 decodes cleanly, while a lone E9
    // sets the error and the text goes byte by byte through fromSingleByte instead.
    QStringDecoder dec(QStringConverter::Utf8, QStringConverter::Flag::Stateless);
    QString s = dec.decode(b);
    if (!dec.hasError())
        return s;
    return fromSingleByte(b, Builtin::Cp1252);
}

// Any other set through the C library; false when it does not know the name.
bool viaIconv(QByteArrayView b, const QByteArray &name, QString *result)
{
    iconv_t cd = iconv_open("UTF-8", name.constData());
    if (cd == iconv_t(-1))
        return false;
    QByteArray out;
    // A first guess at the size, 10 input bytes giving 56 output bytes; E2BIG below doubles it and
    // carries on from the point already reached.
    out.resize(b.size() * 4 + 16);
    char *in = const_cast<char *>(b.data());
    size_t inLeft = size_t(b.size());
    char *o = out.data();
    size_t outLeft = size_t(out.size());
    while (inLeft > 0) {
        // Success means the input is used up and ends the loop; an error leaves in, inLeft, o and
        // outLeft at the failing point.
        if (iconv(cd, &in, &inLeft, &o, &outLeft) != size_t(-1))
            break;
        if (errno == E2BIG) {
            const qsizetype used = o - out.data();
            out.resize(out.size() * 2);
            o = out.data() + used;
            outLeft = size_t(out.size() - used);
            continue;
        }
        // An invalid or cut sequence: one replacement character, then go on.
        if (outLeft < 3) {
            const qsizetype used = o - out.data();
            out.resize(out.size() + 16);
            o = out.data() + used;
            outLeft = size_t(out.size() - used);
        }
        memcpy(o, "\xEF\xBF\xBD", 3);
        o += 3;
        outLeft -= 3;
        ++in;
        --inLeft;
        // Resets the converter's shift state so the byte after the skipped one starts fresh.
        iconv(cd, nullptr, nullptr, nullptr, nullptr);
    }
    iconv_close(cd);
    // o marks the end of what was written; the rest of the buffer is slack.
    out.truncate(o - out.data());
    *result = QString::fromUtf8(out);
    return true;
}

QByteArray charsetName(QByteArrayView charset)
{
    // Lower case, trimmed and unquoted, so header spellings such as "UTF-8" or "\"utf-8\"" match
    // the table.
    QByteArray name = charset.trimmed().toByteArray().toLower();
    if (name.size() >= 2 && name.startsWith('"') && name.endsWith('"'))
        name = name.mid(1, name.size() - 2).trimmed();
    return name;
}

// A name the C library may be asked about.
bool plainName(const QByteArray &name)
{
    // At most 40 bytes of letters, digits, "-", "_", "." and ":"; an empty name is never plain.
    bool plain = !name.isEmpty() && name.size() <= 40;
    for (char c : name)
        plain = plain && (std::isalnum(uchar(c)) || c == '-' || c == '_' || c == '.' || c == ':');
    return plain;
}

} // namespace

// Chooses how text in this set may be split: Whole for the UTF-16 and UTF-32 labels, ByLine for
// the other built-in sets and for names iconv can open, Fallback for ASCII labels and everything
// else.
LineConversion LineConversionFor(QByteArrayView charset)
{
    const QByteArray name = charsetName(charset);
    switch (builtinFor(name)) {
    // ASCII labels go the way of unknown ones, since ToUnicode also sends them through fallback.
    case Builtin::Ascii:
        return LineConversion::Fallback;
    case Builtin::Utf16:
    case Builtin::Utf16LE:
    case Builtin::Utf16BE:
    case Builtin::Utf32:
    case Builtin::Utf32LE:
    case Builtin::Utf32BE:
        return LineConversion::Whole; // a line end byte may sit inside a character
    case Builtin::None:
        break;
    default:
        return LineConversion::ByLine;
    }
    if (plainName(name)) {
        // Opened only to learn whether the name is known; nothing is converted here.
        iconv_t cd = iconv_open("UTF-8", name.constData());
        if (cd != iconv_t(-1)) {
            iconv_close(cd);
            return LineConversion::ByLine;
        }
    }
    return LineConversion::Fallback;
}

QString ToUnicode(QByteArrayView bytes, QByteArrayView charset)
{
    const QByteArray name = charsetName(charset);
    // Empty input gives a null string before any set is looked at.
    if (bytes.isEmpty())
        return QString();

    switch (builtinFor(name)) {
    case Builtin::Utf8:
        return decodeWith(QStringConverter::Utf8, bytes);
    case Builtin::Ascii:
        return fallback(bytes); // 8-bit bytes under an ASCII label: the label is wrong
    case Builtin::Latin1:
    case Builtin::Cp1252:
    case Builtin::Latin9:
        // Pure ASCII reads the same under all three sets, so it skips the table walk.
        return isAscii(bytes) ? QString::fromLatin1(bytes)
                              : fromSingleByte(bytes, builtinFor(name));
    case Builtin::Utf16:
        return decodeWith(QStringConverter::Utf16, bytes);
    case Builtin::Utf16LE:
        return decodeWith(QStringConverter::Utf16LE, bytes);
    case Builtin::Utf16BE:
        return decodeWith(QStringConverter::Utf16BE, bytes);
    case Builtin::Utf32:
        return decodeWith(QStringConverter::Utf32, bytes);
    case Builtin::Utf32LE:
        return decodeWith(QStringConverter::Utf32LE, bytes);
    case Builtin::Utf32BE:
        return decodeWith(QStringConverter::Utf32BE, bytes);
    case Builtin::None:
        break;
    }
    // Names with characters no set name has could steer the converter to a file.
    QString s;
    // viaIconv fails only on a name iconv cannot open; bad bytes in a known set come out as
    // replacement characters, not through fallback.
    if (plainName(name) && viaIconv(bytes, name, &s))
        return s;
    return fallback(bytes);
}

} // namespace mime
