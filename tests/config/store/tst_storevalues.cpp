// The values the engine and the dialogs read the same way: the port a connection uses for a
// stored port and security mode, and the processing schedule AutoExit.
#include "config/store/AutoExitSetting.h"
#include "config/store/Mdl_FicheiroConf.h"
#include "config/store/ServerPorts.h"

#include <QtTest>

using ServerPorts::Service;
// Registering the enums with the meta-type system lets them be data columns and be read with
// QFETCH.
Q_DECLARE_METATYPE(ServerPorts::Service)
Q_DECLARE_METATYPE(AutoExitSetting::Form)

namespace
{
// qint16 copies of the three TlsMode values; the data rows convert them to int and the tests
// convert them back to TlsMode.
constexpr qint16 Plain = qint16(TlsMode::Plain);
constexpr qint16 StartTls = qint16(TlsMode::StartTls);
constexpr qint16 Tls = qint16(TlsMode::Implicit);
} // namespace

class TestStoreValues : public QObject
{
    Q_OBJECT
private slots:
    // A stored port of 0 means the service's usual port for the mode; any other stored port is
    // used unchanged, even one that belongs to another mode. With 0 stored, STARTTLS gives the
    // plain port (110, 25), unlike DefaultPort, which gives 587 for SMTP STARTTLS.
    void effectivePort_data()
    {
        QTest::addColumn<Service>("service");
        QTest::addColumn<int>("stored"); // the 16-bit value of the profile record
        QTest::addColumn<int>("security");
        QTest::addColumn<int>("port");
        QTest::newRow("POP3 0 plain") << Service::Pop3 << 0 << int(Plain) << 110;
        QTest::newRow("POP3 0 STARTTLS") << Service::Pop3 << 0 << int(StartTls) << 110;
        QTest::newRow("POP3 0 TLS") << Service::Pop3 << 0 << int(Tls) << 995;
        QTest::newRow("POP3 110 TLS kept") << Service::Pop3 << 110 << int(Tls) << 110;
        QTest::newRow("POP3 995 plain kept") << Service::Pop3 << 995 << int(Plain) << 995;
        QTest::newRow("POP3 11995") << Service::Pop3 << 11995 << int(Tls) << 11995;
        QTest::newRow("SMTP 0 plain") << Service::Smtp << 0 << int(Plain) << 25;
        QTest::newRow("SMTP 0 STARTTLS") << Service::Smtp << 0 << int(StartTls) << 25;
        QTest::newRow("SMTP 0 TLS") << Service::Smtp << 0 << int(Tls) << 465;
        QTest::newRow("SMTP 587 STARTTLS") << Service::Smtp << 587 << int(StartTls) << 587;
        // Ports of 32768 and above are stored as negative 16-bit values.
        QTest::newRow("SMTP 44000") << Service::Smtp << int(qint16(44000)) << int(Plain) << 44000;
        // -1 is the 16-bit pattern of 65535, so the effective port is read as unsigned: 65535.
        QTest::newRow("POP3 65535") << Service::Pop3 << -1 << int(Tls) << 65535;
        // A mode value of 7 is not Implicit, so a stored 0 gives the plain port.
        QTest::newRow("unknown mode is not TLS") << Service::Pop3 << 0 << 7 << 110;
    }
    void effectivePort()
    {
        QFETCH(Service, service);
        QFETCH(int, stored);
        QFETCH(int, security);
        QFETCH(int, port);
        // qint16(stored) reproduces the record's 16-bit value. The result is compared as int,
        // which shows that EffectivePort yields the unsigned port, for example 44000 and not a
        // negative value.
        QCOMPARE(int(ServerPorts::EffectivePort(service, qint16(stored), TlsMode(security))), port);
    }

    // The ports the dialogs propose for each mode; here SMTP STARTTLS has its own default, 587.
    void defaultPorts_data()
    {
        QTest::addColumn<Service>("service");
        QTest::addColumn<int>("security");
        QTest::addColumn<int>("port");
        QTest::newRow("POP3 plain") << Service::Pop3 << int(Plain) << 110;
        QTest::newRow("POP3 STARTTLS") << Service::Pop3 << int(StartTls) << 110;
        QTest::newRow("POP3 TLS") << Service::Pop3 << int(Tls) << 995;
        QTest::newRow("SMTP plain") << Service::Smtp << int(Plain) << 25;
        QTest::newRow("SMTP STARTTLS") << Service::Smtp << int(StartTls) << 587;
        QTest::newRow("SMTP TLS") << Service::Smtp << int(Tls) << 465;
    }
    void defaultPorts()
    {
        QFETCH(Service, service);
        QFETCH(int, security);
        QFETCH(int, port);
        QCOMPARE(int(ServerPorts::DefaultPort(service, TlsMode(security))), port);
        // Every mode's default counts as a default, so a change of mode may replace it.
        QVERIFY(ServerPorts::IsDefaultPort(service, quint16(port)));
    }

    // Neighbours of the defaults, the other service's defaults, 0, and ports chosen by a user are
    // not defaults; QVERIFY2 names the failing port.
    void otherPortsAreNoDefaults()
    {
        for (quint16 p : {0, 24, 26, 111, 143, 994, 996, 2525, 11995})
            QVERIFY2(!ServerPorts::IsDefaultPort(Service::Pop3, p), qPrintable(QString::number(p)));
        for (quint16 p : {0, 110, 995, 586, 588, 464, 2525})
            QVERIFY2(!ServerPorts::IsDefaultPort(Service::Smtp, p), qPrintable(QString::number(p)));
    }

    // The last character is the unit and the characters before it are the count text, whose
    // leading number is the count. For example "51" gives count 5 and unit 1, "100" gives 10 and
    // 0, and "-1" gives exit after processing. "0", empty and blank text give a single pass. A
    // last character that is not a digit gives unit 0 ("5x"), and "abc" keeps "ab" as its count
    // text with count 0.
    void parseAutoExit_data()
    {
        QTest::addColumn<QString>("stored");
        QTest::addColumn<AutoExitSetting::Form>("form");
        QTest::addColumn<QString>("countText");
        QTest::addColumn<qint64>("count");
        QTest::addColumn<qint64>("unit");
        using F = AutoExitSetting::Form;
        QTest::newRow("51") << "51" << F::Interval << "5" << qint64(5) << qint64(1);
        QTest::newRow("100") << "100" << F::Interval << "10" << qint64(10) << qint64(0);
        QTest::newRow("12") << "12" << F::Interval << "1" << qint64(1) << qint64(2);
        QTest::newRow("9992") << "9992" << F::Interval << "999" << qint64(999) << qint64(2);
        QTest::newRow("-1") << "-1" << F::ExitAfterProcessing << "-" << qint64(0) << qint64(1);
        QTest::newRow("0") << "0" << F::SinglePass << "" << qint64(0) << qint64(0);
        QTest::newRow("absent") << "" << F::SinglePass << "" << qint64(0) << qint64(0);
        QTest::newRow("blank") << " " << F::SinglePass << "" << qint64(0) << qint64(0);
        QTest::newRow("a word") << "abc" << F::SinglePass << "ab" << qint64(0) << qint64(0);
        QTest::newRow("unit not a digit") << "5x" << F::Interval << "5" << qint64(5) << qint64(0);
        QTest::newRow("blanks before") << "  51" << F::Interval << "  5" << qint64(5) << qint64(1);
    }
    void parseAutoExit()
    {
        QFETCH(QString, stored);
        QFETCH(AutoExitSetting::Form, form);
        QFETCH(QString, countText);
        QFETCH(qint64, count);
        QFETCH(qint64, unit);
        const AutoExitSetting::Schedule s = AutoExitSetting::Parse(stored);
        QCOMPARE(s.form(), form);
        QCOMPARE(s.countText, countText);
        QCOMPARE(s.count, count);
        QCOMPARE(s.unit, unit);
    }

    // Exit after processing wins over a repeat and gives "-1". Neither gives "0". Otherwise the
    // output is the interval's leading number followed by the unit digit: "007" with unit 2 gives
    // "72", "5x" gives "51" and " 3" with unit 0 gives "30".
    void formatAutoExit_data()
    {
        QTest::addColumn<bool>("exitAfter");
        QTest::addColumn<bool>("every");
        QTest::addColumn<QString>("interval");
        QTest::addColumn<int>("unit");
        QTest::addColumn<QString>("stored");
        QTest::newRow("exit") << true << false << "" << -1 << "-1";
        QTest::newRow("exit wins") << true << true << "5" << 1 << "-1";
        QTest::newRow("neither") << false << false << "5" << 1 << "0";
        QTest::newRow("every 5 minutes") << false << true << "5" << 1 << "51";
        QTest::newRow("5 and a letter") << false << true << "5x" << 1 << "51";
        QTest::newRow("007 hours") << false << true << "007" << 2 << "72";
        QTest::newRow("10 seconds") << false << true << "10" << 0 << "100";
        QTest::newRow("blank before") << false << true << " 3" << 0 << "30";
    }
    void formatAutoExit()
    {
        QFETCH(bool, exitAfter);
        QFETCH(bool, every);
        QFETCH(QString, interval);
        QFETCH(int, unit);
        QFETCH(QString, stored);
        QCOMPARE(AutoExitSetting::Format(exitAfter, every, interval, unit), stored);
    }

    // Skips leading blanks and tabs, accepts one sign, then reads ASCII digits up to the first
    // other character. Text with no leading number gives 0, and an Arabic-Indic digit does not
    // count as a digit.
    void leadingNumber_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<qint64>("value");
        QTest::newRow("digits") << "1" << qint64(1);
        QTest::newRow("sign") << "-12x" << qint64(-12);
        QTest::newRow("plus") << "+7" << qint64(7);
        QTest::newRow("tab and blanks") << "\t 42 1" << qint64(42);
        QTest::newRow("none") << "x1" << qint64(0);
        QTest::newRow("empty") << "" << qint64(0);
        QTest::newRow("non-ASCII digit") << QString::fromUtf8("\u0661") << qint64(0);
    }
    void leadingNumber()
    {
        QFETCH(QString, text);
        QFETCH(qint64, value);
        QCOMPARE(AutoExitSetting::LeadingNumber(text), value);
    }
};

QTEST_GUILESS_MAIN(TestStoreValues)
#include "tst_storevalues.moc"
