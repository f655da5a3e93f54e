// The connection test dialog against local scripted servers and closed ports:
// the lines it lists, Start twice, the ports it takes (ServerPorts), a Cancel while a test
// runs, and the event loop running during the waits.

#include "DialogTestSupport.h"

#include "config/Frm_TestConnect.h"
#include "config/PendingValues.h"
#include "tests/common/ScriptedServer.h"

#include <QListWidget>
#include <QPushButton>
#include <QTcpServer>
#include <QtTest>

using namespace prftest;
using K = DialogText::Kind;

namespace
{
const QString kSeparator = QString(143, u'-');

// A local port nobody listens on: connections to it are refused at once.
quint16 closedPort()
{
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    const quint16 port = probe.serverPort();
    probe.close();
    return port;
}

Frm_TestConnect::Settings settingsFor(quint16 pop3Port, quint16 smtpPort)
{
    Frm_TestConnect::Settings s;
    s.UserName = "u";
    s.Password = "p";
    s.Pop3Server = "127.0.0.1";
    s.SmtpServer = "127.0.0.1";
    s.Pop3Port = qint16(pop3Port);
    s.SmtpPort = qint16(smtpPort);
    s.TimeOut = 1; // the host probe waits this long when ICMP is not allowed
    return s;
}

// The server named ("POP3", "IMAP" or "SMTP") at port, the other one at a closed port.
Frm_TestConnect::Settings settingsWithServerAt(const QString &server, quint16 port)
{
    Frm_TestConnect::Settings s =
        server == u"SMTP" ? settingsFor(closedPort(), port) : settingsFor(port, closedPort());
    if (server == u"IMAP")
        s.InboundMailProtocol = InboundProtocol::Imap;
    return s;
}

// The lines between two separator lines, for each block of the list.
QList<QStringList> blocks(const QStringList &lines)
{
    QList<QStringList> out;
    QStringList current;
    for (const QString &line : lines) {
        if (line == kSeparator) {
            if (!current.isEmpty())
                out << current;
            current.clear();
        } else {
            current << line;
        }
    }
    if (!current.isEmpty())
        out << current;
    return out;
}
} // namespace

class TestTestConnect : public QObject
{
    Q_OBJECT
    std::unique_ptr<TempConfig> m_config;

private slots:
    void init() { m_config = std::make_unique<TempConfig>(); }
    void cleanup()
    {
        qunsetenv("PARCELON_TLS_CA_FILE");
        m_config.reset();
    }
    void texts();
    void portsUsed_data();
    void portsUsed();
    void valuesHandedIn();
    void refusedServers_data();
    void refusedServers();
    void startTwiceShowsOnlySecondRun();
    void caFileUnusable_data();
    void caFileUnusable();
    void cancelDuringTest_data();
    void cancelDuringTest();
    void cancelDuringHostProbe();
    void cancelDuringServerWait_data();
    void cancelDuringServerWait();
    void silentServerTriedOnce_data();
    void silentServerTriedOnce();
    void staysResponsive();
};

void TestTestConnect::texts()
{
    const QList<DialogText> expected = {
        {"Frm_TestConnect", K::Caption, 0, "Test POP3 and SMTP Connection"},
        {"CmdTestConnect", K::Caption, 0, "Start"},
        {"cmdClose", K::Caption, 0, "Close"},
        {"cmdHelp", K::Caption, 0, "Help"},
    };
    compareTables(Frm_TestConnect::Texts(), expected);
    Frm_TestConnect dlg;
    compareTexts(&dlg, Frm_TestConnect::Texts());
    QVERIFY(child<QListWidget>(&dlg, "List1"));
    QCOMPARE(Frm_TestConnect::SeparatorLine(), kSeparator);
    QCOMPARE(Frm_TestConnect::HelpTopic(), QStringLiteral("Html/IMail_TestSettings.htm"));
    QCOMPARE(Frm_TestConnect::ResultLine(Frm_TestConnect::Line::Pop3Ok), "POP3 Server OK");
    QCOMPARE(Frm_TestConnect::ResultLine(Frm_TestConnect::Line::Pop3Error),
             "ERROR Connecting to POP3 Server");
    QCOMPARE(Frm_TestConnect::ResultLine(Frm_TestConnect::Line::SmtpOk), "SMTP Server OK");
    QCOMPARE(Frm_TestConnect::ResultLine(Frm_TestConnect::Line::SmtpError),
             "ERROR Connecting to SMTP Server");
    QCOMPARE(Frm_TestConnect::ResultLine(Frm_TestConnect::Line::ImapOk), "IMAP Server OK");
    QCOMPARE(Frm_TestConnect::ResultLine(Frm_TestConnect::Line::ImapError),
             "ERROR Connecting to IMAP Server");
    QVERIFY(dlg.windowFlags() & Qt::WindowCloseButtonHint);
    QVERIFY(!(dlg.windowFlags() & Qt::WindowMinMaxButtonsHint));
}

// The test connects where the engine would: ServerPorts::EffectivePort of (port, mode).
void TestTestConnect::portsUsed_data()
{
    QTest::addColumn<int>("pop3Port");
    QTest::addColumn<int>("pop3Mode");
    QTest::addColumn<int>("smtpPort");
    QTest::addColumn<int>("smtpMode");
    QTest::addColumn<int>("pop3Used");
    QTest::addColumn<int>("smtpUsed");
    QTest::addColumn<bool>("imap");

    QTest::newRow("plain defaults") << 110 << 0 << 25 << 0 << 110 << 25 << false;
    QTest::newRow("0 plain") << 0 << 0 << 0 << 0 << 110 << 25 << false;
    QTest::newRow("0 starttls") << 0 << 1 << 0 << 1 << 110 << 25 << false;
    QTest::newRow("0 tls") << 0 << 2 << 0 << 2 << 995 << 465 << false;
    QTest::newRow("own ports tls") << 1995 << 2 << 2465 << 2 << 1995 << 2465 << false;
    QTest::newRow("above 32767") << int(qint16(quint16(40110))) << 0 << int(qint16(quint16(65025)))
                                 << 1 << 40110 << 65025 << false;
    QTest::newRow("IMAP 0 plain") << 0 << 0 << 0 << 0 << 143 << 25 << true;
    QTest::newRow("IMAP 0 starttls") << 0 << 1 << 0 << 1 << 143 << 25 << true;
    QTest::newRow("IMAP 0 tls") << 0 << 2 << 0 << 2 << 993 << 465 << true;
    QTest::newRow("IMAP own port") << 1143 << 2 << 25 << 0 << 1143 << 25 << true;
}

void TestTestConnect::portsUsed()
{
    QFETCH(int, pop3Port);
    QFETCH(int, pop3Mode);
    QFETCH(int, smtpPort);
    QFETCH(int, smtpMode);
    QFETCH(int, pop3Used);
    QFETCH(int, smtpUsed);
    QFETCH(bool, imap);

    Frm_TestConnect dlg;
    Frm_TestConnect::Settings s;
    s.InboundMailProtocol = imap ? InboundProtocol::Imap : InboundProtocol::Pop3;
    s.Pop3Port = qint16(pop3Port);
    s.Pop3Security = qint16(pop3Mode);
    s.SmtpPort = qint16(smtpPort);
    s.SmtpSecurity = qint16(smtpMode);
    dlg.SetSettings(s);
    QCOMPARE(int(dlg.Pop3PortUsed()), pop3Used);
    QCOMPARE(int(dlg.SmtpPortUsed()), smtpUsed);
}

// Test_Pop3_Smtp_Connection keeps the eleven values and shows the dialog modally; the test
// waits for Start.
void TestTestConnect::valuesHandedIn()
{
    Frm_TestConnect dlg;
    Frm_TestConnect::Settings seen;
    bool wasModal = false;
    QStringList linesWhenShown{"not shown"};
    QTimer::singleShot(0, &dlg, [&] {
        wasModal = QApplication::activeModalWidget() == &dlg;
        seen = dlg.CurrentSettings();
        linesWhenShown = dlg.Lines();
        dlg.reject();
    });
    // The editor's pending IMAP choice comes with the pins.
    PendingValues::Values.InboundMailProtocol = InboundProtocol::Imap;
    PendingValues::Values.ImapFolder = "Orders";
    dlg.Test_Pop3_Smtp_Connection("user", "secret", "pop.example.org", "smtp.example.org", 995, 587,
                                  45, true, true, 2, 1, "me@example.org");
    PendingValues::ResetAuxValues();
    QVERIFY(wasModal);
    QVERIFY(linesWhenShown.isEmpty());
    const Frm_TestConnect::Settings expected{"user",
                                             "secret",
                                             "pop.example.org",
                                             "smtp.example.org",
                                             995,
                                             587,
                                             45,
                                             true,
                                             true,
                                             2,
                                             1,
                                             "me@example.org",
                                             {},
                                             {}, // no pins pending in the editor
                                             InboundProtocol::Imap,
                                             "Orders"};
    QVERIFY(seen == expected);
    QCOMPARE(dlg.windowTitle(), QStringLiteral("Test IMAP and SMTP Connection"));
}

void TestTestConnect::refusedServers_data()
{
    QTest::addColumn<QString>("inbound"); // the protocol's name in the lines
    QTest::newRow("POP3") << "POP3";
    QTest::newRow("IMAP") << "IMAP";
}

void TestTestConnect::refusedServers()
{
    QFETCH(QString, inbound);
    Frm_TestConnect dlg;
    Frm_TestConnect::Settings s = settingsFor(closedPort(), closedPort());
    if (inbound == u"IMAP")
        s.InboundMailProtocol = InboundProtocol::Imap;
    dlg.SetSettings(s);
    QVERIFY(showActive(&dlg));
    QTest::mouseClick(child<QPushButton>(&dlg, "CmdTestConnect"), Qt::LeftButton);

    const QStringList lines = dlg.Lines();
    QCOMPARE(lines.value(0), kSeparator);
    QCOMPARE(lines.last(), kSeparator);
    const QList<QStringList> parts = blocks(lines);
    QCOMPARE(parts.size(), 2);
    // The inbound server: both attempts' texts, then the result line.
    QCOMPARE(dlg.windowTitle(), "Test " + inbound + " and SMTP Connection");
    QCOMPARE(parts[0].last(), "ERROR Connecting to " + inbound + " Server");
    QCOMPARE(parts[0].filter("Connecting to " + inbound + " Server...(127.0.0.1)").size(), 2);
    QCOMPARE(parts[0].filter(inbound == u"IMAP" ? "POP3" : "IMAP").size(), 0);
    // SMTP still runs after a failed inbound test.
    QCOMPARE(parts[1].last(), QStringLiteral("ERROR Connecting to SMTP Server"));
    QVERIFY(parts[1].size() > 1);
    for (const QString &line : lines)
        QVERIFY(!line.trimmed().isEmpty());
    QVERIFY(!lines.contains(inbound + " Server OK"));
    QVERIFY(child<QPushButton>(&dlg, "CmdTestConnect")->isEnabled());
    QVERIFY(child<QPushButton>(&dlg, "cmdClose")->isEnabled());
    QCOMPARE(child<QPushButton>(&dlg, "cmdClose")->text(), QStringLiteral("Close"));
    QVERIFY(dlg.isVisible()); // no failure ends the dialog
    QVERIFY(!dlg.IsTesting());

    QTest::mouseClick(child<QPushButton>(&dlg, "cmdClose"), Qt::LeftButton);
    QVERIFY(!dlg.isVisible());
}

void TestTestConnect::startTwiceShowsOnlySecondRun()
{
    Frm_TestConnect dlg;
    dlg.SetSettings(settingsFor(closedPort(), closedPort()));
    QVERIFY(showActive(&dlg));
    auto *start = child<QPushButton>(&dlg, "CmdTestConnect");
    QTest::mouseClick(start, Qt::LeftButton);
    const QStringList first = dlg.Lines();
    QTest::mouseClick(start, Qt::LeftButton);
    const QStringList second = dlg.Lines();
    QCOMPARE(second.size(), first.size());
    QCOMPARE(second.count("ERROR Connecting to POP3 Server"), 1);
    QCOMPARE(second.count("ERROR Connecting to SMTP Server"), 1);
}

// A trusted certificates file that cannot be used is listed with the run, in the inbound
// block, and the test still runs.
void TestTestConnect::caFileUnusable_data()
{
    QTest::addColumn<QByteArray>("content"); // null: no file
    QTest::addColumn<QString>("reason");
    QTest::newRow("missing") << QByteArray() << "Cannot read the trusted certificates file ";
    QTest::newRow("no certificate") << QByteArray("not a certificate\n")
                                    << "No PEM certificate in the trusted certificates file ";
}

void TestTestConnect::caFileUnusable()
{
    QFETCH(QByteArray, content);
    QFETCH(QString, reason);
    const QString path = m_config->filePath("ca.pem");
    if (!content.isNull()) {
        QFile f(path);
        QVERIFY(f.open(QIODevice::WriteOnly) && f.write(content) == content.size());
    }
    qputenv("PARCELON_TLS_CA_FILE", QFile::encodeName(path));
    Frm_TestConnect dlg;
    dlg.SetSettings(settingsFor(closedPort(), closedPort()));
    QVERIFY(showActive(&dlg));
    QTest::mouseClick(child<QPushButton>(&dlg, "CmdTestConnect"), Qt::LeftButton);

    const QStringList lines = dlg.Lines();
    QCOMPARE(lines.value(0), kSeparator);
    const QList<QStringList> parts = blocks(lines);
    QCOMPARE(parts.size(), 2);
    const QString expected = reason + path + " (PARCELON_TLS_CA_FILE)";
    QCOMPARE(parts[0].value(0).left(expected.size()), expected);
    QCOMPARE(lines.filter("trusted certificates file").size(), 1);
    QCOMPARE(parts[0].last(), QStringLiteral("ERROR Connecting to POP3 Server"));
    QCOMPARE(parts[1].last(), QStringLiteral("ERROR Connecting to SMTP Server"));
}

// While a test runs, Close reads "Cancel"; a Cancel (the button, Esc or the close box) ends
// the test at its next step, and the dialog stays open.
void TestTestConnect::cancelDuringTest_data()
{
    QTest::addColumn<QString>("how");
    QTest::newRow("button") << "button";
    QTest::newRow("Esc") << "Esc";
    QTest::newRow("close box") << "close box";
}

void TestTestConnect::cancelDuringTest()
{
    QFETCH(QString, how);

    Frm_TestConnect dlg;
    dlg.SetSettings(settingsFor(closedPort(), closedPort()));
    QVERIFY(showActive(&dlg));
    auto *start = child<QPushButton>(&dlg, "CmdTestConnect");
    auto *close = child<QPushButton>(&dlg, "cmdClose");
    auto *list = child<QListWidget>(&dlg, "List1");

    bool checked = false;
    bool closeAccepted = true;
    connect(list->model(), &QAbstractItemModel::rowsInserted, &dlg, [&] {
        if (checked || !dlg.Lines().last().startsWith("Connecting to POP3 Server"))
            return;
        checked = true;
        // Inside the first POP3 attempt.
        QVERIFY(dlg.IsTesting());
        QVERIFY(!start->isEnabled());
        QVERIFY(close->isEnabled());
        QCOMPARE(close->text(), QStringLiteral("Cancel"));
        if (how == "button")
            QTest::mouseClick(close, Qt::LeftButton);
        else if (how == "Esc")
            QTest::keyClick(list, Qt::Key_Escape);
        else
            closeAccepted = dlg.close();
        QVERIFY(!close->isEnabled()); // taken
    });
    QTest::mouseClick(start, Qt::LeftButton);

    QVERIFY(checked);
    QVERIFY(!closeAccepted || how != "close box");
    const QStringList lines = dlg.Lines();
    const QStringList tail = lines.mid(lines.size() - 3);
    QCOMPARE(tail, QStringList({"ERROR Connecting to POP3 Server", kSeparator, "Test cancelled"}));
    // No second attempt, no host probe, no SMTP test.
    QCOMPARE(lines.filter("Connecting to POP3 Server...(").size(), 1);
    QVERIFY(lines.filter("SMTP").isEmpty());
    QVERIFY(dlg.isVisible());
    QVERIFY(!dlg.IsTesting());
    QVERIFY(start->isEnabled());
    QVERIFY(close->isEnabled());
    QCOMPARE(close->text(), QStringLiteral("Close"));

    // The next run is a whole test again.
    QTest::mouseClick(start, Qt::LeftButton);
    QVERIFY(dlg.Lines().contains("ERROR Connecting to SMTP Server"));
    QVERIFY(!dlg.Lines().contains("Test cancelled"));
}

// A Cancel during the host probe ends it at once, not at the profile's time-out. The
// address 0.0.0.0 refuses the connection at once and never answers the probe.
void TestTestConnect::cancelDuringHostProbe()
{
    Frm_TestConnect dlg;
    Frm_TestConnect::Settings s = settingsFor(closedPort(), closedPort());
    s.Pop3Server = "0.0.0.0";
    s.TimeOut = 60;
    dlg.SetSettings(s);
    QVERIFY(showActive(&dlg));
    auto *close = child<QPushButton>(&dlg, "cmdClose");
    auto *list = child<QListWidget>(&dlg, "List1");
    bool armed = false;
    connect(list->model(), &QAbstractItemModel::rowsInserted, &dlg, [&] {
        // The first attempt has failed: the probe comes next.
        if (armed || dlg.Lines().size() < 3)
            return;
        armed = true;
        QTimer::singleShot(300, close, [close] { QTest::mouseClick(close, Qt::LeftButton); });
    });
    QElapsedTimer clock;
    clock.start();
    QTest::mouseClick(child<QPushButton>(&dlg, "CmdTestConnect"), Qt::LeftButton);
    QVERIFY(armed);
    QVERIFY2(clock.elapsed() < 10000, qPrintable(QString::number(clock.elapsed())));
    const QStringList lines = dlg.Lines();
    QCOMPARE(lines.mid(lines.size() - 3),
             QStringList({"ERROR Connecting to POP3 Server", kSeparator, "Test cancelled"}));
    QCOMPARE(lines.filter("Connecting to POP3 Server...(").size(), 1);
}

// A Cancel while a client waits for a server that has gone silent cuts the wait short:
// the attempt ends without its time-out, and the test ends there.
void TestTestConnect::cancelDuringServerWait_data()
{
    QTest::addColumn<QString>("server"); // the silent one
    QTest::addColumn<QString>("timeoutText");
    QTest::newRow("POP3") << "POP3"
                          << "Timeout connecting to POP3 server!";
    QTest::newRow("SMTP") << "SMTP"
                          << "Timeout occurred: The SMTP Host did not respond to the request";
    QTest::newRow("IMAP") << "IMAP"
                          << "Timeout connecting to IMAP server!";
}

void TestTestConnect::cancelDuringServerWait()
{
    QFETCH(QString, server);
    QFETCH(QString, timeoutText);
    QTcpServer silent; // takes the connection and never says a word
    QVERIFY(silent.listen(QHostAddress::LocalHost, 0));
    Frm_TestConnect dlg;
    dlg.SetSettings(settingsWithServerAt(server, silent.serverPort()));
    QVERIFY(showActive(&dlg));
    auto *close = child<QPushButton>(&dlg, "cmdClose");
    auto *list = child<QListWidget>(&dlg, "List1");
    bool armed = false;
    connect(list->model(), &QAbstractItemModel::rowsInserted, &dlg, [&] {
        if (armed || !dlg.Lines().last().startsWith("Connecting to " + server + " Server"))
            return;
        armed = true;
        // Once the client waits for the greeting.
        QTimer::singleShot(200, close, [close] { QTest::mouseClick(close, Qt::LeftButton); });
    });
    QTest::mouseClick(child<QPushButton>(&dlg, "CmdTestConnect"), Qt::LeftButton);
    QVERIFY(armed);
    const QStringList lines = dlg.Lines();
    QCOMPARE(lines.mid(lines.size() - 3), QStringList({"ERROR Connecting to " + server + " Server",
                                                       kSeparator, "Test cancelled"}));
    QVERIFY2(!lines.contains(timeoutText), qPrintable(lines.join('\n')));
    QCOMPARE(lines.filter("Connecting to " + server + " Server").size(), 2); // one attempt
}

// As in the engine: a server that took the connection and then said nothing for the whole
// time-out gets no host probe and no second attempt, which would only double the wait.
void TestTestConnect::silentServerTriedOnce_data()
{
    QTest::addColumn<QString>("server"); // the silent one
    QTest::addColumn<QString>("connecting");
    QTest::newRow("POP3") << "POP3"
                          << "Connecting to POP3 Server...(";
    QTest::newRow("IMAP") << "IMAP"
                          << "Connecting to IMAP Server...(";
    QTest::newRow("SMTP") << "SMTP"
                          << "Connecting to SMTP Server (";
}

void TestTestConnect::silentServerTriedOnce()
{
    QFETCH(QString, server);
    QFETCH(QString, connecting);
    QTcpServer silent;
    QVERIFY(silent.listen(QHostAddress::LocalHost, 0));
    Frm_TestConnect dlg;
    Frm_TestConnect::Settings s = settingsWithServerAt(server, silent.serverPort());
    s.TimeOut = 3; // the clients' shortest
    dlg.SetSettings(s);
    QVERIFY(showActive(&dlg));
    QTest::mouseClick(child<QPushButton>(&dlg, "CmdTestConnect"), Qt::LeftButton);
    const QStringList lines = dlg.Lines();
    QCOMPARE(lines.filter(connecting).size(), 1);
    QVERIFY(lines.contains("ERROR Connecting to " + server + " Server"));
    QVERIFY(!lines.contains("Test cancelled"));
}

// The waits run the event loop: a timer keeps ticking and the list grows while the POP3
// server takes its time to answer.
void TestTestConnect::staysResponsive()
{
    ScriptedServer pop3("W: 900\n"
                        "S: +OK slow server ready\n"
                        "C: USER u\n"
                        "S: +OK\n"
                        "C: PASS p\n"
                        "S: +OK logged in\n");
    Frm_TestConnect dlg;
    dlg.SetSettings(settingsFor(pop3.port(), closedPort()));
    QVERIFY(showActive(&dlg));

    int ticks = 0;
    QTimer timer;
    connect(&timer, &QTimer::timeout, &dlg, [&] { ++ticks; });
    timer.start(20);
    QElapsedTimer clock;
    clock.start();
    QTest::mouseClick(child<QPushButton>(&dlg, "CmdTestConnect"), Qt::LeftButton);
    const qint64 elapsed = clock.elapsed();
    timer.stop();

    QVERIFY2(pop3.failure().isEmpty(), qPrintable(pop3.failure()));
    const QList<QStringList> parts = blocks(dlg.Lines());
    QCOMPARE(parts.value(0).last(), QStringLiteral("POP3 Server OK"));
    QVERIFY(elapsed >= 900);
    QVERIFY2(ticks >= 20, qPrintable(QString::number(ticks)));
}

QTEST_MAIN(TestTestConnect)
#include "tst_testconnect.moc"
