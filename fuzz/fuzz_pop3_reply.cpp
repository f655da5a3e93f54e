// POP3 replies as the client frames them, fed whole and cut at arbitrary points: the same
// status lines and message bodies must come out either way, every body terminator found
// must be a real one, and dot-unstuffing must undo stuffing exactly. Listing lines (LIST,
// UIDL) parse only into what they say, and the bound on a RETR answer never cuts off a
// message of the listed size.

#include "FuzzSplit.h"
#include "mailengine/pop3/Pop3Reply.h"

#include <QList>

#include <cstddef>
#include <cstdint>

namespace
{

using fuzzsplit::check;

struct Event {
    int kind; // 0 status line, 1 body, 2 malformed, 3 too long
    QByteArray bytes;
    bool operator==(const Event &) const = default;
};

// A reader of the reply stream as the client keeps it: status lines, and after a positive
// one that the conversation marks as multi-line, a body up to its terminator. Which
// replies are multi-line is the bit pattern of `multi` (the client knows it from the
// command it sent).
class Reader
{
public:
    explicit Reader(quint32 multi) : m_multi(multi) {}

    void feed(QByteArrayView piece)
    {
        if (m_inBody) {
            const qsizetype from = m_body.size();
            m_body.append(piece);
            if (!takeBody(from))
                return;
        } else {
            m_pending.append(piece);
        }
        frameLines();
    }

    QList<Event> events;
    bool stopped = false;

private:
    bool takeBody(qsizetype searchFrom)
    {
        const qsizetype end = pop3::findBodyTerminator(m_body, searchFrom);
        if (end < 0)
            return false;
        check(end + pop3::kBodyTerminatorLength <= m_body.size(), "terminator inside the data");
        check(QByteArrayView(m_body).sliced(end).startsWith(".\r\n"), "terminator is .CRLF");
        check(end == 0 || m_body[end - 1] == '\n', "terminator starts a line");
        events.append(Event{1, m_body.left(end)});
        m_pending = m_body.sliced(end + pop3::kBodyTerminatorLength);
        m_body.clear();
        m_inBody = false;
        return true;
    }

    void frameLines()
    {
        while (!stopped && !m_inBody) {
            const pop3::StatusLine s = pop3::frameStatusLine(m_pending);
            if (s.result == pop3::FrameResult::NeedMore) {
                check(m_pending.size() < pop3::kMaxStatusLineLength, "NeedMore past the limit");
                return;
            }
            if (s.result == pop3::FrameResult::TooLong) {
                events.append(Event{3, {}});
                stopped = true;
                return;
            }
            check(s.consumed > 0 && s.consumed <= m_pending.size(), "consumed in range");
            check(s.line == m_pending.left(s.consumed), "line is the consumed bytes");
            check(s.line.endsWith('\n'), "line ends at LF");
            check(s.line.indexOf('\n') == s.line.size() - 1, "one line only");
            events.append(Event{s.result == pop3::FrameResult::Complete ? 0 : 2, s.line});
            (void)pop3::statCount(s.line);
            m_pending.remove(0, s.consumed);
            const bool multi = (m_multi >> (m_replies++ % 32)) & 1;
            if (s.result == pop3::FrameResult::Complete && s.positive && multi) {
                m_inBody = true;
                m_body = std::exchange(m_pending, QByteArray());
                if (!takeBody(0))
                    return;
            }
        }
    }

    quint32 m_multi;
    int m_replies = 0;
    bool m_inBody = false;
    QByteArray m_pending;
    QByteArray m_body;
};

// Byte-stuffing as a server does it (RFC 1939 3): a line that begins with "." gets one more.
QByteArray stuff(QByteArrayView text)
{
    QByteArray out;
    bool lineStart = true;
    for (char c : text) {
        if (lineStart && c == '.')
            out += '.';
        out += c;
        lineStart = c == '\n';
    }
    return out;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const fuzzsplit::Input in = fuzzsplit::take(data, size);
    const quint32 multi = in.seed * 0x9E3779B9u;

    Reader whole(multi);
    whole.feed(in.payload);
    Reader pieces(multi);
    for (QByteArrayView piece : fuzzsplit::cut(in.payload, in.seed))
        pieces.feed(piece);
    check(whole.events == pieces.events, "same replies whole and in pieces");

    QByteArray stuffed = stuff(in.payload);
    check(stuffed.size() <= pop3::retrWireBound(in.payload.size()), "bound holds the message");
    if (in.payload.size() >= 2)
        check(stuffed.size() <= pop3::retrWireBound(in.payload.size() - 2),
              "bound holds the message with the CR LF added");
    pop3::unstuffDots(stuffed);
    check(stuffed == in.payload, "unstuffing undoes stuffing");

    // The log-on's readers: a CAPA body's SASL mechanisms and (below, line by line) an AUTH
    // challenge take only what the bytes say.
    for (const QByteArray &mechanism : pop3::saslMechanisms(in.payload)) {
        check(!mechanism.isEmpty() && in.payload.contains(mechanism), "mechanism from the body");
        check(!mechanism.contains('\r') && !mechanism.contains('\n') && !mechanism.contains(' '),
              "mechanism is one word");
    }

    for (QByteArrayView rest = in.payload; !rest.isEmpty();) {
        const qsizetype lf = rest.indexOf('\n');
        const QByteArrayView line = lf < 0 ? rest : rest.first(lf);
        rest = lf < 0 ? QByteArrayView() : rest.sliced(lf + 1);
        QByteArray challenge;
        const QByteArray statusLine = line.toByteArray() + "\r\n";
        if (pop3::parseChallenge(statusLine, challenge)) {
            check(line.startsWith('+') && !line.startsWith("+OK"), "a challenge starts with +");
            check(line.contains(challenge), "challenge text from the line");
            check(!challenge.contains('\n') && challenge == challenge.trimmed(),
                  "challenge text without line end or blanks around it");
        }
        pop3::ListingEntry entry;
        const bool parsed = pop3::parseListingLine(line, entry);
        pop3::ListingEntry viaReply;
        const QByteArray reply = "+OK " + line.toByteArray() + "\r\n";
        check(pop3::parseListingReply(reply, viaReply) == parsed, "reply parses as its line");
        if (!parsed)
            continue;
        check(entry.number >= 1 && !entry.value.isEmpty() && entry.value.size() <= 70,
              "entry in range");
        check(viaReply.number == entry.number && viaReply.value == entry.value, "same entry");
        check(line.startsWith(QByteArray::number(entry.number) + ' ' + entry.value) ||
                  line.sliced(line.indexOf(' ') + 1).startsWith(entry.value),
              "entry is what the line says");
        for (char c : entry.value)
            check(c > 0x20 && c < 0x7f, "value printable");
        if (const qint64 size = pop3::listedSize(entry.value); size >= 0) {
            check(pop3::sizeAsListed(size, size), "own size matches");
            check(!pop3::sizeAsListed(size + 1, size), "one octet short does not");
        }
    }
    return 0;
}
