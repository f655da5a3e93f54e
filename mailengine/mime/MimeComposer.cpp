/*
 * Builds outgoing mail as bytes: header values made single-line and, when not 7-bit, RFC 2047
 * encoded words; bodies and attachments as quoted-printable, base64 or uuencode lines.
 * ComposeContext::now fixes date, boundary and Message-ID once so every piece of a message agrees
 * on them. MessageStream::next is then called repeatedly: it gives the head with the body, then
 * for each attachment its part header (AttachmentBegins) and its data read and encoded piece by
 * piece, then the closing delimiter, until Finished or Failed.
 */
#include "mailengine/mime/MimeComposer.h"

#include <QCryptographicHash>
#include <QHash>
#include <QMimeDatabase>
#include <QRandomGenerator>
#include <QSysInfo>

#include <cstring>
#include <ctime>

namespace mimecompose
{

namespace
{

// Also the decoding table: decodeBase64Text takes a character's position in this string as its
// value.
const char Base64Alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
const char *const WeekdayNames[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
const char *const MonthNames[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                  "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
const QByteArray CrLf = QByteArrayLiteral("\r\n");
const QByteArray Fold = QByteArrayLiteral("\r\n\t");

// A zero value is written as a backquote rather than the space that value + 32 would give, so an
// encoded line holds no blanks.
char uuChar(int value)
{
    return value == 0 ? '`' : char(value + 32);
}

bool isContinuationByte(char c)
{
    return (uchar(c) & 0xC0) == 0x80;
}

// Length of the UTF-8 sequence that starts at pos (1 for stray bytes).
qsizetype utf8SequenceLength(QByteArrayView bytes, qsizetype pos)
{
    qsizetype n = 1;
    while (pos + n < bytes.size() && isContinuationByte(bytes[pos + n]))
        ++n;
    return n;
}

QByteArray hexField(quint64 value)
{
    // Upper-case hex padded to eight digits: 26 gives "0000001A"; a longer number keeps only its
    // last eight digits.
    return (QByteArray("00000000") + QByteArray::number(value, 16).toUpper()).right(8);
}

// A quoted string of RFC 5322: backslash before a double quote or backslash.
QByteArray quoted(const QByteArray &text)
{
    QByteArray out;
    out.reserve(text.size() + 2);
    out += '"';
    for (char c : text) {
        if (c == '"' || c == '\\')
            out += '\\';
        out += c;
    }
    out += '"';
    return out;
}

QByteArray utf8Line(const QString &text)
{
    // CR, LF and NUL removed, so a value cannot end its header line early or start another header.
    return stripLineBreaks(text).toUtf8();
}

QByteArray addressList(const QStringList &addresses, const QStringList &names)
{
    QByteArray value;
    for (qsizetype i = 0; i < addresses.size(); ++i) {
        if (i > 0)
            value += ", " + Fold;
        // Display names pair with addresses by index; a missing one (value() gives an empty
        // string) puts the quoted address itself before the angle brackets.
        const QString name = names.value(i);
        if (!name.isEmpty())
            value += encodeHeaderWord(name, true);
        else
            value += quoted(utf8Line(addresses[i].trimmed()));
        value += " <" + utf8Line(addresses[i]) + ">";
    }
    // An empty list gives an empty value, which composeHead uses to leave out the Cc line.
    return value;
}

QByteArray senderValue(const OutgoingMessage &msg)
{
    QByteArray value;
    if (!msg.fromDisplayName.trimmed().isEmpty())
        value = encodeHeaderWord(msg.fromDisplayName, true);
    else
        value = quoted(utf8Line(msg.from));
    return value + " <" + utf8Line(msg.from) + ">";
}

bool isAscii(const QByteArray &bytes)
{
    for (char c : bytes)
        if (uchar(c) > 126)
            return false;
    return true;
}

// A file-name parameter: the plain quoted name, or for a name outside ASCII the RFC 2231
// form name*=UTF-8''%XX..., which every MIME reader decodes.
QByteArray fileNameParameter(const char *attribute, const QString &fileName)
{
    const QByteArray name = utf8Line(fileName);
    if (isAscii(name))
        return QByteArray(attribute) + "=" + quoted(name);
    // Percent-encoding keeps only unreserved characters other than "~": "é.pdf" becomes
    // filename*=UTF-8''%C3%A9.pdf.
    return QByteArray(attribute) + "*=UTF-8''" +
           name.toPercentEncoding(QByteArray(), QByteArray("!#$&+^`{}|~"));
}

} // namespace

QByteArray base64Lines(QByteArrayView data)
{
    QByteArray out;
    if (data.isEmpty())
        return out;
    // Sizes the output exactly: 19 groups of four make a 76-character line and every line, the
    // last included, ends in CR LF; 100 bytes give 34 groups on 2 lines, 140 bytes.
    const qsizetype groups = (data.size() + 2) / 3;
    const qsizetype lines = (groups + 18) / 19;
    out.resize(groups * 4 + lines * 2);
    char *o = out.data();
    const auto *in = reinterpret_cast<const uchar *>(data.data());
    const qsizetype n = data.size();
    int groupsInLine = 0;
    qsizetype i = 0;
    // Whole groups first, without a bounds check per byte; the last one or two bytes after.
    for (; i + 3 <= n; i += 3) {
        const uint v = (uint(in[i]) << 16) | (uint(in[i + 1]) << 8) | uint(in[i + 2]);
        o[0] = Base64Alphabet[v >> 18];
        o[1] = Base64Alphabet[(v >> 12) & 63];
        o[2] = Base64Alphabet[(v >> 6) & 63];
        o[3] = Base64Alphabet[v & 63];
        o += 4;
        if (++groupsInLine == 19) {
            *o++ = '\r';
            *o++ = '\n';
            groupsInLine = 0;
        }
    }
    // One byte left gives two characters and "==", two bytes give three and "=".
    if (i < n) {
        const uint b1 = in[i];
        const uint b2 = i + 1 < n ? in[i + 1] : 0;
        *o++ = Base64Alphabet[b1 >> 2];
        *o++ = Base64Alphabet[((b1 & 3) << 4) | (b2 >> 4)];
        *o++ = i + 1 < n ? Base64Alphabet[(b2 & 15) << 2] : '=';
        *o++ = '=';
        ++groupsInLine;
    }
    // A line already ended after its nineteenth group is not ended again.
    if (groupsInLine > 0) {
        *o++ = '\r';
        *o++ = '\n';
    }
    out.truncate(o - out.data());
    return out;
}

QByteArray uuencodeLine(QByteArrayView data)
{
    const qsizetype n = qMin<qsizetype>(data.size(), 63);
    QByteArray out;
    out.reserve(2 + (n + 2) / 3 * 4);
    // The first character holds the byte count: 4 bytes give "$" (4 + 32), then four characters
    // for the full group and two plus "==" for the byte left.
    out += uuChar(int(n));
    const auto *in = reinterpret_cast<const uchar *>(data.data());
    for (qsizetype i = 0; i < n; i += 3) {
        const uint b1 = in[i];
        const uint b2 = i + 1 < n ? in[i + 1] : 0;
        const uint b3 = i + 2 < n ? in[i + 2] : 0;
        out += uuChar(b1 >> 2);
        out += uuChar(((b1 & 3) << 4) | (b2 >> 4));
        if (i + 1 >= n) {
            out += "==";
            break;
        }
        out += uuChar(((b2 & 15) << 2) | (b3 >> 6));
        if (i + 2 >= n) {
            out += '=';
            break;
        }
        out += uuChar(b3 & 63);
    }
    return out;
}

QByteArray decodeBase64Text(QByteArrayView text)
{
    QByteArray out;
    for (qsizetype i = 0; i < text.size(); i += 4) {
        int values[4] = {0, 0, 0, 0};
        int counting = 0;
        for (int j = 0; j < 4; ++j) {
            const qsizetype pos = i + j;
            // Missing characters at the end count as zero values; "=" instead ends the group with
            // what was read.
            if (pos >= text.size()) {
                ++counting; // past the end counts as "A"
                continue;
            }
            const char c = text[pos];
            if (c == '=')
                break;
            const char *hit = c ? std::strchr(Base64Alphabet, c) : nullptr;
            // Any character outside the alphabet, line breaks and NUL included, makes the whole
            // result empty.
            if (!hit)
                return QByteArray();
            values[j] = int(hit - Base64Alphabet);
            ++counting;
        }
        // Two characters give one byte, three give two, four give three: "QQ==" stops at "=" with
        // two and gives one byte.
        if (counting >= 2)
            out += char((values[0] << 2) | (values[1] >> 4));
        if (counting >= 3)
            out += char(((values[1] & 15) << 4) | (values[2] >> 2));
        if (counting >= 4)
            out += char(((values[2] & 3) << 6) | values[3]);
    }
    return out;
}

QString contentTypeFor(const QString &fileName, const QString &defaultType)
{
    const qsizetype dot = fileName.lastIndexOf(u'.');
    if (dot < 0)
        return defaultType;
    // The extension keeps its dot and follows the last one: "a.tar.gz" is looked up as ".gz".
    const QString extension = fileName.mid(dot);
    if (extension.contains(u'/'))
        return defaultType;
    // Asking the database matches the name against every glob pattern it knows (some of
    // them regular expressions compiled on each call): remembered per extension, so a run
    // of files of one type asks once. Bounded, since extensions come from outside.
    static QHash<QString, QString> known;
    const auto it = known.constFind(extension);
    if (it != known.constEnd())
        return it->isEmpty() ? defaultType : *it;
    static const QMimeDatabase db;
    const QList<QMimeType> types = db.mimeTypesForFileName(QStringLiteral("x") + extension);
    const bool none = types.isEmpty() || !types.first().isValid() || types.first().isDefault();
    const QString type = none ? QString() : types.first().name();
    // Clearing the whole cache at 256 entries keeps it bounded however many different extensions
    // arrive.
    if (known.size() >= 256)
        known.clear();
    known.insert(extension, type);
    return none ? defaultType : type;
}

QByteArray timeZoneText(int secondsEastOfUtc)
{
    // Whole minutes, then sign and hhmm: -16200 seconds give -270 minutes and "-0430".
    const int minutes = secondsEastOfUtc / 60;
    const int total = qAbs(minutes);
    QByteArray text = minutes < 0 ? "-" : "+";
    text += QByteArray::number(total / 60).rightJustified(2, '0');
    text += QByteArray::number(total % 60).rightJustified(2, '0');
    return text;
}

int localUtcOffsetSeconds(const QDateTime &moment)
{
    const time_t t = time_t(moment.toSecsSinceEpoch());
    struct tm parts {
    };
    // When the local time cannot be worked out the offset is 0 and the date reads "+0000".
    if (!localtime_r(&t, &parts))
        return 0;
    return int(parts.tm_gmtoff);
}

QByteArray dateValue(const QDateTime &localTime, int utcOffsetSeconds)
{
    const QDate d = localTime.date();
    const QTime t = localTime.time();
    // Qt numbers weekdays 1 (Monday) to 7 (Sunday); % 7 turns 7 into 0, the index of "Sun".
    return QByteArray(WeekdayNames[d.dayOfWeek() % 7]) + ", " + QByteArray::number(d.day()) + " " +
           MonthNames[d.month() - 1] + " " + QByteArray::number(d.year()).rightJustified(4, '0') +
           " " + QByteArray::number(t.hour()).rightJustified(2, '0') + ":" +
           QByteArray::number(t.minute()).rightJustified(2, '0') + ":" +
           QByteArray::number(t.second()).rightJustified(2, '0') + " " +
           timeZoneText(utcOffsetSeconds);
}

QByteArray makeBoundary(const QDateTime &localTime)
{
    // Days since a fixed base date, then the time of day scaled to 0..10^8: noon, 43200000 ms,
    // gives 50000000, written "02FAF080". The boundary thus depends only on the local time.
    const qint64 days = QDate(1899, 12, 30).daysTo(localTime.date());
    const qint64 fraction =
        qRound64(localTime.time().msecsSinceStartOfDay() * (100000000.0 / 86400000.0));
    return "----_=_NextPart_000_" + hexField(quint64(days)) + "." + hexField(quint64(fraction));
}

QByteArray makeMessageId(const QString &from, QByteArrayView identity)
{
    QString domain = stripLineBreaks(from);
    const qsizetype at = domain.lastIndexOf(u'@');
    // The domain is what follows the last "@", angle brackets and spaces removed: "x <u@host>"
    // gives "host".
    domain = at >= 0 ? domain.mid(at + 1).trimmed() : QString();
    domain.remove(u'<').remove(u'>').remove(u' ');
    if (domain.isEmpty())
        domain = QSysInfo::machineHostName();
    if (domain.isEmpty())
        domain = QStringLiteral("localhost");
    const QByteArray right = domain.toUtf8();
    if (!identity.isEmpty()) {
        // The same message sent again (after a crash before its acceptance was recorded)
        // must be recognisable as the same: the left part depends on what the message is,
        // never on when it goes. The NUL keeps the identity's end from running into the
        // domain.
        QCryptographicHash hash(QCryptographicHash::Sha256);
        hash.addData(identity);
        hash.addData(QByteArrayView("\0", 1));
        hash.addData(right);
        return hash.result().toHex() + "@" + right;
    }
    const quint64 random = QRandomGenerator::system()->generate64();
    // Milliseconds since the epoch and a 64-bit random number, both in base 36, keep ids of
    // separately sent messages apart.
    return QByteArray::number(QDateTime::currentMSecsSinceEpoch(), 36) + "." +
           QByteArray::number(random, 36) + "@" + right;
}

ComposeContext ComposeContext::now(const QString &from, QByteArrayView identity)
{
    ComposeContext ctx;
    // Offset, boundary and date all derive from this one reading of the clock.
    ctx.localTime = QDateTime::currentDateTime();
    ctx.utcOffsetSeconds = localUtcOffsetSeconds(ctx.localTime);
    ctx.boundary = makeBoundary(ctx.localTime);
    ctx.messageId = makeMessageId(from, identity);
    return ctx;
}

QString stripLineBreaks(const QString &text)
{
    QString out = text;
    out.remove(u'\r').remove(u'\n').remove(QChar(0));
    return out;
}

QByteArray normalizeMessageText(const QByteArray &utf8)
{
    QByteArray out;
    if (utf8.isEmpty())
        return out;
    // About one extra byte per 32 as room for added CR bytes and breaks.
    out.reserve(utf8.size() + utf8.size() / 32 + 2);
    auto appendLine = [&out](QByteArrayView line, bool last) {
        // Splits after the last blank within the first MaxLineLength bytes; with none, at
        // MaxLineLength, moved back while it falls on a UTF-8 continuation byte so no character is
        // cut.
        while (line.size() > MaxLineLength) {
            qsizetype cut = -1;
            for (qsizetype i = MaxLineLength - 1; i >= 0; --i) {
                if (line[i] == ' ') {
                    cut = i + 1;
                    break;
                }
            }
            if (cut < 0) {
                cut = MaxLineLength;
                while (cut > 1 && isContinuationByte(line[cut]))
                    --cut;
            }
            out += line.first(cut);
            out += CrLf;
            line = line.sliced(cut);
        }
        // The final piece gets no line end, so text that ends in a break ends in the CR LF of the
        // piece before, and text without one ends without.
        out += line;
        if (!last)
            out += CrLf;
    };
    qsizetype start = 0;
    const qsizetype n = utf8.size();
    for (qsizetype i = 0; i < n; ++i) {
        const char c = utf8[i];
        if (c != '\r' && c != '\n')
            continue;
        appendLine(QByteArrayView(utf8).sliced(start, i - start), false);
        // CR LF is one break, and so is a lone CR or LF: "a\nb" and "a\rb" both become "a\r\nb",
        // while "\r\r" gives two breaks.
        if (c == '\r' && i + 1 < n && utf8[i + 1] == '\n')
            ++i;
        start = i + 1;
    }
    appendLine(QByteArrayView(utf8).sliced(start), true);
    return out;
}

bool hasEightBitBytes(QByteArrayView bytes)
{
    for (char c : bytes)
        if (uchar(c) > 126)
            return true;
    return false;
}

QByteArray quotedPrintable(QByteArrayView text)
{
    constexpr qsizetype MaxEncodedLine = 76;
    static const char hex[] = "0123456789ABCDEF";
    QByteArray out;
    out.reserve(text.size() * 3 / 2 + 16);
    qsizetype column = 0;
    const qsizetype n = text.size();
    for (qsizetype i = 0; i < n; ++i) {
        const uchar c = uchar(text[i]);
        // Only CR LF passes as a line break; a lone CR or LF is not literal and goes out as =0D or
        // =0A.
        if (c == '\r' && i + 1 < n && text[i + 1] == '\n') {
            out += "\r\n";
            ++i;
            column = 0;
            continue;
        }
        const bool lineEnd =
            i + 1 == n || (text[i + 1] == '\r' && i + 2 < n && text[i + 2] == '\n');
        // Blanks at the end of a line would be taken away on the way (RFC 2045 6.7 (3)).
        const bool literal =
            (c >= 33 && c <= 126 && c != '=') || ((c == ' ' || c == '\t') && !lineEnd);
        const qsizetype width = literal ? 1 : 3;
        // The soft break "=" counts: the text of an encoded line is at most 75 characters.
        if (column + width > MaxEncodedLine - 1 && !(lineEnd && column + width <= MaxEncodedLine)) {
            out += "=\r\n";
            column = 0;
        }
        if (literal) {
            out += char(c);
        } else {
            out += '=';
            out += hex[c >> 4];
            out += hex[c & 15];
        }
        column += width;
    }
    return out;
}

QByteArray encodeHeaderWord(const QString &text, bool quote)
{
    const QByteArray bytes = utf8Line(text);
    // 7-bit text goes unencoded: quoted for a display name, as it is for a subject.
    if (!hasEightBitBytes(bytes))
        return quote ? quoted(bytes) : bytes;

    // An encoded word is at most 75 characters (RFC 2047); the prefix and "?=" take 12.
    static const QByteArray qPrefix = "=?UTF-8?Q?";
    static const QByteArray bPrefix = "=?UTF-8?B?";
    constexpr qsizetype MaxPayload = 75 - 12;

    QByteArray qForm;
    QByteArray buffer;
    auto flushQ = [&](bool more) {
        qForm += qPrefix + buffer + "?=";
        buffer.clear();
        if (more)
            qForm += Fold;
    };
    // Q form: each UTF-8 sequence is encoded as a whole and never split across two encoded words.
    for (qsizetype i = 0; i < bytes.size();) {
        const qsizetype len = utf8SequenceLength(bytes, i);
        QByteArray piece;
        for (qsizetype k = i; k < i + len; ++k) {
            const uchar c = uchar(bytes[k]);
            // Printable ASCII except "=" (61), "?" (63) and "_" (95) stays as it is; a space
            // becomes "_", anything else =XX.
            if ((c >= 33 && c <= 60) || c == 62 || (c >= 64 && c <= 94) || (c >= 96 && c <= 126))
                piece += char(c);
            else if (c == ' ')
                piece += '_';
            else
                piece += '=' + QByteArray::number(c, 16).toUpper().rightJustified(2, '0');
        }
        if (!buffer.isEmpty() && buffer.size() + piece.size() > MaxPayload)
            flushQ(true);
        buffer += piece;
        i += len;
        // A buffer reaching 54 bytes is closed at once; one that would pass 63 with the next piece
        // was closed before it.
        if (buffer.size() >= 54)
            flushQ(i < bytes.size());
    }
    if (!buffer.isEmpty())
        flushQ(false);

    QByteArray bForm;
    for (qsizetype i = 0; i < bytes.size();) {
        // 42 bytes give 56 base64 characters, within 75 with the 12 of prefix and suffix; the end
        // moves back off continuation bytes so a character is not cut.
        qsizetype end = qMin<qsizetype>(i + 42, bytes.size());
        while (end < bytes.size() && end > i + 1 && isContinuationByte(bytes[end]))
            --end;
        if (i > 0)
            bForm += Fold;
        bForm += bPrefix + bytes.mid(i, end - i).toBase64() + "?=";
        i = end;
    }
    // Both forms are built and the shorter is used; on a tie the B form wins.
    return qForm.size() < bForm.size() ? qForm : bForm;
}

// Points attribute values holding an attachment's file name at "cid:" plus that name and marks the
// attachment embedded, which attachmentHead turns into a matching Content-ID. Tracing <img
// src="img/pic.png"> for pic.png: the "=" and the quote after it lie before the name, so
// everything from the quote to the name is replaced: <img src="cid:pic.png">.
bool linkHtmlToAttachments(QString &html, QList<Attachment> &attachments)
{
    bool linked = false;
    for (Attachment &att : attachments) {
        const QString &name = att.fileName;
        if (name.isEmpty())
            continue;
        qsizetype from = 0;
        while (true) {
            const qsizetype at = html.indexOf(name, from, Qt::CaseInsensitive);
            if (at < 0)
                break;
            from = at + name.size();
            const qsizetype open = at > 0 ? html.lastIndexOf(u'<', at - 1) : -1;
            if (open < 0)
                continue;
            const qsizetype close = html.indexOf(u'>', open);
            // The first ">" after the "<" must lie beyond the name, else the name is text between
            // tags.
            if (close < at + name.size())
                continue; // not inside a tag
            const qsizetype eq = html.lastIndexOf(u'=', at - 1);
            if (eq < open)
                continue; // no attribute value holds it
            const qsizetype quote = html.indexOf(u'"', eq);
            const qsizetype keep = (quote >= 0 && quote < at) ? quote + 1 : eq + 1;
            const QString reference = QStringLiteral("cid:") + name;
            html = html.left(keep) + reference + html.mid(at + name.size());
            // The search resumes after the inserted reference, so the name inside "cid:..." is not
            // found again.
            from = keep + reference.size();
            att.embedded = true;
            linked = true;
        }
    }
    return linked;
}

QByteArray composeHead(const OutgoingMessage &msg, const ComposeContext &ctx)
{
    // Without MIME only the address, subject, date and id headers are written and the body follows
    // as it is.
    const bool mime = msg.encoding == EncodeMethod::Mime;
    const bool eightBit = hasEightBitBytes(msg.body);
    QByteArray head;
    head.reserve(1024 + msg.body.size());
    const QByteArray sender = senderValue(msg);
    head += "From: " + sender + CrLf;
    head += "To: " + addressList(msg.to, msg.toDisplayNames) + CrLf;
    const QByteArray cc = addressList(msg.cc, msg.ccDisplayNames);
    if (!cc.isEmpty())
        head += "Cc: " + cc + CrLf;
    head += "Subject: " + encodeHeaderWord(msg.subject, false) + CrLf;
    const QByteArray replyTo = utf8Line(msg.replyTo);
    if (!replyTo.isEmpty())
        head += "Reply-to: <" + replyTo + ">" + CrLf;
    head += "Date: " + dateValue(ctx.localTime, ctx.utcOffsetSeconds) + CrLf;
    head += "Message-ID: <" + ctx.messageId + ">" + CrLf;
    if (mime) {
        head += "MIME-Version: 1.0" + CrLf;
        // Priority 3 writes no priority headers; any other value writes both.
        if (msg.priority != 3) {
            head += "X-Priority: " + QByteArray::number(msg.priority) + CrLf;
            head += "X-MSMail-Priority: " + msg.priorityWord.toUtf8() + CrLf;
        }
        if (msg.receipt)
            head += "Disposition-Notification-To: " + sender + CrLf;
        // For a multipart message the top Content-Type names the boundary and the body becomes the
        // first part, opened by the first delimiter.
        if (msg.multipart()) {
            head +=
                msg.related ? "Content-Type: multipart/related;" : "Content-Type: multipart/mixed;";
            head += CrLf + "\tboundary=\"" + ctx.boundary + "\"" + CrLf + CrLf;
            head += "This is a multi-part message in MIME format." + CrLf + CrLf;
            head += "--" + ctx.boundary + CrLf;
        }
        head += msg.asHtml ? "Content-Type: text/html;" : "Content-Type: text/plain;";
        head += CrLf + "\tcharset=\"utf-8\"" + CrLf;
        head += "Content-Transfer-Encoding: ";
        // 7bit when no body byte is above 126; otherwise 8bit when allowed, else quoted-printable,
        // matching the body encoding chosen below.
        head += !eightBit ? "7bit" : msg.eightBitAllowed ? "8bit" : "quoted-printable";
        head += CrLf;
        if (msg.asHtml && !msg.contentBase.isEmpty())
            head += "Content-Base: " + quoted(utf8Line(msg.contentBase)) + CrLf;
    }
    head += CrLf + CrLf;
    // Without MIME headers there is nothing to declare an encoding in: the text goes as is.
    head += eightBit && mime && !msg.eightBitAllowed ? quotedPrintable(msg.body) : msg.body;
    // Line breaks after the body, so the next delimiter or uuencode begin line starts on its own
    // line.
    head += CrLf + CrLf + CrLf;
    return head;
}

QByteArray attachmentHead(const OutgoingMessage &msg, int index, const QByteArray &boundary)
{
    const Attachment &att = msg.attachments.at(index);
    // Uuencoded attachments follow the body with only a begin line, no part header or boundary.
    if (msg.encoding == EncodeMethod::Uuencode)
        return "begin 600 " + utf8Line(att.fileName) + CrLf;
    QByteArray head = "--" + boundary + CrLf;
    head += "Content-Type: " +
            contentTypeFor(att.fileName, QStringLiteral("application/octet-stream")).toUtf8() +
            ";" + CrLf;
    head += "\t" + fileNameParameter("name", att.fileName) + CrLf;
    head += "Content-Transfer-Encoding: base64" + CrLf;
    head += "Content-Disposition: attachment;" + CrLf;
    head += "\t" + fileNameParameter("filename", att.fileName) + CrLf;
    // Only attachments marked by linkHtmlToAttachments get a Content-ID, and only in a related
    // message; it matches the "cid:" reference in the HTML.
    if (msg.related && att.embedded)
        head += "Content-ID: <" + utf8Line(att.fileName) + ">" + CrLf;
    head += CrLf;
    return head;
}

MessageStream::MessageStream(OutgoingMessage msg, ComposeContext ctx)
    : m_msg(std::move(msg)), m_ctx(std::move(ctx))
{
}

MessageStream::Step MessageStream::fail(const QString &text)
{
    // Done makes every later next() return Finished; the file is closed so no handle stays open.
    m_error = text;
    m_file.close();
    m_phase = Phase::Done;
    return Step::Failed;
}

MessageStream::Step MessageStream::next(QByteArray &out)
{
    out.clear();
    switch (m_phase) {
    case Phase::Head:
        out = composeHead(m_msg, m_ctx);
        m_phase = Phase::NextAttachment;
        return Step::Data;
    case Phase::NextAttachment:
        // m_attachment is the index of the attachment last begun; when no further one exists,
        // Closing is handled within this same call.
        if (m_attachment + 1 >= m_msg.attachments.size()) {
            m_phase = Phase::Closing;
            return next(out);
        }
        ++m_attachment;
        m_file.setFileName(m_msg.attachments.at(m_attachment).path);
        // A file that cannot be opened fails the whole message, its error text kept.
        if (!m_file.open(QIODevice::ReadOnly))
            return fail(m_file.errorString());
        out = attachmentHead(m_msg, m_attachment, m_ctx.boundary);
        m_phase = Phase::AttachmentData;
        return Step::AttachmentBegins;
    case Phase::AttachmentData: {
        const bool uu = m_msg.encoding == EncodeMethod::Uuencode;
        // Each call reads and encodes one piece, so memory stays at one piece however large the
        // file.
        const qsizetype pieceSize = uu ? UuPieceSize : Base64PieceSize;
        m_readBuffer.resize(pieceSize);
        const qint64 got = m_file.read(m_readBuffer.data(), pieceSize);
        if (got < 0)
            return fail(m_file.errorString());
        const QByteArrayView piece(m_readBuffer.constData(), got);
        if (uu) {
            out.reserve((got / UuLineBytes + 1) * 66);
            for (qsizetype i = 0; i < got; i += UuLineBytes) {
                out += uuencodeLine(piece.sliced(i, qMin(UuLineBytes, got - i)));
                out += CrLf;
            }
        } else {
            out = base64Lines(piece);
        }
        // A short read or the end of the file closes the attachment; atEnd spares a read of
        // nothing when the size is a multiple of the piece size. An empty file gives only the end
        // marker.
        if (got < pieceSize || m_file.atEnd()) {
            m_file.close();
            out += uu ? QByteArray("end\r\n") : CrLf;
            m_phase = Phase::NextAttachment;
        }
        return Step::Data;
    }
    case Phase::Closing:
        m_phase = Phase::Done;
        // Only a multipart message gets a closing delimiter; others finish with no further data.
        if (m_msg.multipart()) {
            out = "--" + m_ctx.boundary + "--" + CrLf;
            return Step::Data;
        }
        return Step::Finished;
    case Phase::Done:
        break;
    }
    // Reached from Done: a finished or failed stream keeps answering Finished.
    return Step::Finished;
}

} // namespace mimecompose
