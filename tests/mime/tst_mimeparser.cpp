/*
 * Tests the MIME parser through its public functions: ParseMessage on whole messages,
 * MessageLeafParts, the part decoders that return bytes or stream into a QIODevice, header-value
 * and charset decoding, the streaming transfer decoders, SafeAttachmentName and SaveDecodedPart.
 * Most checks are data-driven Qt Test pairs: a _data slot adds named rows of input and expected
 * output, and the slot of the same name fetches one row at a time and compares what the parser
 * returns. Inputs are fixture files from the test data directory, converted to CR LF where
 * delivery over POP3 is modelled, or messages built inline. The maximum message size is global
 * state; the one test that lowers it restores the default through a scope guard.
 */
#include "mailengine/mime/MimeParser.h"
#include "mailengine/mime/TransferDecoders.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QtTest>

using namespace mime;

namespace
{

// Reads a fixture whole from the mime subfolder of the test data directory; the directory macro is
// a string literal that the compiler joins with "/mime/".
QByteArray fixture(const QString &name)
{
    QFile f(QStringLiteral(PCN_TEST_DATA_DIR "/mime/") + name);
    // A missing fixture aborts the whole run through qFatal instead of letting a test compare
    // against empty bytes and fail for a misleading reason.
    if (!f.open(QIODevice::ReadOnly))
        qFatal("missing fixture %s", qPrintable(name));
    return f.readAll();
}

// The corpus is stored with LF line ends; POP3 delivers CR LF.
QByteArray toCrlf(QByteArray lf)
{
    // Every LF becomes CR LF, so the input must not already hold CR LF pairs: "a\r\nb" would come
    // out as "a\r\r\nb".
    return lf.replace("\n", "\r\n");
}

// A device that takes `room` bytes and then refuses to write. Like a file on a disk that
// fills up, the write that reaches the limit takes what fits; only the next one fails.
class FailingDevice : public QIODevice
{
public:
    // The device opens itself write-only in the constructor, so callers can write to it at once;
    // reads always fail.
    explicit FailingDevice(qint64 room) : m_room(room) { open(QIODevice::WriteOnly); }
    // Everything accepted so far, in order; tests compare it with the expected decoded prefix.
    QByteArray written;

protected:
    qint64 readData(char *, qint64) override { return -1; }
    qint64 writeData(const char *data, qint64 len) override
    {
        // Takes what is left of the room. With room 1048586 and 1048576 bytes already written, a
        // write of 65536 bytes gets fits = 10 and returns 10; the next write gets fits = 0 and
        // fails.
        const qint64 fits = qMin(len, m_room - written.size());
        if (fits <= 0) {
            // The error string is what a caller reports as the reason, which
            // writeFailureIsReported compares word for word.
            setErrorString(QStringLiteral("No space left on device"));
            return -1;
        }
        written.append(data, fits);
        return fits;
    }

private:
    qint64 m_room;
};

// Encodes data as base64 broken into lines of 76 characters, each ended by CR LF as in a mail
// body. For 100 bytes the 136 base64 characters become a line of 76 and one of 60.
QByteArray base64Lines(const QByteArray &data)
{
    const QByteArray b = data.toBase64();
    QByteArray out;
    for (qsizetype i = 0; i < b.size(); i += 76)
        out += b.mid(i, 76) + "\r\n";
    return out;
}

// Makes n bytes that are the same on every run for a given seed, so a failing comparison can be
// reproduced.
QByteArray randomBytes(qsizetype n, quint32 seed)
{
    QRandomGenerator gen(seed);
    QByteArray b(n, Qt::Uninitialized);
    // The buffer is filled as 32-bit words, n / 4 of them.
    gen.fillRange(reinterpret_cast<quint32 *>(b.data()), n / 4);
    return b;
}

} // namespace

using Bytes = QList<QByteArray>;

// Each private slot is run by Qt Test as a test; a slot named X_data supplies the rows for slot X.
class TestMimeParser : public QObject
{
    Q_OBJECT

private slots:
    void corpus_data();
    void corpus();
    void headerBlockAndSize_data();
    void headerBlockAndSize();
    void largeTextWrittenInPieces_data();
    void largeTextWrittenInPieces();
    void messageSizeLimit();
    void foldedFieldsKeepTheirBlanks();
    void bodySelection_data();
    void bodySelection();
    void leafParts_data();
    void leafParts();
    void headerValues_data();
    void headerValues();
    void charsets_data();
    void charsets();
    void transferDecoders_data();
    void transferDecoders();
    void partHeaderEnd_data();
    void partHeaderEnd();
    void largeBodiesCrossDecodePieces();
    void attachmentsOutliveTheMessage();
    void writeFailureIsReported();
    void saveDecodedPart();
    void safeNames_data();
    void safeNames();
    void limits_data();
    void limits();
    void crashers_data();
    void crashers();
};

// Real-shaped messages: which part becomes the text, the HTML text or an attachment, the
// names, and every attachment decoded byte for byte.
void TestMimeParser::corpus_data()
{
    // Columns hold the raw message, the decoded sender, recipient and subject, the plain and HTML
    // bodies, and per attachment its name and its decoded bytes, in the order the parser lists
    // attachments.
    QTest::addColumn<QByteArray>("message");
    QTest::addColumn<QString>("from");
    QTest::addColumn<QString>("to");
    QTest::addColumn<QString>("subject");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("html");
    QTest::addColumn<QStringList>("names");
    QTest::addColumn<Bytes>("contents");

    const QByteArray allbytes = fixture("allbytes.bin");
    const QByteArray pixel = fixture("pixel.png");
    // Every message is added twice, once as stored with LF line ends and once converted to CR LF,
    // so both line-end styles must give the same fields; the row name ends in "/lf" or "/crlf".
    for (const bool crlf : {true, false}) {
        // Reads the fixture anew for each row and converts it only for the CR LF run.
        auto msg = [&](const char *file) { return crlf ? toCrlf(fixture(file)) : fixture(file); };
        auto row = [&](const char *name) -> QTestData & {
            return QTest::addRow("%s/%s", name, crlf ? "crlf" : "lf");
        };

        // The HTML alternative that follows the plain text is not taken as the HTML body: it is
        // the second attachment, named "unnamed", and its decoded bytes are the HTML source.
        row("multipart/mixed with nested alternative")
            << msg("mixed_alternative.eml")
            << QString::fromUtf8("Ana Conceição <anna@example.org>")
            // Unfolding keeps the tab the fold began with.
            << "bob@example.net,\tcarol@example.net" << QString::fromUtf8("Quarterly report – Q3")
            << QString::fromUtf8(
                   "Hello Bob,\r\n\r\nthe figures are attached. This line is long enough that the "
                   "sender wrapped it with a soft line break.\r\nCafé at 10, price 5=5.")
            << QString() << QStringList{"allbytes.bin", "unnamed"}
            << Bytes{allbytes,
                     "<html><body><p>Hello Bob,</p><p>the figures are attached.</p></body></html>"};

        // With related parts inside an alternative, plain and HTML bodies are both filled and the
        // inline image is the only attachment.
        row("alternative with related and inline image")
            << msg("related_inline.eml") << "\"Web Shop\" <shop@example.com>"
            << "dave@example.net"
            << "Your order" << QString::fromUtf8("Thank you for your order. Grüße!")
            << QString::fromUtf8(
                   "<html><body><img src=\"cid:logo@shop\"><p>Grüße</p></body></html>")
            << QStringList{"pixel.png"} << Bytes{pixel};

        // The uuencoded file is decoded to the same bytes as the base64 one in the first row.
        row("uuencoded attachment")
            << msg("uuencode.eml") << "legacy@example.org"
            << "dave@example.net"
            << "old style"
            << "File follows." << QString() << QStringList{"allbytes.bin"} << Bytes{allbytes};

        // A single-part message with no attachments; the expected text keeps its CR LF line ends
        // and its final line end.
        row("single part quoted-printable in ISO-8859-15")
            << msg("qp_latin9.eml") << "shop@example.fr"
            << "dave@example.net" << QString::fromUtf8("Prix en €")
            << QString::fromUtf8("Le prix est de 5 €, soit 5=5 écus.\r\nUne ligne coupée en deux, "
                                 "et une autre en "
                                 "minuscules: été.\r\n")
            << QString() << QStringList() << Bytes();

        // Four names given through RFC 2231 parameters and encoded words. The third expected
        // content is two literals in a row because "\x9fe" would be read as one hex escape, not as
        // the byte 0x9f followed by "e".
        row("RFC 2231 and encoded-word names")
            << msg("rfc2231_names.eml") << "Mia <mia@example.de>"
            << "dave@example.net" << QString::fromUtf8("Grüße aus Köln") << "Anbei die Dateien."
            << QString()
            << QStringList{QString::fromUtf8("Übersicht Q3.pdf"), QString::fromUtf8("résumé.txt"),
                           QString::fromUtf8("Grüße.txt"), QString::fromUtf8("café.bin")}
            << Bytes{"%PDF-1.4 overview", QByteArray("r\xe9sum\xe9"),
                     QByteArray("Gr\xc3\xbc\xc3\x9f"
                                "e"),
                     "cafe"};

        // The expected names show the parser passing hostile names through SafeAttachmentName:
        // path parts and leading dots are gone, and a name with nothing left becomes "NO_NAME".
        row("names that try to leave the directory")
            << msg("hostile_names.eml") << "x@example.org"
            << "dave@example.net"
            << "names"
            << "names" << QString() << QStringList{"bashrc", "win.ini", "NO_NAME", "c.txt"}
            << Bytes{"one", "two", "three", "four"};

        // The attached message is not opened: its content is compared with the inner fixture in
        // the same line-end style as the outer message.
        row("forwarded message stays one attachment")
            << msg("forwarded_rfc822.eml") << "anna@example.org"
            << "dave@example.net"
            << "Fwd: inner"
            << "See the forwarded message." << QString() << QStringList{"inner.eml"}
            << Bytes{msg("forwarded_inner.eml")};

        // Lines that only start with the boundary, or carry it inside the text, stay in the body;
        // the expected text keeps them.
        row("boundary text inside a body") << msg("boundary_in_body.eml") << "a@example.org"
                                           << "b@example.org"
                                           << "about boundaries"
                                           << "Our parts are separated by --XYZ lines, like this "
                                              "one: --XYZ\r\n--XYZtail is not a delimiter either."
                                           << QString() << QStringList{"pixel.png"} << Bytes{pixel};

        // A message that ends without its closing delimiter still yields its text and its whole
        // attachment.
        row("missing closing delimiter")
            << msg("missing_close.eml") << "a@example.org"
            << "b@example.org"
            << "cut short"
            << "body" << QString() << QStringList{"allbytes.bin"} << Bytes{allbytes};

        // Containers are taken in the order their boundaries appear: the outer one's
        // attachment comes before the image four levels down.
        row("nesting four levels deep")
            << msg("deep_nesting.eml") << "a@example.org"
            << "b@example.org"
            << "deep"
            << "plain at depth two"
            << "<p>html at depth four</p>" << QStringList{"allbytes.bin", "pixel.png"}
            << Bytes{allbytes, pixel};

        // A header line without a colon does not stop the header from being read or lose the body.
        row("header line without colon") << msg("header_without_colon.eml") << "a@example.org"
                                         << "b@example.org"
                                         << "still read"
                                         << "Body after a broken header.\r\n"
                                         << QString() << QStringList() << Bytes();

        // Without an empty line the header ends at the first line that is not a field, and that
        // line starts the text; the row has no To field, so the expected recipient is a null
        // string.
        row("no empty line after the header")
            << msg("no_blank_line.eml") << "a@example.org" << QString() << "no separator"
            << "Hello, the header ended without an empty line.\r\nSecond line.\r\n"
            << QString() << QStringList() << Bytes();
    }
}

void TestMimeParser::corpus()
{
    // Names must match exactly and in order; then each attachment is decoded twice, once into a
    // returned QByteArray and once streamed into a buffer, and both results must equal the
    // expected bytes.
    QFETCH(QByteArray, message);
    QFETCH(QString, from);
    QFETCH(QString, to);
    QFETCH(QString, subject);
    QFETCH(QString, text);
    QFETCH(QString, html);
    QFETCH(QStringList, names);
    QFETCH(Bytes, contents);

    const ParsedMessage m = ParseMessage(message);
    QCOMPARE(m.from, from);
    QCOMPARE(m.To, to);
    QCOMPARE(m.Subject, subject);
    QCOMPARE(m.Message, text);
    QCOMPARE(m.HTMLMessage, html);
    QStringList gotNames;
    for (const MimeAttachment &a : m.Attachments)
        gotNames << a.Name;
    QCOMPARE(gotNames, names);
    // AttachedFiles is a qint16, so the expected count is cast to the same type for QCOMPARE.
    QCOMPARE(m.AttachedFiles(), qint16(names.size()));
    for (qsizetype i = 0; i < contents.size(); ++i) {
        // An empty Data would decode to empty bytes; the check gives a clearer failure, naming the
        // attachment.
        QVERIFY2(m.Attachments[i].Data.size() > 0, qPrintable(names[i]));
        QCOMPARE(DecodePartBody(m.Attachments[i].Data), contents[i]);
        QBuffer streamed;
        streamed.open(QIODevice::WriteOnly);
        QVERIFY(DecodePartBody(m.Attachments[i].Data, streamed));
        QCOMPARE(streamed.data(), contents[i]);
    }
}

// Header is the message's header block as text: line ends as CR LF, folds joined, with no trailing
// line end and without the empty line that ends it.
void TestMimeParser::headerBlockAndSize_data()
{
    QTest::addColumn<QByteArray>("message");
    QTest::addColumn<QString>("header");

    // In the Header block a fold shows as one space after the comma, whereas the decoded fields
    // keep the tab (see foldedFieldsKeepTheirBlanks).
    QTest::newRow("folded with tab and space")
        << QByteArray("From: a@example.org\r\nTo: b@example.org,\r\n\tc@example.org\r\nSubject: "
                      "one\r\n two\r\n\r\nbody\r\n")
        << "From: a@example.org\r\nTo: b@example.org, c@example.org\r\nSubject: one two";
    // A line without a colon is kept in the Header block as it came, with its LF line end turned
    // into CR LF.
    QTest::newRow("lf line ends become crlf")
        << QByteArray("From: a@example.org\nX-Junk no colon\nSubject: s\n\nbody\n")
        << "From: a@example.org\r\nX-Junk no colon\r\nSubject: s";
    // A message that starts with its empty line has an empty header, compared as a null QString.
    QTest::newRow("empty header") << QByteArray("\r\nonly a body\r\n") << QString();
}

// A large text is written in pieces as it is decoded, never held: the bytes must be those
// of the text decoded whole (every line end as CR LF, NULs left out), also where a piece
// ends inside a character or the one invalid byte that makes the whole text windows-1252
// comes after the first megabyte.
void TestMimeParser::largeTextWrittenInPieces_data()
{
    QTest::addColumn<QByteArray>("part");
    // The line is 16 bytes; big repeats it 3 * 1048576 / 16 = 196608 times, exactly 3 MiB.
    const QByteArray line = QByteArray("caf\xc3\xa9 \xe2\x82\xac line\r\n");
    const QByteArray big = line.repeated(3 * (1 << 20) / line.size());
    QTest::newRow("utf-8, short") << "Content-Type: text/plain; charset=utf-8\r\n\r\n" + line;
    // The trailing "end" leaves the last piece without a line end.
    QTest::newRow("utf-8, large") << "Content-Type: text/plain; charset=utf-8\r\n\r\n" + big +
                                         "end";
    // Three MiB of a three-byte character with no line end at all; through ParseMessage such a
    // text goes over the line limit, which the test below accepts by returning early.
    QTest::newRow("no line ends for megabytes")
        << "Content-Type: text/plain; charset=utf-8\r\n\r\n" +
               QByteArray("\xe2\x82\xac").repeated(1 << 20);
    QTest::newRow("no charset, valid utf-8") << "Content-Type: text/plain\r\n\r\n" + big;
    // The one invalid byte sits after 3 MiB of valid UTF-8, so the charset choice for the whole
    // text must not be made from the first piece.
    QTest::newRow("no charset, one invalid byte late")
        << "Content-Type: text/plain\r\n\r\n" + big + "\xff\r\n";
    QTest::newRow("latin-1, bare line ends and NUL")
        << QByteArray("Content-Type: text/plain; charset=iso-8859-1\r\n\r\n") +
               QByteArray("a\xe9\nb\rc\r\r\nd\0e\r").repeated(200000);
    // Each input line holds a soft break, so the decoded text joins pairs of input lines.
    QTest::newRow("quoted-printable")
        << QByteArray("Content-Type: text/plain; charset=utf-8\r\nContent-Transfer-Encoding: "
                      "quoted-printable\r\n\r\n") +
               QByteArray("caf=C3=A9 soft=\r\nbreak\r\n").repeated(100000);
    // The same 3 MiB text base64-encoded in lines of 76 characters, built as base64Lines does.
    const QByteArray b64 = big.toBase64();
    QByteArray base64;
    for (qsizetype i = 0; i < b64.size(); i += 76)
        base64 += b64.mid(i, 76) + "\r\n";
    QTest::newRow("base64")
        << "Content-Type: text/plain; charset=utf-8\r\nContent-Transfer-Encoding: base64\r\n\r\n" +
               base64;
    // The explicit length of 6 keeps the NUL bytes that a plain C string would end at.
    QTest::newRow("utf-16, converted whole")
        << QByteArray("Content-Type: text/plain; charset=utf-16le\r\n\r\n") +
               QByteArray("a\0\n\0b\0", 6).repeated(1000);
}

void TestMimeParser::largeTextWrittenInPieces()
{
    QFETCH(QByteArray, part);
    // The reference is the text decoded in one call, then normalised the way the written text must
    // be: NULs out, every line end as CR LF. The order matters: "\r\r\n" becomes "\r\n" and then
    // "\n\n", so it ends as "\r\n\r\n", two line ends; turning lone CRs into LF first would double
    // every CR LF.
    QString held = DecodePartText(part);
    held.remove(QChar(0));
    held.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    held.replace(u'\r', u'\n');
    held.replace(QStringLiteral("\n"), QStringLiteral("\r\n"));
    QBuffer written;
    written.open(QIODevice::WriteOnly);
    QVERIFY(WritePartText(part, written));
    // Sizes are compared first so a mismatch prints two numbers; the byte comparison is a QVERIFY
    // because QCOMPARE would print megabytes of data on failure.
    QCOMPARE(written.data().size(), held.toUtf8().size());
    QVERIFY(written.data() == held.toUtf8());

    // A message with such a text hands out the part instead of the decoded text.
    const ParsedMessage m = ParseMessage("Subject: s\r\n" + part);
    if (!m.LimitExceeded.isEmpty())
        return; // a line beyond the line limit: the message is filed whole
    // A text bigger than kMaxHeldText, with 100 bytes allowed for the part's header lines, is
    // handed out as MessagePart and Message stays empty; a smaller one is decoded into Message and
    // MessagePart stays empty.
    if (part.size() > kMaxHeldText + 100) {
        QVERIFY(m.Message.isEmpty());
        QVERIFY(!m.MessagePart.isEmpty());
    } else {
        QVERIFY(m.MessagePart.isEmpty());
    }
}

// Past the total size limit (lowered here as the engine's setting does) a message is not
// taken apart: its header still gives sender and subject, and its one attachment is the
// message itself, not a copy; the leaves Local Mail files meet the same limit.
void TestMimeParser::messageSizeLimit()
{
    // Lowers the global limit to 1 MiB; the scope guard sets it back to the default (0 means
    // default, as the last check shows) even when a failing QCOMPARE returns from the test early.
    SetMaxMessageSize(qint64(1) << 20);
    const auto restore = qScopeGuard([] { SetMaxMessageSize(0); });
    const QByteArray head = "From: a@example.org\r\nSubject: big\r\n"
                            "Content-Type: multipart/mixed; boundary=b\r\n\r\n--b\r\n"
                            "Content-Type: text/plain\r\n\r\n";
    // The closing "\r\n--b--\r\n" is 9 bytes, so the filler is sized to make the message exactly
    // 1048576 bytes; the limit is inclusive, so this one is parsed.
    const QByteArray within = head + QByteArray((1 << 20) - head.size() - 9, 'x') + "\r\n--b--\r\n";
    QCOMPARE(within.size(), 1 << 20);
    QVERIFY(ParseMessage(within).LimitExceeded.isEmpty());

    // One byte more is past the limit.
    const QByteArray beyond = within + "x";
    const ParsedMessage m = ParseMessage(beyond);
    QCOMPARE(m.LimitExceeded, QStringLiteral("a message larger than 1 MB"));
    QCOMPARE(m.from, QStringLiteral("a@example.org"));
    QCOMPARE(m.Subject, QStringLiteral("big"));
    QCOMPARE(m.Attachments.size(), 1);
    QCOMPARE(m.Attachments[0].Name, QStringLiteral("message.eml"));
    // Comparing data pointers proves the attachment shares the caller's buffer through
    // QByteArray's implicit sharing.
    QCOMPARE(m.Attachments[0].Data.constData(), beyond.constData()); // shared, not copied
    QBuffer written;
    written.open(QIODevice::WriteOnly);
    QVERIFY(WriteWholeMessage(m.Attachments[0].Data, written));
    QVERIFY(written.data() == beyond);
    QString leavesExceeded;
    // MessageLeafParts reports the same reason through its out parameter and returns the message
    // as its one leaf.
    QCOMPARE(MessageLeafParts(beyond, &leavesExceeded).size(), 1);
    QCOMPARE(leavesExceeded, m.LimitExceeded);

    // Restored here already so the default can be checked; the scope guard resets it again on
    // exit.
    SetMaxMessageSize(0);
    QCOMPARE(MaxMessageSize(), kDefaultMaxMessageSize);
}

// Unfolding removes the line break only: the tab or space that begins the next line stays
// in the value.
void TestMimeParser::foldedFieldsKeepTheirBlanks()
{
    const ParsedMessage m =
        ParseMessage("From: a@example.org\r\nSubject: one\r\n\ttwo\r\n  three\r\n\r\nbody\r\n");
    QCOMPARE(m.Subject, QStringLiteral("one\ttwo  three"));
    // With LF line ends and an encoded word before the fold, the tab still survives between the
    // decoded word and the next text.
    const ParsedMessage lf = ParseMessage("Subject: =?utf-8?q?caf=C3=A9?=\n\tnext\n\nbody\n");
    QCOMPARE(lf.Subject, QString::fromUtf8("caf\xc3\xa9\tnext"));
}

void TestMimeParser::headerBlockAndSize()
{
    QFETCH(QByteArray, message);
    QFETCH(QString, header);
    const ParsedMessage m = ParseMessage(message);
    QCOMPARE(m.Header, header);
    // Size is the length of the raw input, given as qint32.
    QCOMPARE(m.Size, qint32(message.size()));
}

// Which body a message's parts end up as, on small inline messages.
void TestMimeParser::bodySelection_data()
{
    QTest::addColumn<QByteArray>("message");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("html");
    QTest::addColumn<QStringList>("names");

    // Inside an alternative the plain text wins; the HTML part after it is listed as an unnamed
    // attachment and HTMLMessage stays empty.
    QTest::newRow("alternative: html after plain is an unnamed attachment")
        << QByteArray("Content-Type: multipart/alternative; boundary=a\r\n\r\n--a\r\nContent-Type: "
                      "text/plain\r\n\r\n"
                      "plain\r\n--a\r\nContent-Type: text/html\r\n\r\n<b>x</b>\r\n--a--\r\n")
        << "plain" << QString() << QStringList{"unnamed"};
    // A part with no Content-Type is taken as the text, and the trailing line end before the
    // delimiter is not part of it.
    QTest::newRow("part without content type is the text")
        << QByteArray(
               "Content-Type: multipart/mixed; boundary=a\r\n\r\n--a\r\n\r\nno type\r\n--a\r\n"
               "Content-Type: image/gif; name=x.gif\r\n\r\nGIF\r\n--a--\r\n")
        << "no type" << QString() << QStringList{"x.gif"};
    // Without plain text the HTML body is a file of its own, named as the alternative above,
    // and the text is what its reader sees.
    QTest::newRow("single part html")
        << QByteArray("Content-Type: TEXT/HTML\r\n\r\n<p>hi</p>\r\n") << "hi"
        << "<p>hi</p>\r\n"
        << QStringList{"unnamed"};
    // The HTML is decoded from quoted-printable; the text form turns the entity into "&" and <br>
    // into CR LF.
    QTest::newRow("html only, then a file: the html first, by its own name")
        << QByteArray("Content-Type: multipart/mixed; boundary=h\r\n\r\n--h\r\nContent-Type: "
                      "text/html; name=\"body.html\"\r\nContent-Transfer-Encoding: "
                      "quoted-printable\r\n\r\n<p>caf=C3=A9 &amp;<br>co</p>\r\n--h\r\n"
                      "Content-Type: application/pdf; name=a.pdf\r\n\r\n%PDF\r\n--h--\r\n")
        << QString::fromUtf8("caf\xc3\xa9 &\r\nco")
        << QString::fromUtf8("<p>caf\xc3\xa9 &amp;<br>co</p>") << QStringList{"body.html", "a.pdf"};
    // Text from HTML leaves out the content of the style element; the HTML part comes first as
    // "unnamed", then the image.
    QTest::newRow("related html with an image and no plain text")
        << QByteArray("Content-Type: multipart/related; boundary=r\r\n\r\n--r\r\nContent-Type: "
                      "text/html\r\n\r\n<html><head><style>p{}</style></head><body><p>see</p>"
                      "<img src=\"cid:x\"></body></html>\r\n--r\r\nContent-Type: image/png; "
                      "name=x.png\r\n\r\nPNG\r\n--r--\r\n")
        << "see"
        << "<html><head><style>p{}</style></head><body><p>see</p><img src=\"cid:x\"></body></html>"
        << QStringList{"unnamed", "x.png"};
    // No Content-Type at all: the body is the text, with its final line end kept.
    QTest::newRow("no content type at all")
        << QByteArray("Subject: x\r\n\r\nline\r\n") << "line\r\n"
        << QString() << QStringList();
    // A body that is a file must not be turned into text (its bytes would be lost).
    QTest::newRow("single part pdf is an attachment")
        << QByteArray("Content-Type: application/pdf; "
                      "name=\"scan.pdf\"\r\nContent-Transfer-Encoding: base64\r\n\r\n"
                      "JVBERi0=\r\n")
        << QString() << QString() << QStringList{"scan.pdf"};
    // A declared boundary that never occurs leaves the whole body as text.
    QTest::newRow("declared multipart without any delimiter is text")
        << QByteArray("Content-Type: multipart/mixed; boundary=zz\r\n\r\njust text\r\n")
        << "just text\r\n"
        << QString() << QStringList();
    // The parameter name is matched without regard to case; the name given as "a b.zip" is
    // expected as "ab.zip".
    QTest::newRow("boundary parameter in upper case and unquoted")
        << QByteArray(
               "Content-Type: multipart/mixed; BOUNDARY=q1\r\n\r\n--q1\r\nContent-Type: "
               "text/plain\r\n\r\nt\r\n"
               "--q1\r\nContent-Type: application/zip; name = \"a b.zip\"\r\n\r\nPK\r\n--q1--\r\n")
        << "t" << QString() << QStringList{"ab.zip"};
    // Without an empty line the part's header ends at "first line", which becomes the first line
    // of the text.
    QTest::newRow("part without empty line after its header")
        << QByteArray("Content-Type: multipart/mixed; boundary=n\r\n\r\n--n\r\nContent-Type: "
                      "text/plain\r\nfirst line\r\n"
                      "second line\r\n--n--\r\n")
        << "first line\r\nsecond line" << QString() << QStringList();
    // A line without a colon before the empty line does not end the header early, so the body is
    // only "body".
    QTest::newRow("header line without colon before the empty line")
        << QByteArray("Subject: s\r\nbroken fold\r\n\r\nbody\r\n") << "body\r\n"
        << QString() << QStringList();
    // Blanks after a delimiter are allowed; the preamble and everything after the closing
    // delimiter, including a "--e" in the epilogue, are left out.
    QTest::newRow("close delimiter with trailing blanks and epilogue")
        << QByteArray("Content-Type: multipart/mixed; boundary=e\r\n\r\npreamble\r\n--e  "
                      "\r\nContent-Type: text/plain\r\n\r\n"
                      "t\r\n--e--  \r\nepilogue --e\r\n")
        << "t" << QString() << QStringList();
}

void TestMimeParser::bodySelection()
{
    QFETCH(QByteArray, message);
    QFETCH(QString, text);
    QFETCH(QString, html);
    QFETCH(QStringList, names);
    const ParsedMessage m = ParseMessage(message);
    QCOMPARE(m.Message, text);
    QCOMPARE(m.HTMLMessage, html);
    QStringList got;
    for (const MimeAttachment &a : m.Attachments)
        got << a.Name;
    QCOMPARE(got, names);
}

// Each leaf as "type name" in message order; an attached message is one leaf.
void TestMimeParser::leafParts_data()
{
    // Each leaf is shown as its lower-cased type, a space and the file name as the part gives it,
    // with an empty name for bodies.
    QTest::addColumn<QByteArray>("message");
    QTest::addColumn<QStringList>("leaves");

    QTest::newRow("forwarded message is one leaf")
        << toCrlf(fixture(QStringLiteral("forwarded_rfc822.eml")))
        << QStringList{"text/plain ", "message/rfc822 inner.eml"};
    QTest::newRow("alternative inside mixed, in order")
        << toCrlf(fixture(QStringLiteral("mixed_alternative.eml")))
        << QStringList{"text/plain ", "text/html ", "application/octet-stream allbytes.bin"};
    // A part without Content-Type is listed as text/plain; the type is lower-cased and the file
    // name keeps its "../".
    QTest::newRow("no content type is text/plain; names not yet made safe")
        << QByteArray("Content-Type: multipart/mixed; boundary=a\r\n\r\n--a\r\n\r\nt\r\n"
                      "--a\r\nContent-Type: Image/GIF\r\nContent-Disposition: attachment; "
                      "filename=\"../x y.gif\"\r\n\r\nGIF\r\n--a--\r\n")
        << QStringList{"text/plain ", "image/gif ../xy.gif"};
    // A single-part message is one leaf, with no name when the part gives none.
    QTest::newRow("single part file") << QByteArray("Content-Type: application/pdf\r\n\r\n%PDF\r\n")
                                      << QStringList{"application/pdf "};
    QTest::newRow("multipart without any delimiter is text")
        << QByteArray("Content-Type: multipart/mixed; boundary=zz\r\n\r\njust text\r\n")
        << QStringList{"text/plain "};
}

void TestMimeParser::leafParts()
{
    QFETCH(QByteArray, message);
    QFETCH(QStringList, leaves);
    QStringList got;
    for (const MimeLeafPart &leaf : MessageLeafParts(message))
        got << QString::fromLatin1(leaf.Type) + QLatin1Char(' ') + leaf.FileName;
    QCOMPARE(got, leaves);
}

void TestMimeParser::headerValues_data()
{
    QTest::addColumn<QByteArray>("value");
    QTest::addColumn<QString>("expected");

    // DecodeHeaderValue turns a raw header value into text: encoded words decoded by their
    // charset, other text kept as it came.
    QTest::newRow("iso-8859-1 Q") << QByteArray("=?iso-8859-1?Q?Ol=E1?=")
                                  << QString::fromUtf8("Olá");
    QTest::newRow("text in front keeps no stray =")
        << QByteArray("Re: =?iso-8859-1?Q?Ol=E1?=") << QString::fromUtf8("Re: Olá");
    QTest::newRow("utf-8 B") << QByteArray("=?UTF-8?B?w6l0w6k=?=") << QString::fromUtf8("été");
    QTest::newRow("underscore is a space in Q") << QByteArray("=?utf-8?q?a_b=5Fc?=") << "a b_c";
    // Blanks between two encoded words are dropped; the space comes from the underscore in the
    // second word.
    QTest::newRow("blank between encoded words dropped")
        << QByteArray("=?UTF-8?Q?Hello?=  =?UTF-8?Q?_World?=") << "Hello World";
    // Two base64 words holding one byte each of a two-byte UTF-8 character must be joined before
    // they are decoded.
    QTest::newRow("character split over two words")
        << QByteArray("=?UTF-8?B?ww==?= =?UTF-8?B?qQ==?=") << QString::fromUtf8("é");
    QTest::newRow("blank between word and text kept") << QByteArray("=?UTF-8?Q?a?= b") << "a b";
    QTest::newRow("windows-1252 euro")
        << QByteArray("=?windows-1252?Q?=80_5?=") << QString::fromUtf8("€ 5");
    QTest::newRow("koi8-r through the C library")
        << QByteArray("=?KOI8-R?B?8NLJ18XU?=") << QString::fromUtf8("Привет");
    // A language suffix after "*" in the charset is ignored.
    QTest::newRow("language suffix") << QByteArray("=?US-ASCII*EN?Q?Keith?=") << "Keith";
    // Words with an unknown encoding letter, and an unterminated start, are kept as written.
    QTest::newRow("malformed word kept")
        << QByteArray("=?UTF-8?X?abc?= and =?broken") << "=?UTF-8?X?abc?= and =?broken";
    QTest::newRow("word with a blank inside is not one")
        << QByteArray("=?UTF-8?Q?a b?=") << "=?UTF-8?Q?a b?=";
    QTest::newRow("raw utf-8") << QByteArray("Jos\xc3\xa9") << QString::fromUtf8("José");
    // Raw 8-bit text that is not valid UTF-8 is read as Latin-1 or windows-1252; é is the same in
    // both.
    QTest::newRow("raw 8-bit that is not utf-8")
        << QByteArray("Jos\xe9") << QString::fromUtf8("José");
    // An unknown charset falls back to UTF-8 when the bytes are valid UTF-8.
    QTest::newRow("unknown charset, valid utf-8")
        << QByteArray("=?x-unknown?Q?=C3=A9?=") << QString::fromUtf8("é");
}

void TestMimeParser::headerValues()
{
    QFETCH(QByteArray, value);
    QFETCH(QString, expected);
    QCOMPARE(DecodeHeaderValue(value), expected);
}

void TestMimeParser::charsets_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QByteArray>("charset");
    QTest::addColumn<QString>("expected");

    // Code points from the published code charts.
    QTest::newRow("windows-1252 high controls")
        << QByteArray("\x80\x8a\x9f\xe9") << QByteArray("windows-1252")
        << QString::fromUtf8("€ŠŸé");
    QTest::newRow("iso-8859-15 differs from latin-1")
        << QByteArray("\xa4\xa6\xbc\xbe\xe9") << QByteArray("ISO-8859-15")
        << QString::fromUtf8("€ŠŒŸé");
    // The charset label may arrive still quoted.
    QTest::newRow("latin-1 label")
        << QByteArray("caf\xe9") << QByteArray("\"iso-8859-1\"") << QString::fromUtf8("café");
    // A us-ascii label on bytes that are valid UTF-8 gives the UTF-8 reading.
    QTest::newRow("us-ascii label on utf-8")
        << QByteArray("caf\xc3\xa9") << QByteArray("us-ascii") << QString::fromUtf8("café");
    QTest::newRow("no label, not utf-8")
        << QByteArray("caf\xe9") << QByteArray() << QString::fromUtf8("café");
    QTest::newRow("utf-16le") << QByteArray("h\0i\0", 4) << QByteArray("UTF-16LE") << "hi";
    QTest::newRow("iso-8859-2 through the C library")
        << QByteArray("\xb3\xf3\xbf") << QByteArray("iso-8859-2") << QString::fromUtf8("łóż");
    // A label with path separators is not used to look anything up; the bytes come back as ASCII.
    QTest::newRow("name with a slash is not looked up")
        << QByteArray("abc") << QByteArray("../../x") << "abc";
}

void TestMimeParser::charsets()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QByteArray, charset);
    QFETCH(QString, expected);
    QCOMPARE(ToUnicode(bytes, charset), expected);
}

// Each encoding whole, and fed in pieces (base64 one byte at a time, the line-based ones
// one line at a time) to prove that state carries over between pieces.
void TestMimeParser::transferDecoders_data()
{
    QTest::addColumn<QByteArray>("encoding");
    QTest::addColumn<QByteArray>("input");
    QTest::addColumn<QByteArray>("expected");

    // Each row names the encoding as a Content-Transfer-Encoding value; "x-uue" and "x-uuencode"
    // both map to uudecoding.
    QTest::newRow("base64 lines") << QByteArray("base64")
                                  << QByteArray("SGVsbG8s\r\nIHdvcmxk\r\nIQ==\r\n")
                                  << QByteArray("Hello, world!");
    QTest::newRow("base64 one pad")
        << QByteArray("base64") << QByteArray("YWI=") << QByteArray("ab");
    QTest::newRow("base64 without padding")
        << QByteArray("base64") << QByteArray("YWJjZA") << QByteArray("abcd");
    // Any byte that is not a base64 character is skipped.
    QTest::newRow("base64 junk skipped")
        << QByteArray("base64") << QByteArray(" YW\tJj*ZG\x01Vm") << QByteArray("abcdef");
    // Decoding goes on after padding, so two padded groups give both bytes.
    QTest::newRow("base64 glued pieces")
        << QByteArray("base64") << QByteArray("YQ==Yg==") << QByteArray("ab");
    // "=3D" gives "=", a soft break joins lines, "=0A" gives a bare LF, escapes are read in either
    // case, and the trailing blank before the hard line end is dropped.
    QTest::newRow("qp soft break and escapes")
        << QByteArray("quoted-printable") << QByteArray("a=3Db=\r\nc=0A=e9=E9 \r\nend")
        << QByteArray("a=bc\n\xe9\xe9\r\nend");
    // An "=" not followed by two hex digits is kept with what follows it.
    QTest::newRow("qp invalid escapes kept")
        << QByteArray("quoted-printable") << QByteArray("100% =G1 =4") << QByteArray("100% =G1 =4");
    // A soft break may have blanks before its line end; a bare LF hard break is written as CR LF.
    QTest::newRow("qp soft break with trailing blank")
        << QByteArray("quoted-printable") << QByteArray("ab= \ncd\n") << QByteArray("abcd\r\n");
    QTest::newRow("uu with begin and end")
        << QByteArray("x-uuencode") << QByteArray("begin 644 f\r\n#86)C\r\n`\r\nend\r\n")
        << QByteArray("abc");
    QTest::newRow("uu without end line")
        << QByteArray("x-uue") << QByteArray("begin 644 f\n#86)C\n$9&5F9P``\n")
        << QByteArray("abcdefg");
    // Text before the begin line is skipped.
    QTest::newRow("uu with text before begin")
        << QByteArray("x-uue") << QByteArray("see below\r\nbegin 600 f\r\n!80``\r\nend\r\n")
        << QByteArray("a");
    // A line shorter than its count still gives the count's number of bytes; the row gives the
    // expected bytes.
    QTest::newRow("uu line cut short")
        << QByteArray("x-uue") << QByteArray("#86)\n") << QByteArray("ab@");
    QTest::newRow("uu short last line without line end")
        << QByteArray("x-uue") << QByteArray("M!") << QByteArray("\x04\0\0", 3);
}

void TestMimeParser::transferDecoders()
{
    QFETCH(QByteArray, encoding);
    QFETCH(QByteArray, input);
    QFETCH(QByteArray, expected);

    // Picks the whole-input decoder for the encoding; anything that is neither base64 nor
    // quoted-printable goes to the uudecoder.
    const TransferEncoding enc = transferEncodingFromName(encoding);
    const QByteArray whole = enc == TransferEncoding::Base64 ? DecodeBase64Bytes(input)
                             : enc == TransferEncoding::QuotedPrintable
                                 ? DecodeQuotedPrintable(input)
                                 : DecodeUUText(input);
    QCOMPARE(whole, expected);

    QByteArray pieces;
    // Room for what one piece can give; the decoders write into the caller's buffer and return how
    // many bytes they wrote.
    QByteArray buf(2 * input.size() + 16, '\0');
    if (enc == TransferEncoding::Base64) {
        // Base64 is fed one byte at a time, so every group of four is split; finish writes what is
        // left in the decoder once input ends, as for "YWJjZA" without padding.
        Base64Decoder d;
        for (char c : input)
            pieces.append(buf.constData(), d.feed(QByteArrayView(&c, 1), buf.data()));
        pieces.append(buf.constData(), d.finish(buf.data()));
    } else {
        QuotedPrintableDecoder qp;
        // The uudecoder gets the whole input at construction as well as the pieces fed to it.
        UUDecoder uu(input);
        for (qsizetype pos = 0; pos < input.size();) {
            qsizetype nl = input.indexOf('\n', pos);
            // Each piece runs to and includes its LF; a last line without LF runs to the end of
            // the input.
            nl = nl < 0 ? input.size() : nl + 1;
            const QByteArrayView line(input.constData() + pos, nl - pos);
            pieces.append(buf.constData(), enc == TransferEncoding::QuotedPrintable
                                               ? qp.feed(line, buf.data())
                                               : uu.feed(line, buf.data()));
            pos = nl;
        }
    }
    QCOMPARE(pieces, expected);

    // Fed whole into a buffer of the size the decoder asks for, it writes nothing beyond it.
    const qsizetype room = enc == TransferEncoding::Base64 ? Base64Decoder::maxOutput(input.size())
                           : enc == TransferEncoding::QuotedPrintable
                               ? QuotedPrintableDecoder::maxOutput(input.size())
                               : UUDecoder::maxOutput(input.size());
    QByteArray guarded(room + 8, '\xAA');
    // Fresh decoders, so no state from the piecewise run above carries over.
    Base64Decoder b64;
    QuotedPrintableDecoder qpWhole;
    UUDecoder uuWhole(input);
    const qsizetype written = enc == TransferEncoding::Base64 ? b64.feed(input, guarded.data())
                              : enc == TransferEncoding::QuotedPrintable
                                  ? qpWhole.feed(input, guarded.data())
                                  : uuWhole.feed(input, guarded.data());
    QVERIFY(written <= room);
    QCOMPARE(guarded.sliced(room), QByteArray(8, '\xAA'));

    // As the body of a part, the same bytes come out of the part decoder.
    const QByteArray part = "Content-Transfer-Encoding: " + encoding + "\r\n\r\n" + input + "\r\n";
    QCOMPARE(DecodePartBody(part), expected);
}

// Where a part's header ends decides which bytes are decoded.
void TestMimeParser::partHeaderEnd_data()
{
    QTest::addColumn<QByteArray>("part");
    QTest::addColumn<QByteArray>("expected");

    // Each expected result is "four" when the header end is found in the right place, whatever way
    // it is marked.
    QTest::newRow("empty line") << QByteArray(
                                       "Content-Transfer-Encoding: base64\r\n\r\nZm91cg==\r\n")
                                << QByteArray("four");
    // With no empty line the header ends at the first line that is not a field, here the first
    // base64 line.
    QTest::newRow("no empty line, several base64 lines")
        << QByteArray("Content-Type: a/b\r\nContent-Transfer-Encoding: base64\r\nZm91\r\ncg==\r\n")
        << QByteArray("four");
    QTest::newRow("no empty line, one base64 line before a blank one")
        << QByteArray("Content-Transfer-Encoding: base64\r\nZm91cg==\r\n\r\n")
        << QByteArray("four");
    // A folded encoding field is still read as base64.
    QTest::newRow("folded encoding field")
        << QByteArray("Content-Transfer-Encoding:\r\n base64\r\n\r\nZm91cg==\r\n")
        << QByteArray("four");
    QTest::newRow("no header at all") << QByteArray("\r\nplain\r\n") << QByteArray("plain");
    // 26 bytes of header line, 2 of empty line and 12 of body make the explicit length of 40,
    // needed because of the NUL; the body's last CR LF is dropped, giving the 10 expected bytes
    // with the bare LF and the NUL kept.
    QTest::newRow("7bit keeps bytes and line ends")
        << QByteArray("Content-Type: text/plain\r\n\r\na\nb\r\nc\0d\r\n\r\n", 40)
        << QByteArray("a\nb\r\nc\0d\r\n", 10);
}

void TestMimeParser::partHeaderEnd()
{
    QFETCH(QByteArray, part);
    QFETCH(QByteArray, expected);
    QCOMPARE(DecodePartBody(part), expected);
}

// Bodies of several MiB are decoded in pieces; nothing may be lost or doubled at the seams.
void TestMimeParser::largeBodiesCrossDecodePieces()
{
    // 3 MiB plus 7 bytes, so the size is neither a multiple of 3 nor of any power-of-two piece
    // size.
    const QByteArray original = randomBytes(3 * 1024 * 1024 + 7, 42);
    const QByteArray message =
        "From: a@example.org\r\nContent-Type: multipart/mixed; boundary=\"big\"\r\n\r\n"
        "--big\r\nContent-Type: text/plain\r\n\r\nsee attachment\r\n"
        "--big\r\nContent-Type: application/octet-stream; name=\"big.bin\"\r\n"
        "Content-Transfer-Encoding: base64\r\n\r\n" +
        base64Lines(original) + "--big--\r\n";
    const ParsedMessage m = ParseMessage(message);
    QCOMPARE(m.AttachedFiles(), qint16(1));
    QBuffer out;
    out.open(QIODevice::WriteOnly);
    // Streaming into the buffer must give back exactly the random bytes.
    QVERIFY(DecodePartBody(m.Attachments[0].Data, out));
    QVERIFY(out.data() == original);

    // Quoted-printable with lines that straddle the piece boundaries, soft breaks included.
    QByteArray text;
    QByteArray qp;
    // Lines of growing length are built until the text is past 2 MiB; each line end in the encoded
    // form sits at a different distance from any piece edge.
    for (int i = 0; text.size() < 2 * 1024 * 1024 + 100; ++i) {
        const QByteArray line =
            QByteArray::number(i) + " caf\xc3\xa9 " + QByteArray(i % 90, 'x') + '.';
        text += line + "\r\n";
        QByteArray enc = line;
        // Only the é is escaped; lines over 40 bytes get a soft break at byte 40, so "=\r\n" joins
        // two input lines into one output line.
        enc.replace("\xc3\xa9", "=C3=A9");
        if (enc.size() > 40)
            enc.insert(40, "=\r\n");
        qp += enc + "\r\n";
    }
    // The extra CR LF after the body is the line end before the end of the part and is not in the
    // expected text.
    QCOMPARE(DecodePartBody("Content-Transfer-Encoding: quoted-printable\r\n\r\n" + qp + "\r\n"),
             text);
}

// Attachments share the message's buffer: they must stay valid and independent after the
// message itself is gone.
void TestMimeParser::attachmentsOutliveTheMessage()
{
    QList<MimeAttachment> attachments;
    {
        // The message lives only in this block, and its buffer is overwritten before the block
        // ends.
        QByteArray message = toCrlf(fixture("deep_nesting.eml"));
        attachments = ParseMessage(message).Attachments;
        // fill writes into the buffer in place; attachments that share it must keep the parsed
        // bytes.
        message.fill('X'); // the caller reuses its buffer
    }
    QCOMPARE(attachments.size(), 2);
    const QByteArray second = attachments[1].Data;
    // Appending to one attachment must leave the other's bytes as they were.
    attachments[0].Data.append("trailing junk\r\n");
    QCOMPARE(attachments[1].Data, second);
    QCOMPARE(DecodePartBody(attachments[1].Data), fixture("pixel.png"));
    // The first attachment now carries appended junk, so only its start is compared.
    QVERIFY(DecodePartBody(attachments[0].Data).startsWith(fixture("allbytes.bin")));
}

void TestMimeParser::writeFailureIsReported()
{
    const QByteArray original = randomBytes(3 * 1024 * 1024, 7);
    const QByteArray part = "Content-Transfer-Encoding: base64\r\n\r\n" + base64Lines(original);
    // Room for 1 MiB and 10 bytes, far less than the 3 MiB the part decodes to.
    FailingDevice dev(1024 * 1024 + 10);
    QString why;
    // The decode returns false and hands out the device's own error string as the reason.
    QVERIFY(!DecodePartBody(part, dev, &why));
    QCOMPARE(why, QStringLiteral("No space left on device"));
    QCOMPARE(dev.written.size(), 1024 * 1024 + 10);
    // Every byte written before the failure is correct, with nothing skipped or repeated.
    QVERIFY(dev.written == original.left(dev.written.size()));
}

void TestMimeParser::saveDecodedPart()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QByteArray allbytes = fixture("allbytes.bin");
    const QByteArray part =
        "Content-Type: application/octet-stream\r\nContent-Transfer-Encoding: base64\r\n\r\n" +
        base64Lines(allbytes);

    // The decoded bytes go to the path given, whatever its extension.
    const QString path = dir.filePath("allbytes.TXT");
    QString why;
    QVERIFY(SaveDecodedPart(part, path, &why));
    QFile written(path);
    QVERIFY(written.open(QIODevice::ReadOnly));
    QCOMPARE(written.readAll(), allbytes);
    written.close();

    // An existing file is never overwritten.
    const QString existing = dir.filePath("existing.TXT");
    {
        QFile f(existing);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write("keep me");
    }
    // Saving over an existing file fails with a reason and leaves its content as it was.
    QVERIFY(!SaveDecodedPart(part, existing, &why));
    QVERIFY(!why.isEmpty());
    QFile kept(existing);
    QVERIFY(kept.open(QIODevice::ReadOnly));
    QCOMPARE(kept.readAll(), QByteArray("keep me"));

    // Nor is a symbolic link followed out of the directory.
    const QString outside = dir.filePath("outside");
    // The link points at a path in the temporary directory that does not exist; saving through it
    // must fail and must not create that path.
    QVERIFY(QFile::link(outside, dir.filePath("link.TXT")));
    QVERIFY(!SaveDecodedPart(part, dir.filePath("link.TXT")));
    QVERIFY(!QFile::exists(outside));

    // A path whose directories do not exist fails with a reason.
    QVERIFY(!SaveDecodedPart(part, dir.filePath("missing/dir/file.TXT"), &why));
    QVERIFY(!why.isEmpty());
}

void TestMimeParser::safeNames_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("expected");

    QTest::newRow("plain") << "report.pdf"
                           << "report.pdf";
    // Only the last path component is kept, with either separator.
    QTest::newRow("unix path") << "../../etc/passwd"
                               << "passwd";
    QTest::newRow("windows path") << "C:\\Users\\x\\evil.bat"
                                  << "evil.bat";
    QTest::newRow("mixed separators") << "a/b\\c/d.txt"
                                      << "d.txt";
    // Leading dots and blanks are removed, so no name starts with a dot.
    QTest::newRow("leading dots") << "...hidden"
                                  << "hidden";
    QTest::newRow("blank before the dots") << " .bashrc"
                                           << "bashrc";
    QTest::newRow("dots and blanks mixed") << ". . .profile"
                                           << "profile";
    // Split into two literals because "\x7fd" would be read as one hex escape; every control
    // character is removed.
    QTest::newRow("control characters") << QString("a\tb\nc\x7f"
                                                   "d\r.txt")
                                        << "abcd.txt";
    // Direction overrides and other format characters are removed, so the shown name matches the
    // stored one.
    QTest::newRow("bidi override") << QString::fromUtf8("invoice\u202Efdp.TXT") << "invoicefdp.TXT";
    QTest::newRow("format characters")
        << QString::fromUtf8("\u200Ba\u2066b\uFEFFc\u00AD.pdf") << "abc.pdf";
    // Tag characters outside the BMP are removed as whole characters, not as halves of a surrogate
    // pair.
    QTest::newRow("tag characters beyond the BMP")
        << QString::fromUtf8("x\U000E0001y\U000E0041.txt") << "xy.txt";
    // Any name that ends up empty becomes "NO_NAME".
    QTest::newRow("only format characters") << QString::fromUtf8("\u202E\u200F") << "NO_NAME";
    QTest::newRow("only dots") << ".."
                               << "NO_NAME";
    QTest::newRow("ends in a separator") << "dir/"
                                         << "NO_NAME";
    QTest::newRow("empty") << QString() << "NO_NAME";
    QTest::newRow("unicode kept") << QString::fromUtf8("Übersicht Q3.pdf")
                                  << QString::fromUtf8("Übersicht Q3.pdf");
    // 300 characters and ".pdf" are cut to 196 and ".pdf", 200 characters in all, keeping the
    // extension.
    QTest::newRow("too long keeps its extension")
        << QString(300, u'a') + ".pdf" << QString(196, u'a') + ".pdf";
}

void TestMimeParser::safeNames()
{
    QFETCH(QString, name);
    QFETCH(QString, expected);
    QCOMPARE(SafeAttachmentName(name), expected);
}

// Beyond a limit a message is not taken apart: its one attachment is the message as it
// came, so nothing of it is lost. At the limit it is parsed as usual.
void TestMimeParser::limits_data()
{
    QTest::addColumn<QByteArray>("message");
    QTest::addColumn<QString>("exceeded");
    QTest::addColumn<int>("attachments"); // when within the limits

    // Builds a multipart message with n leaves of one byte each, all with the same name.
    auto parts = [](int n, const QByteArray &name) {
        QByteArray m = "Subject: many\r\nContent-Type: multipart/mixed; boundary=p\r\n\r\n";
        for (int i = 0; i < n; ++i)
            m +=
                "--p\r\nContent-Type: application/octet-stream; name=\"" + name + "\"\r\n\r\nx\r\n";
        return m + "--p--\r\n";
    };
    // Builds depth multipart levels, each opened by a delimiter of the level above, with one leaf
    // at the bottom and no closing delimiters.
    auto nested = [](int depth) {
        QByteArray m = "Content-Type: multipart/mixed; boundary=b0\r\n\r\n";
        for (int i = 1; i < depth; ++i)
            m += "--b" + QByteArray::number(i - 1) +
                 "\r\nContent-Type: multipart/mixed; boundary=b" + QByteArray::number(i) +
                 "\r\n\r\n";
        return m + "--b" + QByteArray::number(depth - 1) +
               "\r\nContent-Type: a/b; name=leaf\r\n\r\nleaf\r\n";
    };
    QByteArray params = "Content-Type: multipart/mixed; boundary=p\r\n\r\n--p\r\n"
                        "Content-Type: application/pdf";
    // 101 parameters on one Content-Type field, one more than allowed.
    for (int i = 0; i < 101; ++i)
        params += "; p" + QByteArray::number(i) + "=v";
    params += "\r\n\r\nx\r\n--p--\r\n";

    QTest::newRow("10,000 parts") << parts(9999, "x.bin") << QString() << 9999;
    // Over a limit, the attachment count column is 0; the test checks for the single whole-message
    // attachment instead.
    QTest::newRow("20,000 parts") << parts(20000, "x.bin") << "more than 10000 parts" << 0;
    QTest::newRow("nested 50 deep") << nested(50) << QString() << 1;
    QTest::newRow("nested 51 deep") << nested(51) << "parts nested deeper than 50" << 0;
    // Every run of 70 'a' becomes 69 'a' and a fold, so no line reaches the line limit but the
    // header does: 15714 runs of 72 bytes plus 10 bytes come to more than 1 MiB.
    QTest::newRow("huge header") << "Subject: big\r\nX-Pad: " +
                                        QByteArray(1100000, 'a')
                                            .replace(QByteArray(70, 'a'),
                                                     QByteArray(69, 'a') + "\r\n ") +
                                        "\r\n\r\nbody\r\n"
                                 << "a header larger than 1048576 bytes" << 0;
    // One body line of 1100000 bytes, over the 1048576-byte line limit.
    QTest::newRow("long line") << "Subject: x\r\n\r\n" + QByteArray(1100000, 'y') + "\r\n"
                               << "a line longer than 1048576 bytes" << 0;
    QTest::newRow("101 parameters")
        << params << "more than 100 parameters in one header field" << 0;
}

void TestMimeParser::limits()
{
    QFETCH(QByteArray, message);
    QFETCH(QString, exceeded);
    QFETCH(int, attachments);
    const ParsedMessage m = ParseMessage(message);
    QCOMPARE(m.LimitExceeded, exceeded);
    // The leaves (as Local Mail files them) meet the same limit.
    QString leavesExceeded = QStringLiteral("unset");
    const QList<MimeLeafPart> leaves = MessageLeafParts(message, &leavesExceeded);
    QCOMPARE(leavesExceeded, exceeded);
    // Within the limits the attachment count is all that is checked.
    if (exceeded.isEmpty()) {
        QCOMPARE(m.Attachments.size(), attachments);
        return;
    }
    // Over a limit the message is one attachment named "message.eml" with the input's bytes, there
    // is no text, and the leaves show the same.
    QCOMPARE(m.Attachments.size(), 1);
    QCOMPARE(m.Attachments.first().Name, QStringLiteral("message.eml"));
    QCOMPARE(m.Attachments.first().Data, message);
    QVERIFY(m.Message.isEmpty());
    QCOMPARE(leaves.size(), 1);
    QCOMPARE(leaves.first().FileName, QStringLiteral("message.eml"));
    QCOMPARE(leaves.first().Data, message);
}

// Malformed input only has to come back: no crash, no hang (the test's time-out).
void TestMimeParser::crashers_data()
{
    QTest::addColumn<QByteArray>("message");

    // Each row only has to return; the test checks the size and the attachment names.
    QTest::newRow("empty") << QByteArray();
    QTest::newRow("only line ends") << QByteArray("\r\n\r\n\n\r\r\n");
    QTest::newRow("lone continuation") << QByteArray(" folded\r\n\tagain\r\n");
    // Empty and unterminated boundary values must not match every line or loop forever.
    QTest::newRow("empty boundary")
        << QByteArray("Content-Type: multipart/mixed; boundary=\"\"\r\n\r\n--\r\n--\r\n");
    QTest::newRow("boundary only quote")
        << QByteArray("Content-Type: multipart/mixed; boundary=\"\r\n\r\n--\"\r\nx");
    QTest::newRow("delimiter at the very end")
        << QByteArray("Content-Type: multipart/mixed; boundary=b\r\n\r\n--b");
    QTest::newRow("params without values")
        << QByteArray("Content-Type: ;;;=;=\"\r\nContent-Disposition: ; filename*0*=''%\r\n\r\nx");
    // A section number too large for any integer type, next to a broken percent escape.
    QTest::newRow("2231 huge section number")
        << QByteArray("Content-Type: a/b; name*99999999999*=x; name*0*=%%%\r\n\r\n");
    // Long runs that look like the start of encoded words without ending them.
    QTest::newRow("unterminated encoded words")
        << QByteArray("Subject: =?=?=?utf-8?q?=?b?") + QByteArray(100000, '?') + "\r\n\r\n";
    QTest::newRow("encoded-word false starts")
        << "Subject: " + QByteArray("=?a?q?x").repeated(50000) + "?=\r\n\r\n";
    // Length 45 given so the NUL bytes are kept, including the three that end the body.
    QTest::newRow("nul bytes") << QByteArray(
        "Subject: a\0b\r\nContent-Type: text/plain\r\n\r\n\0\0\0", 45);
    // A header line of 4 MiB, over the line limit.
    QTest::newRow("huge header line")
        << "X-Long: " + QByteArray(4 * 1024 * 1024, 'a') + "\r\n\r\nbody";
    QTest::newRow("qp equals at the end")
        << QByteArray("Content-Transfer-Encoding: quoted-printable\r\n\r\n=");
    // The "M" count says 45 bytes but the line holds none; the next line has characters past the
    // uuencode range.
    QTest::newRow("uu count larger than line") << QByteArray(
        "Content-Type: multipart/mixed; boundary=u\r\n\r\n--u\r\nContent-Type: a/b\r\n"
        "Content-Transfer-Encoding: x-uue\r\n\r\nbegin 600 x\r\nM\r\n}}}\r\n--u--\r\n");
    // An inner part that reuses the outer boundary.
    QTest::newRow("same boundary nested") << QByteArray(
        "Content-Type: multipart/mixed; boundary=s\r\n\r\n--s\r\nContent-Type: multipart/mixed; "
        "boundary=s\r\n\r\n--s\r\nContent-Type: a/b\r\n\r\nx\r\n--s--\r\n");

    // 2000 nested levels, far past the depth limit of 50.
    QByteArray deep = "Content-Type: multipart/mixed; boundary=b0\r\n\r\n";
    for (int i = 1; i < 2000; ++i)
        deep += "--b" + QByteArray::number(i - 1) +
                "\r\nContent-Type: multipart/mixed; boundary=b" + QByteArray::number(i) +
                "\r\n\r\n";
    deep += "--b1999\r\nContent-Type: a/b; name=deep\r\n\r\nleaf\r\n";
    QTest::newRow("2000 levels deep") << deep;

    // 100000 delimiters with no header or body between them.
    QByteArray many = "Content-Type: multipart/mixed; boundary=m\r\n\r\n";
    for (int i = 0; i < 100000; ++i)
        many += "--m\r\n";
    QTest::newRow("100000 empty parts") << many;

    // A fixed seed makes the 50 mutated messages the same on every run, so a failure can be
    // repeated by row name.
    QRandomGenerator gen(1234);
    const QByteArray seed = toCrlf(fixture("mixed_alternative.eml"));
    for (int i = 0; i < 50; ++i) {
        QByteArray mutated = seed;
        // Twenty random edits per message: overwrite a byte, remove up to 39 bytes, or insert a
        // copy of up to 59 bytes from elsewhere in the message.
        for (int k = 0; k < 20; ++k) {
            const qsizetype at = gen.bounded(mutated.size());
            switch (gen.bounded(3)) {
            case 0:
                mutated[at] = char(gen.bounded(256));
                break;
            case 1:
                mutated.remove(at, gen.bounded(40));
                break;
            default:
                mutated.insert(at, mutated.mid(gen.bounded(mutated.size()), gen.bounded(60)));
                break;
            }
        }
        QTest::addRow("mutated corpus %d", i) << mutated;
    }
}

void TestMimeParser::crashers()
{
    QFETCH(QByteArray, message);
    const ParsedMessage m = ParseMessage(message);
    // Whatever the input, Size is its length and every attachment has a non-empty name without
    // "/".
    QCOMPARE(m.Size, qint32(message.size()));
    for (const MimeAttachment &a : m.Attachments) {
        QVERIFY(!a.Name.isEmpty());
        QVERIFY(!a.Name.contains(u'/'));
        (void)DecodePartBody(a.Data);
    }
}

// Runs the tests with a QCoreApplication, no GUI; the moc output is included because the test
// class with Q_OBJECT is declared in this file.
QTEST_GUILESS_MAIN(TestMimeParser)
#include "tst_mimeparser.moc"
