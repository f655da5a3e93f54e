// The one port function: the port a profile's server is reached on, from its stored port
// and TLS mode.
#include "config/store/ServerPorts.h"

#include <QTest>

using ServerPorts::Service;

class TestServerPorts : public QObject
{
    Q_OBJECT

private slots:
    void effectivePort_data()
    {
        QTest::addColumn<int>("service"); // 0 POP3, 1 SMTP
        QTest::addColumn<int>("stored");
        QTest::addColumn<int>("mode");
        QTest::addColumn<int>("port");
        // Port 0 is the protocol's own: TLS from the start has a port of its own (RFC 8314),
        // STARTTLS begins in the clear on the plain port.
        QTest::newRow("POP3 plain") << 0 << 0 << int(TlsMode::Plain) << 110;
        QTest::newRow("POP3 STLS") << 0 << 0 << int(TlsMode::StartTls) << 110;
        QTest::newRow("POP3 TLS") << 0 << 0 << int(TlsMode::Implicit) << 995;
        QTest::newRow("SMTP plain") << 1 << 0 << int(TlsMode::Plain) << 25;
        QTest::newRow("SMTP STARTTLS") << 1 << 0 << int(TlsMode::StartTls) << 25;
        QTest::newRow("SMTP TLS") << 1 << 0 << int(TlsMode::Implicit) << 465;
        QTest::newRow("given port kept") << 1 << 2525 << int(TlsMode::Implicit) << 2525;
        // Stored as a 16-bit pattern: 40000 reads back negative.
        QTest::newRow("high port")
            << 0 << int(qint16(quint16(40000))) << int(TlsMode::Plain) << 40000;
    }
    void effectivePort()
    {
        QFETCH(int, service);
        QFETCH(int, stored);
        QFETCH(int, mode);
        QFETCH(int, port);
        QCOMPARE(int(ServerPorts::EffectivePort(service ? Service::Smtp : Service::Pop3,
                                                qint16(stored), TlsMode(mode))),
                 port);
    }

    void defaultPorts()
    {
        QCOMPARE(ServerPorts::DefaultPort(Service::Pop3, TlsMode::Plain), quint16(110));
        QCOMPARE(ServerPorts::DefaultPort(Service::Pop3, TlsMode::StartTls), quint16(110));
        QCOMPARE(ServerPorts::DefaultPort(Service::Pop3, TlsMode::Implicit), quint16(995));
        QCOMPARE(ServerPorts::DefaultPort(Service::Smtp, TlsMode::Plain), quint16(25));
        QCOMPARE(ServerPorts::DefaultPort(Service::Smtp, TlsMode::StartTls), quint16(587));
        QCOMPARE(ServerPorts::DefaultPort(Service::Smtp, TlsMode::Implicit), quint16(465));
        for (quint16 p : {110, 995})
            QVERIFY(ServerPorts::IsDefaultPort(Service::Pop3, p));
        for (quint16 p : {25, 587, 465})
            QVERIFY(ServerPorts::IsDefaultPort(Service::Smtp, p));
        QVERIFY(!ServerPorts::IsDefaultPort(Service::Pop3, 465));
        QVERIFY(!ServerPorts::IsDefaultPort(Service::Smtp, 2525));
    }
};

QTEST_GUILESS_MAIN(TestServerPorts)
#include "tst_serverports.moc"
