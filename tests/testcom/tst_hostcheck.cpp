// Address and host-name checks, name resolution, ICMP echo and the host connectivity test.

#include "mailengine/mime/AddressValidation.h"
#include "mailengine/socket/IcmpEcho.h"
#include "mailengine/testcom/HostLookup.h"
#include "mailengine/testcom/Test_Com.h"

#include <QtTest>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace
{

// Whether this process may open any kind of ICMP socket (root may open a raw one).
bool icmpPermitted()
{
    // The datagram kind is tried first because some systems allow it without privileges. The
    // socket is closed at once, since only the permission matters.
    for (int type : {SOCK_DGRAM, SOCK_RAW}) {
        const int fd = ::socket(AF_INET, type, IPPROTO_ICMP);
        if (fd >= 0) {
            ::close(fd);
            return true;
        }
    }
    return false;
}

// Counts attempts and answers from a script instead of the network.
class ScriptedTestCom : public Test_Com
{
public:
    // A missing entry yields -11010, which the attempt rows treat as an unanswered attempt.
    QList<int> results; // one per attempt; missing ones fail
    int attempts = 0;
    // TestHost reaches the network only through this override. Counting calls therefore shows how
    // many attempts it made.
    int PingHost(const QString &) override
    {
        const int r = attempts < results.size() ? results.at(attempts) : -11010;
        ++attempts;
        return r;
    }

protected:
    // With no pause, the retry loops run at full speed; the time-out test below depends on this.
    void PauseBetweenAttempts() override {}
};

} // namespace

class TestHostCheck : public QObject
{
    Q_OBJECT

private slots:
    void hostSyntax_data();
    void hostSyntax();
    void emailAddress_data();
    void emailAddress();
    void parseDottedAddress_data();
    void parseDottedAddress();
    void resolution();
    void pingLoopback();
    void pingHostLoopback();
    void testHostAttempts_data();
    void testHostAttempts();
    void testHostTimeMode();
};

// Each row gives the expected result of the strict dotted-address check and of the looser
// host-name check, which also accepts valid addresses.
void TestHostCheck::hostSyntax_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("dotted");
    QTest::addColumn<bool>("host");

    QTest::newRow("private address") << "10.0.0.1" << true << true;
    // 239 is the highest first number accepted and 240 the lowest rejected.
    QTest::newRow("239 first") << "239.255.255.255" << true << true;
    QTest::newRow("240 first") << "240.0.0.1" << false << false;
    QTest::newRow("three numbers") << "1.2.3" << false << false;
    QTest::newRow("256 last") << "1.2.3.256" << false << false;
    QTest::newRow("five numbers") << "1.2.3.4.5" << false << false;
    QTest::newRow("empty part") << "1..3.4" << false << false;
    QTest::newRow("sign") << "1.2.3.+4" << false << false;
    // The host check accepts surrounding spaces while the dotted check does not.
    QTest::newRow("address with spaces") << " 10.0.0.1 " << false << true;
    QTest::newRow("three-part com") << "mail.example.com" << false << true;
    QTest::newRow("lower case") << "smtp.example.org" << false << true;
    QTest::newRow("country code") << "mail.example.pt" << false << true;
    // A name needs at least two labels, and the last label must be two or more letters.
    QTest::newRow("one part") << "localhost" << false << false;
    QTest::newRow("single-letter tld") << "mail.example.c" << false << false;
    QTest::newRow("info") << "mail.example.info" << false << true;
    QTest::newRow("io") << "example.io" << false << true;
    QTest::newRow("app") << "mail.example.app" << false << true;
    QTest::newRow("xyz") << "mail.example.xyz" << false << true;
    // The last label may be any run of 2 to 63 letters. It may also be an xn-- label, in either
    // case, if something follows the prefix and does not end in a hyphen.
    QTest::newRow("long tld") << "a.international" << false << true;
    QTest::newRow("idn tld") << "example.xn--p1ai" << false << true;
    QTest::newRow("idn tld upper") << "EXAMPLE.XN--80ASEHDB" << false << true;
    QTest::newRow("bare xn--") << "example.xn--" << false << false;
    QTest::newRow("idn hyphen end") << "example.xn--abc-" << false << false;
    QTest::newRow("digit tld") << "example.c0m" << false << false;
    QTest::newRow("hyphen tld") << "example.co-m" << false << false;
    // 64 letters in the last label is one over the 63 allowed.
    QTest::newRow("tld of 64 letters") << "a." + QString(64, 'a') << false << false;
    QTest::newRow("tld of 63 letters") << "a." + QString(63, 'a') << false << true;
    QTest::newRow("trailing dot") << "example.com." << false << false;
    QTest::newRow("empty") << "" << false << false;
}

void TestHostCheck::hostSyntax()
{
    QFETCH(QString, text);
    QFETCH(bool, dotted);
    QFETCH(bool, host);
    QCOMPARE(IsValidDottedAddress(text), dotted);
    QCOMPARE(IsValidHostName(text), host);
}

void TestHostCheck::emailAddress_data()
{
    QTest::addColumn<QString>("address");
    QTest::addColumn<bool>("valid");

    QTest::newRow("plain") << "someone@example.com" << true;
    QTest::newRow("new tld") << "someone@example.io" << true;
    QTest::newRow("address host") << "postmaster@10.1.2.3" << true;
    // Only the part after the single at sign is checked; an empty local part passes.
    QTest::newRow("local part not examined") << "@mail.example.com" << true;
    QTest::newRow("two at signs") << "a@b@example.com" << false;
    QTest::newRow("no at sign") << "example.com" << false;
    QTest::newRow("bad host") << "someone@localhost" << false;
}

void TestHostCheck::emailAddress()
{
    QFETCH(QString, address);
    QFETCH(bool, valid);
    // A copy is passed so the test can check that the check leaves its argument unchanged.
    QString arg = address;
    QCOMPARE(IsValidEmailAddress(arg), valid);
    QCOMPARE(arg, address);
}

void TestHostCheck::parseDottedAddress_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<quint32>("hostOrder"); // 0 = not an address

    QTest::newRow("loopback") << "127.0.0.1" << quint32(0x7f000001);
    // Each part wraps modulo 256: 257 becomes 1, giving 10.0.0.1.
    QTest::newRow("above 255 wraps") << "10.0.0.257" << quint32(0x0a000001);
    QTest::newRow("three parts") << "10.0.1" << quint32(0);
    QTest::newRow("a name of four labels") << "mail.example.co.uk" << quint32(0);
    QTest::newRow("empty part") << "10..0.1" << quint32(0);
}

void TestHostCheck::parseDottedAddress()
{
    QFETCH(QString, text);
    QFETCH(quint32, hostOrder);
    // ParseDottedAddress returns network byte order, so the expected host-order value is
    // converted. A zero stays zero.
    QCOMPARE(Test_Com::ParseDottedAddress(text), quint32(htonl(hostOrder)));
}

// This assumes localhost resolves to 127.0.0.1. The .invalid name is a reserved name that never
// resolves, so it yields an empty string.
void TestHostCheck::resolution()
{
    QCOMPARE(Test_Com::ResolveHostAddress(QStringLiteral("localhost")),
             QStringLiteral("127.0.0.1"));
    QCOMPARE(Test_Com::ResolveHostAddress(QStringLiteral(" localhost ")),
             QStringLiteral("127.0.0.1"));
    QCOMPARE(Test_Com::ResolveHostAddress(QStringLiteral("no-such-host.invalid")), QString());

    // The caller's variable is written back trimmed.
    QString name = QStringLiteral("  localhost ");
    QCOMPARE(GetIPAddress(name), QStringLiteral("127.0.0.1"));
    QCOMPARE(name, QStringLiteral("localhost"));
    QString bad = QStringLiteral("no-such-host.invalid");
    QCOMPARE(GetIPAddress(bad), QString());

    // An empty name stands for the local computer, and the name is filled in.
    QString local;
    // The return value is ignored; only the name written back is checked.
    GetIPAddress(local);
    QCOMPARE(local, GetIPHost());
    QVERIFY(!local.isEmpty());
}

void TestHostCheck::pingLoopback()
{
    QString address = QStringLiteral("127.0.0.1");
    QString rtt = QStringLiteral("unset");
    QString size = QStringLiteral("unset");
    bool match = false;
    // Ping runs before the permission check, so the failure branch also shows that a failed ping
    // leaves every output argument as it was.
    const bool ok = Ping(address, rtt, size, match);
    if (!icmpPermitted()) {
        // Neither socket kind may be opened: the ping fails and touches nothing.
        QVERIFY(!ok);
        QCOMPARE(address, QStringLiteral("127.0.0.1"));
        QCOMPARE(rtt, QStringLiteral("unset"));
        QCOMPARE(size, QStringLiteral("unset"));
        return;
    }
    QVERIFY(ok);
    QCOMPARE(address, QStringLiteral("127.0.0.1"));
    // The reply size is reported as text, and rtt must parse as an unsigned decimal.
    QCOMPARE(size, QStringLiteral("32 bytes"));
    QVERIFY(match);
    bool numeric = false;
    rtt.toUInt(&numeric);
    QVERIFY(numeric);

    // By name: the target is resolved, and the answering address comes back.
    QString byName = QStringLiteral(" localhost ");
    QVERIFY(Ping(byName));
    QCOMPARE(byName, QStringLiteral("127.0.0.1"));

    QString unknown = QStringLiteral("no-such-host.invalid");
    QVERIFY(!Ping(unknown));
}

void TestHostCheck::pingHostLoopback()
{
    Test_Com com;
    if (!icmpPermitted()) {
        // 11050 is the value expected from PingHost when neither socket kind can be opened.
        QCOMPARE(com.PingHost(QStringLiteral("127.0.0.1")), 11050);
        return;
    }
    QCOMPARE(com.PingHost(QStringLiteral("127.0.0.1")), 0);
    QCOMPARE(com.PingHost(QStringLiteral("localhost")), 0);
    QVERIFY(com.PingHost(QStringLiteral("no-such-host.invalid")) < 0);

    QString host = QStringLiteral("127.0.0.1");
    // A time-out of 0 selects the mode that counts tries, here two.
    qint16 timeout = 0, tries = 2;
    QVERIFY(com.TestHost(host, timeout, tries));
}

void TestHostCheck::testHostAttempts_data()
{
    QTest::addColumn<int>("tries");
    QTest::addColumn<QList<int>>("script");
    QTest::addColumn<bool>("result");
    QTest::addColumn<int>("attempts");

    // Zero or negative tries make no attempt and return false.
    QTest::newRow("nothing to do") << 0 << QList<int>{0} << false << 0;
    QTest::newRow("negative tries") << -3 << QList<int>{0} << false << 0;
    QTest::newRow("three unanswered") << 3 << QList<int>{} << false << 3;
    QTest::newRow("second answers") << 3 << QList<int>{-11010, 0} << true << 2;
    // A result of 0 ends the loop at once with true.
    QTest::newRow("error report is an answer") << 3 << QList<int>{0} << true << 1;
    // A repeated 11050 does not stop the retries early: both tries are used.
    QTest::newRow("no socket") << 2 << QList<int>{11050, 11050} << false << 2;
}

void TestHostCheck::testHostAttempts()
{
    QFETCH(int, tries);
    QFETCH(QList<int>, script);
    QFETCH(bool, result);
    QFETCH(int, attempts);

    ScriptedTestCom com;
    com.results = script;
    // The address is never contacted, because PingHost is scripted.
    QString host = QStringLiteral("192.0.2.7");
    qint16 timeout = 0;
    // TestHost takes the count by reference, so a qint16 variable is passed.
    qint16 n = qint16(tries);
    QCOMPARE(com.TestHost(host, timeout, n), result);
    QCOMPARE(com.attempts, attempts);
}

void TestHostCheck::testHostTimeMode()
{
    // With a time-out the retry count plays no part; the first answer ends the test.
    ScriptedTestCom com;
    // Three misses and then an answer: with a time-out the loop runs past the single try and stops
    // at the fourth attempt.
    com.results = {-11010, -11010, -11010, 0};
    QString host = QStringLiteral("192.0.2.7");
    qint16 timeout = 5, tries = 1;
    QVERIFY(com.TestHost(host, timeout, tries));
    QCOMPARE(com.attempts, 4);

    // Unanswered: at least one attempt, and it ends once the time has passed.
    ScriptedTestCom silent;
    // Because the pause is empty, the silent run may make many attempts within the second, so only
    // a lower bound is checked.
    qint16 oneSecond = 1, none = 0;
    QVERIFY(!silent.TestHost(host, oneSecond, none));
    QVERIFY(silent.attempts >= 1);
}

QTEST_GUILESS_MAIN(TestHostCheck)
#include "tst_hostcheck.moc"
