// The connect recipe shared by the engine and the connection test: which steps follow a
// failed first attempt, and the seconds each attempt gets.

#include "mailengine/testcom/ConnectTwice.h"

#include <QStringList>
#include <QtTest>

class TestConnectTwice : public QObject
{
    Q_OBJECT
private slots:
    void steps_data();
    void steps();
};

void TestConnectTwice::steps_data()
{
    QTest::addColumn<QList<bool>>("answers"); // what each attempt gives, in order
    QTest::addColumn<bool>("silent");         // the server took the connection, said nothing
    QTest::addColumn<QString>("abandonAt");   // the step after which the caller gives up
    QTest::addColumn<QStringList>("steps");
    QTest::addColumn<bool>("connected");

    QTest::newRow("first attempt connects")
        << QList<bool>{true} << false << "" << QStringList{"attempt 10"} << true;
    QTest::newRow("host down, second attempt connects")
        << QList<bool>{false, true} << false << ""
        << QStringList{"attempt 10", "probe", "attempt 45"} << true;
    QTest::newRow("host down, both fail")
        << QList<bool>{false, false} << false << ""
        << QStringList{"attempt 10", "probe", "attempt 45"} << false;
    QTest::newRow("silent server: no probe, no second attempt")
        << QList<bool>{false} << true << "" << QStringList{"attempt 10"} << false;
    QTest::newRow("given up in the first attempt")
        << QList<bool>{false} << false << "attempt 10" << QStringList{"attempt 10"} << false;
    QTest::newRow("given up in the probe")
        << QList<bool>{false} << false << "probe" << QStringList{"attempt 10", "probe"} << false;
}

void TestConnectTwice::steps()
{
    QFETCH(QList<bool>, answers);
    QFETCH(bool, silent);
    QFETCH(QString, abandonAt);
    QFETCH(QStringList, steps);
    QFETCH(bool, connected);

    QStringList seen;
    bool givenUp = false;
    ConnectAttempts a;
    a.FirstSeconds = 10;
    a.ProfileSeconds = 45;
    a.Attempt = [&](qint16 seconds) {
        seen << QStringLiteral("attempt %1").arg(seconds);
        givenUp = givenUp || seen.last() == abandonAt;
        return answers.value(seen.filter("attempt").size() - 1);
    };
    a.ReachedButSilent = [&] { return silent; };
    a.ProbeHost = [&] {
        seen << QStringLiteral("probe");
        givenUp = givenUp || abandonAt == u"probe";
    };
    a.Abandoned = [&] { return givenUp; };
    QCOMPARE(ConnectTwice(a), connected);
    QCOMPARE(seen, steps);
}

QTEST_GUILESS_MAIN(TestConnectTwice)
#include "tst_connecttwice.moc"
