/*
 * Splits a POP3 byte stream into replies and reads the fields inside them. A client runs
 * frameStatusLine on its buffer and drops the consumed bytes. For multi-line answers it runs
 * findBodyTerminator on the rest as bytes arrive, then unstuffDots on the body before the
 * terminator. statCount and parseListingReply read one-line answers, and hasCapability and
 * saslMechanisms share one scan of the CAPA lines. listedSize, sizeAsListed and retrWireBound
 * check a retrieved message against its LIST size. No state is kept between calls.
 */
#include "mailengine/pop3/Pop3Reply.h"

#include <cstring>

namespace pop3
{

StatusLine frameStatusLine(QByteArrayView input, qsizetype maxLength)
{
    StatusLine out;
    // Only the first maxLength bytes are searched, so a line is at most maxLength bytes, its LF
    // included.
    const qsizetype scan = std::min(input.size(), maxLength);
    const char *lf =
        scan > 0 ? static_cast<const char *>(std::memchr(input.data(), '\n', scan)) : nullptr;
    if (!lf) {
        // With the default 4096, 4096 bytes without LF give TooLong, while 4095 such bytes give
        // NeedMore because the next byte could still be the LF.
        out.result = input.size() >= maxLength ? FrameResult::TooLong : FrameResult::NeedMore;
        return out;
    }
    // Consumed counts through the LF: "+OK\r\n" at the start gives 5.
    out.consumed = lf - input.data() + 1;
    out.line = input.first(out.consumed).toByteArray();
    if (out.line.startsWith("+OK")) {
        out.positive = true;
        out.result = FrameResult::Complete;
    } else if (out.line.startsWith("-ERR")) {
        out.result = FrameResult::Complete;
    } else {
        // Malformed still reports consumed, so the caller can drop the line or try it as a
        // challenge.
        out.result = FrameResult::Malformed;
    }
    return out;
}

qsizetype findBodyTerminator(QByteArrayView body, qsizetype searchFrom)
{
    // An empty body has no LF before its ".", so it is tested apart from the pattern search,
    // whatever searchFrom is.
    if (body.startsWith(".\r\n"))
        return 0;
    // The terminator is LF "." CR LF; its first byte may be up to 4 bytes before the new data.
    const qsizetype from = std::max<qsizetype>(0, searchFrom - 4);
    const qsizetype at = body.indexOf(QByteArrayView("\n.\r\n"), from);
    // The match starts at the LF that ends the last text line; the "." is one byte later, so
    // body.first(result) keeps that LF.
    return at < 0 ? -1 : at + 1;
}

qsizetype unstuffDots(char *data, qsizetype size)
{
    qsizetype out = 0;
    bool lineStart = true;
    for (qsizetype in = 0; in < size; ++in) {
        const char c = data[in];
        // Only a second dot right after a line-start dot marks stuffing; "..x\n..y" (7 bytes)
        // becomes ".x\n.y" (5).
        if (lineStart && c == '.' && in + 1 < size && data[in + 1] == '.') {
            // Clearing lineStart makes the kept dot plain text, so "...x" loses only one dot.
            lineStart = false;
            continue; // drop the stuffed dot; the next one is copied as text
        }
        // out never passes in, so writing in place never overwrites an unread byte.
        data[out++] = c;
        lineStart = (c == '\n');
    }
    return out;
}

void unstuffDots(QByteArray &body)
{
    if (body.isEmpty())
        return;
    body.truncate(unstuffDots(body.data(), body.size()));
}

qint32 statCount(QByteArrayView statusLine)
{
    qint64 n = 0;
    // Index 4 is the first byte after "+OK "; for "+OK 12 3400" the loop reads "12" and stops at
    // the space.
    for (qsizetype i = 4; i < statusLine.size(); ++i) {
        const char c = statusLine[i];
        if (c < '0' || c > '9')
            break;
        n = n * 10 + (c - '0');
        // Clamping at each digit keeps n from growing on long digit runs; the result saturates at
        // the qint32 maximum.
        if (n > std::numeric_limits<qint32>::max())
            return std::numeric_limits<qint32>::max();
    }
    return static_cast<qint32>(n);
}

namespace
{

// The parameters of the CAPA answer's line for `tag` (everything after the tag, trimmed),
// or a null view when the answer has no such line.
QByteArrayView capabilityParameters(QByteArrayView capaBody, QByteArrayView tag)
{
    for (QByteArrayView rest = capaBody; !rest.isEmpty();) {
        const qsizetype lf = rest.indexOf('\n');
        QByteArrayView line = lf < 0 ? rest : rest.first(lf);
        rest = lf < 0 ? QByteArrayView() : rest.sliced(lf + 1);
        line = line.trimmed();
        const qsizetype space = line.indexOf(' ');
        const QByteArrayView first = space < 0 ? line : line.first(space);
        if (first.compare(tag, Qt::CaseInsensitive) == 0)
            return space < 0 ? QByteArrayView("") : line.sliced(space + 1).trimmed();
    }
    return QByteArrayView();
}

} // namespace

bool hasCapability(QByteArrayView capaBody, QByteArrayView tag)
{
    return !capabilityParameters(capaBody, tag).isNull();
}

QList<QByteArray> saslMechanisms(QByteArrayView capaBody)
{
    QList<QByteArray> out;
    const QByteArrayView names = capabilityParameters(capaBody, "SASL");
    // Without a SASL line the null view splits into one empty name, which is skipped, so the list
    // is empty.
    for (const QByteArray &name : names.toByteArray().split(' '))
        if (!name.isEmpty())
            out.append(name);
    return out;
}

bool parseChallenge(QByteArrayView line, QByteArray &text)
{
    if (!line.startsWith('+'))
        return false;
    const QByteArrayView rest = line.sliced(1);
    const QByteArrayView trimmed = rest.trimmed();
    // "+OK" and the like are no challenge: the "+" must stand alone or before a blank.
    if (!rest.isEmpty() && rest[0] != ' ' && rest[0] != '\r' && rest[0] != '\n')
        return false;
    text = trimmed.toByteArray();
    return true;
}

bool parseListingLine(QByteArrayView line, ListingEntry &out)
{
    constexpr qsizetype kMaxValue = 70;
    const qsizetype space = line.indexOf(' ');
    // At most nine digits keep number below 10^9, within qint32; a leading space gives 0 and is
    // refused.
    if (space <= 0 || space > 9)
        return false;
    qint32 number = 0;
    for (qsizetype i = 0; i < space; ++i) {
        if (line[i] < '0' || line[i] > '9')
            return false;
        number = number * 10 + (line[i] - '0');
    }
    QByteArrayView value = line.sliced(space + 1);
    if (const qsizetype end = value.indexOf(' '); end >= 0)
        value = value.first(end);
    if (number < 1 || value.isEmpty() || value.size() > kMaxValue)
        return false;
    for (char c : value)
        if (c < 0x21 || c > 0x7e)
            return false;
    out.number = number;
    out.value = value.toByteArray();
    return true;
}

bool parseListingReply(QByteArrayView statusLine, ListingEntry &out)
{
    QByteArrayView line = statusLine;
    if (line.endsWith('\n'))
        line.chop(1);
    if (line.endsWith('\r'))
        line.chop(1);
    return line.startsWith("+OK ") && parseListingLine(line.sliced(4), out);
}

qint64 listedSize(QByteArrayView value)
{
    if (value.isEmpty() || value.size() > 15)
        return -1;
    qint64 n = 0;
    for (char c : value) {
        if (c < '0' || c > '9')
            return -1;
        n = n * 10 + (c - '0');
    }
    return n;
}

// Header lines a server adds to a message it serves (status, unique id).
constexpr qint64 kServerAddedBytes = 4096;

bool sizeAsListed(qint64 listed, qint64 retrieved)
{
    // Listed 1000 and retrieved 999 fail, 1000 or more pass; a listed -1 always fails.
    return listed >= 0 && retrieved >= listed;
}

qint64 retrWireBound(qint64 listed)
{
    // For listed 1000 the bound is 2*1000 + 4096 + 3 = 6099 bytes.
    return 2 * listed + kServerAddedBytes + kBodyTerminatorLength;
}

} // namespace pop3
