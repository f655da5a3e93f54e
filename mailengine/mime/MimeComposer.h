#pragma once
// Composition of outgoing messages: header lines, body, MIME structure and the attachment
// encodings. Everything here works on bytes and files only; the SMTP client pulls the
// wire text from a MessageStream piece by piece, so no attachment is ever held whole.

#include <QByteArray>
#include <QByteArrayView>
#include <QDateTime>
#include <QFile>
#include <QList>
#include <QString>
#include <QStringList>

namespace mimecompose
{

// Attachments are read in pieces of this size: a multiple of 57, so every base64 piece
// but the last gives exactly 200 lines of 76 characters.
inline constexpr qsizetype Base64PieceSize = 11400;
// Uuencode lines carry 45 bytes; a piece is 253 whole lines.
inline constexpr qsizetype UuLineBytes = 45;
inline constexpr qsizetype UuPieceSize = UuLineBytes * 253;
// RFC 5322: at most 998 characters per line before CR LF.
inline constexpr qsizetype MaxLineLength = 998;

enum class EncodeMethod { Mime = 0, Uuencode = 1 };

struct Attachment {
    QString path;     // as assigned
    QString fileName; // the part after the last "/"
    bool embedded = false;
};

// Everything a composed message is made of, already checked by the client.
struct OutgoingMessage {
    QString from;
    QString fromDisplayName;
    QStringList to;
    QStringList toDisplayNames;
    QStringList cc;
    QStringList ccDisplayNames;
    QString replyTo;
    QString subject;
    QByteArray body; // normalised message text, UTF-8, lines ended by CR LF
    // The server takes 8-bit text (8BITMIME, RFC 6152); otherwise a body with 8-bit bytes
    // goes out quoted-printable.
    bool eightBitAllowed = true;
    bool asHtml = false;
    QString contentBase;
    int priority = 3;
    QString priorityWord;
    bool receipt = false;
    EncodeMethod encoding = EncodeMethod::Mime;
    QList<Attachment> attachments;
    bool related = false; // the HTML body refers to at least one attachment

    bool multipart() const { return encoding == EncodeMethod::Mime && !attachments.isEmpty(); }
};

// The values that depend on the moment and place of sending, apart so that tests can fix them.
struct ComposeContext {
    QDateTime localTime;
    int utcOffsetSeconds = 0; // east of UTC
    QByteArray boundary;
    QByteArray messageId; // without angle brackets

    // identity: see makeMessageId.
    static ComposeContext now(const QString &from, QByteArrayView identity = {});
};

// Base64 of a block in lines of 76 characters, each ended by CR LF; empty in, empty out.
[[nodiscard]] QByteArray base64Lines(QByteArrayView data);
// One uuencode line (no CR LF) of at most 63 bytes.
[[nodiscard]] QByteArray uuencodeLine(QByteArrayView data);
// Strict base64 decoding in groups of four: "=" ends a group, any other character outside
// the alphabet makes the result empty, a position past the end counts as "A".
[[nodiscard]] QByteArray decodeBase64Text(QByteArrayView text);

// The MIME type registered for the extension of fileName, else defaultType.
[[nodiscard]] QString contentTypeFor(const QString &fileName, const QString &defaultType);

// "+0100", "-0500", "+0530" for an offset east of UTC in seconds.
[[nodiscard]] QByteArray timeZoneText(int secondsEastOfUtc);
// The C library's UTC offset of local time at that moment.
[[nodiscard]] int localUtcOffsetSeconds(const QDateTime &moment);
// "Mon, 5 Jan 2004 13:05:09 +0100"
[[nodiscard]] QByteArray dateValue(const QDateTime &localTime, int utcOffsetSeconds);
// "----_=_NextPart_000_" + day number and time fraction of the local time in hexadecimal.
[[nodiscard]] QByteArray makeBoundary(const QDateTime &localTime);
// The id of Message-ID: a left part "@" the domain of from, or the local host name. Without
// an identity the left part is unique by time and a random number. With one (for an
// outbound file: its profile, name, size and modification time) it is the SHA-256 of the
// identity and the domain in hex: the same identity gives the same id, any other another.
[[nodiscard]] QByteArray makeMessageId(const QString &from, QByteArrayView identity = {});

// Removes CR, LF and NUL: no property may add a line to a command or a header.
[[nodiscard]] QString stripLineBreaks(const QString &text);
// Line breaks of any kind become CR LF; lines longer than 998 bytes are cut after their
// last space (or at 998, between whole UTF-8 characters).
[[nodiscard]] QByteArray normalizeMessageText(const QByteArray &utf8);
// True when a byte is above 126: the text part goes out as 8bit.
[[nodiscard]] bool hasEightBitBytes(QByteArrayView bytes);
// Quoted-printable of text whose lines end in CR LF (RFC 2045 6.7): the line ends stay,
// encoded lines are at most 76 characters, with soft line breaks where needed.
[[nodiscard]] QByteArray quotedPrintable(QByteArrayView text);
// A header word: ASCII as it is (between double quotes when quote is set), otherwise the
// shorter of the RFC 2047 Q and B forms in UTF-8, folded with CR LF and a tab.
[[nodiscard]] QByteArray encodeHeaderWord(const QString &text, bool quote);
// Points references to attached files inside HTML tags at "cid:" + file name and marks
// those attachments embedded. Returns whether any reference was linked.
bool linkHtmlToAttachments(QString &html, QList<Attachment> &attachments);

// The header lines and the body, up to the first attachment.
[[nodiscard]] QByteArray composeHead(const OutgoingMessage &msg, const ComposeContext &ctx);
// The lines that open attachment index (MIME part header, or the uuencode "begin" line).
[[nodiscard]] QByteArray attachmentHead(const OutgoingMessage &msg, int index,
                                        const QByteArray &boundary);

// Pulls the wire text of a message (before dot-stuffing) one piece at a time.
class MessageStream
{
public:
    enum class Step {
        Data,             // out holds the next piece
        AttachmentBegins, // out holds the opening lines of attachmentIndex()
        Finished,
        Failed // errorText() says why; the file is closed
    };

    MessageStream(OutgoingMessage msg, ComposeContext ctx);
    Step next(QByteArray &out);
    int attachmentIndex() const { return m_attachment; }
    QString errorText() const { return m_error; }

private:
    enum class Phase { Head, NextAttachment, AttachmentData, Closing, Done };
    Step fail(const QString &text);

    OutgoingMessage m_msg;
    ComposeContext m_ctx;
    Phase m_phase = Phase::Head;
    int m_attachment = -1;
    QFile m_file;
    QByteArray m_readBuffer;
    QString m_error;
};

} // namespace mimecompose
