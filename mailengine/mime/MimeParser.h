#pragma once
// Decoding of received messages: bytes in, bytes out. The parser builds the MIME tree of a
// message and picks its plain text body, its HTML body and its attachments; the part
// decoder turns one attachment's raw text back into the original bytes.
//
// Nothing here touches the network, and nothing keeps state between calls: two messages
// may be parsed at the same time.

#include "mailengine/mime/AttachmentName.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QList>
#include <QString>

class QIODevice;

namespace mime
{

// One attachment, not decoded. Data is the raw text of its MIME part, header lines
// included, exactly as it stood in the message: it runs from the line after the delimiter
// up to and including the line end in front of the next delimiter. It shares the buffer
// of the message it was parsed from instead of copying it (the buffer lives as long as
// any attachment does) and, like a QByteArray made with fromRawData, it is not followed
// by a '\0': use it with its size, never as a C string.
struct MimeAttachment {
    QString Name; // decoded and made safe for a file name; "unnamed" when the part has none
    QByteArray Data;

    bool operator==(const MimeAttachment &) const = default;
};

// Everything the parser takes from one message. Texts are Unicode, converted from the
// character set each part or encoded word declares.
struct ParsedMessage {
    QString Header; // the header block, unfolded, lines ended by CR LF, encoded words kept
    QString from;
    QString To;
    QString Date;
    QString Subject;
    QString Message; // plain text body, lines ended by CR LF
    // A plain text body larger than kMaxHeldText is not decoded here (it would be held
    // several times over): Message is then empty and this is its raw MIME part, sharing
    // the message's buffer, for WritePartText to decode in pieces.
    QByteArray MessagePart;
    QString HTMLMessage;
    qint32 Size = 0;                   // bytes of the whole message text
    QList<MimeAttachment> Attachments; // in the order they are filed
    // Empty, or why the message is beyond a limit of the parser (too large, too many parts,
    // too deep, a header or a line too long, too many parameters). Such a message is not
    // taken apart: its one attachment, "message.eml", is the whole message as received.
    QString LimitExceeded;

    qint16 AttachedFiles() const { return qint16(qMin<qsizetype>(Attachments.size(), 32767)); }
    bool operator==(const ParsedMessage &) const = default;
};

// Limits of the parser. Real mail stays far below them; beyond them the work on hostile
// input is bounded, and the message is handed out whole instead of being taken apart.
inline constexpr qsizetype kMaxParts = 10000;         // leaf parts and containers together
inline constexpr int kMaxDepth = 50;                  // containers inside containers
inline constexpr qsizetype kMaxHeaderBytes = 1 << 20; // one header block
inline constexpr qsizetype kMaxLineLength = 1 << 20;  // any one line
inline constexpr qsizetype kMaxParameters = 100;      // of one Content-Type or -Disposition
inline constexpr qsizetype kMaxHeldText = 1 << 20;    // a text body decoded in memory

// The largest message that is taken apart (the engine's setting MaxMessageSizeMB): a
// larger one is handed out whole, like a message beyond any other limit, and costs no
// decoding. One value for the whole process; 0 or less restores the default.
inline constexpr qint64 kDefaultMaxMessageSize = qint64(256) << 20;
void SetMaxMessageSize(qint64 bytes);
[[nodiscard]] qint64 MaxMessageSize();

// Parses a whole message: the text after the POP3 status line, dot-unstuffing undone.
// Lines may end in CR LF or LF. Never fails: malformed input gives what could be read.
// A message beyond a limit comes back with LimitExceeded set and one attachment,
// "message.eml", whose Data is the message itself (sharing its buffer): no MIME part, so
// it is written as it stands (WriteWholeMessage), not through the part decoder.
[[nodiscard]] ParsedMessage ParseMessage(const QByteArray &message);

// Writes a message handed out whole to `out` in pieces, so a device that checks for a
// stop between writes gets to do so. False when writing failed; `errorText` says why.
[[nodiscard]] bool WriteWholeMessage(QByteArrayView message, QIODevice &out,
                                     QString *errorText = nullptr);

// One leaf of a message's MIME tree: a part that holds no further parts. An attached
// message (message/rfc822) is a leaf; its own parts are not walked.
struct MimeLeafPart {
    // "type/subtype" in lower case; "text/plain" when the part declares none (and for a
    // multipart without any delimiter, whose body is read as text, as ParseMessage does).
    QByteArray Type;
    // The part's file name ("name" of Content-Type or "filename" of Content-Disposition),
    // decoded but not yet made safe; empty when it has none.
    QString FileName;
    // The raw part as in MimeAttachment::Data, sharing the message's buffer; for a message
    // that is one single part, the whole message. For a message beyond a limit, the
    // message itself (see ParseMessage).
    QByteArray Data;

    bool operator==(const MimeLeafPart &) const = default;
};

// The leaves of a message in the order they stand in it. A message beyond a limit of the
// parser (see ParseMessage) is one leaf, "message.eml", holding it whole as received, and
// `limitExceeded` (when given) says which limit; else it is left empty.
[[nodiscard]] QList<MimeLeafPart> MessageLeafParts(const QByteArray &message,
                                                   QString *limitExceeded = nullptr);

// The text of a text part (as in MimeLeafPart::Data), decoded by its transfer encoding
// and converted from its character set; lines end in CR LF.
[[nodiscard]] QString DecodePartText(QByteArrayView part);

// The same text written to `out` as UTF-8 in pieces, never held whole: every line end
// (CR LF, CR or LF) as CR LF, NUL characters left out. A text of UTF-16 or UTF-32 is
// converted whole. False when writing failed; `errorText` then says why.
[[nodiscard]] bool WritePartText(QByteArrayView part, QIODevice &out, QString *errorText = nullptr);

// The part decoder. `part` is a MIME part as held in MimeAttachment::Data (header lines,
// an empty line, the encoded body). The body is decoded by its Content-Transfer-Encoding
// (base64, quoted-printable, x-uuencode; anything else is taken as it is) and written to
// `out` in pieces, so a large attachment is never held decoded as a whole.
// Returns false when writing failed; `errorText` then tells why.
[[nodiscard]] bool DecodePartBody(QByteArrayView part, QIODevice &out,
                                  QString *errorText = nullptr);
// The same, returning the decoded bytes.
[[nodiscard]] QByteArray DecodePartBody(QByteArrayView part);

// Decodes a part into a new file at `path`. An existing file is never overwritten (the
// call fails instead), and a file that could not be written whole is removed again.
[[nodiscard]] bool SaveDecodedPart(QByteArrayView part, const QString &path,
                                   QString *errorText = nullptr);

// Header value decoding: RFC 2047 encoded words in any character set ("_" is a space in
// the Q form), whitespace between adjacent encoded words dropped, raw 8-bit text taken as
// UTF-8 when it is valid UTF-8, else as windows-1252. A malformed encoded word stays as
// it stands.
[[nodiscard]] QString DecodeHeaderValue(QByteArrayView value);

// The transfer decoders, whole-buffer forms. Base64 skips every character outside the
// alphabet and stops at padding; quoted-printable takes upper- and lower-case hex digits,
// removes soft line breaks and turns hard ones into CR LF; uuencode takes the lines
// between an optional "begin" line and "end".
[[nodiscard]] QByteArray DecodeBase64Bytes(QByteArrayView data);
[[nodiscard]] QByteArray DecodeQuotedPrintable(QByteArrayView data);
[[nodiscard]] QByteArray DecodeUUText(QByteArrayView data);

// How text in a character set may be converted in pieces that each end at a line end
// (LF byte) with the same result as converting it whole: ByLine for the sets where a LF
// byte always ends a character, Fallback for a set that is unknown or wrong (the whole
// text decides between UTF-8 and windows-1252), Whole for UTF-16 and UTF-32.
enum class LineConversion { ByLine, Fallback, Whole };
[[nodiscard]] LineConversion LineConversionFor(QByteArrayView charset);

// Converts text in the named character set to Unicode. UTF-8, UTF-16/32, ISO-8859-1,
// ISO-8859-15, windows-1252 and US-ASCII are built in; other sets go through the C
// library's converter. An unknown or missing set: UTF-8 when the bytes are valid UTF-8,
// else windows-1252 (which also covers ISO-8859-1).
[[nodiscard]] QString ToUnicode(QByteArrayView bytes, QByteArrayView charset);

} // namespace mime
