/*
 * Checks the POP3 parsing helpers on plain byte arrays, with no socket involved. frameStatusLine
 * frames a reply's first line and says whether more bytes are needed; findBodyTerminator and
 * unstuffDots find the end of a multi-line body and undo dot stuffing; the remaining helpers read
 * STAT, CAPA, size and challenge lines. Most tests are table-driven through QFETCH.
 * bodyTerminatorFedInPieces repeats the client's way of appending each arrival and searching only
 * from where the new bytes begin, so the terminator has to be found however the body is split.
 */
#include "mailengine/pop3/Pop3Reply.h"

#include <QtTest>

using pop3::FrameResult;

// Needed so that FrameResult can be used as a QTest data column.
Q_DECLARE_METATYPE(pop3::FrameResult)

class TestPop3Reply : public QObject
{
    Q_OBJECT
private slots:
    void statusLine_data();
    void statusLine();
    void statusLineDecidedOnlyAtLineEnd();
    void bodyTerminator_data();
    void bodyTerminator();
    void bodyTerminatorFedInPieces_data();
    void bodyTerminatorFedInPieces();
    void unstuff_data();
    void unstuff();
    void statCount_data();
    void statCount();
    void hasCapability_data();
    void hasCapability();
    void sizeAsListed_data();
    void sizeAsListed();
    void saslMechanisms_data();
    void saslMechanisms();
    void challenge_data();
    void challenge();
};

void TestPop3Reply::statusLine_data()
{
    QTest::addColumn<QByteArray>("input");
    QTest::addColumn<qsizetype>("limit");
    QTest::addColumn<FrameResult>("result");
    QTest::addColumn<qsizetype>("consumed");
    QTest::addColumn<bool>("positive");

    const qsizetype dflt = pop3::kMaxStatusLineLength;
    // consumed is "+OK ready" (9 bytes) plus CR LF, 11 in all.
    QTest::newRow("ok") << QByteArray("+OK ready\r\n") << dflt << FrameResult::Complete
                        << qsizetype(11) << true;
    QTest::newRow("ok bare") << QByteArray("+OK\r\n") << dflt << FrameResult::Complete
                             << qsizetype(5) << true;
    QTest::newRow("err") << QByteArray("-ERR no such message\r\n") << dflt << FrameResult::Complete
                         << qsizetype(22) << false;
    // Only the first line is framed, 7 bytes; the second reply stays in the buffer.
    QTest::newRow("joined with next") << QByteArray("+OK a\r\n+OK b\r\n") << dflt
                                      << FrameResult::Complete << qsizetype(7) << true;
    // "+OK 5 octets" is 12 bytes, plus CR LF makes 14; the body that follows is left for the body
    // reader.
    QTest::newRow("joined with body") << QByteArray("+OK 5 octets\r\nhello\r\n.\r\n") << dflt
                                      << FrameResult::Complete << qsizetype(14) << true;
    QTest::newRow("no line end") << QByteArray("+OK ready") << dflt << FrameResult::NeedMore
                                 << qsizetype(0) << false;
    // A CR alone does not end the line; only the LF does.
    QTest::newRow("cr only") << QByteArray("+OK ready\r") << dflt << FrameResult::NeedMore
                             << qsizetype(0) << false;
    QTest::newRow("empty") << QByteArray() << dflt << FrameResult::NeedMore << qsizetype(0)
                           << false;
    // A malformed line is still consumed, 7 bytes here, so the "+OK" line after it can be framed
    // next.
    QTest::newRow("garbage line") << QByteArray("HELLO\r\n+OK\r\n") << dflt
                                  << FrameResult::Malformed << qsizetype(7) << false;
    // Status indicators are matched with case taken into account.
    QTest::newRow("lower case ok")
        << QByteArray("+ok\r\n") << dflt << FrameResult::Malformed << qsizetype(5) << false;
    // Twenty bytes without any line end already exceed the limit of 16, so the result is TooLong
    // instead of NeedMore.
    QTest::newRow("over limit") << QByteArray(20, 'x') << qsizetype(16) << FrameResult::TooLong
                                << qsizetype(0) << false;
    // "+OK " (4) plus 20 plus CR LF is 26 bytes, past the limit of 16 even though the line end is
    // present.
    QTest::newRow("line end past limit")
        << (QByteArray("+OK ") + QByteArray(20, 'x') + "\r\n") << qsizetype(16)
        << FrameResult::TooLong << qsizetype(0) << false;
    // 4 + 10 + 2 = 16 bytes, exactly the limit, is accepted, so the limit counts the CR LF.
    QTest::newRow("line end at limit") << QByteArray("+OK 1234567890\r\n") << qsizetype(16)
                                       << FrameResult::Complete << qsizetype(16) << true;
}

void TestPop3Reply::statusLine()
{
    QFETCH(QByteArray, input);
    QFETCH(qsizetype, limit);
    QFETCH(FrameResult, result);
    QFETCH(qsizetype, consumed);
    QFETCH(bool, positive);

    const pop3::StatusLine s = pop3::frameStatusLine(input, limit);
    QCOMPARE(s.result, result);
    QCOMPARE(s.consumed, consumed);
    QCOMPARE(s.positive, positive);
    // Only Complete and Malformed consume a line; the other results leave line unset.
    if (result == FrameResult::Complete || result == FrameResult::Malformed)
        QCOMPARE(s.line, input.left(consumed));
}

// However a reply is split, nothing is decided before its LF is there, and then the
// same line comes out.
void TestPop3Reply::statusLineDecidedOnlyAtLineEnd()
{
    const QByteArray reply = "-ERR [AUTH] Authentication failed.\r\n";
    // Every prefix up to, but not including, the final LF, among them one that ends in the CR.
    for (qsizetype cut = 0; cut < reply.size(); ++cut) {
        const auto s = pop3::frameStatusLine(reply.left(cut));
        QCOMPARE(s.result, FrameResult::NeedMore);
        QCOMPARE(s.consumed, 0);
    }
    const auto s = pop3::frameStatusLine(reply);
    QCOMPARE(s.result, FrameResult::Complete);
    QCOMPARE(s.line, reply);
}

void TestPop3Reply::bodyTerminator_data()
{
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<qsizetype>("at");

    // The result is the offset where the "." line starts; for an empty body that is 0.
    QTest::newRow("empty body") << QByteArray(".\r\n") << qsizetype(0);
    // "Subject: x\r\n" (12) + "\r\n" (2) + "hi\r\n" (4) = 18.
    QTest::newRow("one line") << QByteArray("Subject: x\r\n\r\nhi\r\n.\r\n") << qsizetype(18);
    QTest::newRow("not yet") << QByteArray("Subject: x\r\n\r\nhi\r\n.\r") << qsizetype(-1);
    // A ".." line is stuffed data, and with no real terminator the result is -1.
    QTest::newRow("stuffed dot line is data") << QByteArray("a\r\n..\r\nb\r\n") << qsizetype(-1);
    QTest::newRow("dot text line is data") << QByteArray("a\r\n.x\r\n") << qsizetype(-1);
    // "-ERR not a reply\r\n" is 18 bytes, and it is body data, not a status.
    QTest::newRow("-ERR line is data") << QByteArray("-ERR not a reply\r\n.\r\n") << qsizetype(18);
    // A dot that does not begin a line is ignored; the terminator starts at 4.
    QTest::newRow("dot inside a line") << QByteArray("a.\r\n.\r\n") << qsizetype(4);
    // Only the first terminator counts; what follows it belongs to the next reply.
    QTest::newRow("first of two") << QByteArray("a\r\n.\r\n+OK\r\n.\r\n") << qsizetype(3);
}

void TestPop3Reply::bodyTerminator()
{
    QFETCH(QByteArray, body);
    QFETCH(qsizetype, at);
    QCOMPARE(pop3::findBodyTerminator(body), at);
}

void TestPop3Reply::bodyTerminatorFedInPieces_data()
{
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<qsizetype>("at");

    QTest::newRow("empty body") << QByteArray(".\r\n") << qsizetype(0);
    // 9 ("From: a") + 2 (blank line) + 7 ("..dot") + 8 ("-ERR x") + 2 (blank line) = 28.
    QTest::newRow("message") << QByteArray("From: a\r\n\r\n..dot\r\n-ERR x\r\n\r\n.\r\n")
                             << qsizetype(28);
}

// As the client does it: append each arrival and search only from where it began. The
// terminator must be found exactly once, at its position, for every split point.
void TestPop3Reply::bodyTerminatorFedInPieces()
{
    QFETCH(QByteArray, body);
    QFETCH(qsizetype, at);

    const auto feed = [&](const QList<qsizetype> &cuts) {
        QByteArray stored;
        qsizetype prev = 0;
        qsizetype found = -1;
        for (qsizetype cut : cuts) {
            // The search starts at the first new byte, so a terminator whose leading CR LF arrived
            // in an earlier piece must still be found, at its start.
            const qsizetype from = stored.size();
            stored.append(body.mid(prev, cut - prev));
            prev = cut;
            found = pop3::findBodyTerminator(stored, from);
            if (found >= 0)
                break;
        }
        // Also returns how far feeding got, which shows whether the search stopped before the last
        // piece.
        return std::pair{found, prev};
    };
    // Two pieces, split at every possible point.
    for (qsizetype cut = 1; cut < body.size(); ++cut) {
        const auto [found, fed] = feed({cut, body.size()});
        QCOMPARE(found, at);
        QCOMPARE(fed, body.size());
    }
    QList<qsizetype> bytewise;
    // One byte per piece, the finest split possible.
    for (qsizetype i = 1; i <= body.size(); ++i)
        bytewise << i;
    const auto [found, fed] = feed(bytewise);
    QCOMPARE(found, at);
    QCOMPARE(fed, body.size());
}

void TestPop3Reply::unstuff_data()
{
    QTest::addColumn<QByteArray>("in");
    QTest::addColumn<QByteArray>("out");

    QTest::newRow("nothing to do") << QByteArray("a\r\nb\r\n") << QByteArray("a\r\nb\r\n");
    QTest::newRow("first line") << QByteArray("..a\r\n") << QByteArray(".a\r\n");
    QTest::newRow("later line") << QByteArray("a\r\n..\r\n") << QByteArray("a\r\n.\r\n");
    // Only the first of the leading dots is removed.
    QTest::newRow("only one dot removed")
        << QByteArray("a\r\n...b\r\n") << QByteArray("a\r\n..b\r\n");
    QTest::newRow("dots inside a line") << QByteArray("a..b\r\n") << QByteArray("a..b\r\n");
    // A single leading dot is not the stuffed form and stays as written.
    QTest::newRow("single dot kept") << QByteArray(".a\r\n") << QByteArray(".a\r\n");
    QTest::newRow("every line") << QByteArray("..\r\n..\r\n..\r\n")
                                << QByteArray(".\r\n.\r\n.\r\n");
    QTest::newRow("empty") << QByteArray() << QByteArray();
}

void TestPop3Reply::unstuff()
{
    QFETCH(QByteArray, in);
    QFETCH(QByteArray, out);
    pop3::unstuffDots(in);
    QCOMPARE(in, out);
}

void TestPop3Reply::statCount_data()
{
    QTest::addColumn<QByteArray>("line");
    QTest::addColumn<qint32>("count");

    // The count is the first number after +OK; the size after it is ignored.
    QTest::newRow("count and size") << QByteArray("+OK 12 34567\r\n") << 12;
    QTest::newRow("count only") << QByteArray("+OK 3\r\n") << 3;
    QTest::newRow("empty mailbox") << QByteArray("+OK 0 0\r\n") << 0;
    // With no number, or with text in its place, the result is 0.
    QTest::newRow("no count") << QByteArray("+OK\r\n") << 0;
    QTest::newRow("text") << QByteArray("+OK mailbox\r\n") << 0;
    // A count past the qint32 range gives qint32's maximum rather than wrapping around.
    QTest::newRow("overflow") << QByteArray("+OK 99999999999 1\r\n")
                              << std::numeric_limits<qint32>::max();
}

void TestPop3Reply::statCount()
{
    QFETCH(QByteArray, line);
    QFETCH(qint32, count);
    QCOMPARE(pop3::statCount(line), count);
}

void TestPop3Reply::hasCapability_data()
{
    QTest::addColumn<QByteArray>("body"); // the CAPA answer after its status line
    QTest::addColumn<bool>("pipelining");

    const QByteArray dovecot = "CAPA\r\nTOP\r\nUIDL\r\nRESP-CODES\r\nPIPELINING\r\n"
                               "AUTH-RESP-CODE\r\nUSER\r\nSASL PLAIN\r\n";
    QTest::newRow("dovecot") << dovecot << true;
    // Matching ignores case and accepts bare LF line ends.
    QTest::newRow("lower case, bare LF") << QByteArray("top\npipelining\n") << true;
    QTest::newRow("last line without line end") << QByteArray("TOP\r\nPIPELINING") << true;
    QTest::newRow("with a parameter") << QByteArray("PIPELINING 5\r\n") << true;
    QTest::newRow("not offered") << QByteArray("TOP\r\nUIDL\r\nUSER\r\n") << false;
    // Only the first word of a line counts as the capability name.
    QTest::newRow("only as a parameter") << QByteArray("SASL PIPELINING\r\n") << false;
    // The whole word must match; a longer word that starts with the name does not.
    QTest::newRow("longer tag") << QByteArray("PIPELININGX\r\n") << false;
    QTest::newRow("empty") << QByteArray() << false;
}

void TestPop3Reply::hasCapability()
{
    QFETCH(QByteArray, body);
    QFETCH(bool, pipelining);
    QCOMPARE(pop3::hasCapability(body, "PIPELINING"), pipelining);
}

// A retrieved message of 100 octets against the size LIST gave.
void TestPop3Reply::sizeAsListed_data()
{
    QTest::addColumn<qint64>("listed");
    QTest::addColumn<bool>("accepted");
    // Each row checks a retrieval of 100 bytes: listed sizes of 100, 98 and 90 are accepted, while
    // 101 (a retrieval shorter than listed) and -1 (no listing) are refused.
    QTest::newRow("exact, CR LF counted (RFC 1939, Dovecot)") << qint64(100) << true;
    QTest::newRow("CR LF added behind a last line without one") << qint64(98) << true;
    QTest::newRow("line ends counted as one byte (Mailutils)") << qint64(90) << true;
    QTest::newRow("cut short: smaller than listed") << qint64(101) << false;
    QTest::newRow("no listing") << qint64(-1) << false;
}

void TestPop3Reply::sizeAsListed()
{
    QFETCH(qint64, listed);
    QFETCH(bool, accepted);
    QCOMPARE(pop3::sizeAsListed(listed, 100), accepted);
}

void TestPop3Reply::saslMechanisms_data()
{
    QTest::addColumn<QByteArray>("body"); // the CAPA answer after its status line
    QTest::addColumn<QList<QByteArray>>("mechanisms");
    QTest::newRow("dovecot") << QByteArray("CAPA\r\nTOP\r\nUSER\r\nSASL OAUTHBEARER XOAUTH2\r\n")
                             << QList<QByteArray>{"OAUTHBEARER", "XOAUTH2"};
    QTest::newRow("lower case tag, blanks around")
        << QByteArray("sasl  PLAIN   xoauth2 \nUSER\n") << QList<QByteArray>{"PLAIN", "xoauth2"};
    QTest::newRow("no SASL line") << QByteArray("TOP\r\nUSER\r\n") << QList<QByteArray>{};
    QTest::newRow("SASL without mechanisms") << QByteArray("SASL\r\n") << QList<QByteArray>{};
    // Only a line whose first word is SASL counts; X-SASL, or SASL as a later word, does not.
    QTest::newRow("a mechanism named elsewhere")
        << QByteArray("X-SASL OAUTHBEARER\r\nIMPLEMENTATION SASL XOAUTH2\r\n")
        << QList<QByteArray>{};
}

void TestPop3Reply::saslMechanisms()
{
    QFETCH(QByteArray, body);
    QFETCH(QList<QByteArray>, mechanisms);
    QCOMPARE(pop3::saslMechanisms(body), mechanisms);
}

void TestPop3Reply::challenge_data()
{
    QTest::addColumn<QByteArray>("line");
    QTest::addColumn<bool>("isChallenge");
    QTest::addColumn<QByteArray>("text");
    // Both "+ " and a bare "+" are the empty challenge, and the text comes back without its line
    // end.
    QTest::newRow("empty, with its blank") << QByteArray("+ \r\n") << true << QByteArray();
    QTest::newRow("empty, bare") << QByteArray("+\r\n") << true << QByteArray();
    QTest::newRow("base64") << QByteArray("+ eyJzdGF0dXMiOiI0MDEifQ==\r\n") << true
                            << QByteArray("eyJzdGF0dXMiOiI0MDEifQ==");
    QTest::newRow("bare LF") << QByteArray("+ abc\n") << true << QByteArray("abc");
    // "+OK" and text glued to the "+" are not challenges, and got must stay empty for them.
    QTest::newRow("+OK is no challenge") << QByteArray("+OK\r\n") << false << QByteArray();
    QTest::newRow("glued text") << QByteArray("+abc\r\n") << false << QByteArray();
    QTest::newRow("-ERR") << QByteArray("-ERR no\r\n") << false << QByteArray();
}

void TestPop3Reply::challenge()
{
    QFETCH(QByteArray, line);
    QFETCH(bool, isChallenge);
    QFETCH(QByteArray, text);
    QByteArray got;
    QCOMPARE(pop3::parseChallenge(line, got), isChallenge);
    QCOMPARE(got, text);
}

// The helpers need no application object, so no QCoreApplication is created.
QTEST_APPLESS_MAIN(TestPop3Reply)
#include "tst_pop3reply.moc"
