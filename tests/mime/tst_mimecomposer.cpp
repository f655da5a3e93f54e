// Message composition on the byte level, and a round trip of composed messages through an
// independent MIME reader (python3's email package).

#include "mailengine/mime/MimeComposer.h"
#include "tests/common/TestFiles.h"

#include <QCryptographicHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRandomGenerator>
#include <QSet>
#include <QTemporaryDir>
#include <QTest>

using namespace mimecompose;

namespace
{

// The reference base64 of RFC 4648, cut into lines of 76 characters each ended by CR LF.
QByteArray referenceBase64Lines(const QByteArray &data)
{
    // Qt's toBase64 serves as the reference; each 76-character line carries 57 input bytes.
    const QByteArray b64 = data.toBase64();
    QByteArray out;
    // The last line may be shorter, and empty input gives empty output.
    for (qsizetype i = 0; i < b64.size(); i += 76)
        out += b64.mid(i, 76) + "\r\n";
    return out;
}

QByteArray randomBytes(qsizetype n, quint32 seed)
{
    // A fixed seed gives the same bytes on every run, so a failure repeats.
    QRandomGenerator gen(seed);
    QByteArray out(n, Qt::Uninitialized);
    for (char &c : out)
        c = char(gen.bounded(256));
    return out;
}

ComposeContext fixedContext()
{
    // With clock, offset, boundary and id fixed, the composed bytes are the same on every run and
    // whole messages can be compared byte for byte.
    ComposeContext ctx;
    ctx.localTime = QDateTime(QDate(2004, 1, 5), QTime(13, 5, 9));
    ctx.utcOffsetSeconds = 3600;
    // The same boundary that makeBoundary gives for noon of this day.
    ctx.boundary = "----_=_NextPart_000_00009467.02FAF080";
    ctx.messageId = "1.2@x.example";
    return ctx;
}

QByteArray drain(MessageStream &stream, QList<MessageStream::Step> *steps = nullptr)
{
    QByteArray all, piece;
    while (true) {
        // Pieces are collected only for steps other than Finished and Failed, so a failed stream
        // returns what came before the failure.
        const MessageStream::Step s = stream.next(piece);
        if (steps)
            steps->append(s);
        if (s == MessageStream::Step::Finished || s == MessageStream::Step::Failed)
            return all;
        all += piece;
    }
}

QString writeFile(const QTemporaryDir &dir, const QString &name, const QByteArray &content)
{
    const QString path = dir.filePath(name);
    // qFatal ends the whole test run, since no case can go on without its fixture file.
    if (!pcntest::writeFile(path, content))
        qFatal("cannot write fixture %s", qPrintable(path));
    return path;
}

} // namespace

class TestMimeComposer : public QObject
{
    Q_OBJECT

private slots:
    void base64Lines_data();
    void base64Lines();
    void uuencodeLine_data();
    void uuencodeLine();
    void decodeBase64_data();
    void decodeBase64();
    void timeZoneText_data();
    void timeZoneText();
    void dateAndBoundary();
    void messageIdFromIdentity();
    void contentType_data();
    void contentType();
    void normalizeMessage_data();
    void normalizeMessage();
    void headerWord_data();
    void headerWord();
    void headerWordLongTextStaysWhole();
    void htmlLinking_data();
    void htmlLinking();
    void quotedPrintable_data();
    void quotedPrintable();
    void plainMessageBytes();
    void eightBitBodyEncoding_data();
    void eightBitBodyEncoding();
    void multipartMessageBytes();
    void uuencodedMessageBytes();
    void streamReadsInPieces();
    void streamFailsOnMissingFile();
    void roundTripThroughMimeReader();
};

void TestMimeComposer::base64Lines_data()
{
    QTest::addColumn<QByteArray>("input");
    QTest::newRow("empty") << QByteArray();
    // A single byte needs two '=' of padding.
    QTest::newRow("one zero byte") << QByteArray(1, '\0');
    QTest::newRow("two bytes") << QByteArray("ab");
    // 57 bytes fill exactly one 76-character line.
    QTest::newRow("one full line") << randomBytes(57, 1);
    // 58 bytes spill one byte into a second line of four characters, two of them padding.
    QTest::newRow("one line and a byte") << randomBytes(58, 2);
    QTest::newRow("a whole piece") << randomBytes(Base64PieceSize, 3);
}

void TestMimeComposer::base64Lines()
{
    QFETCH(QByteArray, input);
    const QByteArray out = mimecompose::base64Lines(input);
    QCOMPARE(out, referenceBase64Lines(input));
    // A whole piece must fill exactly 200 lines.
    if (input.size() == Base64PieceSize)
        QCOMPARE(out.count("\r\n"), 200);
}

void TestMimeComposer::uuencodeLine_data()
{
    QTest::addColumn<QByteArray>("input");
    QTest::addColumn<QByteArray>("expected");
    // The first character gives the byte count as 32 plus n: '!' for 1, '"' for 2, '#' for 3.
    QTest::newRow("one zero byte") << QByteArray(1, '\0') << QByteArray("!``==");
    QTest::newRow("Cat") << QByteArray("Cat") << QByteArray("#0V%T");
    QTest::newRow("two bytes") << QByteArray("ab") << QByteArray("\"86(=");
    // 45 bytes is the most a line holds: 'M' is 32 plus 45, 15 groups of three bytes give 60
    // characters, and zero values come out as '`' rather than a blank.
    QTest::newRow("45 zero bytes") << QByteArray(45, '\0') << QByteArray("M" + QByteArray(60, '`'));
}

void TestMimeComposer::uuencodeLine()
{
    QFETCH(QByteArray, input);
    QFETCH(QByteArray, expected);
    QCOMPARE(mimecompose::uuencodeLine(input), expected);
}

void TestMimeComposer::decodeBase64_data()
{
    QTest::addColumn<QByteArray>("input");
    QTest::addColumn<QByteArray>("expected");
    QTest::newRow("QUJD") << QByteArray("QUJD") << QByteArray("ABC");
    QTest::newRow("QQ==") << QByteArray("QQ==") << QByteArray("A");
    QTest::newRow("QUI=") << QByteArray("QUI=") << QByteArray("AB");
    // Any byte outside the base64 alphabet, line breaks included, makes the whole result empty.
    QTest::newRow("line break") << QByteArray("QUJD\r\nQUJD") << QByteArray();
    QTest::newRow("foreign character") << QByteArray("QU*D") << QByteArray();
    QTest::newRow("login challenge") << QByteArray("VXNlcm5hbWU6") << QByteArray("Username:");
}

void TestMimeComposer::decodeBase64()
{
    QFETCH(QByteArray, input);
    QFETCH(QByteArray, expected);
    QCOMPARE(decodeBase64Text(input), expected);
}

void TestMimeComposer::timeZoneText_data()
{
    QTest::addColumn<int>("secondsEast");
    QTest::addColumn<QByteArray>("expected");
    QTest::newRow("CET") << 3600 << QByteArray("+0100");
    QTest::newRow("EST") << -18000 << QByteArray("-0500");
    // 19800 seconds is 5 hours and 30 minutes.
    QTest::newRow("IST") << 19800 << QByteArray("+0530");
    // The sign shows even when the hours are zero: -1800 is 30 minutes west.
    QTest::newRow("half hour west") << -1800 << QByteArray("-0030");
    QTest::newRow("UTC") << 0 << QByteArray("+0000");
}

void TestMimeComposer::timeZoneText()
{
    QFETCH(int, secondsEast);
    QFETCH(QByteArray, expected);
    QCOMPARE(mimecompose::timeZoneText(secondsEast), expected);
}

void TestMimeComposer::dateAndBoundary()
{
    const QDateTime t(QDate(2004, 1, 5), QTime(13, 5, 9));
    QCOMPARE(dateValue(t, 3600), QByteArray("Mon, 5 Jan 2004 13:05:09 +0100"));
    // 5 Jan 2004 is day 37991 after 30 Dec 1899; noon is half of 100000000.
    QCOMPARE(makeBoundary(QDateTime(QDate(2004, 1, 5), QTime(12, 0))),
             QByteArray("----_=_NextPart_000_00009467.02FAF080"));
    // The local offset comes from the C library at that moment, e.g. in summer and winter.
    qputenv("TZ", "Europe/Lisbon");
    // tzset makes the C library read TZ again; without it the old zone would stay in effect.
    tzset();
    // Lisbon is one hour ahead of UTC in July and on UTC in January.
    QCOMPARE(localUtcOffsetSeconds(QDateTime(QDate(2023, 7, 1), QTime(12, 0))), 3600);
    QCOMPARE(localUtcOffsetSeconds(QDateTime(QDate(2023, 1, 1), QTime(12, 0))), 0);
    // TZ is removed and read again so that later tests run in the machine's own zone.
    qunsetenv("TZ");
    tzset();
    // Without an identity the id ends with the sender's domain and is new on each call.
    const QByteArray id = makeMessageId(QStringLiteral("carol@parcelon.test"));
    QVERIFY(id.endsWith("@parcelon.test"));
    QVERIFY(id != makeMessageId(QStringLiteral("carol@parcelon.test")));
}

// With an identity the id is the same for every attempt at the same message, and differs
// when anything of the identity or the sender's domain does.
void TestMimeComposer::messageIdFromIdentity()
{
    const QString from = QStringLiteral("Carol <carol@parcelon.test>");
    // The explicit length keeps the embedded NUL separators, where the char pointer constructor
    // would stop at the first one.
    const QByteArray identity("Orders\0a.INF\0 120 1700000000123456789", 38);
    const QByteArray id = makeMessageId(from, identity);
    QCOMPARE(id, makeMessageId(from, identity));
    // now() with an identity uses this same id.
    QCOMPARE(ComposeContext::now(from, identity).messageId, id);
    const qsizetype at = id.indexOf('@');
    QCOMPARE(id.mid(at), QByteArray("@parcelon.test"));
    QCOMPARE(at, 64); // SHA-256 in hex
    // Only lower-case hex digits may appear before the '@'.
    for (char c : id.left(at))
        QVERIFY(QByteArrayView("0123456789abcdef").contains(c));

    QSet<QByteArray> ids{id};
    // Each of these identities alters one part of the first.
    for (const QByteArray &other : {QByteArray("Orders\0b.INF\0 120 1700000000123456789", 38),
                                    QByteArray("Orders\0a.INF\0 121 1700000000123456789", 38),
                                    QByteArray("Orders\0a.INF\0 120 1700000000123456790", 38),
                                    QByteArray("Other\0a.INF\0 120 1700000000123456789", 37)})
        ids.insert(makeMessageId(from, other));
    // Here only the sender's domain differs.
    ids.insert(makeMessageId(QStringLiteral("carol@elsewhere.test"), identity));
    // Six distinct ids: the first, the four altered identities and the other domain.
    QCOMPARE(ids.size(), 6);
}

void TestMimeComposer::contentType_data()
{
    QTest::addColumn<QString>("file");
    QTest::addColumn<QString>("expected");
    QTest::newRow("text") << "report.txt"
                          << "text/plain";
    // The extension is matched regardless of case, and the directory part plays no role.
    QTest::newRow("pdf") << "c:/x/report.PDF"
                         << "application/pdf";
    // With no extension, or one that is not known, the caller's default comes back.
    QTest::newRow("no dot") << "README"
                            << "application/x-default";
    QTest::newRow("unknown extension") << "data.zzqqxx"
                                       << "application/x-default";
}

void TestMimeComposer::contentType()
{
    QFETCH(QString, file);
    QFETCH(QString, expected);
    QCOMPARE(contentTypeFor(file, QStringLiteral("application/x-default")), expected);
}

void TestMimeComposer::normalizeMessage_data()
{
    QTest::addColumn<QByteArray>("input");
    QTest::addColumn<QByteArray>("expected");
    QTest::newRow("empty") << QByteArray() << QByteArray();
    QTest::newRow("CR LF kept") << QByteArray("a\r\nb") << QByteArray("a\r\nb");
    QTest::newRow("LF") << QByteArray("a\nb\n") << QByteArray("a\r\nb\r\n");
    QTest::newRow("CR") << QByteArray("a\rb") << QByteArray("a\r\nb");
    QTest::newRow("mixed") << QByteArray("a\r\nb\nc\rd") << QByteArray("a\r\nb\r\nc\r\nd");
    // The dot of a line is doubled on the wire, once, not here.
    QTest::newRow("dot line") << QByteArray("a\n.\nb") << QByteArray("a\r\n.\r\nb");
    // A line over 998 bytes is cut: 1200 bytes with no space break at 998, leaving 202.
    QTest::newRow("1200 without space")
        << QByteArray(1200, 'x') << QByteArray(998, 'x') + "\r\n" + QByteArray(202, 'x');
    // Where a space exists the cut comes after the last one, and the space stays at the end of the
    // first line.
    QTest::newRow("cut after last space") << QByteArray(600, 'a') + " " + QByteArray(600, 'b')
                                          << QByteArray(600, 'a') + " \r\n" + QByteArray(600, 'b');
    // 997 ASCII bytes and a two-byte character: the cut may not split the character.
    QTest::newRow("between whole characters")
        << QByteArray(997, 'x') + "\xc3\xa9" + QByteArray(10, 'y')
        << QByteArray(997, 'x') + "\r\n\xc3\xa9" + QByteArray(10, 'y');
}

void TestMimeComposer::normalizeMessage()
{
    QFETCH(QByteArray, input);
    QFETCH(QByteArray, expected);
    QCOMPARE(normalizeMessageText(input), expected);
}

void TestMimeComposer::headerWord_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("quote");
    QTest::addColumn<QByteArray>("expected");
    QTest::newRow("ascii") << "Order 42" << false << QByteArray("Order 42");
    QTest::newRow("ascii quoted") << "Carol C" << true << QByteArray("\"Carol C\"");
    // Inside quotes each '"' gets a backslash.
    QTest::newRow("quote inside") << "Joe \"B\" X" << true << QByteArray("\"Joe \\\"B\\\" X\"");
    // UTF-8 O l a-acute: base64 "T2zDoQ==" (20 characters) against "Ol=C3=A1" (20): equal
    // lengths take the base64 form.
    QTest::newRow("short word") << QString::fromUtf8("Olá") << false
                                << QByteArray("=?UTF-8?B?T2zDoQ==?=");
    QTest::newRow("word and ascii")
        << QString::fromUtf8("Olá abcde") << false << QByteArray("=?UTF-8?Q?Ol=C3=A1_abcde?=");
    // "Sm9zw6k=" (8) is shorter than "Jos=C3=A9" (9); an encoded word is never quoted.
    QTest::newRow("display name not quoted when encoded")
        << QString::fromUtf8("José") << true << QByteArray("=?UTF-8?B?Sm9zw6k=?=");
    // CR and LF are dropped, so the text can't begin a new header line.
    QTest::newRow("line break removed") << "Hi\r\nBcc: x" << false << QByteArray("HiBcc: x");
}

void TestMimeComposer::headerWord()
{
    QFETCH(QString, text);
    QFETCH(bool, quote);
    QFETCH(QByteArray, expected);
    QCOMPARE(encodeHeaderWord(text, quote), expected);
}

void TestMimeComposer::headerWordLongTextStaysWhole()
{
    // Two-, three- and four-byte characters mixed so that fixed-size cuts would split one.
    const QString text = QString::fromUtf8("Relatório mensal — €uro 😀 ").repeated(6);
    // Repeated six times the text is far too long for one encoded word, so it must be split.
    const QByteArray encoded = encodeHeaderWord(text, false);
    QString decoded;
    // Words are split at LF; trimmed then drops the CR before it and the tab that folds the next
    // line.
    for (const QByteArray &word : encoded.split('\n')) {
        const QByteArray w = word.trimmed();
        // 75 characters is the most an encoded word may have.
        QVERIFY2(w.size() <= 75, w.constData());
        QVERIFY(w.startsWith("=?UTF-8?") && w.endsWith("?="));
        // "=?UTF-8?" is 8 bytes, the B or Q is at index 8 and a '?' at 9, so the payload starts at
        // 10 and ends before the 2 bytes of "?=".
        const QByteArray payload = w.mid(10, w.size() - 12);
        QByteArray bytes;
        if (w[8] == 'B') {
            bytes = QByteArray::fromBase64(payload);
        } else {
            for (qsizetype i = 0; i < payload.size(); ++i) {
                // In Q form '_' stands for a space and '=' for the two hex digits after it, which
                // i += 2 then skips.
                if (payload[i] == '_')
                    bytes += ' ';
                else if (payload[i] == '=')
                    bytes += char(payload.mid(i + 1, 2).toInt(nullptr, 16)), i += 2;
                else
                    bytes += payload[i];
            }
        }
        // Each word on its own is whole UTF-8.
        QCOMPARE(QString::fromUtf8(bytes).toUtf8(), bytes);
        decoded += QString::fromUtf8(bytes);
    }
    // A folded line proves the text became more than one word.
    QVERIFY(encoded.contains("\r\n\t"));
    // The words joined must give back the exact text, so folding adds nothing to it.
    QCOMPARE(decoded, text);
}

void TestMimeComposer::htmlLinking_data()
{
    QTest::addColumn<QString>("html");
    QTest::addColumn<QString>("expected");
    QTest::addColumn<bool>("linked");
    QTest::newRow("quoted path") << "<p>x</p><img src=\"/home/c/pics/logo.png\" alt=x>"
                                 << "<p>x</p><img src=\"cid:logo.png\" alt=x>" << true;
    QTest::newRow("unquoted") << "<img src=logo.png>"
                              << "<img src=cid:logo.png>" << true;
    // Names match regardless of case, and the cid takes the attachment's own spelling.
    QTest::newRow("case differs") << "<IMG SRC=\"LOGO.PNG\">"
                                  << "<IMG SRC=\"cid:logo.png\">" << true;
    QTest::newRow("two references")
        << "<img src=\"a/logo.png\"><img src=\"b/logo.png\">"
        << "<img src=\"cid:logo.png\"><img src=\"cid:logo.png\">" << true;
    // A name in plain text, outside any tag's attribute, is left alone.
    QTest::newRow("outside a tag") << "see logo.png <b>now</b>"
                                   << "see logo.png <b>now</b>" << false;
    // The nearest "=" belongs to an earlier tag: rewriting from there would eat the text.
    QTest::newRow("no attribute in its tag") << "<p class=a>logo</p><img logo.png>"
                                             << "<p class=a>logo</p><img logo.png>" << false;
    // A reference already in cid form still counts as linked.
    QTest::newRow("linked again stays") << "<img src=\"cid:logo.png\">"
                                        << "<img src=\"cid:logo.png\">" << true;
}

void TestMimeComposer::htmlLinking()
{
    QFETCH(QString, html);
    QFETCH(QString, expected);
    QFETCH(bool, linked);
    // Both attachments start unembedded; only logo.png is ever referenced, so other.bin must stay
    // as it is.
    QList<Attachment> atts{{QStringLiteral("/tmp/logo.png"), QStringLiteral("logo.png"), false},
                           {QStringLiteral("/tmp/other.bin"), QStringLiteral("other.bin"), false}};
    QCOMPARE(linkHtmlToAttachments(html, atts), linked);
    QCOMPARE(html, expected);
    QCOMPARE(atts[0].embedded, linked);
    QVERIFY(!atts[1].embedded);
}

void TestMimeComposer::quotedPrintable_data()
{
    QTest::addColumn<QByteArray>("input");
    QTest::addColumn<QByteArray>("expected");
    QTest::newRow("ASCII stays") << QByteArray("Hello, world.\r\n")
                                 << QByteArray("Hello, world.\r\n");
    // 8-bit bytes and '=' itself become '=' and two upper-case hex digits.
    QTest::newRow("8-bit and equals sign")
        << QString::fromUtf8("Olá = ç\r\n").toUtf8() << QByteArray("Ol=C3=A1 =3D =C3=A7\r\n");
    // Blanks at a line end would be stripped on the way: they are encoded.
    QTest::newRow("trailing blanks")
        << QByteArray("a \r\nb\t\r\nc ") << QByteArray("a=20\r\nb=09\r\nc=20");
    // DEL, and a CR that is not followed by LF, are escaped too.
    QTest::newRow("DEL and a bare CR") << QByteArray("x\x7fy\rz") << QByteArray("x=7Fy=0Dz");
    QTest::newRow("76 characters fit") << QByteArray(76, 'a') + "\r\n"
                                       << QByteArray(76, 'a') + "\r\n";
    // 77 characters don't fit: 75 and a soft-break '=' make 76, and the last two go to the next
    // line.
    QTest::newRow("77 characters break") << QByteArray(77, 'a') + "\r\n"
                                         << QByteArray(75, 'a') + "=\r\naa\r\n";
    // An escape is never cut by a soft break.
    QTest::newRow("escape at the edge") << QByteArray(74, 'a') + '\xe9' + "b\r\n"
                                        << QByteArray(74, 'a') + "=\r\n=E9b\r\n";
    QTest::newRow("a dot line stays a dot line") << QByteArray(".\r\n") << QByteArray(".\r\n");
}

void TestMimeComposer::quotedPrintable()
{
    QFETCH(QByteArray, input);
    QFETCH(QByteArray, expected);
    const QByteArray out = mimecompose::quotedPrintable(input);
    QCOMPARE(out, expected);
    for (const QByteArray &line : out.split('\n'))
        QVERIFY(line.size() <= 77); // 76 and the CR
}

void TestMimeComposer::plainMessageBytes()
{
    OutgoingMessage msg;
    msg.from = QStringLiteral("carol@parcelon.test");
    msg.to = QStringList{QStringLiteral("dave@parcelon.test")};
    msg.subject = QStringLiteral("Hello");
    msg.body = "Hi";
    MessageStream stream(msg, fixedContext());
    QList<MessageStream::Step> steps;
    const QByteArray wire = drain(stream, &steps);
    // With no display name the address itself stands in for it, in quotes.
    QCOMPARE(wire, QByteArray("From: \"carol@parcelon.test\" <carol@parcelon.test>\r\n"
                              "To: \"dave@parcelon.test\" <dave@parcelon.test>\r\n"
                              "Subject: Hello\r\n"
                              "Date: Mon, 5 Jan 2004 13:05:09 +0100\r\n"
                              "Message-ID: <1.2@x.example>\r\n"
                              "MIME-Version: 1.0\r\n"
                              "Content-Type: text/plain;\r\n"
                              "\tcharset=\"utf-8\"\r\n"
                              "Content-Transfer-Encoding: 7bit\r\n"
                              "\r\n\r\n"
                              "Hi\r\n\r\n\r\n"));
    // A message without attachments comes out as one Data piece followed by Finished.
    QCOMPARE(steps, (QList<MessageStream::Step>{MessageStream::Step::Data,
                                                MessageStream::Step::Finished}));
}

void TestMimeComposer::eightBitBodyEncoding_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("eightBitAllowed");
    QTest::addColumn<QByteArray>("encoding");
    const QString ascii = QStringLiteral("Plain = text\n");
    const QString accented = QString::fromUtf8("Olá, José\n");
    // An '=' alone doesn't call for quoted-printable: an ASCII body is 7bit with or without
    // 8BITMIME.
    QTest::newRow("7-bit, 8BITMIME") << ascii << true << QByteArray("7bit");
    QTest::newRow("7-bit, no 8BITMIME") << ascii << false << QByteArray("7bit");
    QTest::newRow("8-bit, 8BITMIME") << accented << true << QByteArray("8bit");
    QTest::newRow("8-bit, no 8BITMIME") << accented << false << QByteArray("quoted-printable");
}

// Without 8BITMIME an 8-bit body goes quoted-printable; anything else is sent as it is.
void TestMimeComposer::eightBitBodyEncoding()
{
    QFETCH(QString, text);
    QFETCH(bool, eightBitAllowed);
    QFETCH(QByteArray, encoding);
    OutgoingMessage msg;
    msg.from = QStringLiteral("carol@parcelon.test");
    msg.to = QStringList{QStringLiteral("dave@parcelon.test")};
    msg.body = normalizeMessageText(text.toUtf8());
    msg.eightBitAllowed = eightBitAllowed;
    const QByteArray head = composeHead(msg, fixedContext());
    QVERIFY(head.contains("\r\nContent-Transfer-Encoding: " + encoding + "\r\n"));
    // Only in the 8bit case may the head carry raw 8-bit bytes; quoted-printable escapes them.
    QCOMPARE(hasEightBitBytes(head), encoding == "8bit");
    // A quoted-printable body differs from msg.body, so only the other cases check the body bytes
    // directly.
    if (encoding != "quoted-printable")
        QVERIFY(head.endsWith("\r\n\r\n" + msg.body + "\r\n\r\n\r\n"));
}

void TestMimeComposer::multipartMessageBytes()
{
    QTemporaryDir dir;
    OutgoingMessage msg;
    msg.from = QStringLiteral("carol@parcelon.test");
    msg.fromDisplayName = QStringLiteral("Carol");
    msg.to =
        QStringList{QStringLiteral("dave@parcelon.test"), QStringLiteral("erin@parcelon.test")};
    // A non-ASCII display name becomes an encoded word, and an empty one falls back to the quoted
    // address.
    msg.toDisplayNames = QStringList{QString::fromUtf8("Dâve"), QString()};
    msg.cc = QStringList{QStringLiteral("frank@parcelon.test")};
    msg.ccDisplayNames = QStringList{QStringLiteral("Frank")};
    msg.replyTo = QStringLiteral("orders@parcelon.test");
    msg.subject = QStringLiteral("Report");
    msg.body = normalizeMessageText(QString::fromUtf8("Olá\n").toUtf8());
    // priority, priorityWord and receipt produce X-Priority, X-MSMail-Priority and a
    // Disposition-Notification-To that names the sender.
    msg.priority = 1;
    msg.priorityWord = QStringLiteral("High");
    msg.receipt = true;
    // A one-byte file keeps the attachment part down to a single base64 line.
    msg.attachments = {{writeFile(dir, "zero.bin", QByteArray(1, '\0')), "zero.bin", false}};
    MessageStream stream(msg, fixedContext());
    const QByteArray b = "----_=_NextPart_000_00009467.02FAF080";
    // Each part starts with "--" and the boundary, and "--" after the boundary closes the message.
    QCOMPARE(drain(stream), "From: \"Carol\" <carol@parcelon.test>\r\n"
                            "To: =?UTF-8?B?RMOidmU=?= <dave@parcelon.test>, \r\n"
                            "\t\"erin@parcelon.test\" <erin@parcelon.test>\r\n"
                            "Cc: \"Frank\" <frank@parcelon.test>\r\n"
                            "Subject: Report\r\n"
                            "Reply-to: <orders@parcelon.test>\r\n"
                            "Date: Mon, 5 Jan 2004 13:05:09 +0100\r\n"
                            "Message-ID: <1.2@x.example>\r\n"
                            "MIME-Version: 1.0\r\n"
                            "X-Priority: 1\r\n"
                            "X-MSMail-Priority: High\r\n"
                            "Disposition-Notification-To: \"Carol\" <carol@parcelon.test>\r\n"
                            "Content-Type: multipart/mixed;\r\n"
                            "\tboundary=\"" +
                                b +
                                "\"\r\n"
                                "\r\n"
                                "This is a multi-part message in MIME format.\r\n"
                                "\r\n"
                                "--" +
                                b +
                                "\r\n"
                                "Content-Type: text/plain;\r\n"
                                "\tcharset=\"utf-8\"\r\n"
                                "Content-Transfer-Encoding: 8bit\r\n"
                                "\r\n\r\n"
                                "Ol\xc3\xa1\r\n\r\n\r\n\r\n"
                                "--" +
                                b +
                                "\r\n"
                                "Content-Type: application/octet-stream;\r\n"
                                "\tname=\"zero.bin\"\r\n"
                                "Content-Transfer-Encoding: base64\r\n"
                                "Content-Disposition: attachment;\r\n"
                                "\tfilename=\"zero.bin\"\r\n"
                                "\r\n"
                                "AA==\r\n"
                                "\r\n"
                                "--" +
                                b + "--\r\n");
}

void TestMimeComposer::uuencodedMessageBytes()
{
    QTemporaryDir dir;
    OutgoingMessage msg;
    msg.from = QStringLiteral("carol@parcelon.test");
    msg.to = QStringList{QStringLiteral("dave@parcelon.test")};
    msg.subject = QStringLiteral("S");
    msg.body = ".hidden";
    // In uuencode mode no MIME headers are written: the attachments follow the body as begin and
    // end blocks holding the same lines uuencodeLine gives.
    msg.encoding = EncodeMethod::Uuencode;
    msg.attachments = {{writeFile(dir, "zero.bin", QByteArray(1, '\0')), "zero.bin", false},
                       {writeFile(dir, "cat.txt", "Cat"), "cat.txt", false}};
    MessageStream stream(msg, fixedContext());
    QCOMPARE(drain(stream), "From: \"carol@parcelon.test\" <carol@parcelon.test>\r\n"
                            "To: \"dave@parcelon.test\" <dave@parcelon.test>\r\n"
                            "Subject: S\r\n"
                            "Date: Mon, 5 Jan 2004 13:05:09 +0100\r\n"
                            "Message-ID: <1.2@x.example>\r\n"
                            "\r\n\r\n"
                            ".hidden\r\n\r\n\r\n"
                            "begin 600 zero.bin\r\n!``==\r\nend\r\n"
                            "begin 600 cat.txt\r\n#0V%T\r\nend\r\n");
}

void TestMimeComposer::streamReadsInPieces()
{
    QTemporaryDir dir;
    // Three whole pieces and 100 bytes more, so the attachment must arrive in four data pieces.
    const QByteArray content = randomBytes(3 * Base64PieceSize + 100, 7);
    OutgoingMessage msg;
    msg.from = QStringLiteral("a@b.test");
    msg.to = QStringList{QStringLiteral("c@d.test")};
    msg.attachments = {{writeFile(dir, "big.bin", content), "big.bin", false}};
    MessageStream stream(msg, fixedContext());
    QByteArray piece, attachmentText;
    int dataPieces = 0;
    bool inAttachment = false;
    while (true) {
        const MessageStream::Step s = stream.next(piece);
        if (s == MessageStream::Step::Finished)
            break;
        QVERIFY(s != MessageStream::Step::Failed);
        // Everything after AttachmentBegins belongs to the attachment, except boundary lines,
        // which start with "--".
        if (s == MessageStream::Step::AttachmentBegins) {
            inAttachment = true;
            continue;
        }
        if (inAttachment && !piece.startsWith("--")) {
            ++dataPieces;
            // A piece is at most 200 lines of 76 characters and CR LF, plus 2 for a closing CR LF.
            QVERIFY(piece.size() <= 200 * 78 + 2);
            attachmentText += piece;
        }
    }
    QCOMPARE(dataPieces, 4);
    // Joined, the pieces must equal the reference base64 with one CR LF after it.
    QCOMPARE(attachmentText, referenceBase64Lines(content) + "\r\n");
}

void TestMimeComposer::streamFailsOnMissingFile()
{
    OutgoingMessage msg;
    msg.from = QStringLiteral("a@b.test");
    msg.to = QStringList{QStringLiteral("c@d.test")};
    msg.attachments = {{QStringLiteral("/nonexistent/dir/file.bin"), "file.bin", false}};
    MessageStream stream(msg, fixedContext());
    QList<MessageStream::Step> steps;
    drain(stream, &steps);
    // The last step must be Failed, and errorText must say why.
    QCOMPARE(steps.last(), MessageStream::Step::Failed);
    QVERIFY(!stream.errorText().isEmpty());
}

void TestMimeComposer::roundTripThroughMimeReader()
{
    QTemporaryDir dir;
    struct File {
        QString name;
        QByteArray content;
    };
    // Non-ASCII names, a text file with a dot line, one whole base64 piece, and the logo that the
    // HTML refers to.
    const QList<File> files{
        {QString::fromUtf8("relatório ç.pdf"), randomBytes(30000, 11)},
        {QString::fromUtf8("日本語.txt"), QString::fromUtf8("テキスト\n.line\n").toUtf8()},
        {QStringLiteral("plain.bin"), randomBytes(Base64PieceSize, 12)},
        {QStringLiteral("logo.png"), randomBytes(500, 13)},
    };
    // Repeated, the subject needs several encoded words, which the reader must join back together.
    const QString subject =
        QString::fromUtf8("Relatório de vendas — três anexos, ção ").repeated(3);
    const QString html = QString::fromUtf8(
        "<html><body><p>Olá, José</p>\n.<img src=\"C:/imgs/logo.png\"></body></html>");

    // Each body once as 8-bit and once quoted-printable (a server without 8BITMIME).
    const QList<std::pair<bool, bool>> cases{
        {false, true}, {false, false}, {true, true}, {true, false}};
    // Each pair is asHtml and eightBitAllowed.
    for (const auto &[asHtml, eightBitAllowed] : cases) {
        OutgoingMessage msg;
        msg.eightBitAllowed = eightBitAllowed;
        msg.from = QStringLiteral("carol@parcelon.test");
        msg.fromDisplayName = QString::fromUtf8("Carol Ñúñez");
        msg.to = QStringList{QStringLiteral("dave@parcelon.test")};
        msg.toDisplayNames = QStringList{QString::fromUtf8("Dave Øster")};
        msg.subject = subject;
        msg.asHtml = asHtml;
        // A long line, blanks at a line end, "=" and a dot line: quoted-printable's cases.
        QString text = asHtml ? html
                              : QString::fromUtf8("Olá = três \n.segunda linha\n") +
                                    QString::fromUtf8("ção ").repeated(40) + QStringLiteral("\n");
        for (const File &f : files)
            msg.attachments.append({writeFile(dir, f.name, f.content), f.name, false});
        // Linking rewrites the img src to cid:logo.png and edits text, so it must run before the
        // body is made from text; a linked attachment makes the message multipart/related.
        if (asHtml)
            msg.related = linkHtmlToAttachments(text, msg.attachments);
        msg.body = normalizeMessageText(text.toUtf8());
        // now() reads the real clock, so the bytes vary between runs and only what the reader
        // decodes is compared.
        MessageStream stream(msg, ComposeContext::now(msg.from));
        const QByteArray wire = drain(stream);
        const QString eml = writeFile(dir, QStringLiteral("m.eml"), wire);

        QProcess py;
        // The script reads the .eml file and prints a JSON object of the decoded fields.
        py.start(QStringLiteral("python3"),
                 {QStringLiteral(PCN_TEST_DATA_DIR "/compose/read_message.py"), eml});
        // A reader that runs longer than 30 seconds fails the test.
        QVERIFY(py.waitForFinished(30000));
        QVERIFY2(py.exitCode() == 0, py.readAllStandardError().constData());
        const QJsonObject got = QJsonDocument::fromJson(py.readAllStandardOutput()).object();

        QCOMPARE(got["subject"].toString(), subject);
        QCOMPARE(got["from_name"].toString(), msg.fromDisplayName);
        QCOMPARE(got["from_addr"].toString(), msg.from);
        QCOMPARE(got["to_name"].toString(), msg.toDisplayNames[0]);
        QCOMPARE(got["content_type"].toString(),
                 asHtml ? QStringLiteral("multipart/related") : QStringLiteral("multipart/mixed"));
        // CR LF in the decoded body is turned back into LF and compared with the source text minus
        // its outer whitespace.
        QCOMPARE(got["body"].toString().replace(QStringLiteral("\r\n"), QStringLiteral("\n")),
                 text.trimmed());
        const QJsonArray parts = got["attachments"].toArray();
        // Attachments must come back in the order they were added, each with its name and its
        // SHA-256 unchanged.
        QCOMPARE(parts.size(), files.size());
        for (qsizetype i = 0; i < files.size(); ++i) {
            const QJsonObject p = parts[i].toObject();
            QCOMPARE(p["filename"].toString(), files[i].name);
            QCOMPARE(p["sha256"].toString(),
                     QString::fromLatin1(
                         QCryptographicHash::hash(files[i].content, QCryptographicHash::Sha256)
                             .toHex()));
            // Only logo.png in the HTML cases carries a Content-ID.
            QCOMPARE(p["content_id"].toString(),
                     asHtml && files[i].name == QLatin1String("logo.png")
                         ? QStringLiteral("<logo.png>")
                         : QString());
        }
        // The reader must report no defects in the message structure.
        QCOMPARE(got["defects"].toInt(), 0);
    }
}

QTEST_GUILESS_MAIN(TestMimeComposer)
#include "tst_mimecomposer.moc"
