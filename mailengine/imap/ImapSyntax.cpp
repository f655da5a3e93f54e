/*
 * Parses the text of server responses after the framer has split them off, and builds the commands
 * the client sends. A Cursor walks one response's text and takes each "{n}" marker as the next
 * element of the response's literals, moving those bytes out. parseFetch and parseList build on
 * the Cursor; parseStatus, parseCapabilities, parseNumbered and parseSearch work on plain views.
 * On the sending side, CommandBuilder collects a command's pieces, encodeMailboxName gives
 * modified UTF-7, uidSets packs UIDs into sequence sets and saslPlain forms the PLAIN answer.
 */
#include "mailengine/imap/ImapSyntax.h"

#include <algorithm>

namespace imap
{

namespace
{

// Bounds skipValue's recursion; a list nested deeper than this makes the whole parse fail.
constexpr int kMaxNesting = 64;

bool isDigit(char c)
{
    return c >= '0' && c <= '9';
}

// Walks the text of one response; a "{n}" in it stands for the next literal.
class Cursor
{
public:
    // Holds references to the response and its text, so the Response must outlive the Cursor;
    // m_literal counts the literals taken so far.
    Cursor(Response &response, qsizetype at) : m_r(response), m_text(response.text), m_at(at) {}

    bool atEnd() const { return m_at >= m_text.size(); }
    char peek() const { return atEnd() ? '\0' : m_text[m_at]; }
    bool take(char c)
    {
        if (peek() != c)
            return false;
        ++m_at;
        return true;
    }
    void skipSpaces()
    {
        while (peek() == ' ')
            ++m_at;
    }

    // An atom, a fetch attribute name with its section ("BODY[HEADER.FIELDS (A B)]<0>")
    // or a flag ("\Seen"): up to a space or a parenthesis outside brackets.
    bool atom(QByteArray &out)
    {
        // Bracket depth keeps "BODY[HEADER.FIELDS (A B)]" one atom; an unmatched ']' is taken as
        // an ordinary character. An empty atom (the cursor at '(' or at the end) returns false.
        const qsizetype start = m_at;
        int brackets = 0;
        while (!atEnd()) {
            const char c = m_text[m_at];
            if (c == '[')
                ++brackets;
            else if (c == ']' && brackets > 0)
                --brackets;
            else if (brackets == 0 && (c == ' ' || c == '(' || c == ')' || c == '"' || c == '{'))
                break;
            ++m_at;
        }
        out = m_text.mid(start, m_at - start);
        return m_at > start;
    }

    bool number(quint64 &out)
    {
        const qsizetype start = m_at;
        out = 0;
        // At most 19 digits, which always fit in quint64; a 20th digit is then seen by the check
        // below and fails the number.
        while (isDigit(peek()) && m_at - start < 19)
            out = out * 10 + quint64(m_text[m_at++] - '0');
        return m_at > start && !isDigit(peek());
    }

    // nstring = string / "NIL"; string = quoted / literal
    bool nstring(QByteArray &out, bool &nil)
    {
        nil = false;
        if (peek() == '"')
            return quoted(out);
        if (peek() == '{')
            return literal(out);
        // NIL is matched regardless of case.
        if (m_text.mid(m_at, 3).toUpper() == "NIL") {
            m_at += 3;
            nil = true;
            out.clear();
            return true;
        }
        return false;
    }

    // astring = 1*ASTRING-CHAR / string
    bool astring(QByteArray &out)
    {
        bool nil = false;
        // Only a quoted string or literal goes through nstring, so an unquoted NIL here is read as
        // the atom "NIL".
        if (peek() == '"' || peek() == '{')
            return nstring(out, nil);
        return atom(out);
    }

    // "(" [flag *(SP flag)] ")", the flags in upper case.
    bool flagList(QList<QByteArray> &out)
    {
        if (!take('('))
            return false;
        for (;;) {
            skipSpaces();
            if (take(')'))
                return true;
            QByteArray flag;
            if (!atom(flag))
                return false;
            // Upper-cased so callers can compare with "\SEEN" whatever case the server used.
            out.append(flag.toUpper());
        }
    }

    // Any value: number, atom, string, or a list of values, nested (not deeper than any
    // real FETCH data, so that a line of parentheses cannot exhaust the stack).
    bool skipValue(int depth = 0)
    {
        skipSpaces();
        QByteArray ignored;
        if (take('(')) {
            // The '(' is already taken; past kMaxNesting levels the value fails instead of
            // recursing further.
            if (depth >= kMaxNesting)
                return false;
            for (;;) {
                skipSpaces();
                if (take(')'))
                    return true;
                // An unclosed list fails at the end of the text rather than ending as complete.
                if (atEnd() || !skipValue(depth + 1))
                    return false;
            }
        }
        bool nil = false;
        if (peek() == '"' || peek() == '{')
            return nstring(ignored, nil);
        return atom(ignored);
    }

private:
    bool quoted(QByteArray &out)
    {
        out.clear();
        // Skips the opening quote; a backslash takes the next character as it is; a string with no
        // closing quote fails.
        ++m_at;
        while (!atEnd()) {
            char c = m_text[m_at++];
            if (c == '"')
                return true;
            if (c == '\\') {
                if (atEnd())
                    return false;
                c = m_text[m_at++];
            }
            out.append(c);
        }
        return false;
    }

    bool literal(QByteArray &out)
    {
        // The digits of the marker are not read: the bytes are simply the next literal in order,
        // moved out of the response, so each literal can be taken once. More markers than literals
        // fail.
        const qsizetype close = m_text.indexOf('}', m_at);
        if (close < 0 || m_literal >= m_r.literals.size())
            return false;
        m_at = close + 1;
        out = std::move(m_r.literals[m_literal++]);
        return true;
    }

    Response &m_r;
    const QByteArray &m_text;
    qsizetype m_at;
    qsizetype m_literal = 0;
};

// One run of characters outside printable ASCII, as modified BASE64 of UTF-16BE.
void appendModifiedBase64(QByteArray &out, const QString &run)
{
    // Each QChar is one UTF-16 code unit, so a character outside the BMP goes out as its two
    // surrogates. Example: "é" (U+00E9) gives bytes 00 E9, Base64 "AOk", written "&AOk-".
    QByteArray utf16;
    utf16.reserve(run.size() * 2);
    for (const QChar ch : run) {
        utf16.append(char(ch.unicode() >> 8));
        utf16.append(char(ch.unicode() & 0xff));
    }
    QByteArray b64 = utf16.toBase64(QByteArray::OmitTrailingEquals);
    // Modified Base64 uses ',' where Base64 has '/', and has no '=' padding.
    b64.replace('/', ',');
    out += '&' + b64 + '-';
}

} // namespace

QByteArray encodeMailboxName(const QString &name)
{
    QByteArray out;
    QString run;
    for (const QChar ch : name) {
        const char16_t u = ch.unicode();
        // Printable ASCII goes as itself except '&', which becomes "&-": "a&b" gives "a&-b". Each
        // run of other characters is flushed as one Base64 block.
        if (u >= 0x20 && u <= 0x7e) {
            if (!run.isEmpty()) {
                appendModifiedBase64(out, run);
                run.clear();
            }
            out += (u == '&') ? QByteArray("&-") : QByteArray(1, char(u));
        } else {
            run += ch;
        }
    }
    if (!run.isEmpty())
        appendModifiedBase64(out, run);
    return out;
}

CommandBuilder::CommandBuilder(QByteArrayView start, bool nonSynchronisingLiterals)
    : m_nonSync(nonSynchronisingLiterals)
{
    // The first piece is the start of the command line; more pieces appear only after
    // synchronising literals.
    m_pieces.append(start.toByteArray());
}

CommandBuilder &CommandBuilder::atom(QByteArrayView text)
{
    // Added after a space, unchecked: the caller must pass text that is valid as an atom.
    m_pieces.last() += ' ';
    m_pieces.last() += text;
    return *this;
}

CommandBuilder &CommandBuilder::string(QByteArrayView text)
{
    bool plain = true;
    for (const char c : text) {
        const auto u = static_cast<unsigned char>(c);
        // A NUL cannot be sent in either form; it marks the command bad, and finish then refuses
        // it.
        if (u == 0)
            m_bad = true;
        if (u == '\r' || u == '\n' || u >= 0x80)
            plain = false;
    }
    QByteArray &line = m_pieces.last();
    line += ' ';
    // Text of printable bytes goes quoted with '"' and '\' escaped: say "hi" becomes "say \"hi\"".
    if (plain) {
        line += '"';
        for (const char c : text) {
            if (c == '"' || c == '\\')
                line += '\\';
            line += c;
        }
        line += '"';
        return *this;
    }
    // CR, LF or a byte from 0x80 up goes as a literal. Example: "héllo" in UTF-8 is 6 bytes, so
    // "{6}" CRLF, then the bytes as a new piece sent after the server's "+", or with LITERAL+ as
    // "{6+}" with the bytes in the same piece.
    line += '{' + QByteArray::number(text.size()) + (m_nonSync ? "+}\r\n" : "}\r\n");
    if (m_nonSync)
        line += text;
    else
        m_pieces.append(text.toByteArray());
    return *this;
}

bool CommandBuilder::finish(QList<QByteArray> &pieces)
{
    pieces.clear();
    if (m_bad)
        return false;
    // Only the last piece gets the CR LF; words added after a literal follow its bytes in that
    // literal's piece.
    m_pieces.last() += "\r\n";
    pieces = m_pieces;
    return true;
}

// Sorted, duplicates removed, runs joined: 5, 3, 4, 9, 9 give "3:5,9". A set is closed before it
// would exceed maxLength, but a single range longer than that still goes alone; no UIDs give no
// sets.
QList<QByteArray> uidSets(QList<quint32> uids, qsizetype maxLength)
{
    std::sort(uids.begin(), uids.end());
    uids.erase(std::unique(uids.begin(), uids.end()), uids.end());
    QList<QByteArray> out;
    QByteArray set;
    for (qsizetype i = 0; i < uids.size();) {
        qsizetype j = i;
        while (j + 1 < uids.size() && uids[j + 1] == uids[j] + 1)
            ++j;
        QByteArray range = QByteArray::number(uids[i]);
        if (j > i)
            range += ':' + QByteArray::number(uids[j]);
        if (!set.isEmpty() && set.size() + 1 + range.size() > maxLength) {
            out.append(set);
            set.clear();
        }
        if (!set.isEmpty())
            set += ',';
        set += range;
        i = j + 1;
    }
    if (!set.isEmpty())
        out.append(set);
    return out;
}

QByteArray saslPlain(const QString &user, const QString &password)
{
    // The authorisation identity is left empty: "\0user\0password", then Base64.
    QByteArray raw;
    raw += '\0';
    raw += user.toUtf8();
    raw += '\0';
    raw += password.toUtf8();
    return raw.toBase64();
}

QByteArray Status::codeName() const
{
    // "UIDVALIDITY 42" gives the name "UIDVALIDITY" and the argument "42".
    const qsizetype sp = code.indexOf(' ');
    return (sp < 0 ? code : code.left(sp)).toUpper();
}

QByteArray Status::codeArgument() const
{
    const qsizetype sp = code.indexOf(' ');
    return sp < 0 ? QByteArray() : code.mid(sp + 1);
}

Status parseStatus(QByteArrayView text)
{
    Status out;
    const qsizetype sp = text.indexOf(' ');
    const QByteArray word = (sp < 0 ? text : text.first(sp)).toByteArray().toUpper();
    // An unknown first word leaves the condition at Status's default.
    if (word == "OK")
        out.condition = Condition::Ok;
    else if (word == "NO")
        out.condition = Condition::No;
    else if (word == "BAD")
        out.condition = Condition::Bad;
    else if (word == "BYE")
        out.condition = Condition::Bye;
    else if (word == "PREAUTH")
        out.condition = Condition::PreAuth;
    if (sp < 0)
        return out;
    QByteArrayView rest = text.sliced(sp + 1);
    // "OK [READ-WRITE] done" gives code "READ-WRITE" and text "done"; without a ']' the bracket
    // stays part of the text.
    if (rest.startsWith('[')) {
        const qsizetype close = rest.indexOf(']');
        if (close > 0) {
            out.code = rest.sliced(1, close - 1).toByteArray();
            rest = rest.sliced(close + 1);
            if (rest.startsWith(' '))
                rest = rest.sliced(1);
        }
    }
    out.text = rest.toByteArray();
    return out;
}

QSet<QByteArray> parseCapabilities(QByteArrayView words)
{
    QSet<QByteArray> out;
    // Empty words from repeated spaces are skipped; names are upper-cased.
    for (const QByteArray &w : words.toByteArray().split(' ')) {
        if (!w.isEmpty())
            out.insert(w.toUpper());
    }
    return out;
}

bool parseNumbered(QByteArrayView text, quint32 &number, QByteArray &keyword, qsizetype &rest)
{
    qsizetype i = 0;
    quint64 n = 0;
    // "12 EXISTS" gives 12 and "EXISTS", rest at the index after the keyword. Counting stops at 11
    // digits; a 12th leaves a digit where a space must be, so the line fails.
    while (i < text.size() && isDigit(text[i]) && i < 11)
        n = n * 10 + quint64(text[i++] - '0');
    if (i == 0 || n > 0xffffffffu || i >= text.size() || text[i] != ' ')
        return false;
    const qsizetype start = i + 1;
    qsizetype end = start;
    while (end < text.size() && text[end] != ' ')
        ++end;
    if (end == start)
        return false;
    number = quint32(n);
    keyword = text.sliced(start, end - start).toByteArray().toUpper();
    rest = end;
    return true;
}

bool parseSearch(QByteArrayView numbers, QList<quint32> &out)
{
    out.clear();
    quint64 n = 0;
    int digits = 0;
    // Runs one place past the end with a pretended space so the last number is kept. Zero, more
    // than 10 digits or above 32 bits fail; '(' ends with the numbers so far; no numbers give an
    // empty list.
    for (qsizetype i = 0; i <= numbers.size(); ++i) {
        const char c = i < numbers.size() ? numbers[i] : ' ';
        if (isDigit(c)) {
            n = n * 10 + quint64(c - '0');
            if (++digits > 10)
                return false;
        } else if (c == ' ') {
            if (digits > 0) {
                if (n == 0 || n > 0xffffffffu)
                    return false;
                out.append(quint32(n));
            }
            n = 0;
            digits = 0;
        } else {
            // RFC 7162 adds "(MODSEQ n)" at the end; nothing else may follow.
            return c == '(';
        }
    }
    return true;
}

bool parseFetch(Response &response, qsizetype rest, FetchData &out)
{
    out = FetchData();
    Cursor c(response, rest);
    c.skipSpaces();
    if (!c.take('('))
        return false;
    for (;;) {
        c.skipSpaces();
        if (c.take(')'))
            return true;
        QByteArray name;
        if (!c.atom(name))
            return false;
        name = name.toUpper();
        c.skipSpaces();
        if (name == "UID") {
            quint64 n = 0;
            // UID 0 is no valid UID and fails the whole response.
            if (!c.number(n) || n == 0 || n > 0xffffffffu)
                return false;
            out.uid = quint32(n);
        } else if (name == "RFC822.SIZE") {
            quint64 n = 0;
            if (!c.number(n))
                return false;
            // Capped at 2^50 so later sums of sizes stay far from qint64 overflow.
            out.size = qint64(std::min<quint64>(n, quint64(1) << 50));
        } else if (name == "BODY[]" || name == "RFC822") {
            out.hasBody = true;
            if (!c.nstring(out.body, out.bodyNil))
                return false;
        } else if (name == "FLAGS") {
            out.hasFlags = true;
            if (!c.flagList(out.flags))
                return false;
        } else if (!c.skipValue()) {
            return false;
        }
    }
}

bool parseList(Response &response, qsizetype rest, ListEntry &out)
{
    out = ListEntry();
    Cursor c(response, rest);
    c.skipSpaces();
    if (!c.flagList(out.flags))
        return false;
    c.skipSpaces();
    QByteArray delimiter;
    bool nil = false;
    // The hierarchy delimiter may be NIL; it is read only to step past it and then discarded.
    if (!c.nstring(delimiter, nil))
        return false;
    c.skipSpaces();
    // The name is returned as the server sent it, still in modified UTF-7; text after it is not
    // checked.
    return c.astring(out.name);
}

} // namespace imap
