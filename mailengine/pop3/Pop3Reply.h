#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QList>

// Framing of POP3 server replies (RFC 1939). Pure functions over bytes: the client feeds
// whatever has arrived and acts only on complete replies.

namespace pop3
{

enum class FrameResult {
    Complete,  // a whole status line, or a whole multi-line body
    NeedMore,  // no decision possible yet; keep the bytes and wait for more
    Malformed, // a whole line that is neither "+OK" nor "-ERR"
    TooLong,   // no line end within the limit
};

// RFC 1939 allows 512 octets; some servers put long texts in their -ERR replies.
inline constexpr qsizetype kMaxStatusLineLength = 4096;

struct StatusLine {
    FrameResult result = FrameResult::NeedMore;
    qsizetype consumed = 0; // bytes of the line, its line end included
    bool positive = false;  // "+OK"
    QByteArray line;        // the whole line, its CR LF included
};

// status-line = ("+OK" / "-ERR") [SP text] CRLF
// A line ends at its LF; a CR in front of it belongs to the line end. Nothing is consumed
// unless the result is Complete or Malformed.
[[nodiscard]] StatusLine frameStatusLine(QByteArrayView input,
                                         qsizetype maxLength = kMaxStatusLineLength);

// Position of the terminating line "." CR LF of a multi-line body, or -1 when it has not
// arrived yet. `body` starts right after the status line's CR LF, so a terminator at
// position 0 is an empty body. Only the bytes from `searchFrom` on are new: the search
// starts a few bytes before them, so a terminator split across arrivals is found while
// earlier text is never scanned twice.
[[nodiscard]] qsizetype findBodyTerminator(QByteArrayView body, qsizetype searchFrom = 0);

// Length of the terminating line found by findBodyTerminator.
inline constexpr qsizetype kBodyTerminatorLength = 3;

// Undoes the byte-stuffing of lines that begin with "." ("..x" becomes ".x") in one pass,
// in place. Returns the new length.
[[nodiscard]] qsizetype unstuffDots(char *data, qsizetype size);
void unstuffDots(QByteArray &body);

// The count in a STAT reply "+OK nn mm": the digits from the fifth character up to the
// next space; 0 when there are none.
[[nodiscard]] qint32 statCount(QByteArrayView statusLine);

// Whether the body of a CAPA answer (RFC 2449: one capability per line, its tag first, then
// parameters) lists the capability `tag`, compared without regard to case.
[[nodiscard]] bool hasCapability(QByteArrayView capaBody, QByteArrayView tag);

// The mechanisms of the CAPA answer's "SASL" line (RFC 5034), as the server spelled them;
// empty when there is no such line.
[[nodiscard]] QList<QByteArray> saslMechanisms(QByteArrayView capaBody);

// Whether a status line that is neither "+OK" nor "-ERR" is a challenge of the AUTH
// exchange (RFC 5034): "+" alone or "+" SP text, up to its line end. Its text (base64,
// possibly empty) goes to `text`, without the line end or blanks around it.
[[nodiscard]] bool parseChallenge(QByteArrayView line, QByteArray &text);

// One line of a scan listing (LIST: "msg-number SP size") or of a unique-id listing (UIDL:
// "msg-number SP unique-id"), as in the multi-line answers and, behind "+OK ", in the
// answers for one message. Whatever follows the value after a space is not part of it.
struct ListingEntry {
    qint32 number = 0;
    QByteArray value;
};

// A listing line without its line end; false when it is not "digits SP value" with a
// message number from 1 and a value of printable characters (at most 70, the longest
// unique id).
[[nodiscard]] bool parseListingLine(QByteArrayView line, ListingEntry &out);

// The answer to "LIST n" or "UIDL n": "+OK" SP listing line.
[[nodiscard]] bool parseListingReply(QByteArrayView statusLine, ListingEntry &out);

// The size of a LIST value; -1 when it is not a plain decimal number.
[[nodiscard]] qint64 listedSize(QByteArrayView value);

// Whether a message as retrieved (dot-stuffing undone, terminator removed) can be the one
// the server listed. RFC 1939 counts the message with CR LF line ends and without the
// stuffed dots, exactly (Dovecot, which also adds an uncounted CR LF behind a last line
// that had none). Other servers count what they keep: GNU Mailutils lists its files, with
// one byte per line end and without what it adds when it serves them, so their messages
// come larger than listed. A message is never smaller than its listing; one cut short by a
// "." the server did not stuff is, and never passes.
[[nodiscard]] bool sizeAsListed(qint64 listed, qint64 retrieved);

// The most bytes the answer to RETR of a message of `listed` octets may take on the wire
// before its terminator: every line end may have been counted as one byte and every line
// could carry a stuffed dot (a line "." counted as 2 bytes becomes "..\r\n", 4), and a
// server may add some header lines of its own. No further byte can be right.
[[nodiscard]] qint64 retrWireBound(qint64 listed);

} // namespace pop3
