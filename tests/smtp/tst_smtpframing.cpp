// The pure SMTP reply framer, the capability parser and the DATA encoder. Every golden
// input is also fed in every possible cut, as a client receives it from TCP.

#include "mailengine/smtp/SmtpFraming.h"

#include <QTest>

using namespace smtpframing;

// Runs table-driven Qt tests over the reply framer, the AUTH capability readers and the DATA
// encoder. Each _data method adds columns that its paired slot reads back by name with QFETCH, so
// names and types must match on both sides. frameReply and authCapability check one whole input
// each. everyCutOfAReply and dataEncoder replay the same inputs split at every offset and expect
// an identical result. The metatype declaration is what lets FrameStatus be a test column.
Q_DECLARE_METATYPE(smtpframing::FrameStatus)

class TestSmtpFraming : public QObject
{
    Q_OBJECT

private slots:
    void frameReply_data();
    void frameReply();
    void everyCutOfAReply_data();
    void everyCutOfAReply();
    void tooLong();
    void authCapability_data();
    void authCapability();
    void dataEncoder_data();
    void dataEncoder();
};

void TestSmtpFraming::frameReply_data()
{
    QTest::addColumn<QByteArray>("input");
    QTest::addColumn<FrameStatus>("status");
    // Bytes taken from the input, line terminators included: "250 Ok\r\n" is 8.
    QTest::addColumn<qsizetype>("consumed");
    QTest::addColumn<int>("code");
    QTest::addColumn<QList<QByteArray>>("lines");
    using L = QList<QByteArray>;
    QTest::newRow("one line") << QByteArray("250 Ok\r\n") << FrameStatus::Complete << qsizetype(8)
                              << 250 << L{"250 Ok"};
    QTest::newRow("code alone") << QByteArray("250\r\n") << FrameStatus::Complete << qsizetype(5)
                                << 250 << L{"250"};
    // 30 = 7 for "250-a\r\n" + 16 for "250-AUTH LOGIN\r\n" + 7 for "250 b\r\n"; a hyphen after the
    // code means more lines follow, a space ends the reply.
    QTest::newRow("multi-line") << QByteArray("250-a\r\n250-AUTH LOGIN\r\n250 b\r\n")
                                << FrameStatus::Complete << qsizetype(30) << 250
                                << L{"250-a", "250-AUTH LOGIN", "250 b"};
    // Only the first reply's 8 bytes are consumed, and "354 go\r\n" stays for the next call.
    QTest::newRow("two replies: the first only")
        << QByteArray("250 Ok\r\n354 go\r\n") << FrameStatus::Complete << qsizetype(8) << 250
        << L{"250 Ok"};
    // Without a final space-separated line the reply is unfinished even though every line ends in
    // CRLF; consumed and code are not compared for NeedMore rows.
    QTest::newRow("continuation pending")
        << QByteArray("250-a\r\n250-b\r\n") << FrameStatus::NeedMore << qsizetype(0) << 0 << L{};
    QTest::newRow("line pending") << QByteArray("250 O") << FrameStatus::NeedMore << qsizetype(0)
                                  << 0 << L{};
    // A lone LF also ends a line, so 7 bytes are consumed and the stored line has no terminator.
    QTest::newRow("bare LF") << QByteArray("220 hi\n") << FrameStatus::Complete << qsizetype(7)
                             << 220 << L{"220 hi"};
    // Malformed rows still report how many bytes the bad reply used (7, 6, 14), so the caller can
    // skip past it.
    QTest::newRow("no code") << QByteArray("hello\r\n") << FrameStatus::Malformed << qsizetype(7)
                             << 0 << L{};
    QTest::newRow("bad separator")
        << QByteArray("250x\r\n") << FrameStatus::Malformed << qsizetype(6) << 0 << L{};
    // 14 covers both lines, up to where the code switched from 250 to 251.
    QTest::newRow("code changes") << QByteArray("250-a\r\n251 b\r\n") << FrameStatus::Malformed
                                  << qsizetype(14) << 0 << L{};
}

void TestSmtpFraming::frameReply()
{
    QFETCH(QByteArray, input);
    QFETCH(FrameStatus, status);
    QFETCH(qsizetype, consumed);
    QFETCH(int, code);
    QFETCH(QList<QByteArray>, lines);
    const SmtpFrame f = frameSmtpReply(input);
    QCOMPARE(f.status, status);
    // A NeedMore frame has no meaningful consumed count or reply.
    if (status == FrameStatus::NeedMore)
        return;
    QCOMPARE(f.consumed, consumed);
    // Code and lines are compared together as one SmtpReply.
    QCOMPARE(f.reply, (SmtpReply{code, lines}));
}

void TestSmtpFraming::everyCutOfAReply_data()
{
    QTest::addColumn<QByteArray>("input");
    QTest::newRow("EHLO") << QByteArray(
        "250-fake.test\r\n250-AUTH PLAIN LOGIN\r\n250 8BITMIME\r\n");
    QTest::newRow("greeting") << QByteArray("220-first\r\n220 second\r\n");
}

void TestSmtpFraming::everyCutOfAReply()
{
    QFETCH(QByteArray, input);
    const SmtpFrame whole = frameSmtpReply(input);
    QCOMPARE(whole.status, FrameStatus::Complete);
    // Every strict prefix, from the empty one up to one byte short, must be NeedMore.
    for (qsizetype cut = 0; cut < input.size(); ++cut) {
        QCOMPARE(frameSmtpReply(input.left(cut)).status, FrameStatus::NeedMore);
        // What comes after the reply in the same segment is left for the next one.
        const SmtpFrame joined = frameSmtpReply(input + input.left(cut));
        QCOMPARE(joined.status, FrameStatus::Complete);
        // The appended partial copy is not counted, so consumed stays exactly one reply long.
        QCOMPARE(joined.consumed, input.size());
        QCOMPARE(joined.reply, whole.reply);
    }
}

void TestSmtpFraming::tooLong()
{
    // 64 is the size limit: 100 bytes with no line end exceed it before any terminator arrives.
    QCOMPARE(frameSmtpReply(QByteArray(100, 'x'), 64).status, FrameStatus::TooLong);
    // Each line is only 44 bytes, but together they make 90, so the limit applies to the whole
    // reply rather than to single lines.
    QCOMPARE(
        frameSmtpReply("250-" + QByteArray(40, 'a') + "\r\n250-" + QByteArray(40, 'b'), 64).status,
        FrameStatus::TooLong);
    // Under the limit, an unfinished line is simply waiting for more data.
    QCOMPARE(frameSmtpReply(QByteArray(60, 'x'), 64).status, FrameStatus::NeedMore);
}

void TestSmtpFraming::authCapability_data()
{
    QTest::addColumn<QByteArray>("reply");
    QTest::addColumn<QStringList>("mechanisms");
    QTest::addColumn<bool>("authEquals");
    QTest::newRow("list") << QByteArray("250-x\r\n250-AUTH PLAIN LOGIN\r\n250 8BITMIME\r\n")
                          << QStringList{"PLAIN", "LOGIN"} << false;
    // The keyword is matched in any case and the mechanism comes back upper-cased.
    QTest::newRow("lower case") << QByteArray("250-x\r\n250 auth login\r\n") << QStringList{"LOGIN"}
                                << false;
    // The AUTH= line adds no second LOGIN; it only sets the separate flag.
    QTest::newRow("old form beside") << QByteArray("250-x\r\n250-AUTH LOGIN\r\n250 AUTH=LOGIN\r\n")
                                     << QStringList{"LOGIN"} << true;
    QTest::newRow("none") << QByteArray("250-x\r\n250 8BITMIME\r\n") << QStringList{} << false;
    // AUTHX does not count, because the keyword must stand alone.
    QTest::newRow("not the keyword")
        << QByteArray("250-x\r\n250 AUTHX LOGIN\r\n") << QStringList{} << false;
    // The greeting line of the reply is free text, not a capability.
    QTest::newRow("greeting text")
        << QByteArray("250 AUTH LOGIN welcome\r\n") << QStringList{} << false;
}

void TestSmtpFraming::authCapability()
{
    QFETCH(QByteArray, reply);
    QFETCH(QStringList, mechanisms);
    QFETCH(bool, authEquals);
    const SmtpFrame f = frameSmtpReply(reply);
    QCOMPARE(f.status, FrameStatus::Complete);
    // Mechanisms keep the order the server listed them in.
    QCOMPARE(authMechanisms(f.reply), mechanisms);
    QCOMPARE(announcesAuthEqualsLogin(f.reply), authEquals);
}

void TestSmtpFraming::dataEncoder_data()
{
    QTest::addColumn<QByteArray>("input");
    QTest::addColumn<QByteArray>("expected");
    QTest::newRow("plain") << QByteArray("a\r\nb\r\n") << QByteArray("a\r\nb\r\n.\r\n");
    // Every line starting with a dot gets one more dot, including the final unterminated ".",
    // which also gets its CRLF before the terminator.
    QTest::newRow("dot lines") << QByteArray(".\r\n..x\r\n.")
                               << QByteArray("..\r\n...x\r\n..\r\n.\r\n");
    QTest::newRow("dot inside a line") << QByteArray("a.b\r\n") << QByteArray("a.b\r\n.\r\n");
    QTest::newRow("bare LF") << QByteArray("a\nb\n") << QByteArray("a\r\nb\r\n.\r\n");
    // A lone CR is a line break, and a last line without one gets CRLF before ".\r\n".
    QTest::newRow("bare CR") << QByteArray("a\rb") << QByteArray("a\r\nb\r\n.\r\n");
    // LF followed by CR counts as two breaks, giving an empty line.
    QTest::newRow("LF CR") << QByteArray("a\n\rb") << QByteArray("a\r\n\r\nb\r\n.\r\n");
    QTest::newRow("would end DATA")
        << QByteArray("x\n.\nrest") << QByteArray("x\r\n..\r\nrest\r\n.\r\n");
    // With nothing sent, only the terminator line is written.
    QTest::newRow("empty") << QByteArray() << QByteArray(".\r\n");
}

void TestSmtpFraming::dataEncoder()
{
    QFETCH(QByteArray, input);
    QFETCH(QByteArray, expected);
    // Cut in two at every offset: a CR at the end of one piece and its LF at the start of
    // the next, or a line-start dot after a cut, must come out the same.
    for (qsizetype cut = 0; cut <= input.size(); ++cut) {
        // A fresh encoder per cut, since state kept between encode calls would carry over from the
        // previous split.
        DataEncoder enc;
        QByteArray out = enc.encode(input.left(cut));
        out += enc.encode(input.mid(cut));
        // finish closes any open line and appends the terminator, so it comes last.
        out += enc.finish();
        QCOMPARE(out, expected);
    }
}

QTEST_GUILESS_MAIN(TestSmtpFraming)
#include "tst_smtpframing.moc"
