#include "mailengine/mime/MimeParser.h"

#include "mailengine/mime/HtmlText.h"
#include "mailengine/mime/TransferDecoders.h"

#include <QFile>
#include <QIODevice>
#include <QMap>
#include <QStringDecoder>

#include <atomic>
#include <cctype>
#include <cstring>
#include <functional>
#include <limits>
#include <vector>

namespace mime
{

namespace
{

// Pieces in which bodies are decoded and written out.
constexpr qsizetype kChunk = qsizetype(1) << 20;

// ---------------------------------------------------------------------------------------
// Lines

struct LineRef {
    qsizetype begin;
    qsizetype end; // content end, CR LF or LF excluded
    qsizetype next;
};

LineRef lineAt(QByteArrayView text, qsizetype pos)
{
    const void *nl = std::memchr(text.data() + pos, '\n', size_t(text.size() - pos));
    if (!nl)
        return {pos, text.size(), text.size()};
    const qsizetype lf = static_cast<const char *>(nl) - text.data();
    qsizetype end = lf;
    if (end > pos && text[end - 1] == '\r')
        --end;
    return {pos, end, lf + 1};
}

QByteArrayView sub(QByteArrayView v, qsizetype from, qsizetype to)
{
    return QByteArrayView(v.data() + from, to - from);
}

QByteArrayView withoutFinalBreak(QByteArrayView v)
{
    if (v.endsWith("\r\n"))
        return v.first(v.size() - 2);
    if (v.endsWith('\n'))
        return v.first(v.size() - 1);
    return v;
}

bool isBlank(char c)
{
    return c == ' ' || c == '\t';
}

QByteArrayView trimBlanks(QByteArrayView v)
{
    qsizetype b = 0, e = v.size();
    while (b < e && isBlank(v[b]))
        ++b;
    while (e > b && isBlank(v[e - 1]))
        --e;
    return sub(v, b, e);
}

// ---------------------------------------------------------------------------------------
// Header blocks

struct Field {
    QByteArray name;  // lower case
    QByteArray value; // unfolded, blanks around it removed
};

struct HeaderBlock {
    QList<Field> fields;
    QByteArray unfolded; // the block's lines, unfolded and joined with CR LF
    qsizetype bodyStart = 0;

    const Field *first(QByteArrayView name) const
    {
        for (const Field &f : fields)
            if (f.name == name)
                return &f;
        return nullptr;
    }
};

// A folded line goes on with one of these (RFC 5322 white space, plus the two that some
// old gateways put there).
bool isContinuation(QByteArrayView line)
{
    return !line.isEmpty() &&
           (line[0] == ' ' || line[0] == '\t' || line[0] == '\v' || uchar(line[0]) == 0xFF);
}

// field-name = 1*(%d33-57 / %d59-126), then ":" (obsolete syntax allows blanks before it).
// Returns the length of the name, or -1 when the line is no field.
qsizetype fieldNameLength(QByteArrayView line)
{
    qsizetype i = 0;
    while (i < line.size() && uchar(line[i]) > 32 && uchar(line[i]) < 127 && line[i] != ':')
        ++i;
    const qsizetype nameLen = i;
    while (i < line.size() && isBlank(line[i]))
        ++i;
    return (nameLen > 0 && i < line.size() && line[i] == ':') ? nameLen : -1;
}

bool looksLikeBase64(QByteArrayView line)
{
    if (line.size() < 4 || line.size() % 4 != 0)
        return false;
    for (char c : line)
        if (!std::isalnum(uchar(c)) && c != '+' && c != '/' && c != '=')
            return false;
    return true;
}

// A line in the header that is not a field: junk inside the header (a fold that lost its
// blank, a stray line) when a field, a fold or the empty line follows it; otherwise the
// sender left out the empty line and this is where the body begins, so its text is kept.
bool isJunkHeaderLine(QByteArrayView entity, const LineRef &l)
{
    if (l.next >= entity.size())
        return false;
    const LineRef n = lineAt(entity, l.next);
    const QByteArrayView next = sub(entity, n.begin, n.end);
    if (next.isEmpty())
        return !looksLikeBase64(sub(entity, l.begin, l.end));
    return fieldNameLength(next) >= 0 || isContinuation(next);
}

HeaderBlock parseHeaderBlock(QByteArrayView entity, bool keepText)
{
    HeaderBlock h;
    h.bodyStart = entity.size();
    bool lastIsField = false;
    bool first = true;
    qsizetype pos = 0;
    while (pos < entity.size()) {
        const LineRef l = lineAt(entity, pos);
        const QByteArrayView line = sub(entity, l.begin, l.end);
        if (line.isEmpty()) {
            h.bodyStart = l.next;
            break;
        }
        if (isContinuation(line) && !first) {
            if (lastIsField) {
                // Unfolding removes only the line break: a tab or space that starts the
                // continued line is part of the value. The two other characters some old
                // gateways fold with are no white space of the value and read as a blank.
                QByteArray &v = h.fields.last().value;
                if (line[0] == ' ' || line[0] == '\t') {
                    v += line;
                } else {
                    v += ' ';
                    v += line.sliced(1);
                }
            }
            if (keepText) {
                h.unfolded += ' ';
                h.unfolded += line.sliced(1);
            }
        } else {
            const qsizetype n = fieldNameLength(line);
            // The mbox separator line some stores leave in front is no header field.
            const bool mboxFrom = first && line.startsWith("From ");
            if (n < 0 && !mboxFrom && !isJunkHeaderLine(entity, l)) {
                h.bodyStart = pos;
                break;
            }
            if (keepText) {
                if (!first)
                    h.unfolded += "\r\n";
                h.unfolded += line;
            }
            lastIsField = n >= 0;
            if (lastIsField) {
                const qsizetype colon = line.indexOf(':', n);
                h.fields.append(
                    {line.first(n).toByteArray().toLower(), line.sliced(colon + 1).toByteArray()});
            }
        }
        first = false;
        pos = l.next;
    }
    for (Field &f : h.fields)
        f.value = trimBlanks(f.value).toByteArray();
    return h;
}

// ---------------------------------------------------------------------------------------
// Structured values: type/subtype; attribute=value; ... with RFC 2231 parameters

struct RawParam {
    QByteArray attribute; // lower case
    QByteArray value;
};

struct ContentValue {
    QByteArray type; // "text/plain", lower case
    QList<RawParam> params;
};

ContentValue parseContentValue(QByteArrayView v)
{
    ContentValue cv;
    qsizetype i = 0;
    const qsizetype n = v.size();
    while (i < n && v[i] != ';')
        ++i;
    cv.type = trimBlanks(v.first(i)).toByteArray().toLower();
    // A comment after the type, "text/plain (body)", is not part of it.
    if (const qsizetype paren = cv.type.indexOf('('); paren >= 0)
        cv.type = trimBlanks(QByteArrayView(cv.type).first(paren)).toByteArray();
    while (i < n) {
        while (i < n && (v[i] == ';' || isBlank(v[i])))
            ++i;
        const qsizetype nameStart = i;
        while (i < n && v[i] != '=' && v[i] != ';')
            ++i;
        if (i >= n || v[i] == ';')
            continue; // an attribute without value: ignored
        RawParam p;
        p.attribute = trimBlanks(sub(v, nameStart, i)).toByteArray().toLower();
        ++i; // "="
        while (i < n && isBlank(v[i]))
            ++i;
        if (i < n && v[i] == '"') {
            ++i;
            while (i < n && v[i] != '"') {
                if (v[i] == '\\' && i + 1 < n)
                    ++i;
                p.value += v[i++];
            }
            ++i; // closing quote
            while (i < n && v[i] != ';')
                ++i; // anything between the quote and the next ";"
        } else {
            const qsizetype start = i;
            while (i < n && v[i] != ';')
                ++i;
            p.value = trimBlanks(sub(v, start, i)).toByteArray();
        }
        if (!p.attribute.isEmpty())
            cv.params.append(p);
    }
    return cv;
}

QByteArray percentDecode(QByteArrayView v)
{
    QByteArray out;
    out.reserve(v.size());
    for (qsizetype i = 0; i < v.size(); ++i) {
        if (v[i] == '%' && i + 2 < v.size() && std::isxdigit(uchar(v[i + 1])) &&
            std::isxdigit(uchar(v[i + 2]))) {
            out += char(QByteArray(v.data() + i + 1, 2).toInt(nullptr, 16));
            i += 2;
        } else {
            out += v[i];
        }
    }
    return out;
}

struct ParamValue {
    bool found = false;
    bool extended = false; // RFC 2231 form: bytes in `charset`, no encoded words
    QByteArray bytes;
    QByteArray charset;
};

// The value of one parameter. The RFC 2231 forms (name*=, name*0=, name*0*=, ...) win
// over the plain one; sections are joined in order up to the first missing number.
ParamValue paramValue(const ContentValue &cv, QByteArrayView name)
{
    ParamValue plain;
    QMap<int, std::pair<QByteArray, bool>> sections; // number -> value, percent-encoded
    for (const RawParam &p : cv.params) {
        const QByteArrayView a(p.attribute);
        if (a == name) {
            if (!plain.found) {
                plain.found = true;
                plain.bytes = p.value;
            }
            continue;
        }
        if (!a.startsWith(name) || a.size() <= name.size() || a[name.size()] != '*')
            continue;
        QByteArrayView rest = a.sliced(name.size() + 1);
        if (rest.isEmpty()) {
            if (!sections.contains(0))
                sections.insert(0, {p.value, true});
            continue;
        }
        const bool encoded = rest.endsWith('*');
        if (encoded)
            rest.chop(1);
        bool ok = false;
        const int number = rest.toInt(&ok);
        if (ok && number >= 0 && number < 1000 && !sections.contains(number))
            sections.insert(number, {p.value, encoded});
    }
    if (sections.isEmpty() || !sections.contains(0))
        return plain;

    ParamValue ext;
    ext.found = true;
    ext.extended = true;
    for (int k = 0; sections.contains(k); ++k) {
        QByteArrayView value(sections[k].first);
        const bool encoded = sections[k].second;
        if (k == 0 && encoded) {
            // charset'language'value
            const qsizetype q1 = value.indexOf('\'');
            const qsizetype q2 = q1 >= 0 ? value.indexOf('\'', q1 + 1) : -1;
            if (q2 >= 0) {
                ext.charset = value.first(q1).toByteArray();
                value = value.sliced(q2 + 1);
            }
        }
        ext.bytes += encoded ? percentDecode(value) : value.toByteArray();
    }
    return ext;
}

// ---------------------------------------------------------------------------------------
// Encoded words (RFC 2047)

QByteArray decodeQWord(QByteArrayView text)
{
    QByteArray out;
    out.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '_') {
            out += ' ';
        } else if (c == '=' && i + 2 < text.size() && std::isxdigit(uchar(text[i + 1])) &&
                   std::isxdigit(uchar(text[i + 2]))) {
            out += char(QByteArray(text.data() + i + 1, 2).toInt(nullptr, 16));
            i += 2;
        } else {
            out += c;
        }
    }
    return out;
}

QByteArray decodeBWord(QByteArrayView text)
{
    QByteArray out(Base64Decoder::maxOutput(text.size()) + 3, Qt::Uninitialized);
    Base64Decoder d;
    qsizetype n = d.feed(text, out.data());
    n += d.finish(out.data() + n);
    out.truncate(n);
    return out;
}

struct EncodedWord {
    qsizetype end = -1; // position after "?="
    QByteArray charset;
    QByteArray bytes;
};

// Tries to read "=?charset?B|Q?text?=" at `pos`. `closer` caches the next "?=" so that
// a value full of false starts is still read in linear time.
EncodedWord readEncodedWord(QByteArrayView v, qsizetype pos, qsizetype &closer, qsizetype &blank)
{
    EncodedWord w;
    qsizetype i = pos + 2;
    const qsizetype csStart = i;
    while (i < v.size() && v[i] != '?' && uchar(v[i]) > 32 && i - csStart <= 64)
        ++i;
    if (i >= v.size() || v[i] != '?' || i == csStart)
        return w;
    QByteArrayView charset = sub(v, csStart, i);
    if (const qsizetype star = charset.indexOf('*'); star >= 0)
        charset = charset.first(star); // RFC 2231 language suffix
    if (i + 2 >= v.size() || v[i + 2] != '?')
        return w;
    const char enc = v[i + 1];
    if (enc != 'B' && enc != 'b' && enc != 'Q' && enc != 'q')
        return w;
    const qsizetype textStart = i + 3;
    if (closer != -2 && closer < textStart)
        closer = v.indexOf("?=", textStart);
    if (closer < 0) {
        closer = -2; // none left anywhere after this point
        return w;
    }
    // Encoded words hold no white space; the next blank is cached like the closer.
    if (blank != -2 && blank < textStart) {
        blank = -2;
        for (qsizetype k = textStart; k < v.size(); ++k) {
            const char c = v[k];
            if (c == ' ' || c == '\t' || c == '\r' || c == '\n') {
                blank = k;
                break;
            }
        }
    }
    if (blank != -2 && blank < closer)
        return w;
    const QByteArrayView text = sub(v, textStart, closer);
    w.end = closer + 2;
    w.charset = charset.toByteArray();
    w.bytes = (enc == 'B' || enc == 'b') ? decodeBWord(text) : decodeQWord(text);
    return w;
}

// Plain header text: 8-bit bytes are UTF-8 when they can be, else windows-1252.
QString plainText(QByteArrayView bytes)
{
    return ToUnicode(bytes, QByteArrayView());
}

// ---------------------------------------------------------------------------------------
// Bodies

template <class Sink> bool decodeBody(QByteArrayView body, TransferEncoding enc, Sink &&sink)
{
    if (enc == TransferEncoding::Identity) {
        for (qsizetype pos = 0; pos < body.size(); pos += kChunk)
            if (!sink(body.data() + pos, qMin(kChunk, body.size() - pos)))
                return false;
        return true;
    }
    if (enc == TransferEncoding::Base64) {
        std::vector<char> buf(size_t(Base64Decoder::maxOutput(qMin(kChunk, body.size())) + 3));
        Base64Decoder d;
        for (qsizetype pos = 0; pos < body.size(); pos += kChunk) {
            const qsizetype n = d.feed(sub(body, pos, qMin(body.size(), pos + kChunk)), buf.data());
            if (n > 0 && !sink(buf.data(), n))
                return false;
        }
        const qsizetype n = d.finish(buf.data());
        return n == 0 || sink(buf.data(), n);
    }

    // Line-based decoders: pieces end at a line end.
    std::vector<char> buf;
    QuotedPrintableDecoder qp;
    UUDecoder uu(body);
    qsizetype pos = 0;
    while (pos < body.size()) {
        qsizetype end = qMin(body.size(), pos + kChunk);
        if (end < body.size()) {
            const qsizetype lastNl = QByteArrayView(body.data() + pos, end - pos).lastIndexOf('\n');
            if (lastNl >= 0) {
                end = pos + lastNl + 1;
            } else {
                const qsizetype nl = body.indexOf('\n', end);
                end = nl < 0 ? body.size() : nl + 1;
            }
        }
        const QByteArrayView piece = sub(body, pos, end);
        const qsizetype need = enc == TransferEncoding::QuotedPrintable
                                   ? QuotedPrintableDecoder::maxOutput(piece.size())
                                   : UUDecoder::maxOutput(piece.size());
        if (buf.size() < size_t(need))
            buf.resize(size_t(need));
        const qsizetype n = enc == TransferEncoding::QuotedPrintable ? qp.feed(piece, buf.data())
                                                                     : uu.feed(piece, buf.data());
        if (n > 0 && !sink(buf.data(), n))
            return false;
        pos = end;
    }
    return true;
}

QByteArray decodeBodyBytes(QByteArrayView body, TransferEncoding enc)
{
    QByteArray out;
    decodeBody(body, enc, [&](const char *d, qsizetype n) {
        out.append(d, n);
        return true;
    });
    return out;
}

// What one parse has used of the limits; the first limit passed is the reason given.
struct Budget {
    qsizetype parts = 0;
    QString exceeded;
    void exceed(const QString &why)
    {
        if (exceeded.isEmpty())
            exceeded = why;
    }
};

struct Entity {
    QByteArrayView raw; // the whole part: headers, empty line, body
    HeaderBlock header;
    ContentValue type; // empty type when there is no Content-Type field
    bool hasType = false;
    QByteArrayView body; // the encoded body
};

Entity readEntity(QByteArrayView raw, bool isPart, bool keepText = false, Budget *budget = nullptr)
{
    Entity e;
    e.raw = raw;
    e.header = parseHeaderBlock(raw, keepText);
    if (const Field *ct = e.header.first("content-type")) {
        e.hasType = true;
        e.type = parseContentValue(ct->value);
    }
    if (budget) {
        if (qMin(e.header.bodyStart, raw.size()) > kMaxHeaderBytes)
            budget->exceed(QStringLiteral("a header larger than %1 bytes").arg(kMaxHeaderBytes));
        for (const Field &f : e.header.fields) {
            if ((f.name == "content-type" || f.name == "content-disposition") &&
                parseContentValue(f.value).params.size() > kMaxParameters)
                budget->exceed(QStringLiteral("more than %1 parameters in one header field")
                                   .arg(kMaxParameters));
        }
    }
    e.body = raw.sliced(qMin(e.header.bodyStart, raw.size()));
    // In a multipart body the line end before a delimiter belongs to the delimiter.
    if (isPart)
        e.body = withoutFinalBreak(e.body);
    return e;
}

TransferEncoding encodingOf(const Entity &e)
{
    const Field *f = e.header.first("content-transfer-encoding");
    return f ? transferEncodingFromName(f->value) : TransferEncoding::Identity;
}

QString bodyText(const Entity &e)
{
    const TransferEncoding enc = encodingOf(e);
    QString text = ToUnicode(decodeBodyBytes(e.body, enc), paramValue(e.type, "charset").bytes);
    text.remove(QChar(0));
    if (enc == TransferEncoding::Identity) {
        // Lines end in CR LF in the text handed on, whatever the message used.
        QString fixed;
        fixed.reserve(text.size() + text.size() / 32);
        for (qsizetype i = 0; i < text.size(); ++i) {
            if (text[i] == u'\n' && (i == 0 || text[i - 1] != u'\r'))
                fixed += u'\r';
            fixed += text[i];
        }
        text = fixed;
    }
    return text;
}

QString nameText(const ParamValue &p)
{
    if (p.extended)
        return ToUnicode(p.bytes, p.charset);
    // Blanks are dropped from plain names, as this system has always filed them.
    QByteArray b = p.bytes;
    b.replace(" ", "");
    return DecodeHeaderValue(b);
}

// The file name of a part: "name" of Content-Type or "filename" of Content-Disposition,
// whichever field comes first.
QString attachmentName(const Entity &e)
{
    for (const Field &f : e.header.fields) {
        ParamValue p;
        if (f.name == "content-type")
            p = paramValue(parseContentValue(f.value), "name");
        else if (f.name == "content-disposition")
            p = paramValue(parseContentValue(f.value), "filename");
        else
            continue;
        if (p.found) {
            const QString n = nameText(p);
            if (!n.trimmed().isEmpty())
                return n;
        }
    }
    return QString();
}

// ---------------------------------------------------------------------------------------
// Multipart structure

struct Container {
    QList<Entity> parts;
    QList<bool> isContainer;
};

bool isMultipart(const Entity &e)
{
    return e.hasType && e.type.type.startsWith("multipart/") &&
           !paramValue(e.type, "boundary").bytes.isEmpty();
}

// The parts of a multipart body. A delimiter is "--" + boundary at the start of a line,
// followed by blanks only; the close delimiter adds "--". A body with no closing
// delimiter ends at its end.
QList<QByteArrayView> splitParts(QByteArrayView body, const QByteArray &boundary)
{
    QList<QByteArrayView> parts;
    const QByteArray delim = "--" + boundary;
    const char *base = body.data();
    qsizetype partStart = -1;
    qsizetype pos = 0;
    while (pos < body.size()) {
        // Candidates are the "-" that start a line. Base64 has none, so a large encoded
        // attachment is passed over at memchr speed.
        const void *hit = std::memchr(base + pos, '-', size_t(body.size() - pos));
        if (!hit)
            break;
        const qsizetype at = static_cast<const char *>(hit) - base;
        pos = at + 1;
        if ((at > 0 && base[at - 1] != '\n') || !body.sliced(at).startsWith(delim))
            continue;
        const LineRef l = lineAt(body, at);
        const QByteArrayView rest = sub(body, at + delim.size(), l.end);
        const bool close = rest.startsWith("--");
        if (!close && !trimBlanks(rest).isEmpty())
            continue; // another, longer boundary that begins with this one
        if (partStart >= 0)
            parts.append(sub(body, partStart, at));
        if (close) {
            partStart = -1;
            break;
        }
        partStart = l.next;
        pos = l.next;
    }
    if (partStart >= 0 && partStart <= body.size())
        parts.append(body.sliced(partStart));
    return parts;
}

QList<QByteArrayView> partsOf(const Entity &e, int depth, Budget &budget)
{
    if (!isMultipart(e) || !budget.exceeded.isEmpty())
        return {};
    if (depth >= kMaxDepth) {
        budget.exceed(QStringLiteral("parts nested deeper than %1").arg(kMaxDepth));
        return {};
    }
    QList<QByteArrayView> parts = splitParts(e.body, paramValue(e.type, "boundary").bytes);
    budget.parts += parts.size();
    if (budget.parts > kMaxParts) {
        budget.exceed(QStringLiteral("more than %1 parts").arg(kMaxParts));
        return {};
    }
    return parts;
}

// Containers in the order their boundaries appear in the message (pre-order). A
// multipart with no delimiter at all is no container: its body is read as one part.
void collectContainers(const QList<QByteArrayView> &raws, int depth, QList<Container> &out,
                       Budget &budget)
{
    const qsizetype index = out.size();
    out.append(Container());
    QList<Entity> parts;
    QList<QList<QByteArrayView>> children;
    for (const QByteArrayView raw : raws) {
        parts.append(readEntity(raw, true, false, &budget));
        children.append(partsOf(parts.last(), depth + 1, budget));
        if (!budget.exceeded.isEmpty())
            return;
    }
    for (const auto &c : children)
        out[index].isContainer.append(!c.isEmpty());
    out[index].parts = parts;
    for (qsizetype i = 0; i < parts.size() && budget.exceeded.isEmpty(); ++i)
        if (!children[i].isEmpty())
            collectContainers(children[i], depth + 1, out, budget);
}

// The longest line of the message is within kMaxLineLength.
bool linesWithinLimit(QByteArrayView text)
{
    qsizetype pos = 0;
    while (pos < text.size()) {
        const qsizetype window = qMin(kMaxLineLength + 1, text.size() - pos);
        const void *nl = std::memchr(text.data() + pos, '\n', size_t(window));
        if (!nl)
            return text.size() - pos <= kMaxLineLength;
        pos = static_cast<const char *>(nl) - text.data() + 1;
    }
    return true;
}

// A piece of `whole` that shares its buffer rather than copying it, so handing out a large
// attachment costs no second copy of the message. Like a QByteArray made with
// fromRawData, it is not followed by a '\0'.
QByteArray sharedSlice(const QByteArray &whole, QByteArrayView piece)
{
    QByteArray s = whole;
    QByteArray::DataPointer &dp = s.data_ptr();
    if (!dp.d_ptr() || piece.isEmpty())
        return piece.toByteArray(); // raw data is not ours to keep alive
    dp.ptr += piece.data() - whole.constData();
    dp.size = piece.size();
    return s;
}

void collectLeaves(const QByteArray &message, const Entity &e, int depth, QList<MimeLeafPart> &out,
                   Budget &budget)
{
    const QList<QByteArrayView> parts = partsOf(e, depth, budget);
    if (!budget.exceeded.isEmpty())
        return;
    if (parts.isEmpty()) {
        const bool text =
            !e.hasType || e.type.type.isEmpty() || e.type.type.startsWith("multipart/");
        out.append({text ? QByteArray("text/plain") : e.type.type, attachmentName(e),
                    sharedSlice(message, e.raw)});
        return;
    }
    for (const QByteArrayView raw : parts) {
        collectLeaves(message, readEntity(raw, true, false, &budget), depth + 1, out, budget);
        if (!budget.exceeded.isEmpty())
            return;
    }
}

std::atomic<qint64> g_maxMessageSize{kDefaultMaxMessageSize};

// The size is looked at first: a message beyond it is not read through at all.
bool withinLimits(const QByteArray &message, Budget &budget)
{
    if (const qint64 max = g_maxMessageSize.load(); message.size() > max)
        budget.exceed(QStringLiteral("a message larger than %1 MB").arg(max >> 20));
    else if (!linesWithinLimit(message))
        budget.exceed(QStringLiteral("a line longer than %1 bytes").arg(kMaxLineLength));
    return budget.exceeded.isEmpty();
}

// A device may take only part of a block (a file whose disk fills up does): the rest is
// offered again, so a real failure shows with its own error text.
bool writeAll(QIODevice &out, const char *d, qsizetype n)
{
    while (n > 0) {
        const qint64 w = out.write(d, n);
        if (w <= 0)
            return false;
        d += w;
        n -= qsizetype(w);
    }
    return true;
}

void addAttachment(ParsedMessage &m, const QByteArray &message, const Entity &e)
{
    const QString name = attachmentName(e);
    m.Attachments.append({name.isEmpty() ? QStringLiteral("unnamed") : SafeAttachmentName(name),
                          sharedSlice(message, e.raw)});
}

} // namespace

// ---------------------------------------------------------------------------------------

QString DecodeHeaderValue(QByteArrayView value)
{
    if (!value.contains("=?"))
        return plainText(value);
    QString out;
    QByteArray pendingBytes; // adjacent encoded words of one set, joined before conversion
    QByteArray pendingCharset;
    qsizetype closer = -1;
    qsizetype blank = -1;
    qsizetype literalStart = 0;
    bool lastWasWord = false;
    auto flushPending = [&] {
        if (!pendingBytes.isEmpty())
            out += ToUnicode(pendingBytes, pendingCharset);
        pendingBytes.clear();
    };
    qsizetype i = 0;
    while (i < value.size()) {
        const qsizetype start = value.indexOf("=?", i);
        if (start < 0)
            break;
        EncodedWord w = readEncodedWord(value, start, closer, blank);
        if (w.end < 0) {
            i = start + 1;
            continue;
        }
        const QByteArrayView between = sub(value, literalStart, start);
        // White space between two encoded words is not part of the text (RFC 2047 6.2).
        const bool dropBetween =
            lastWasWord && trimBlanks(between).isEmpty() && !between.contains('\n');
        if (!dropBetween || w.charset.compare(pendingCharset, Qt::CaseInsensitive) != 0) {
            flushPending();
            if (!dropBetween)
                out += plainText(between);
        }
        pendingCharset = w.charset;
        pendingBytes += w.bytes;
        lastWasWord = true;
        literalStart = i = w.end;
    }
    flushPending();
    out += plainText(value.sliced(literalStart));
    return out;
}

void SetMaxMessageSize(qint64 bytes)
{
    g_maxMessageSize.store(bytes > 0 ? bytes : kDefaultMaxMessageSize);
}

qint64 MaxMessageSize()
{
    return g_maxMessageSize.load();
}

bool WriteWholeMessage(QByteArrayView message, QIODevice &out, QString *errorText)
{
    const bool ok = decodeBody(message, TransferEncoding::Identity,
                               [&](const char *d, qsizetype n) { return writeAll(out, d, n); });
    if (!ok && errorText)
        *errorText = out.errorString();
    return ok;
}

QByteArray DecodeBase64Bytes(QByteArrayView data)
{
    return decodeBodyBytes(data, TransferEncoding::Base64);
}

QByteArray DecodeQuotedPrintable(QByteArrayView data)
{
    return decodeBodyBytes(data, TransferEncoding::QuotedPrintable);
}

QByteArray DecodeUUText(QByteArrayView data)
{
    return decodeBodyBytes(data, TransferEncoding::UUEncode);
}

bool DecodePartBody(QByteArrayView part, QIODevice &out, QString *errorText)
{
    const Entity e = readEntity(part, true);
    const bool ok = decodeBody(e.body, encodingOf(e),
                               [&](const char *d, qsizetype n) { return writeAll(out, d, n); });
    if (!ok && errorText)
        *errorText = out.errorString();
    return ok;
}

QByteArray DecodePartBody(QByteArrayView part)
{
    const Entity e = readEntity(part, true);
    return decodeBodyBytes(e.body, encodingOf(e));
}

bool SaveDecodedPart(QByteArrayView part, const QString &path, QString *errorText)
{
    QFile file(path);
    // NewOnly creates the file or fails: an existing file (or a link planted in its
    // place) is never written through.
    if (!file.open(QIODevice::WriteOnly | QIODevice::NewOnly)) {
        if (errorText)
            *errorText = file.errorString();
        return false;
    }
    QString why;
    bool ok = DecodePartBody(part, file, &why);
    if (ok && !file.flush()) {
        ok = false;
        why = file.errorString();
    }
    file.close();
    if (ok && file.error() != QFileDevice::NoError) {
        ok = false;
        why = file.errorString();
    }
    if (!ok) {
        file.remove(); // no half-written attachment is left behind to be taken for whole
        if (errorText)
            *errorText = why;
    }
    return ok;
}

QList<MimeLeafPart> MessageLeafParts(const QByteArray &message, QString *limitExceeded)
{
    QList<MimeLeafPart> out;
    Budget budget;
    if (withinLimits(message, budget))
        collectLeaves(message, readEntity(message, false, false, &budget), 0, out, budget);
    if (limitExceeded)
        *limitExceeded = budget.exceeded;
    if (!budget.exceeded.isEmpty())
        return {{QByteArray("application/octet-stream"), QStringLiteral("message.eml"), message}};
    return out;
}

QString DecodePartText(QByteArrayView part)
{
    return bodyText(readEntity(part, true));
}

bool WritePartText(QByteArrayView part, QIODevice &out, QString *errorText)
{
    const Entity e = readEntity(part, true);
    const TransferEncoding enc = encodingOf(e);
    QByteArray charset = paramValue(e.type, "charset").bytes;
    const LineConversion how = LineConversionFor(charset);

    // Decoded bytes are converted in pieces that end at a line end; a piece without one
    // is cut when it grows past this (a line of megabytes is no text anyone reads whole).
    constexpr qsizetype kPiece = qsizetype(1) << 20;
    auto byLines = [&](const std::function<bool(QByteArrayView)> &take) {
        QByteArray carry;
        const bool ok = decodeBody(e.body, enc, [&](const char *d, qsizetype n) {
            carry.append(d, n);
            qsizetype cut = carry.lastIndexOf('\n') + 1;
            if (cut == 0 && carry.size() < kPiece)
                return true;
            if (cut == 0) {
                // No line end: cut before a UTF-8 sequence rather than inside it.
                cut = carry.size();
                qsizetype i = cut;
                while (i > 0 && cut - i < 3 && (uchar(carry[i - 1]) & 0xC0) == 0x80)
                    --i;
                if (i > 1 && uchar(carry[i - 1]) >= 0xC0)
                    cut = i - 1;
            }
            if (!take(QByteArrayView(carry).first(cut)))
                return false;
            carry.remove(0, cut);
            return true;
        });
        return ok && (carry.isEmpty() || take(carry));
    };

    if (how == LineConversion::Fallback) {
        // The whole text decides: UTF-8 when all of it is valid UTF-8, else windows-1252.
        bool valid = true;
        (void)byLines([&valid](QByteArrayView piece) {
            QStringDecoder dec(QStringConverter::Utf8, QStringConverter::Flag::Stateless);
            const QString decoded = dec.decode(piece); // the decoder runs when converted
            valid = !dec.hasError();
            return valid;
        });
        charset = valid ? "utf-8" : "windows-1252";
    }

    bool pendingCr = false;
    QByteArray lineEnd("\r\n");
    auto emitText = [&](const QString &text) {
        QString o;
        o.reserve(text.size() + text.size() / 16 + 2);
        for (const QChar c : text) {
            if (c == u'\r') {
                if (pendingCr)
                    o += QLatin1String("\r\n");
                pendingCr = true;
            } else if (c == u'\n') {
                o += QLatin1String("\r\n");
                pendingCr = false;
            } else if (c != QChar(0)) {
                if (pendingCr)
                    o += QLatin1String("\r\n");
                pendingCr = false;
                o += c;
            }
        }
        const QByteArray bytes = o.toUtf8();
        return writeAll(out, bytes.constData(), bytes.size());
    };
    bool ok = true;
    if (how == LineConversion::Whole)
        ok = emitText(ToUnicode(decodeBodyBytes(e.body, enc), charset));
    else
        ok = byLines([&](QByteArrayView piece) { return emitText(ToUnicode(piece, charset)); });
    if (ok && pendingCr)
        ok = writeAll(out, lineEnd.constData(), lineEnd.size());
    if (!ok && errorText)
        *errorText = out.errorString();
    return ok;
}

ParsedMessage ParseMessage(const QByteArray &message)
{
    ParsedMessage m;
    m.Size = qint32(qMin<qsizetype>(message.size(), std::numeric_limits<qint32>::max()));
    Budget budget;
    // Only the header block of a message beyond a limit is read (for its sender and
    // subject): nothing of its body is copied or decoded.
    const QByteArrayView scope =
        withinLimits(message, budget)
            ? QByteArrayView(message)
            : QByteArrayView(message).first(qMin(message.size(), kMaxHeaderBytes + 1));
    const Entity top = readEntity(scope, false, true, &budget);
    m.Header = plainText(top.header.unfolded);
    for (const Field &f : top.header.fields) {
        if (f.name == "from")
            m.from = DecodeHeaderValue(f.value);
        else if (f.name == "to")
            m.To = DecodeHeaderValue(f.value);
        else if (f.name == "subject")
            m.Subject = DecodeHeaderValue(f.value);
        else if (f.name == "date")
            m.Date = DecodeHeaderValue(f.value);
    }

    // Beyond a limit the message is not taken apart at all: it is handed out whole, as
    // the one attachment, so nothing of it is lost and no work on it is unbounded.
    auto whole = [&] {
        m.LimitExceeded = budget.exceeded;
        m.Message.clear();
        m.HTMLMessage.clear();
        m.Attachments = {{QStringLiteral("message.eml"), message}};
        return m;
    };
    if (!budget.exceeded.isEmpty())
        return whole();
    const QList<QByteArrayView> topParts = partsOf(top, 0, budget);
    if (!budget.exceeded.isEmpty())
        return whole();
    // A message whose only body is HTML keeps it as a file of its own, named as the HTML
    // alternative of a plain text is, and its text is what a reader of the HTML sees:
    // otherwise nothing of what it said would be filed.
    bool hasPlain = false;
    // A large plain text is decoded as it is written, not held here (see MessagePart).
    auto takeText = [&](const Entity &p) {
        hasPlain = true;
        if (p.body.size() > kMaxHeldText) {
            m.Message.clear();
            m.MessagePart = sharedSlice(message, p.raw);
        } else {
            m.Message = bodyText(p);
            m.MessagePart.clear();
        }
    };
    QList<std::pair<qsizetype, const Entity *>> htmlBodies; // where each goes, and the part
    auto takeHtml = [&](const Entity &p) {
        m.HTMLMessage = bodyText(p);
        htmlBodies.append({m.Attachments.size(), &p});
    };
    auto finish = [&] {
        if (hasPlain)
            return m;
        QStringList texts;
        for (qsizetype k = htmlBodies.size() - 1; k >= 0; --k) {
            const Entity &p = *htmlBodies[k].second;
            const QString name = attachmentName(p);
            m.Attachments.insert(htmlBodies[k].first, {name.isEmpty() ? QStringLiteral("unnamed")
                                                                      : SafeAttachmentName(name),
                                                       sharedSlice(message, p.raw)});
            texts.prepend(
                HtmlToPlainText(k + 1 == htmlBodies.size() ? m.HTMLMessage : bodyText(p)));
        }
        if (!texts.isEmpty())
            m.Message = texts.join(QStringLiteral("\r\n\r\n"));
        return m;
    };
    if (topParts.isEmpty()) {
        // One body. Text, or a multipart without any delimiter, is the message text; a
        // body of any other type is a file and is kept whole as an attachment.
        const QByteArray &t = top.type.type;
        if (!top.hasType || t.startsWith("text/") || t.startsWith("multipart/") || t.isEmpty()) {
            if (t == "text/html") {
                takeHtml(top);
            } else {
                takeText(top);
            }
        } else {
            addAttachment(m, message, top);
        }
        return finish();
    }

    QList<Container> containers;
    collectContainers(topParts, 0, containers, budget);
    if (!budget.exceeded.isEmpty())
        return whole();
    for (const Container &c : containers) {
        for (qsizetype i = 0; i < c.parts.size(); ++i) {
            if (c.isContainer[i])
                continue; // its parts are taken under its own boundary
            const Entity &p = c.parts[i];
            const QByteArray &t = p.type.type;
            if (!p.hasType) {
                takeText(p);
            } else if (i == 0 && t == "text/html") {
                takeHtml(p);
            } else if (i == 0 && (t.startsWith("text/") || t.startsWith("multipart/"))) {
                takeText(p);
            } else {
                addAttachment(m, message, p);
            }
        }
    }
    return finish();
}

} // namespace mime
