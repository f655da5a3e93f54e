#pragma once
// Streaming decoders for the content transfer encodings. Each takes its input in pieces
// of any size (quoted-printable and uuencode: pieces that end at a line end, except the
// last) and writes into a caller's buffer of at least maxOutput(n) bytes, so a large
// attachment is decoded without a second whole copy.

#include <QByteArray>
#include <QByteArrayView>
#include <QtGlobal>

namespace mime
{

enum class TransferEncoding { Identity, Base64, QuotedPrintable, UUEncode };

// The encoding named by a Content-Transfer-Encoding value; unknown names are Identity.
[[nodiscard]] TransferEncoding transferEncodingFromName(QByteArrayView value);

class Base64Decoder
{
public:
    static qsizetype maxOutput(qsizetype n) { return n / 4 * 3 + 3; }
    // Characters outside the alphabet are skipped; "=" ends the current group.
    qsizetype feed(QByteArrayView in, char *out);
    // A last group without padding still gives its whole bytes.
    qsizetype finish(char *out);

private:
    quint32 m_bits = 0;
    int m_count = 0; // sextets held in m_bits
};

class QuotedPrintableDecoder
{
public:
    static qsizetype maxOutput(qsizetype n) { return 2 * n + 2; }
    // Hard line breaks become CR LF, soft ones ("=" at the end of a line) vanish, "=XX"
    // takes hex digits of either case, and trailing blanks of a line are dropped (RFC 2045).
    qsizetype feed(QByteArrayView in, char *out);
};

class UUDecoder
{
public:
    // A last line without its line end can give a whole group of three bytes from as few
    // as two characters ("M!"), so the output may pass the input by one group.
    static qsizetype maxOutput(qsizetype n) { return n + 3; }
    // Lines up to a "begin" line are skipped when `body` has one; decoding stops at "end".
    explicit UUDecoder(QByteArrayView body);
    qsizetype feed(QByteArrayView in, char *out);

private:
    bool m_waitForBegin = false;
    bool m_ended = false;
};

} // namespace mime
