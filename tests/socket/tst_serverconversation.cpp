// The conversation layer the mail clients sit on, against a scripted server: each reply is
// matched to its own command however the bytes were cut or joined on the way; a command
// given up on is drained when its late reply comes, never taken for the next one's answer;
// and the ways a wait ends with several commands in flight (a stop, a time-out, a reply
// below the floor rate, the server hanging up, this side ending the conversation).

#include "mailengine/socket/ServerConversation.h"
#include "tests/common/ScriptedServer.h"

#include <QtTest>

#include <functional>

using Outcome = ServerConversation::Outcome;

namespace
{

constexpr int kWaitMs = 5000; // for what must come

// The smallest line protocol: every line ending in CR LF settles the reply owed first.
// What each reply settled is logged as "<command> <line>", with "drained " before the
// replies the caller had given up on.
class LineClient : public QObject
{
public:
    explicit LineClient(quint16 port)
    {
        connect(&conv, &ServerConversation::Received, this, &LineClient::frame);
        connect(&conv, &ServerConversation::Lost, this, [this](const QString &reason) {
            lost.append(reason);
            owedWhenLost = conv.OwedCount();
        });
        if (conv.Open(QStringLiteral("127.0.0.1"), port, TlsOptions{}))
            reached = conv.AwaitReached(kWaitMs) == Outcome::Done;
    }

    // The greeting, which every script starts with.
    bool greeted() { return reached && conv.Await(conv.Expect(0), kWaitMs) == Outcome::Done; }

    ServerConversation conv;
    bool reached = false;
    QList<QByteArray> log;
    QList<QByteArray> unowed; // lines that came while nothing was owed
    QStringList lost;         // the reasons of the Lost signals
    qsizetype owedWhenLost = -1;
    std::function<void(const QByteArray &line)> onReply; // after the reply is settled

private:
    void frame(QByteArray &data)
    {
        m_buffer += data;
        qsizetype end;
        while ((end = m_buffer.indexOf("\r\n")) >= 0) {
            const QByteArray line = m_buffer.left(end);
            m_buffer.remove(0, end + 2);
            const ServerConversation::Owed owed = conv.Settle();
            if (owed.ticket == 0)
                unowed.append(line);
            else if (owed.command != 0) // the greeting is not logged
                log.append((owed.wanted ? "" : "drained ") + QByteArray::number(owed.command) +
                           ' ' + line);
            if (onReply)
                onReply(line);
        }
    }

    QByteArray m_buffer;
};

QList<QByteArray> lines(const char *a, const char *b = nullptr, const char *c = nullptr)
{
    QList<QByteArray> out{a};
    for (const char *s : {b, c})
        if (s)
            out.append(s);
    return out;
}

} // namespace

class TestServerConversation : public QObject
{
    Q_OBJECT
private slots:
    void repliesSplitAndJoined_data();
    void repliesSplitAndJoined();
    void givenUpReplyIsDrained_data();
    void givenUpReplyIsDrained();
    void waitEndsWithSeveralInFlight_data();
    void waitEndsWithSeveralInFlight();
    void stopAppliesToOneWait_data();
    void stopAppliesToOneWait();
    void serverHangsUpWhileOwing();
    void endWhileWaiting();
    void forgottenReplyIsNoAnswer();
    void commandBehindLargeText();
};

void TestServerConversation::repliesSplitAndJoined_data()
{
    QTest::addColumn<int>("chunk"); // bytes per write, 0: each group of replies in one write
    QTest::newRow("joined in one write") << 0;
    QTest::newRow("byte by byte") << 1;
    QTest::newRow("cut across replies") << 5;
}

// Three pipelined commands: the three replies, in one write or cut anywhere, each go to
// their own command, the refused one included.
void TestServerConversation::repliesSplitAndJoined()
{
    QFETCH(int, chunk);
    ScriptedServer server("S: +OK hello\nC: ONE\nC: TWO\nC: THREE\n"
                          "S: +OK one\nS: -ERR two\nS: +OK three\n");
    server.setSegments(chunk, 2);
    LineClient client(server.port());
    QVERIFY(client.greeted());
    const auto one = client.conv.Issue(1, "ONE");
    const auto two = client.conv.Issue(2, "TWO", 512);
    const auto three = client.conv.Issue(3, "THREE");
    QVERIFY(one && two > one && three > two);
    QCOMPARE(client.conv.OwedCount(), 3);
    QCOMPARE(client.conv.OwedReplies()[1].limit, 512);
    QCOMPARE(client.conv.Await(two, kWaitMs), Outcome::Done);
    QVERIFY(client.conv.IsSettled(one));
    QCOMPARE(client.conv.Await(three, kWaitMs), Outcome::Done);
    QCOMPARE(client.log, lines("1 +OK one", "2 -ERR two", "3 +OK three"));
    QVERIFY(!client.conv.Owes());
    QVERIFY(client.unowed.isEmpty());
    QVERIFY2(server.failure().isEmpty(), qPrintable(server.failure()));
}

void TestServerConversation::givenUpReplyIsDrained_data()
{
    QTest::addColumn<QString>("how");
    QTest::newRow("the wait timed out") << QStringLiteral("timeout");
    QTest::newRow("the wait was stopped") << QStringLiteral("stop");
    QTest::newRow("given up without a wait") << QStringLiteral("give up");
}

// The late reply to a command given up on comes joined to the reply of the command sent
// after it: it is drained, and the next command gets its own reply.
void TestServerConversation::givenUpReplyIsDrained()
{
    QFETCH(QString, how);
    ScriptedServer server("S: +OK hello\nC: SLOW\nC: NEXT\nW: 300\nS: +OK slow\nS: +OK next\n");
    LineClient client(server.port());
    QVERIFY(client.greeted());
    const auto slow = client.conv.Issue(1, "SLOW");
    if (how == QLatin1String("timeout")) {
        QCOMPARE(client.conv.Await(slow, 50), Outcome::TimedOut);
    } else if (how == QLatin1String("stop")) {
        QTimer::singleShot(50, &client, [&client] { client.conv.Stop(); });
        QCOMPARE(client.conv.Await(slow, kWaitMs), Outcome::Stopped);
    } else {
        client.conv.GiveUp(slow);
    }
    QVERIFY(!client.conv.IsSettled(slow)); // still owed, no longer wanted
    QVERIFY(!client.conv.Front()->wanted);
    const auto next = client.conv.Issue(2, "NEXT");
    QCOMPARE(client.conv.Await(next, kWaitMs), Outcome::Done);
    QCOMPARE(client.log, lines("drained 1 +OK slow", "2 +OK next"));
    QVERIFY2(server.failure().isEmpty(), qPrintable(server.failure()));
}

void TestServerConversation::waitEndsWithSeveralInFlight_data()
{
    QTest::addColumn<QByteArray>("replies");
    QTest::addColumn<int>("chunk");
    QTest::addColumn<int>("gapMs");
    QTest::addColumn<qint64>("floorRate");
    QTest::addColumn<int>("timeoutMs");
    QTest::addColumn<bool>("stop");
    QTest::addColumn<Outcome>("outcome");
    const QByteArray late = "W: 600\nS: +OK first of three\nS: +OK second\nS: +OK third\n";
    const QByteArray dripped = "S: +OK first of three\nS: +OK second\nS: +OK third\n";
    QTest::newRow("stopped") << late << 0 << 0 << qint64(0) << kWaitMs << true << Outcome::Stopped;
    QTest::newRow("timed out") << late << 0 << 0 << qint64(0) << 150 << false << Outcome::TimedOut;
    // A byte every 40 ms: never silent for the time-out, far below 1000 bytes a second.
    QTest::newRow("too slow") << dripped << 1 << 40 << qint64(1000) << 200 << false
                              << Outcome::TooSlow;
}

// Three commands in flight, the second sent ahead (kept): however the wait for the third
// ends, the first and third are given up and drained when their replies come; the kept one
// still gets its reply.
void TestServerConversation::waitEndsWithSeveralInFlight()
{
    QFETCH(QByteArray, replies);
    QFETCH(int, chunk);
    QFETCH(int, gapMs);
    QFETCH(qint64, floorRate);
    QFETCH(int, timeoutMs);
    QFETCH(bool, stop);
    QFETCH(Outcome, outcome);
    ScriptedServer server("S: +OK hello\nC: A\nC: B\nC: C\n" + replies);
    LineClient client(server.port());
    client.conv.SetFloorRate(0);
    QVERIFY(client.greeted());
    server.setSegments(chunk, gapMs);
    client.conv.SetFloorRate(floorRate);
    client.conv.Issue(1, "A");
    client.conv.Issue(2, "B");
    client.conv.OwedReplies().back().kept = true;
    const auto c = client.conv.Issue(3, "C");
    if (stop)
        QTimer::singleShot(100, &client, [&client] { client.conv.Stop(); });
    QCOMPARE(client.conv.Await(c, timeoutMs), outcome);
    QVERIFY(client.log.isEmpty()); // the wait ended before any reply came
    QCOMPARE(client.conv.OwedCount(), 3);
    QList<bool> wanted;
    for (const ServerConversation::Owed &o : client.conv.OwedReplies())
        wanted.append(o.wanted);
    QCOMPARE(wanted, (QList<bool>{false, true, false}));
    client.conv.SetFloorRate(0);
    QCOMPARE(client.conv.AwaitUntil([&client] { return !client.conv.Owes(); }, kWaitMs),
             Outcome::Done);
    QCOMPARE(client.log,
             lines("drained 1 +OK first of three", "2 +OK second", "drained 3 +OK third"));
}

void TestServerConversation::stopAppliesToOneWait_data()
{
    QTest::addColumn<bool>("fromHandler");
    // A stop asked for while nothing waits has no effect.
    QTest::newRow("while nothing waits") << false;
    // A handler reports a refused command and stops the wait, but the reply waited for
    // came in the same read: that wait is done, and the stop is not left for the next.
    QTest::newRow("by a handler, as the awaited reply came") << true;
}

void TestServerConversation::stopAppliesToOneWait()
{
    QFETCH(bool, fromHandler);
    ScriptedServer server("S: +OK hello\nC: A\nC: B\nS: -ERR a\nS: +OK b\nC: C\nS: +OK c\n");
    LineClient client(server.port());
    QVERIFY(client.greeted());
    client.conv.Issue(1, "A");
    const auto b = client.conv.Issue(2, "B");
    if (fromHandler) {
        client.onReply = [&client](const QByteArray &line) {
            if (line.startsWith("-ERR"))
                client.conv.Stop();
        };
    } else {
        client.conv.Stop();
    }
    QCOMPARE(client.conv.Await(b, kWaitMs), Outcome::Done);
    client.onReply = nullptr;
    QCOMPARE(client.conv.Await(client.conv.Issue(3, "C"), kWaitMs), Outcome::Done);
    QCOMPARE(client.log, lines("1 -ERR a", "2 +OK b", "3 +OK c"));
}

// The server answers the first of two commands and hangs up: the wait for the second ends
// at once with Lost; the Lost signal comes once, while the reply lost is still owed; then
// nothing is owed and every later wait ends at once.
void TestServerConversation::serverHangsUpWhileOwing()
{
    ScriptedServer server("S: +OK hello\nC: A\nC: B\nS: +OK a\nX:\n");
    LineClient client(server.port());
    QVERIFY(client.greeted());
    const auto a = client.conv.Issue(1, "A");
    const auto b = client.conv.Issue(2, "B");
    QCOMPARE(client.conv.Await(b, kWaitMs), Outcome::Lost);
    QVERIFY(client.conv.IsSettled(a));
    QCOMPARE(client.log, lines("1 +OK a"));
    QCOMPARE(client.lost, QStringList{QString()}); // an orderly close: no socket error
    QCOMPARE(client.owedWhenLost, 1);
    QVERIFY(client.conv.IsLost());
    QVERIFY(!client.conv.IsOpen());
    QVERIFY(!client.conv.Owes());
    QCOMPARE(client.conv.Await(client.conv.Expect(3), kWaitMs), Outcome::Lost);
    QCOMPARE(client.lost.size(), 1);
}

// This side ends the conversation while a reply is owed: the wait ends with Ended, nothing
// more is read (the late reply is never framed), and it is no loss.
void TestServerConversation::endWhileWaiting()
{
    ScriptedServer server("S: +OK hello\nC: A\nW: 300\nS: +OK a\n");
    LineClient client(server.port());
    QVERIFY(client.greeted());
    const auto a = client.conv.Issue(1, "A");
    QTimer::singleShot(50, &client, [&client] { client.conv.End(QStringLiteral("out of step")); });
    QCOMPARE(client.conv.Await(a, kWaitMs), Outcome::Ended);
    QVERIFY(client.conv.IsEnded());
    QCOMPARE(client.conv.EndReason(), QStringLiteral("out of step"));
    QVERIFY(!client.conv.Owes());
    QVERIFY(!client.conv.IsOpen());
    QTest::qWait(500);
    QVERIFY(client.log.isEmpty());
    QVERIFY(client.unowed.isEmpty());
    QVERIFY(client.lost.isEmpty());
    QCOMPARE(client.conv.Await(client.conv.Expect(2), kWaitMs), Outcome::Ended);
}

// The session starts over while a reply is owed: the wait for it ends at once, and not as
// if the reply had come.
void TestServerConversation::forgottenReplyIsNoAnswer()
{
    ScriptedServer server("S: +OK hello\nC: A\nW: 1000\nS: +OK a\n");
    LineClient client(server.port());
    QVERIFY(client.greeted());
    const auto a = client.conv.Issue(1, "A");
    QTimer::singleShot(50, &client, [&client] { client.conv.Forget(); });
    QCOMPARE(client.conv.Await(a, kWaitMs), Outcome::Stopped);
    QVERIFY(client.conv.IsForgotten(a));
    QVERIFY(client.conv.IsOpen());
}

// A command issued while the socket still holds bytes it has not taken (a large text just
// handed over) goes out behind them, and they go whole: the socket would replace them.
void TestServerConversation::commandBehindLargeText()
{
    ScriptedServer server("S: +OK hello\nC: *\nC: NOOP\nS: +OK noop\n");
    LineClient client(server.port());
    QVERIFY(client.greeted());
    const QByteArray text(3 << 20, 'x');
    QVERIFY(client.conv.SendRaw(text + "\r\n"));
    const auto noop = client.conv.Issue(1, "NOOP");
    QVERIFY(noop);
    QCOMPARE(client.conv.Await(noop, kWaitMs), Outcome::Done);
    QCOMPARE(client.log, lines("1 +OK noop"));
    QCOMPARE(server.received().value(0).size(), text.size());
    QCOMPARE(server.received().value(1), QByteArray("NOOP"));
}

QTEST_MAIN(TestServerConversation)
#include "tst_serverconversation.moc"
