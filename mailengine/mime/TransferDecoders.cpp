/*
 * Implements the three streaming transfer decoders and maps a Content-Transfer-Encoding value to
 * one of them. Base64Decoder keeps a partly read group (its bits and sextet count) between feed
 * calls, so its input may be split anywhere, and finish writes out what is left. Quoted-printable
 * and uuencode work line by line through lineAt, so their pieces must end at a line end. Every
 * feed writes into the caller's buffer and returns the number of bytes written. UUDecoder's
 * constructor looks at the whole body once to decide whether lines before a "begin" line are
 * skipped.
 */
#include "mailengine/mime/TransferDecoders.h"

#include <array>
#include <cstring>

namespace mime
{

namespace
{

// The top bit marks a character outside the base64 alphabet. A valid sextet shifted by at most 18
// fills only the low 24 bits, so the two never overlap.
constexpr quint32 kInvalid = 0x80000000u;

// Sextet value of a base64 character, or -1 for any other byte, '=' included.
constexpr int base64Value(unsigned char c)
{
    if (c >= 'A' && c <= 'Z')
        return c - 'A';
    if (c >= 'a' && c <= 'z')
        return c - 'a' + 26;
    if (c >= '0' && c <= '9')
        return c - '0' + 52;
    if (c == '+')
        return 62;
    if (c == '/')
        return 63;
    return -1;
}

// One table per position in a group of four: the sextet already shifted into place, so
// a group is four lookups and three ors. A character outside the alphabet sets the top
// bit and sends the group to the careful path.
template <int Shift> constexpr std::array<quint32, 256> makeTable()
{
    // Built at compile time: each entry is the sextet shifted left by Shift, e.g. 'B' (value 1) in
    // the Shift 18 table is 1 << 18.
    std::array<quint32, 256> t{};
    for (int c = 0; c < 256; ++c) {
        const int v = base64Value(static_cast<unsigned char>(c));
        t[c] = v < 0 ? kInvalid : quint32(v) << Shift;
    }
    return t;
}

// One table per position in a group: kD0 for the first character (bits 18-23) down to kD3 for the
// last (bits 0-5). kD3 also serves the one-character path in feed.
constexpr auto kD0 = makeTable<18>();
constexpr auto kD1 = makeTable<12>();
constexpr auto kD2 = makeTable<6>();
constexpr auto kD3 = makeTable<0>();

// Value of a hex digit in either case, or -1 for any other character.
constexpr int hexValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return -1;
}

bool isBlank(char c)
{
    return c == ' ' || c == '\t';
}

// The line of `in` that starts at `pos`: its content without the line break, and where
// the next line starts.
struct Line {
    qsizetype begin;
    qsizetype end; // content end, line break excluded
    qsizetype next;
    bool hasBreak;
};

// Finds the next LF with memchr and drops a CR right before it from the content, so CR LF and bare
// LF lines look alike. Without an LF, the line runs to the end of the piece and hasBreak is false.
// Callers pass a pos below in.size().
Line lineAt(QByteArrayView in, qsizetype pos)
{
    const char *base = in.data();
    const void *nl = std::memchr(base + pos, '\n', size_t(in.size() - pos));
    if (!nl)
        return {pos, in.size(), in.size(), false};
    const qsizetype lf = static_cast<const char *>(nl) - base;
    qsizetype end = lf;
    // The end > pos test keeps the CR check inside this line, so an empty line of just LF is not
    // shortened.
    if (end > pos && base[end - 1] == '\r')
        --end;
    return {pos, end, lf + 1, true};
}

} // namespace

// Matching is by substring after trimming and lowering case, so "base64" anywhere in the value
// wins over the other names. Of the uuencode names, only those containing "x-uue" may carry more
// text; the rest must match whole.
TransferEncoding transferEncodingFromName(QByteArrayView value)
{
    const QByteArray v = value.trimmed().toByteArray().toLower();
    if (v.contains("base64"))
        return TransferEncoding::Base64;
    if (v.contains("quoted-printable"))
        return TransferEncoding::QuotedPrintable;
    if (v.contains("x-uue") || v == "uuencode" || v == "x-uu" || v == "uue")
        return TransferEncoding::UUEncode;
    return TransferEncoding::Identity;
}

// The input may end in the middle of a group: m_bits and m_count carry the held sextets into the
// next call. For example, "QUJD" fed as "QU" and then "JD" gives 0 bytes, then 3.
qsizetype Base64Decoder::feed(QByteArrayView in, char *out)
{
    const auto *p = reinterpret_cast<const unsigned char *>(in.data());
    const auto *end = p + in.size();
    char *o = out;
    while (p < end) {
        // The fast path runs only at a group boundary. Once a group is partly held, characters go
        // one by one until it completes, and then the fast path resumes.
        if (m_count == 0) {
            // Whole groups straight from the tables; lines of 76 keep groups aligned.
            while (end - p >= 4) {
                const quint32 v = kD0[p[0]] | kD1[p[1]] | kD2[p[2]] | kD3[p[3]];
                // Any character in the four that is outside the alphabet, such as CR, LF or '=',
                // sends the whole group to the one-by-one path below, which skips that character.
                if (v & kInvalid)
                    break;
                o[0] = char(v >> 16);
                o[1] = char(v >> 8);
                o[2] = char(v);
                o += 3;
                p += 4;
            }
            if (p == end)
                break;
        }
        const unsigned char c = *p++;
        const quint32 v = kD3[c];
        if (!(v & kInvalid)) {
            m_bits = (m_bits << 6) | v;
            if (++m_count == 4) {
                o[0] = char(m_bits >> 16);
                o[1] = char(m_bits >> 8);
                o[2] = char(m_bits);
                o += 3;
                m_bits = 0;
                m_count = 0;
            }
        } else if (c == '=') {
            // Padding closes the group; encoders that glue pieces together may go on after it.
            o += finish(o);
        }
    }
    return o - out;
}

// Writes out a partial group. Two sextets (12 bits) give one byte, their top 8 bits, and three
// sextets (18 bits) give two bytes. A single sextet or an empty group gives nothing. The state is
// reset in every case, so decoding can start again after padding.
qsizetype Base64Decoder::finish(char *out)
{
    qsizetype n = 0;
    if (m_count == 2) {
        out[0] = char(m_bits >> 4);
        n = 1;
    } else if (m_count == 3) {
        out[0] = char(m_bits >> 10);
        out[1] = char(m_bits >> 2);
        n = 2;
    }
    m_bits = 0;
    m_count = 0;
    return n;
}

// Each line is handled on its own and no state is kept between calls, so a piece must end at a
// line end; an escape or trailing blanks split across two pieces would be misread.
qsizetype QuotedPrintableDecoder::feed(QByteArrayView in, char *out)
{
    const char *base = in.data();
    char *o = out;
    qsizetype pos = 0;
    while (pos < in.size()) {
        const Line line = lineAt(in, pos);
        qsizetype end = line.end;
        // Trailing blanks are removed before the soft-break test, so "abc=  " still counts as a
        // soft break.
        while (end > line.begin && isBlank(base[end - 1]))
            --end;
        bool soft = false;
        if (end > line.begin && base[end - 1] == '=') {
            soft = true;
            --end;
        }
        qsizetype i = line.begin;
        while (i < end) {
            // Copies the run up to the next '=' with one memcpy, then handles the escape.
            const void *eq = std::memchr(base + i, '=', size_t(end - i));
            const qsizetype stop = eq ? static_cast<const char *>(eq) - base : end;
            std::memcpy(o, base + i, size_t(stop - i));
            o += stop - i;
            i = stop;
            if (i == end)
                break;
            int hi = -1, lo = -1;
            // An escape needs two characters after '=' inside the trimmed line. With "=4" at a
            // line end, or with "=G1", the '=' is kept and decoding goes on with the next
            // character.
            if (end - i >= 3) {
                hi = hexValue(base[i + 1]);
                lo = hexValue(base[i + 2]);
            }
            if (hi >= 0 && lo >= 0) {
                *o++ = char(hi << 4 | lo);
                i += 3;
            } else {
                *o++ = '='; // not an escape: keep it as it stands
                ++i;
            }
        }
        // A last line without a line break gets no CR LF, so the output ends as the input does.
        if (line.hasBreak && !soft) {
            *o++ = '\r';
            *o++ = '\n';
        }
        pos = line.next;
    }
    return o - out;
}

// Scans the whole body once. When any line starts with "begin ", everything before the first such
// line is skipped.
UUDecoder::UUDecoder(QByteArrayView body)
{
    m_waitForBegin = body.startsWith("begin ") || body.indexOf("\nbegin ") >= 0;
}

// m_ended persists across calls, so once "end" has been seen, later pieces give nothing.
qsizetype UUDecoder::feed(QByteArrayView in, char *out)
{
    const auto *base = reinterpret_cast<const unsigned char *>(in.data());
    char *o = out;
    qsizetype pos = 0;
    while (pos < in.size() && !m_ended) {
        const Line line = lineAt(in, pos);
        pos = line.next;
        const QByteArrayView text(in.data() + line.begin, line.end - line.begin);
        if (m_waitForBegin) {
            if (text.startsWith("begin "))
                m_waitForBegin = false;
            continue;
        }
        if (text.trimmed() == "end") {
            m_ended = true;
            break;
        }
        if (text.isEmpty())
            continue;
        // Each character carries six bits as (code - 32); "`" stands for a space.
        auto sextet = [&](qsizetype i) -> unsigned {
            // Positions past the line end read as 0, so a short last group still decodes. The & 63
            // maps '`' (96) to 0, the same as ' ' (32).
            return i < line.end ? unsigned(base[i] - 32) & 63u : 0u;
        };
        // The first character gives the byte count of the line, e.g. 'M' (77 - 32 = 45) for a full
        // line of 45 bytes.
        const qsizetype count = sextet(line.begin);
        qsizetype produced = 0;
        // Each group of four characters gives three bytes. The count caps the output, so the
        // filler bytes of a last group are dropped.
        for (qsizetype i = line.begin + 1; produced < count && i < line.end; i += 4) {
            const unsigned c1 = sextet(i), c2 = sextet(i + 1), c3 = sextet(i + 2),
                           c4 = sextet(i + 3);
            const unsigned char bytes[3] = {static_cast<unsigned char>(c1 << 2 | c2 >> 4),
                                            static_cast<unsigned char>((c2 & 15) << 4 | c3 >> 2),
                                            static_cast<unsigned char>((c3 & 3) << 6 | c4)};
            for (int k = 0; k < 3 && produced < count; ++k, ++produced)
                *o++ = char(bytes[k]);
        }
    }
    return o - out;
}

} // namespace mime
