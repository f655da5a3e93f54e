#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QList>

#include <deque>

// Framing of IMAP server responses (RFC 3501 section 7, RFC 9051). No sockets: the client
// feeds whatever has arrived, cut or joined anyhow, and takes complete responses.

namespace imap
{

enum class ResponseKind {
    Tagged,       // tag SP ("OK" / "NO" / "BAD") ...: the completion of one command
    Untagged,     // "*" SP ...
    Continuation, // "+" [SP text]: the server waits for more from the client
};

// One response. `text` is everything after "* ", "+ " or the tag and its SP, its lines
// joined without their CR LF; a literal stays in it as its "{n}" marker, and its bytes are
// the next element of `literals`, in order.
struct Response {
    ResponseKind kind = ResponseKind::Untagged;
    QByteArray tag;
    QByteArray text;
    QList<QByteArray> literals;

    bool operator==(const Response &) const = default;
};

// A literal's size is a number from the server: nothing is allocated on its word, the
// literal grows with the bytes that have actually arrived.
inline constexpr qsizetype kMaxResponseText = 16 * 1024 * 1024; // a SEARCH of many UIDs
inline constexpr qint64 kMaxLiteral = qint64(2) * 1024 * 1024 * 1024;

class ImapFramer
{
public:
    enum class State {
        Ok,        // everything so far was well framed
        Malformed, // a line that is no response (no tag, a broken literal marker)
        TooLong,   // a response's text or a literal beyond the limit
    };

    explicit ImapFramer(qsizetype maxText = kMaxResponseText, qint64 maxLiteral = kMaxLiteral)
        : m_maxText(maxText), m_maxLiteral(maxLiteral)
    {
    }

    // The largest literal bytes one response may hold (checked at each literal's marker,
    // before any of its bytes are kept).
    void setMaxLiteral(qint64 bytes) { m_maxLiteral = bytes; }

    // Takes all of `data`. Each byte is looked at once: line bytes are searched for their
    // LF only where they are new, literal bytes are copied straight into their literal.
    // After a fault the framer takes nothing more until reset().
    State feed(QByteArrayView data);
    State state() const { return m_state; }

    bool hasResponse() const { return !m_ready.empty(); }
    Response takeResponse();

    // Forgets everything, complete responses not yet taken and a response under way
    // included (what came in the clear before TLS started is not trusted).
    void reset();

    // Bytes of the response under way that are not yet complete (for the caller's own
    // limits and for tests); 0 between responses.
    qint64 pendingBytes() const { return m_pendingBytes; }

private:
    void finishLine();
    void finishResponse();
    void fail(State state);

    qsizetype m_maxText;
    qint64 m_maxLiteral;
    State m_state = State::Ok;

    Response m_current;       // the response under way
    QByteArray m_line;        // the line segment under way, its CR LF not yet removed
    qint64 m_literalLeft = 0; // bytes of the current literal still to come
    bool m_inLiteral = false;
    qint64 m_pendingBytes = 0;
    qint64 m_literalBytes = 0; // announced literal bytes of the response under way
    std::deque<Response> m_ready;
};

// "{123}" or "{123+}" at the end of a line segment: the size of the literal that follows,
// or -1 when the segment does not end with a literal marker, or -2 when it ends with one
// that is broken (no digits, too large).
[[nodiscard]] qint64 literalSizeAtEnd(QByteArrayView segment);

} // namespace imap
