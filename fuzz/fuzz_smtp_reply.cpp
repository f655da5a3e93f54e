// SMTP replies as the client frames them, fed whole and cut at arbitrary points, and the
// DATA encoder fed in pieces: the same replies must come out either way, and no text at
// all may end the DATA before its own terminator.

#include "FuzzSplit.h"
#include "mailengine/smtp/SmtpFraming.h"

#include <QList>

#include <cstddef>
#include <cstdint>

namespace
{

using fuzzsplit::check;
using smtpframing::FrameStatus;

struct Event {
    FrameStatus status;
    smtpframing::SmtpReply reply;
    bool operator==(const Event &) const = default;
};

// Replies in arrival order, as the client takes them off its buffer.
QList<Event> replies(const QList<QByteArrayView> &pieces)
{
    QList<Event> out;
    QByteArray buffer;
    for (QByteArrayView piece : pieces) {
        buffer.append(piece);
        for (;;) {
            const smtpframing::SmtpFrame f = smtpframing::frameSmtpReply(buffer);
            if (f.status == FrameStatus::NeedMore) {
                check(buffer.size() <= smtpframing::MaxReplySize, "NeedMore past the limit");
                break;
            }
            if (f.status == FrameStatus::TooLong) {
                out.append(Event{f.status, {}});
                return out; // the client drops the connection here
            }
            check(f.consumed > 0 && f.consumed <= buffer.size(), "consumed in range");
            if (f.status == FrameStatus::Complete) {
                check(!f.reply.lines.isEmpty(), "a reply has a line");
                check(f.reply.code >= 0 && f.reply.code <= 999, "three-digit code");
                (void)f.reply.text();
                (void)smtpframing::authMechanisms(f.reply);
                (void)smtpframing::announcesAuthEqualsLogin(f.reply);
            }
            out.append(Event{f.status, f.reply});
            buffer.remove(0, f.consumed);
        }
    }
    return out;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const fuzzsplit::Input in = fuzzsplit::take(data, size);
    const QList<QByteArrayView> pieces = fuzzsplit::cut(in.payload, in.seed);
    check(replies({QByteArrayView(in.payload)}) == replies(pieces),
          "same replies whole and in pieces");

    smtpframing::DataEncoder wholeEncoder;
    QByteArray encoded = wholeEncoder.encode(in.payload);
    encoded += wholeEncoder.finish();
    smtpframing::DataEncoder pieceEncoder;
    QByteArray encodedInPieces;
    for (QByteArrayView piece : pieces)
        encodedInPieces += pieceEncoder.encode(piece);
    encodedInPieces += pieceEncoder.finish();
    check(encoded == encodedInPieces, "DATA text the same whole and in pieces");
    // The only end of DATA is the last line; every line ends in CR LF.
    check(encoded.endsWith(".\r\n"), "ends with the terminator");
    const qsizetype end = encoded.size() - 3;
    check(end == 0 || encoded.indexOf("\r\n.\r\n") == end - 2, "no early end of DATA");
    check(!encoded.startsWith(".\r\n") || end == 0, "no early end of DATA at the start");
    for (qsizetype i = 0; i < encoded.size(); ++i) {
        if (encoded[i] == '\r')
            check(i + 1 < encoded.size() && encoded[i + 1] == '\n', "no bare CR");
        if (encoded[i] == '\n')
            check(i > 0 && encoded[i - 1] == '\r', "no bare LF");
    }
    return 0;
}
