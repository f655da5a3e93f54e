// The pieces of IMAP syntax the client writes and reads: mailbox names, quoting and
// literals, UID sets, SASL PLAIN, status responses, FETCH, SEARCH and LIST data.

#include "mailengine/imap/ImapSyntax.h"

#include <QtTest>

using namespace imap;

namespace
{

// The untagged response the framer makes of `wire` (one response, whole).
Response frame(const QByteArray &wire)
{
    // A fresh framer for each call, so no bytes from an earlier case stay in its buffer; if the
    // fed bytes never complete a response, hasResponse is false and a default Response is
    // returned.
    ImapFramer framer;
    framer.feed(wire);
    return framer.hasResponse() ? framer.takeResponse() : Response();
}

} // namespace

// Qt Test runs each private slot as a test function; a slot with a matching _data slot runs once
// per row that slot adds, and reads that row's columns with QFETCH.
class TestImapSyntax : public QObject
{
    Q_OBJECT
private slots:
    void mailboxName_data();
    void mailboxName();
    void commandBuilder_data();
    void commandBuilder();
    void uidSets_data();
    void uidSets();
    void saslPlainExample();
    void status_data();
    void status();
    void fetch_data();
    void fetch();
    void search_data();
    void search();
    void list();
};

void TestImapSyntax::mailboxName_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QByteArray>("wire");
    QTest::newRow("INBOX") << "INBOX" << QByteArray("INBOX");
    // In modified UTF-7 a literal '&' is written as "&-", since a bare '&' opens an encoded run.
    QTest::newRow("ampersand") << "Tom & Jerry" << QByteArray("Tom &- Jerry");
    // RFC 3501 5.1.3's own example.
    QTest::newRow("RFC example") << QString::fromUtf8("~peter/mail/台北/日本語")
                                 << QByteArray("~peter/mail/&U,BTFw-/&ZeVnLIqe-");
    // A run of characters outside printable ASCII goes between '&' and '-' as modified base64 of
    // its UTF-16 form, where ',' takes the place of base64's '/'.
    QTest::newRow("umlaut") << QString::fromUtf8("Entwürfe") << QByteArray("Entw&APw-rfe");
    // A character beyond the BMP takes a UTF-16 surrogate pair, so its encoded run covers two
    // 16-bit units.
    QTest::newRow("outside the BMP") << QString::fromUtf8("a😀") << QByteArray("a&2D3eAA-");
}

void TestImapSyntax::mailboxName()
{
    QFETCH(QString, name);
    QFETCH(QByteArray, wire);
    QCOMPARE(encodeMailboxName(name), wire);
}

void TestImapSyntax::commandBuilder_data()
{
    QTest::addColumn<QByteArray>("value");
    QTest::addColumn<bool>("literalPlus");
    QTest::addColumn<QList<QByteArray>>("pieces"); // empty: refused
    // A value that fits a quoted string is sent in quotes on the command line itself, all in one
    // piece.
    QTest::newRow("plain") << QByteArray("dave") << false
                           << QList<QByteArray>{"A1 LOGIN \"dave\"\r\n"};
    QTest::newRow("empty") << QByteArray() << false << QList<QByteArray>{"A1 LOGIN \"\"\r\n"};
    // Inside quotes only '"' and '\' need a backslash in front of them.
    QTest::newRow("quote and backslash")
        << QByteArray("a\"b\\c") << false << QList<QByteArray>{"A1 LOGIN \"a\\\"b\\\\c\"\r\n"};
    // 8-bit bytes can't go in a quoted string, so the value becomes a synchronizing literal: {5}
    // counts p, the two bytes of the umlaut and ss, and those bytes are a second piece, to be sent
    // only after the server's continuation.
    QTest::newRow("8-bit waits for the go-ahead")
        << QByteArray("p\xc3\xa4ss") << false
        << QList<QByteArray>{"A1 LOGIN {5}\r\n", "p\xc3\xa4ss\r\n"};
    // CR and LF also force a literal; with LITERAL+ the '+' lets the bytes follow at once, so the
    // whole command is one piece.
    QTest::newRow("CR LF with LITERAL+")
        << QByteArray("a\r\nb") << true << QList<QByteArray>{"A1 LOGIN {4+}\r\na\r\nb\r\n"};
    // NUL fits neither a quoted string nor a plain literal, so finish returns false and leaves no
    // pieces.
    QTest::newRow("NUL is refused") << QByteArray("a\0b", 3) << false << QList<QByteArray>{};
}

void TestImapSyntax::commandBuilder()
{
    QFETCH(QByteArray, value);
    QFETCH(bool, literalPlus);
    QFETCH(QList<QByteArray>, pieces);
    QList<QByteArray> got;
    const bool ok = CommandBuilder("A1 LOGIN", literalPlus).string(value).finish(got);
    // A row without expected pieces is a refusal, so ok must be false in exactly those rows.
    QCOMPARE(ok, !pieces.isEmpty());
    QCOMPARE(got, pieces);
}

void TestImapSyntax::uidSets_data()
{
    QTest::addColumn<QList<quint32>>("uids");
    QTest::addColumn<int>("maxLength");
    QTest::addColumn<QList<QByteArray>>("sets");
    // Sorted with repeats dropped the UIDs are 1 2 3 4 7 9 10, and each consecutive run collapses
    // into a range: 1:4, 7, 9:10.
    QTest::newRow("ranges, unsorted, repeated")
        << QList<quint32>{9, 1, 2, 3, 4, 7, 10, 3} << 4000 << QList<QByteArray>{"1:4,7,9:10"};
    QTest::newRow("one") << QList<quint32>{42} << 4000 << QList<QByteArray>{"42"};
    // No UIDs give no set at all, not a single empty set.
    QTest::newRow("none") << QList<quint32>{} << 4000 << QList<QByteArray>{};
    // maxLength caps the text of each set: "1,3,5" is 5 bytes, and adding ",7" would make 7, over
    // 6, so 7 starts a new set.
    QTest::newRow("split by length")
        << QList<quint32>{1, 3, 5, 7, 9, 11} << 6 << QList<QByteArray>{"1,3,5", "7,9,11"};
    // The two largest 32-bit values still join into one range.
    QTest::newRow("largest UID") << QList<quint32>{4294967294u, 4294967295u} << 4000
                                 << QList<QByteArray>{"4294967294:4294967295"};
}

void TestImapSyntax::uidSets()
{
    QFETCH(QList<quint32>, uids);
    QFETCH(int, maxLength);
    QFETCH(QList<QByteArray>, sets);
    QCOMPARE(imap::uidSets(uids, maxLength), sets);
}

// RFC 4616 section 4's example.
void TestImapSyntax::saslPlainExample()
{
    QCOMPARE(saslPlain("tim", "tanstaaftanstaaf"), QByteArray("AHRpbQB0YW5zdGFhZnRhbnN0YWFm"));
}

void TestImapSyntax::status_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<Status>("status");
    // A bracketed response code goes into code without its brackets, and the words after it go
    // into text.
    QTest::newRow("OK with code") << QByteArray("OK [UIDVALIDITY 3857529045] UIDs valid")
                                  << Status{Condition::Ok, "UIDVALIDITY 3857529045", "UIDs valid"};
    // The condition word is matched regardless of case.
    QTest::newRow("NO, lower case") << QByteArray("no [ALREADYEXISTS] Mailbox exists")
                                    << Status{Condition::No, "ALREADYEXISTS", "Mailbox exists"};
    QTest::newRow("BAD without code") << QByteArray("BAD Error in IMAP command")
                                      << Status{Condition::Bad, {}, "Error in IMAP command"};
    QTest::newRow("BYE") << QByteArray("BYE Server shutting down")
                         << Status{Condition::Bye, {}, "Server shutting down"};
    QTest::newRow("PREAUTH") << QByteArray("PREAUTH [CAPABILITY IMAP4rev1] hi")
                             << Status{Condition::PreAuth, "CAPABILITY IMAP4rev1", "hi"};
    // A bare condition word gives an empty code and empty text.
    QTest::newRow("word alone") << QByteArray("OK") << Status{Condition::Ok, {}, {}};
    // Without a closing bracket no code is taken, and the whole remainder, bracket included,
    // becomes text.
    QTest::newRow("unclosed code")
        << QByteArray("NO [ALERT oops") << Status{Condition::No, {}, "[ALERT oops"};
    // A first word that is no condition gives Other, and the rest of the line after that word
    // still lands in text.
    QTest::newRow("other") << QByteArray("FLAGS (\\Seen)")
                           << Status{Condition::Other, {}, "(\\Seen)"};
}

void TestImapSyntax::status()
{
    QFETCH(QByteArray, text);
    QFETCH(Status, status);
    const Status got = parseStatus(text);
    // Each field is compared on its own, so a failure names the field that differs.
    QCOMPARE(got.condition, status.condition);
    QCOMPARE(got.code, status.code);
    QCOMPARE(got.text, status.text);
}

void TestImapSyntax::fetch_data()
{
    QTest::addColumn<QByteArray>("wire");
    QTest::addColumn<bool>("ok");
    QTest::addColumn<quint32>("uid");
    QTest::addColumn<qint64>("size");
    QTest::addColumn<bool>("hasBody");
    QTest::addColumn<bool>("bodyNil");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QList<QByteArray>>("flags");

    // The literal {5} holds "ab)\r\n": its ')' and CR LF are body bytes, so the framer must take
    // the next five bytes whole rather than end the list or the response there; RFC822.SIZE 5
    // fills size.
    QTest::newRow("body literal")
        << QByteArray("* 3 FETCH (UID 17 RFC822.SIZE 5 BODY[] {5}\r\nab)\r\n)\r\n") << true
        << quint32(17) << qint64(5) << true << false << QByteArray("ab)\r\n")
        << QList<QByteArray>{};
    // Items may come in any order, flags come back upper-cased, and BODYSTRUCTURE's nested lists
    // are skipped whole so that BODY[] and UID after them are still found; the quoted body loses
    // its escape backslash.
    QTest::newRow("order, flags, nested lists skipped")
        << QByteArray("* 3 FETCH (FLAGS (\\Seen $Label1) BODYSTRUCTURE ((\"text\" \"plain\" NIL) "
                      "\"mixed\") BODY[] \"q\\\"x\" UID 4)\r\n")
        << true << quint32(4) << qint64(-1) << true << false << QByteArray("q\"x")
        << QList<QByteArray>{"\\SEEN", "$LABEL1"};
    // NIL for BODY[] sets both hasBody and bodyNil, which tells an absent body from an empty one.
    QTest::newRow("NIL body") << QByteArray("* 1 FETCH (UID 2 BODY[] NIL)\r\n") << true
                              << quint32(2) << qint64(-1) << true << true << QByteArray()
                              << QList<QByteArray>{};
    // Items that are left out keep their defaults: uid 0 and size -1.
    QTest::newRow("flags only") << QByteArray("* 1 FETCH (FLAGS ())\r\n") << true << quint32(0)
                                << qint64(-1) << false << false << QByteArray()
                                << QList<QByteArray>{};
    // Only BODY[] with an empty section counts as the body; this section has spaces inside its
    // brackets, and its literal value is skipped so that UID 5 after it is still read.
    QTest::newRow("section with spaces skipped")
        << QByteArray("* 1 FETCH (BODY[HEADER.FIELDS (FROM TO)] {2}\r\nab UID 5)\r\n") << true
        << quint32(5) << qint64(-1) << false << false << QByteArray() << QList<QByteArray>{};
    // UID 0 is not a valid UID, so the parse fails.
    QTest::newRow("UID zero") << QByteArray("* 1 FETCH (UID 0)\r\n") << false << quint32(0)
                              << qint64(-1) << false << false << QByteArray()
                              << QList<QByteArray>{};
    // 4294967296 is 2^32, one more than a quint32 holds, so the parse fails.
    QTest::newRow("UID beyond 32 bits")
        << QByteArray("* 1 FETCH (UID 4294967296)\r\n") << false << quint32(0) << qint64(-1)
        << false << false << QByteArray() << QList<QByteArray>{};
    // The framer still yields a response because the line ends in CR LF; parseFetch fails because
    // the list is never closed.
    QTest::newRow("unclosed") << QByteArray("* 1 FETCH (UID 5\r\n") << false << quint32(5)
                              << qint64(-1) << false << false << QByteArray()
                              << QList<QByteArray>{};
    // A quoted "{3}" is an ordinary string; braces count as a literal only outside quotes.
    QTest::newRow("literal marker without literal")
        << QByteArray("* 1 FETCH (BODY[] \"{3}\" UID 6)\r\n") << true << quint32(6) << qint64(-1)
        << true << false << QByteArray("{3}") << QList<QByteArray>{};
}

void TestImapSyntax::fetch()
{
    QFETCH(QByteArray, wire);
    QFETCH(bool, ok);
    QFETCH(quint32, uid);
    QFETCH(qint64, size);
    QFETCH(bool, hasBody);
    QFETCH(bool, bodyNil);
    QFETCH(QByteArray, body);
    QFETCH(QList<QByteArray>, flags);

    Response r = frame(wire);
    quint32 number = 0;
    QByteArray keyword;
    qsizetype rest = 0;
    // parseNumbered takes the message number and keyword off r.text and sets rest, the position
    // parseFetch continues from.
    QVERIFY(parseNumbered(r.text, number, keyword, rest));
    QCOMPARE(keyword, QByteArray("FETCH"));
    FetchData d;
    QCOMPARE(parseFetch(r, rest, d), ok);
    // Failing rows stop here, so for them only the result is checked.
    if (!ok)
        return;
    QCOMPARE(d.uid, uid);
    QCOMPARE(d.size, size);
    QCOMPARE(d.hasBody, hasBody);
    QCOMPARE(d.bodyNil, bodyNil);
    QCOMPARE(d.body, body);
    QCOMPARE(d.flags, flags);
}

void TestImapSyntax::search_data()
{
    QTest::addColumn<QByteArray>("numbers");
    QTest::addColumn<bool>("ok");
    QTest::addColumn<QList<quint32>>("uids");
    // UIDs keep the order in which the server sent them.
    QTest::newRow("some") << QByteArray("4 9 2") << true << QList<quint32>{4, 9, 2};
    QTest::newRow("none") << QByteArray("") << true << QList<quint32>{};
    // A trailing parenthesised MODSEQ is no UID and is passed over.
    QTest::newRow("with MODSEQ") << QByteArray("2 3 (MODSEQ 917162500)") << true
                                 << QList<quint32>{2, 3};
    // On a bad number parseSearch returns false but keeps the numbers read before it, here 1.
    QTest::newRow("zero") << QByteArray("1 0") << false << QList<quint32>{1};
    QTest::newRow("too large") << QByteArray("4294967296") << false << QList<quint32>{};
    QTest::newRow("letters") << QByteArray("1 x") << false << QList<quint32>{1};
}

void TestImapSyntax::search()
{
    QFETCH(QByteArray, numbers);
    QFETCH(bool, ok);
    QFETCH(QList<quint32>, uids);
    QList<quint32> got;
    QCOMPARE(parseSearch(numbers, got), ok);
    QCOMPARE(got, uids);
}

void TestImapSyntax::list()
{
    // A quoted mailbox name loses its escape backslash, and the flags come back upper-cased.
    Response r = frame("* LIST (\\HasNoChildren \\Noselect) \"/\" \"Fil\\\"ed\"\r\n");
    ListEntry e;
    QVERIFY(parseList(r, 4, e));
    QCOMPARE(e.flags, (QList<QByteArray>{"\\HASNOCHILDREN", "\\NOSELECT"}));
    QCOMPARE(e.name, QByteArray("Fil\"ed"));

    // A NIL delimiter is accepted, and a name sent as a literal keeps the CR LF inside it.
    r = frame("* LIST () NIL {4}\r\nA\r\nB\r\n");
    QVERIFY(parseList(r, 4, e));
    QCOMPARE(e.name, QByteArray("A\r\nB"));

    // An unquoted atom serves as a name as well.
    r = frame("* LIST () \".\" INBOX\r\n");
    QVERIFY(parseList(r, 4, e));
    QCOMPARE(e.name, QByteArray("INBOX"));
}

QTEST_GUILESS_MAIN(TestImapSyntax)
#include "tst_imapsyntax.moc"
