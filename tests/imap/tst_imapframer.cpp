// The IMAP response framer: every response stream of the table is fed whole, cut at every
// offset into two pieces, and one byte at a time; the responses must come out the same.

#include "mailengine/imap/ImapFramer.h"

#include <QtTest>

using imap::ImapFramer;
using imap::Response;
using imap::ResponseKind;

namespace
{

// Response is aggregate-initialised as kind, tag, text and literals; these helpers build the
// expected values for the tables.
Response tagged(const QByteArray &tag, const QByteArray &text)
{
    return {ResponseKind::Tagged, tag, text, {}};
}
Response untagged(const QByteArray &text, const QList<QByteArray> &literals = {})
{
    return {ResponseKind::Untagged, {}, text, literals};
}
Response continuation(const QByteArray &text)
{
    return {ResponseKind::Continuation, {}, text, {}};
}

struct Outcome {
    QList<Response> responses;
    // Holds the state returned by the last feed, or Ok when no piece was fed.
    ImapFramer::State state = ImapFramer::State::Ok;
};

// Uses a fresh framer for each call and drains it after every piece, so a response is taken as
// soon as it is complete.
Outcome feedPieces(const QList<QByteArrayView> &pieces)
{
    ImapFramer framer;
    Outcome out;
    for (const QByteArrayView piece : pieces) {
        out.state = framer.feed(piece);
        while (framer.hasResponse())
            out.responses.append(framer.takeResponse());
    }
    return out;
}

// A message of `size` bytes with CR LF lines, braces and things that look like responses.
QByteArray awkwardMessage(qsizetype size)
{
    // The repeated line contains a tag-like reply, a literal marker, a star line and a plus line.
    // A framer that looked inside literal data would cut the message at one of them. truncate can
    // end the message mid-line.
    const QByteArray line = "A0001 OK not a reply {12}\r\n* BYE nor this\r\n+ nor this\r\n";
    QByteArray out;
    while (out.size() < size)
        out += line;
    out.truncate(size);
    return out;
}

} // namespace

namespace imap
{
// Lets QCOMPARE show what differs.
char *toString(const Response &r)
{
    QByteArray s = r.kind == ResponseKind::Tagged     ? "tagged " + r.tag
                   : r.kind == ResponseKind::Untagged ? QByteArray("untagged")
                                                      : QByteArray("continuation");
    s += " [" + r.text + "]";
    for (const QByteArray &l : r.literals)
        s += " {" + QByteArray::number(l.size()) + ": " + l.left(40) + "}";
    // QTest frees the returned string with delete[], which is why qstrdup is used.
    return qstrdup(s.constData());
}
} // namespace imap

class TestImapFramer : public QObject
{
    Q_OBJECT
private slots:
    void streams_data();
    void streams();
    void faults_data();
    void faults();
    void largeLiteralInRandomPieces();
    void announcedSizeIsNotTrusted();
    void resetDropsWhatCameBefore();
    void literalMarker_data();
    void literalMarker();
};

void TestImapFramer::streams_data()
{
    QTest::addColumn<QByteArray>("input");
    QTest::addColumn<QList<Response>>("expected");

    QTest::newRow("greeting") << QByteArray("* OK [CAPABILITY IMAP4rev1 IDLE] ready\r\n")
                              << QList<Response>{untagged("OK [CAPABILITY IMAP4rev1 IDLE] ready")};
    QTest::newRow("tagged completion")
        << QByteArray("A0001 OK [READ-WRITE] SELECT completed\r\n")
        << QList<Response>{tagged("A0001", "OK [READ-WRITE] SELECT completed")};
    QTest::newRow("continuation with text")
        << QByteArray("+ idling\r\n") << QList<Response>{continuation("idling")};
    QTest::newRow("bare continuation") << QByteArray("+\r\n") << QList<Response>{continuation("")};
    QTest::newRow("continuation with empty text")
        << QByteArray("+ \r\n") << QList<Response>{continuation("")};
    // A bare LF ends a line just as CR LF does.
    QTest::newRow("LF alone ends a line")
        << QByteArray("* 3 EXISTS\nA1 OK done\n")
        << QList<Response>{untagged("3 EXISTS"), tagged("A1", "OK done")};

    // The message contains a literal marker and a fake tagged reply; both must stay inside the
    // literal's data.
    const QByteArray message = "Subject: hi\r\n\r\nbody {5}\r\nA1 OK fake\r\n";
    // The expected text is the line before the literal joined with the line after it, with the
    // marker kept and the literal's bytes moved into literals.
    QTest::newRow("fetch with a literal")
        << "* 1 FETCH (UID 7 BODY[] {" + QByteArray::number(message.size()) + "}\r\n" + message +
               ")\r\nA2 OK FETCH completed\r\n"
        << QList<Response>{
               untagged("1 FETCH (UID 7 BODY[] {" + QByteArray::number(message.size()) + "})",
                        {message}),
               tagged("A2", "OK FETCH completed")};
    // A {0} marker still yields one literal, which is empty.
    QTest::newRow("empty literal")
        << QByteArray("* 2 FETCH (UID 8 BODY[] {0}\r\n)\r\n")
        << QList<Response>{untagged("2 FETCH (UID 8 BODY[] {0})", {QByteArray()})};
    // After the literal only CR LF follows, so the response's text ends at the marker.
    QTest::newRow("literal ending the response")
        << QByteArray("* LIST () \"/\" {3}\r\na\"b\r\n")
        << QList<Response>{untagged("LIST () \"/\" {3}", {"a\"b"})};
    // The first literal's four bytes include a CR LF, which counts as data. Text then resumes with
    // " BODY[TEXT] {2}", which opens the second literal.
    QTest::newRow("two literals in one response")
        << QByteArray("* 3 FETCH (BODY[HEADER] {4}\r\nab\r\n BODY[TEXT] {2}\r\n\r\n UID 9)\r\n")
        << QList<Response>{
               untagged("3 FETCH (BODY[HEADER] {4} BODY[TEXT] {2} UID 9)", {"ab\r\n", "\r\n"})};
    // The length is given explicitly because the literal holds a NUL, which would end a C string.
    QTest::newRow("literal with binary bytes")
        << QByteArray("* 4 FETCH (BODY[] {5}\r\n\0\r\n\xff\n)\r\n", 31)
        << QList<Response>{untagged("4 FETCH (BODY[] {5})", {QByteArray("\0\r\n\xff\n", 5)})};
    QTest::newRow("untagged data between completions")
        << QByteArray("* 5 EXISTS\r\n* 1 EXPUNGE\r\n* 2 FETCH (FLAGS (\\Seen))\r\n"
                      "A3 OK STORE completed\r\n* BYE going\r\n")
        << QList<Response>{untagged("5 EXISTS"), untagged("1 EXPUNGE"),
                           untagged("2 FETCH (FLAGS (\\Seen))"), tagged("A3", "OK STORE completed"),
                           untagged("BYE going")};
    // Braces count as a literal only when they sit at the very end of a line.
    QTest::newRow("braces inside the text are no literal")
        << QByteArray("* OK {5} is text\r\nA4 NO [ALERT] {x}\r\n")
        << QList<Response>{untagged("OK {5} is text"), tagged("A4", "NO [ALERT] {x}")};
    QTest::newRow("large literal")
        << "* 9 FETCH (BODY[] {300000}\r\n" + awkwardMessage(300000) + ")\r\nA5 OK\r\n"
        << QList<Response>{untagged("9 FETCH (BODY[] {300000})", {awkwardMessage(300000)}),
                           tagged("A5", "OK")};
    // An incomplete literal yields no response, and the state stays Ok.
    QTest::newRow("nothing complete yet")
        << QByteArray("* 1 FETCH (BODY[] {10}\r\n12345") << QList<Response>{};
}

void TestImapFramer::streams()
{
    QFETCH(QByteArray, input);
    QFETCH(QList<Response>, expected);

    const Outcome whole = feedPieces({input});
    QCOMPARE(whole.state, ImapFramer::State::Ok);
    QCOMPARE(whole.responses, expected);

    // Every cut into two pieces (every offset for short inputs, a spread for long ones).
    const qsizetype step = input.size() > 2000 ? 997 : 1;
    for (qsizetype cut = 0; cut <= input.size(); cut += step) {
        const QByteArrayView v(input);
        const Outcome split = feedPieces({v.first(cut), v.sliced(cut)});
        QVERIFY2(split.responses == expected, qPrintable(QStringLiteral("cut at %1").arg(cut)));
        QCOMPARE(split.state, ImapFramer::State::Ok);
    }

    ImapFramer framer;
    QList<Response> bytewise;
    // Single bytes force the framer to keep its place between calls, even in the middle of a CR LF
    // or a literal.
    for (const char c : input) {
        QCOMPARE(framer.feed(QByteArrayView(&c, 1)), ImapFramer::State::Ok);
        while (framer.hasResponse())
            bytewise.append(framer.takeResponse());
    }
    QCOMPARE(bytewise, expected);
}

void TestImapFramer::faults_data()
{
    QTest::addColumn<QByteArray>("input");
    QTest::addColumn<int>("maxText");
    QTest::addColumn<qint64>("maxLiteral");
    QTest::addColumn<int>("completeBefore"); // responses delivered before the fault
    QTest::addColumn<ImapFramer::State>("state");

    // Rows use the library's default limits unless they test a limit.
    const int text = int(imap::kMaxResponseText);
    const qint64 literal = imap::kMaxLiteral;
    // The first line is a valid tagged reply, so one response is out before the line that starts
    // with "(" makes the stream malformed.
    QTest::newRow("no tag") << QByteArray("A1 OK\r\n(done\r\n") << text << literal << 1
                            << ImapFramer::State::Malformed;
    QTest::newRow("tag without text")
        << QByteArray("A1\r\n") << text << literal << 0 << ImapFramer::State::Malformed;
    QTest::newRow("star without space")
        << QByteArray("*OK\r\n") << text << literal << 0 << ImapFramer::State::Malformed;
    QTest::newRow("empty line") << QByteArray("\r\n") << text << literal << 0
                                << ImapFramer::State::Malformed;
    // Twenty digits exceed what a qint64 can hold.
    QTest::newRow("literal size beyond any number")
        << QByteArray("* 1 FETCH (BODY[] {12345678901234567890}\r\n") << text << literal << 0
        << ImapFramer::State::Malformed;
    QTest::newRow("line beyond the limit") << "* SEARCH " + QByteArray(200, '1') + "\r\n"
                                           << 100 << literal << 0 << ImapFramer::State::TooLong;
    // TooLong comes as soon as the buffered text passes the limit, without waiting for a line end.
    QTest::newRow("line without end beyond the limit")
        << "* OK " + QByteArray(200, 'x') << 100 << literal << 0 << ImapFramer::State::TooLong;
    // The announced 1001 already exceeds the 1000 limit, before any of the literal's bytes arrive.
    QTest::newRow("literal beyond the limit")
        << QByteArray("* 1 EXISTS\r\n* 2 FETCH (BODY[] {1001}\r\n") << text << qint64(1000) << 1
        << ImapFramer::State::TooLong;
    // Each literal is 600 bytes, under the limit, but together they make 1200, so the limit
    // applies to a response's literals combined.
    QTest::newRow("literals together beyond the limit")
        << QByteArray("* 2 FETCH (BODY[1] {600}\r\n") + QByteArray(600, 'a') + " BODY[2] {600}\r\n"
        << text << qint64(1000) << 0 << ImapFramer::State::TooLong;
}

void TestImapFramer::faults()
{
    QFETCH(QByteArray, input);
    QFETCH(int, maxText);
    QFETCH(qint64, maxLiteral);
    QFETCH(int, completeBefore);
    QFETCH(ImapFramer::State, state);

    // Whole and bytewise feeding must end in the same fault, with the same number of responses
    // completed first.
    for (const bool bytewise : {false, true}) {
        ImapFramer framer(maxText, maxLiteral);
        int complete = 0;
        ImapFramer::State got = ImapFramer::State::Ok;
        if (bytewise) {
            for (const char c : input)
                got = framer.feed(QByteArrayView(&c, 1));
        } else {
            got = framer.feed(input);
        }
        while (framer.hasResponse()) {
            framer.takeResponse();
            ++complete;
        }
        QCOMPARE(got, state);
        QCOMPARE(complete, completeBefore);
        // Nothing more is taken after a fault.
        QCOMPARE(framer.feed("A9 OK\r\n"), state);
        QVERIFY(!framer.hasResponse());
    }
}

// A message of several megabytes arriving in pieces of every size, as a network gives it.
void TestImapFramer::largeLiteralInRandomPieces()
{
    // The extra 3 bytes keep the size from being a round number.
    const QByteArray message = awkwardMessage(5 * 1024 * 1024 + 3);
    const QByteArray input = "* 12 FETCH (UID 40 RFC822.SIZE " +
                             QByteArray::number(message.size()) + " BODY[] {" +
                             QByteArray::number(message.size()) + "}\r\n" + message +
                             " FLAGS (\\Recent))\r\nA7 OK done\r\n";
    // The fixed seed makes the piece sizes the same on every run.
    QRandomGenerator rng(15);
    ImapFramer framer;
    QList<Response> got;
    for (qsizetype at = 0; at < input.size();) {
        // Pieces are 1 to 69999 bytes long, and the last one is clipped to what remains.
        const qsizetype n = std::min<qsizetype>(rng.bounded(1, 70000), input.size() - at);
        QCOMPARE(framer.feed(QByteArrayView(input).sliced(at, n)), ImapFramer::State::Ok);
        at += n;
        while (framer.hasResponse())
            got.append(framer.takeResponse());
    }
    QCOMPARE(got.size(), 2);
    QCOMPARE(got[0].literals.size(), 1);
    QVERIFY(got[0].literals[0] == message);
    QCOMPARE(got[1], tagged("A7", "OK done"));
}

// A server may announce any size; only what arrives is held.
void TestImapFramer::announcedSizeIsNotTrusted()
{
    ImapFramer framer;
    QCOMPARE(framer.feed("* 1 FETCH (BODY[] {2000000000}\r\nabc"), ImapFramer::State::Ok);
    QVERIFY(!framer.hasResponse());
    // The 35 bytes are the 32-byte line plus the 3 literal bytes that arrived; nothing is held for
    // the announced size.
    QCOMPARE(framer.pendingBytes(), qint64(35));
}

// After STARTTLS the clear-text rest is dropped, a half-read literal included.
void TestImapFramer::resetDropsWhatCameBefore()
{
    ImapFramer framer;
    // The tagged reply completes, while the FETCH stops partway through its literal.
    framer.feed("A1 OK begin TLS\r\n* 1 FETCH (BODY[] {10}\r\n12345");
    QVERIFY(framer.hasResponse());
    // reset drops both the untaken response and the partial literal.
    framer.reset();
    QVERIFY(!framer.hasResponse());
    QCOMPARE(framer.pendingBytes(), qint64(0));
    // After the reset, parsing starts again at the beginning of a line.
    framer.feed("* CAPABILITY IMAP4rev1\r\n");
    QVERIFY(framer.hasResponse());
    QCOMPARE(framer.takeResponse(), untagged("CAPABILITY IMAP4rev1"));
}

void TestImapFramer::literalMarker_data()
{
    QTest::addColumn<QByteArray>("segment");
    QTest::addColumn<qint64>("size");
    QTest::newRow("plain") << QByteArray("BODY[] {42}") << qint64(42);
    QTest::newRow("zero") << QByteArray("{0}") << qint64(0);
    // A "+" before the closing brace marks a non-synchronising literal, and its size is still
    // read.
    QTest::newRow("non-synchronising") << QByteArray("x {7+}") << qint64(7);
    QTest::newRow("no digits") << QByteArray("x {}") << qint64(-1);
    QTest::newRow("not at the end") << QByteArray("{5} x") << qint64(-1);
    QTest::newRow("letters") << QByteArray("{5a}") << qint64(-1);
    QTest::newRow("no brace") << QByteArray("x 5}") << qint64(-1);
    // Nineteen digits give -2, unlike -1 for no marker, even though the number would fit a qint64.
    QTest::newRow("too many digits") << QByteArray("{1234567890123456789}") << qint64(-2);
}

void TestImapFramer::literalMarker()
{
    QFETCH(QByteArray, segment);
    QFETCH(qint64, size);
    // Only a marker that ends the segment is read as a literal size.
    QCOMPARE(imap::literalSizeAtEnd(segment), size);
}

QTEST_GUILESS_MAIN(TestImapFramer)
#include "tst_imapframer.moc"
