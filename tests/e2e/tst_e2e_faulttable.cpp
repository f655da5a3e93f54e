// One table of faults between the engine process and the real servers, at every step of
// both conversations: the connection reset, the server silent past the time-out, and the
// server's replies dripping in a few bytes at a time; and for POP3, a drip too slow to be
// waited for, and a server that does not dot-stuff (its replies fall out of step with the
// commands). After the faulty pass and one
// normal pass, the outbound file was sent exactly once, or is BAD (sent at most once), or
// still waits unsent; the inbound message is filed exactly once, whole; nothing of ours is
// left half-written. Mailboxes: gina receives, hank is the recipient (this test's alone).
#include "CutProxy.h"
#include "E2eHarness.h"

#include <QtTest>

using pcntest::MailServers;

namespace
{

const QString kGina = QStringLiteral("gina");
const QString kHank = QStringLiteral("hank");

QByteArray attachmentBytes()
{
    QByteArray b;
    for (int i = 0; i < 3000; ++i)
        b.append(char((i * 13) & 0xff));
    return b;
}

// The text holds a line "." and a line that looks like a POP3 reply: a server that does
// not stuff the dot ends the message there for the client, and the rest seems to be the
// answer to the next command.
QByteArray inboundMessage()
{
    return "From: outside@parcelon.test\r\nTo: gina@parcelon.test\r\nSubject: table\r\n"
           "MIME-Version: 1.0\r\nContent-Type: multipart/mixed; boundary=zz\r\n\r\n"
           "--zz\r\nContent-Type: text/plain\r\n\r\nthe text\r\n.\r\n+OK 1 octets\r\n"
           "--zz\r\nContent-Type: application/octet-stream; name=\"table.bin\"\r\n"
           "Content-Transfer-Encoding: base64\r\n\r\n" +
           attachmentBytes().toBase64() + "\r\n--zz--\r\n";
}

using Action = CutProxy::Action;

} // namespace

class TstE2eFaultTable : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase() { PCN_REQUIRE_MAILSERVERS(); }
    void init()
    {
        MailServers::clearMaildir(kGina);
        MailServers::clearMaildir(kHank);
    }

    void faultAtEachStep_data()
    {
        QTest::addColumn<bool>("smtp");
        QTest::addColumn<QByteArray>("trigger"); // empty: the greeting
        QTest::addColumn<int>("action");
        QTest::addColumn<int>("dripBytes"); // per 20 ms; 0: the relay's own pace
        const QList<QPair<const char *, QByteArray>> pop3{
            {"greeting", ""},  {"USER", "USER "}, {"PASS", "PASS "},
            {"STAT", "STAT"},  {"LIST", "LIST"},  {"UIDL", "UIDL"},
            {"RETR", "RETR "}, {"DELE", "DELE "}, {"QUIT", "QUIT"}};
        const QList<QPair<const char *, QByteArray>> smtp{
            {"greeting", ""},    {"EHLO", "EHLO"}, {"AUTH", "AUTH"},       {"MAIL", "MAIL FROM"},
            {"RCPT", "RCPT TO"}, {"DATA", "DATA"}, {"final dot", ".\r\n"}, {"QUIT", "QUIT"}};
        const QList<QPair<const char *, Action>> actions{
            {"reset", Action::Cut}, {"stall", Action::Stall}, {"drip", Action::Drip}};
        for (const auto &[actionName, action] : actions) {
            for (const auto &[step, trigger] : pop3)
                QTest::addRow("POP3 %s: %s", step, actionName)
                    << false << trigger << int(action) << 0;
            for (const auto &[step, trigger] : smtp)
                QTest::addRow("SMTP %s: %s", step, actionName)
                    << true << trigger << int(action) << 0;
        }
        // A byte every 20 ms: never silent for a time-out, far below the floor rate.
        QTest::newRow("POP3 RETR: drip below the floor")
            << false << QByteArray("RETR ") << int(Action::Drip) << -1;
        QTest::newRow("POP3 RETR: dots not stuffed, out of step")
            << false << QByteArray("RETR ") << int(Action::Unstuff) << 0;
    }
    void faultAtEachStep()
    {
        QFETCH(bool, smtp);
        QFETCH(QByteArray, trigger);
        QFETCH(int, action);
        QFETCH(int, dripBytes);
        MailServers::deliver(kGina, inboundMessage());

        e2e::Harness h;
        const QString in = h.mkdir("in"), out = h.mkdir("out"), data = h.mkdir("data");
        QVERIFY(e2e::writeSettledFile(data + "/a.txt", "payload of the table"));
        QVERIFY(e2e::writeSettledFile(
            out + "/x.INF",
            e2e::infoFile(MailServers::address(kHank), data + "/a.txt", "table send", "t")));
        CutProxy pop3(MailServers::pop3Port());
        CutProxy smtpProxy(MailServers::smtpPort());
        CutProxy &proxy = smtp ? smtpProxy : pop3;
        proxy.arm(trigger, 1, CutProxy::Direction::ToClient, 0, Action(action));
        const bool tooSlow = dripBytes < 0;
        if (tooSlow)
            proxy.setDrip(1, 20);
        ProfileRecord p = h.profile("Table", kGina, in, out);
        p.ServerTimeout = 3;
        p.Pop3Port = qint16(pop3.port());
        p.SmtpPort = qint16(smtpProxy.port());
        QVERIFY(h.configure({p}));
        QCOMPARE(h.runOnce(), 0);
        QVERIFY2(proxy.fired(), "the fault never happened");
        const QString firstLog = h.logTexts().join('\n');
        if (tooSlow || Action(action) == Action::Unstuff) {
            // The session ends at once, without QUIT: nothing was filed or deleted.
            const QString why = tooSlow ? "Reply from POP3 server too slow" : "its listing said";
            QVERIFY2(firstLog.contains(why), qPrintable(firstLog));
            QCOMPARE(e2e::listDir(in), QStringList());
            QCOMPARE(MailServers::messages(kGina).size(), 1);
        } else if (Action(action) == Action::Drip) {
            // A slow line is no fault: everything goes through on the first pass.
            QVERIFY2(h.logLinesWith({"ERROR:"}).isEmpty(), qPrintable(firstLog));
            QCOMPARE(e2e::listDir(out), QStringList({"x.PRC"}));
            QCOMPARE(e2e::listDir(in), QStringList({"table.RES", "table.TXT"}));
        }

        // The next pass, straight to the servers.
        QVERIFY(h.configure({h.profile("Table", kGina, in, out)}));
        QCOMPARE(h.runOnce(), 0);
        const QString log = firstLog + "\n----\n" + h.logTexts().join('\n');

        const QStringList outbound = e2e::listDir(out);
        QVERIFY2(outbound.size() == 1, qPrintable(outbound.join(' ')));
        int delivered = 0;
        if (outbound.first() == "x.PRC") {
            delivered = MailServers::waitForMessages(kHank, 1);
            QVERIFY2(delivered == 1, qPrintable(log));
        } else {
            QVERIFY2(outbound.first() == "x.BAD" || outbound.first() == "x.INF", qPrintable(log));
        }
        QTest::qWait(1500); // late deliveries would show now
        delivered = int(MailServers::messages(kHank).size());
        QVERIFY2(delivered <= 1, qPrintable(log));
        if (outbound.first() == "x.INF")
            QCOMPARE(delivered, 0);
        qInfo("%s: outbound %s, delivered %d", QTest::currentDataTag(),
              qPrintable(outbound.first()), delivered);

        QCOMPARE(e2e::listDir(in), QStringList({"table.RES", "table.TXT"}));
        QCOMPARE(e2e::readFile(in + "/table.TXT"), attachmentBytes());
        QCOMPARE(MailServers::messages(kGina), QStringList());
        for (const QString &hidden : QDir(in).entryList(QDir::Hidden | QDir::Files))
            QVERIFY2(!hidden.startsWith(".pcn-") || hidden.startsWith(".pcn-filed-"),
                     qPrintable(hidden));
        QCOMPARE(QDir(out).entryList(QDir::Hidden | QDir::Files), outbound);
    }
};

QTEST_GUILESS_MAIN(TstE2eFaultTable)
#include "tst_e2e_faulttable.moc"
