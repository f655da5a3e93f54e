// IMAP server responses as the client frames and reads them, fed whole and cut at
// arbitrary points: the same responses (or the same fault) must come out either way, no
// response may pass the framer's limits, and every parser must stay inside its response.

#include "FuzzSplit.h"
#include "mailengine/imap/ImapFramer.h"
#include "mailengine/imap/ImapSyntax.h"

#include <QList>

#include <cstddef>
#include <cstdint>

namespace
{

using fuzzsplit::check;

// Small limits, so that inputs reach them.
constexpr qsizetype kMaxText = 4096;
constexpr qint64 kMaxLiteral = 65536;

struct Outcome {
    QList<imap::Response> responses;
    imap::ImapFramer::State state = imap::ImapFramer::State::Ok;
    bool operator==(const Outcome &) const = default;
};

template <typename Pieces> Outcome frame(const Pieces &pieces)
{
    imap::ImapFramer framer(kMaxText, kMaxLiteral);
    Outcome out;
    for (QByteArrayView piece : pieces) {
        out.state = framer.feed(piece);
        check(framer.pendingBytes() <= kMaxText + 2 + kMaxLiteral + 64 * 1024,
              "pending bytes bounded");
        while (framer.hasResponse())
            out.responses.append(framer.takeResponse());
        if (out.state != imap::ImapFramer::State::Ok)
            break;
    }
    return out;
}

// Everything the client reads from a response, as it reads it.
void read(imap::Response r)
{
    check(r.text.size() <= kMaxText, "text within its limit");
    qint64 literalBytes = 0;
    for (const QByteArray &l : std::as_const(r.literals))
        literalBytes += l.size();
    check(literalBytes <= kMaxLiteral, "literals within their limit");
    if (r.kind == imap::ResponseKind::Tagged)
        check(!r.tag.isEmpty() && !r.tag.contains(' '), "a tag is one word");

    const imap::Status status = imap::parseStatus(r.text);
    (void)status.codeName();
    (void)status.codeArgument();
    (void)imap::parseCapabilities(r.text);

    quint32 number = 0;
    QByteArray keyword;
    qsizetype rest = 0;
    if (imap::parseNumbered(r.text, number, keyword, rest)) {
        check(rest > 0 && rest <= r.text.size(), "rest inside the text");
        imap::Response copy = r;
        imap::FetchData data;
        if (imap::parseFetch(copy, rest, data) && data.hasBody && !data.bodyNil)
            check(data.body.size() <= qMax<qint64>(literalBytes, kMaxText),
                  "body from inside the response");
    }
    const qsizetype sp = r.text.indexOf(' ');
    if (sp >= 0) {
        QList<quint32> uids;
        if (imap::parseSearch(QByteArrayView(r.text).sliced(sp + 1), uids)) {
            for (const quint32 uid : std::as_const(uids))
                check(uid != 0, "no UID 0 in a search result");
        }
        imap::ListEntry entry;
        imap::Response copy = r;
        (void)imap::parseList(copy, sp, entry);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const fuzzsplit::Input in = fuzzsplit::take(data, size);
    const Outcome whole = frame(QList<QByteArrayView>{in.payload});
    const Outcome pieces = frame(fuzzsplit::cut(in.payload, in.seed));
    check(whole == pieces, "same responses whole and in pieces");
    for (const imap::Response &r : whole.responses)
        read(r);
    return 0;
}
