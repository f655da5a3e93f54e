// One case, several servers: the Internet Mail cases (fetch with each action after filing,
// send, the TLS modes) run against every server family of the fixture: Dovecot and GNU
// Mailutils for POP3 and IMAP, Postfix and aiosmtpd for SMTP. Mailbox ivan (this test's
// alone).
//
// What each server does its own way, and how the cases allow for it:
//  - Mailutils serves virtual-domain users: the log-on name is the address, not the bare
//    user name. Its IMAP folders other than INBOX are Maildirs in the user's home, not
//    Maildir++ subfolders. imap4d offers neither MOVE nor UIDPLUS (a move is COPY, then
//    \Deleted and EXPUNGE). pop3d and imap4d write an X-UIDL header into the stored
//    message, and imap4d renames the Maildir files to carry its UIDs (",u=N"); the flags
//    stay in the ":2," suffix. Both keep their own state file (.mu-prop) in the Maildir.
//    They read a Maildir file only as an MTA writes it, with LF line ends: a file with CRLF
//    is served as an empty message (size 2). So this test delivers LF files everywhere.
//    imap4d accepts IDLE but never told of a message that arrived in the Maildir (90 s
//    watched), so IDLE push is tested against Dovecot only (tst_e2e_imap).
//  - aiosmtpd matches the AUTH mechanism name case-sensitively (RFC 4422: names are upper
//    case) and, without 8BITMIME, refuses BODY=8BITMIME with 555.
#include "E2eHarness.h"
#include "tests/common/TlsServerCases.h"

#include <QJsonArray>
#include <QUuid>
#include <QtTest>

using pcntest::MailServers;

namespace
{

const QString kUser = QStringLiteral("ivan");

const int kSize = 3000;

QByteArray attachmentBytes(int i)
{
    return e2e::attachmentBytes(i, kSize);
}

QByteArray message(int i)
{
    return e2e::attachmentMessage(i, kUser, "servers", kSize);
}

// Puts MESSAGE into ivan's Maildir as an MTA stores it (LF line ends).
bool deliver(QByteArray message)
{
    return !MailServers::deliver(kUser, message.replace("\r\n", "\n")).isEmpty();
}

// The server families a profile reads its mail from.
enum class Inbound { DovecotPop3, MailutilsPop3, DovecotImap, MailutilsImap };

QString inboundName(Inbound s)
{
    switch (s) {
    case Inbound::DovecotPop3:
        return QStringLiteral("Dovecot POP3");
    case Inbound::MailutilsPop3:
        return QStringLiteral("Mailutils POP3");
    case Inbound::DovecotImap:
        return QStringLiteral("Dovecot IMAP");
    case Inbound::MailutilsImap:
        return QStringLiteral("Mailutils IMAP");
    }
    return QString();
}

bool isImap(Inbound s)
{
    return s == Inbound::DovecotImap || s == Inbound::MailutilsImap;
}

bool isMailutils(Inbound s)
{
    return s == Inbound::MailutilsPop3 || s == Inbound::MailutilsImap;
}

quint16 inboundPort(Inbound s, TlsMode mode)
{
    const bool implicit = mode == TlsMode::Implicit;
    switch (s) {
    case Inbound::DovecotPop3:
        return implicit ? MailServers::pop3sPort() : MailServers::pop3Port();
    case Inbound::MailutilsPop3:
        return implicit ? MailServers::muPop3sPort() : MailServers::muPop3Port();
    case Inbound::DovecotImap:
        return implicit ? MailServers::imapsPort() : MailServers::imapPort();
    case Inbound::MailutilsImap:
        return implicit ? MailServers::muImapsPort() : MailServers::muImapPort();
    }
    return 0;
}

// Where the folder "Filed" of ivan lies on disk, as each server keeps it.
QString filedFolder(Inbound s)
{
    return isMailutils(s) ? MailServers::muHome(kUser) + QStringLiteral("/Filed")
                          : MailServers::maildir(kUser) + QStringLiteral("/.Filed");
}

// Ivan's mailbox as new: no messages, no folder "Filed", and neither server's own state
// (UIDVALIDITY, indexes), since rows of both families take turns on the one Maildir.
void clearIvan()
{
    const QString md = MailServers::maildir(kUser);
    MailServers::clearMaildir(kUser);
    for (const QString &n : QDir(md).entryList(
             {QStringLiteral("dovecot*"), QStringLiteral(".mu-prop")}, QDir::Files | QDir::Hidden))
        QFile::remove(md + QLatin1Char('/') + n);
    QDir(md + QStringLiteral("/.Filed")).removeRecursively();
    QDir(MailServers::muHome(kUser) + QStringLiteral("/Filed")).removeRecursively();
}

// An inbound-only profile for ivan on server S.
ProfileRecord inboundProfile(const e2e::Harness &h, Inbound s, TlsMode mode, const QString &in)
{
    ProfileRecord p = h.profile(QStringLiteral("Servers"), kUser, in, QString());
    if (isMailutils(s))
        p.MailUserName = MailServers::address(kUser);
    p.InboundMailProtocol = isImap(s) ? InboundProtocol::Imap : InboundProtocol::Pop3;
    p.Pop3Port = qint16(inboundPort(s, mode));
    p.Pop3Security = mode;
    return p;
}

QString tlsName(TlsMode mode)
{
    switch (mode) {
    case TlsMode::Plain:
        return QStringLiteral("plain");
    case TlsMode::StartTls:
        return QStringLiteral("STARTTLS");
    case TlsMode::Implicit:
        return QStringLiteral("TLS from the start");
    }
    return QString();
}

// The line that names the connection's protection, e.g. "INFORMATION: IMAP connection
// secured with TLSv1.3".
bool protectionLogged(const e2e::Harness &h, const QString &protocol, TlsMode mode)
{
    const QString start =
        QStringLiteral("INFORMATION: ") + protocol +
        (mode == TlsMode::Plain ? QStringLiteral(" connection not encrypted")
                                : QStringLiteral(" connection secured with TLSv1."));
    return !h.logLinesWith({start}).isEmpty();
}

// The SMTP servers a profile sends through.
enum class Outbound { Postfix, Aiosmtpd, AiosmtpdNo8bit, AiosmtpdGreylist };

struct SmtpRow {
    quint16 port = 0;
    QString record; // aiosmtpd's name for the listener; empty for Postfix
};

SmtpRow smtpServer(Outbound s, TlsMode mode)
{
    const bool implicit = mode == TlsMode::Implicit;
    switch (s) {
    case Outbound::Postfix:
        return {mode == TlsMode::Plain      ? MailServers::smtpPort()
                : mode == TlsMode::StartTls ? MailServers::submissionPort()
                                            : MailServers::smtpsPort(),
                QString()};
    case Outbound::Aiosmtpd:
        return implicit ? SmtpRow{MailServers::aiosmtpdSmtpsPort(), QStringLiteral("smtps")}
                        : SmtpRow{MailServers::aiosmtpdPort(), QStringLiteral("starttls")};
    case Outbound::AiosmtpdNo8bit:
        return {MailServers::aiosmtpdNo8bitPort(), QStringLiteral("no8bit")};
    case Outbound::AiosmtpdGreylist:
        return {MailServers::aiosmtpdGreylistPort(), QStringLiteral("greylist")};
    }
    return {};
}

// A send-only profile for ivan through server S, AUTH as asked.
ProfileRecord outboundProfile(const e2e::Harness &h, Outbound s, TlsMode mode, bool auth,
                              const QString &out)
{
    ProfileRecord p = h.profile(QStringLiteral("Servers"), kUser, QString(), out);
    p.SmtpPort = qint16(smtpServer(s, mode).port);
    p.SmtpSecurity = mode;
    p.SmtpAuthentication = auth ? -1 : 0;
    return p;
}

// What aiosmtpd accepted for ivan (other tests may use it at the same time).
QList<QJsonObject> receivedForIvan()
{
    QList<QJsonObject> out;
    for (const QJsonObject &r : MailServers::aiosmtpdReceived()) {
        if (r.value("rcpt_tos").toArray().contains(MailServers::address(kUser)))
            out << r;
    }
    return out;
}

QJsonObject lastReceived()
{
    const QList<QJsonObject> all = receivedForIvan();
    return all.isEmpty() ? QJsonObject() : all.last();
}

} // namespace

class TstE2eServers : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase() { PCN_REQUIRE_MAILSERVERS(); }
    void init() { clearIvan(); }
    void cleanupTestCase() { clearIvan(); }

    void fetch_data()
    {
        QTest::addColumn<int>("server");
        QTest::addColumn<int>("mode");
        QTest::addColumn<int>("action");
        for (Inbound s : {Inbound::DovecotPop3, Inbound::MailutilsPop3, Inbound::DovecotImap,
                          Inbound::MailutilsImap}) {
            for (TlsMode mode : {TlsMode::Plain, TlsMode::StartTls, TlsMode::Implicit})
                QTest::addRow("%s, %s, delete", qPrintable(inboundName(s)),
                              qPrintable(tlsName(mode)))
                    << int(s) << int(mode) << int(AfterFilingAction::Delete);
            if (isImap(s)) {
                QTest::addRow("%s, plain, move", qPrintable(inboundName(s)))
                    << int(s) << int(TlsMode::Plain) << int(AfterFilingAction::MoveToFolder);
                QTest::addRow("%s, plain, keep", qPrintable(inboundName(s)))
                    << int(s) << int(TlsMode::Plain) << int(AfterFilingAction::KeepMarkSeen);
            }
        }
    }
    // Two messages filed whole, the connection's protection logged; afterwards gone, in
    // "Filed", or kept and seen; a second pass files nothing.
    void fetch()
    {
        QFETCH(int, server);
        QFETCH(int, mode);
        QFETCH(int, action);
        const Inbound s = Inbound(server);
        const AfterFilingAction after = AfterFilingAction(action);
        for (int i = 1; i <= 2; ++i)
            QVERIFY(deliver(message(i)));
        e2e::Harness h;
        const QString in = h.mkdir("in");
        ProfileRecord p = inboundProfile(h, s, TlsMode(mode), in);
        p.AfterFiling = after;
        h.setEngineEnv(QStringLiteral("PARCELON_TLS_CA_FILE"), MailServers::tlsCaFile());
        QVERIFY(h.configure({p}));
        QCOMPARE(h.runOnce(), 0);

        const QStringList log = h.logTexts();
        QVERIFY2(h.logLinesWith({"ERROR", "WARNING"}).isEmpty(), qPrintable(log.join('\n')));
        QCOMPARE(e2e::listDir(in), e2e::filedNames({1, 2}));
        for (int i = 1; i <= 2; ++i)
            QVERIFY(e2e::readFile(in + QStringLiteral("/m%1.TXT").arg(i)) == attachmentBytes(i));
        QCOMPARE(e2e::resultSection(e2e::readFile(in + "/m2.RES"), "Subject: "),
                 QStringList({"servers 2"}));
        QCOMPARE(h.logLinesWith({"INFORMATION: Message Successfully Processed"}).size(), 2);
        QVERIFY2(protectionLogged(h, isImap(s) ? "IMAP" : "POP3", TlsMode(mode)),
                 qPrintable(log.join('\n')));
        QVERIFY(!e2e::readFile(h.logFile()).contains(MailServers::password(kUser).toUtf8()));

        const QStringList inbox = e2e::maildirMessages(MailServers::maildir(kUser));
        switch (after) {
        case AfterFilingAction::Delete:
            QCOMPARE(inbox, QStringList());
            break;
        case AfterFilingAction::MoveToFolder:
            QCOMPARE(inbox, QStringList());
            QCOMPARE(e2e::maildirMessages(filedFolder(s)).size(), 2);
            break;
        case AfterFilingAction::KeepMarkSeen:
            QCOMPARE(inbox.size(), 2);
            for (const QString &m : inbox)
                QVERIFY2(e2e::isSeen(m), qPrintable(m));
            break;
        }

        h.clearLog();
        QCOMPARE(h.runOnce(), 0);
        QCOMPARE(e2e::listDir(in), e2e::filedNames({1, 2}));
        QCOMPARE(h.logLinesWith({"Processing New Message"}).size(), 0);
        QVERIFY2(h.logLinesWith({"ERROR"}).isEmpty(), qPrintable(h.logTexts().join('\n')));
    }

    void untrustedServer_data()
    {
        QTest::addColumn<int>("server");
        QTest::addColumn<int>("mode");
        for (Inbound s : {Inbound::DovecotPop3, Inbound::MailutilsPop3, Inbound::DovecotImap,
                          Inbound::MailutilsImap}) {
            for (TlsMode mode : {TlsMode::StartTls, TlsMode::Implicit})
                QTest::addRow("%s, %s", qPrintable(inboundName(s)), qPrintable(tlsName(mode)))
                    << int(s) << int(mode);
        }
    }
    // Without the test CA the server is not trusted: no log-on, one error that names the
    // certificate, and the mail stays where it is.
    void untrustedServer()
    {
        QFETCH(int, server);
        QFETCH(int, mode);
        const Inbound s = Inbound(server);
        QVERIFY(deliver(message(1)));
        e2e::Harness h;
        const QString in = h.mkdir("in");
        QVERIFY(h.configure({inboundProfile(h, s, TlsMode(mode), in)}));
        QCOMPARE(h.runOnce(), 0);
        const QString fingerprint = QString::fromLatin1(
            pcntest::certificateSha256(pcntest::serverCertFile()).toHex(':').toUpper());
        const QStringList errors = h.logLinesWith({"ERROR"});
        QCOMPARE(errors.size(), 1);
        const QString start = isImap(s)
                                  ? QStringLiteral("Error connecting to IMAP Server: ")
                                  : QStringLiteral("Error connecting to POP3 Server Server: ");
        QVERIFY2(errors[0].startsWith("ERROR:\t Profile: \"Servers\" " + start + "TLS failure: ") &&
                     errors[0].endsWith("(certificate SHA-256 fingerprint " + fingerprint + ")"),
                 qPrintable(errors[0]));
        QCOMPARE(e2e::listDir(in), QStringList());
        QCOMPARE(MailServers::messages(kUser).size(), 1);
    }

    void send_data()
    {
        QTest::addColumn<int>("server");
        QTest::addColumn<int>("mode");
        QTest::addColumn<bool>("auth");
        for (TlsMode mode : {TlsMode::Plain, TlsMode::StartTls, TlsMode::Implicit})
            QTest::addRow("Postfix, %s, AUTH", qPrintable(tlsName(mode)))
                << int(Outbound::Postfix) << int(mode) << true;
        for (bool auth : {false, true}) {
            for (TlsMode mode : {TlsMode::Plain, TlsMode::StartTls, TlsMode::Implicit})
                QTest::addRow("aiosmtpd, %s, %s", qPrintable(tlsName(mode)),
                              auth ? "AUTH" : "no AUTH")
                    << int(Outbound::Aiosmtpd) << int(mode) << auth;
        }
        QTest::newRow("aiosmtpd without 8BITMIME, STARTTLS, no AUTH")
            << int(Outbound::AiosmtpdNo8bit) << int(TlsMode::StartTls) << false;
    }
    // An information file with an attachment goes out, protected as asked, and lands in
    // the recipient's Maildir with the attachment whole.
    void send()
    {
        QFETCH(int, server);
        QFETCH(int, mode);
        QFETCH(bool, auth);
        const Outbound s = Outbound(server);
        const SmtpRow row = smtpServer(s, TlsMode(mode));
        e2e::Harness h;
        const QString out = h.mkdir("out"), data = h.mkdir("data");
        const QByteArray bytes = attachmentBytes(7);
        QVERIFY(e2e::writeSettledFile(data + "/a.bin", bytes));
        QVERIFY(
            e2e::writeSettledFile(out + "/m.INF", e2e::infoFile(MailServers::address(kUser),
                                                                data + "/a.bin", "Send", "text")));
        const qsizetype before = receivedForIvan().size();
        h.setEngineEnv(QStringLiteral("PARCELON_TLS_CA_FILE"), MailServers::tlsCaFile());
        QVERIFY(h.configure({outboundProfile(h, s, TlsMode(mode), auth, out)}));
        QCOMPARE(h.runOnce(), 0);

        const QStringList log = h.logTexts();
        QVERIFY2(e2e::listDir(out) == QStringList({"m.PRC"}), qPrintable(log.join('\n')));
        QVERIFY2(h.logLinesWith({"ERROR", "WARNING"}).isEmpty(), qPrintable(log.join('\n')));
        QCOMPARE(h.logLinesWith({"Message Successfully Sent"}).size(), 1);
        QVERIFY2(protectionLogged(h, "SMTP", TlsMode(mode)), qPrintable(log.join('\n')));
        QCOMPARE(MailServers::waitForMessages(kUser, 1), 1);
        const QByteArray raw = e2e::readFile(MailServers::maildir(kUser) + QLatin1Char('/') +
                                             MailServers::messages(kUser).at(0));
        QVERIFY2(raw.contains("Subject: Send"), raw.constData());
        QVERIFY2(raw.contains(bytes.toBase64().left(76)), raw.constData());

        if (!row.record.isEmpty()) {
            const QList<QJsonObject> received = receivedForIvan();
            QCOMPARE(received.size(), before + 1);
            const QJsonObject r = received.last();
            QCOMPARE(r.value("server").toString(), row.record);
            QCOMPARE(r.value("tls").toBool(), TlsMode(mode) != TlsMode::Plain);
            QCOMPARE(r.value("auth_login").toString(), auth ? kUser : QString());
        }
    }

    void eightBitText_data()
    {
        QTest::addColumn<int>("server");
        QTest::newRow("Postfix (8BITMIME)") << int(Outbound::Postfix);
        QTest::newRow("aiosmtpd (8BITMIME)") << int(Outbound::Aiosmtpd);
        QTest::newRow("aiosmtpd without 8BITMIME") << int(Outbound::AiosmtpdNo8bit);
    }
    // Text with 8-bit characters: it reaches the other side intact through every server;
    // where the server announced 8BITMIME the body is declared so on MAIL FROM, where it
    // did not, no 8-bit byte is sent.
    void eightBitText()
    {
        QFETCH(int, server);
        const Outbound s = Outbound(server);
        const SmtpRow row = smtpServer(s, TlsMode::Plain);
        const QString text = QStringLiteral("Grüße aus Köln, 5 €");
        e2e::Harness h;
        const QString out = h.mkdir("out"), in = h.mkdir("in"), data = h.mkdir("data");
        QVERIFY(e2e::writeSettledFile(data + "/a.txt", "attached\r\n"));
        QVERIFY(
            e2e::writeSettledFile(out + "/m.INF", e2e::infoFile(MailServers::address(kUser),
                                                                data + "/a.txt", "Umlaute", text)));
        QVERIFY(h.configure({outboundProfile(h, s, TlsMode::Plain, s == Outbound::Postfix, out)}));
        QCOMPARE(h.runOnce(), 0);
        const QStringList log = h.logTexts();
        QVERIFY2(e2e::listDir(out) == QStringList({"m.PRC"}), qPrintable(log.join('\n')));
        QCOMPARE(MailServers::waitForMessages(kUser, 1), 1);

        // Back through Dovecot: the text as written.
        QVERIFY(h.configure({inboundProfile(h, Inbound::DovecotPop3, TlsMode::Plain, in)}));
        QCOMPARE(h.runOnce(), 0);
        const QStringList message = e2e::resultSection(e2e::readFile(in + "/a.RES"), "Message: ");
        QVERIFY2(message.contains(text), qPrintable(message.join('|')));

        if (row.record.isEmpty())
            return; // Postfix does not tell what MAIL FROM carried
        const QJsonObject r = lastReceived();
        QCOMPARE(r.value("server").toString(), row.record);
        const QStringList options = r.value("mail_options").toVariant().toStringList();
        if (s == Outbound::AiosmtpdNo8bit) {
            QVERIFY(!options.contains("BODY=8BITMIME"));
            QVERIFY2(!r.value("eight_bit").toBool(), "8-bit bytes to a server without 8BITMIME");
        } else {
            QVERIFY2(!r.value("eight_bit").toBool() || options.contains("BODY=8BITMIME"),
                     qPrintable(options.join(' ')));
        }
    }

    // A greylisting server (aiosmtpd) answers the first try with 451: the file waits, with
    // a warning, and goes out on the next pass.
    void greylisted()
    {
        e2e::Harness h;
        const QString out = h.mkdir("out"), data = h.mkdir("data");
        QVERIFY(e2e::writeSettledFile(data + "/a.txt", "greylisted\r\n"));
        QVERIFY(e2e::writeSettledFile(out + "/m.INF", e2e::infoFile(MailServers::address(kUser),
                                                                    data + "/a.txt", "Grey", "x")));
        ProfileRecord p =
            outboundProfile(h, Outbound::AiosmtpdGreylist, TlsMode::Plain, false, out);
        // The server remembers every sender it has seen: a new one for each run.
        p.FromAddress = QStringLiteral("grey-%1@parcelon.test")
                            .arg(QUuid::createUuid().toString(QUuid::Id128).left(12));
        QVERIFY(h.configure({p}));
        QCOMPARE(h.runOnce(), 0);
        QVERIFY2(e2e::listDir(out) == QStringList({"m.INF"}), qPrintable(h.logTexts().join('\n')));
        QVERIFY(!h.logLinesWith({"WARNING"}).isEmpty());
        QCOMPARE(MailServers::messages(kUser), QStringList());

        h.clearLog();
        QCOMPARE(h.runOnce(), 0);
        QCOMPARE(e2e::listDir(out), QStringList({"m.PRC"}));
        QCOMPARE(MailServers::waitForMessages(kUser, 1), 1);
        QCOMPARE(lastReceived().value("mail_from").toString(), p.FromAddress);
    }

    void htmlOnly_data()
    {
        QTest::addColumn<int>("server");
        for (Inbound s : {Inbound::DovecotPop3, Inbound::MailutilsPop3, Inbound::DovecotImap,
                          Inbound::MailutilsImap})
            QTest::newRow(qPrintable(inboundName(s))) << int(s);
    }
    // A message whose only body is HTML keeps what it said: a file of its own, listed in
    // the result file.
    void htmlOnly()
    {
        QFETCH(int, server);
        const QByteArray html = "<html><body><p>Shipment 4711 left today</p></body></html>";
        QVERIFY(deliver("From: shop@parcelon.test\r\nTo: ivan@parcelon.test\r\nSubject: html "
                        "only\r\nMIME-Version: 1.0\r\nContent-Type: text/html; "
                        "charset=us-ascii\r\n\r\n" +
                        html + "\r\n"));
        e2e::Harness h;
        const QString in = h.mkdir("in");
        h.setEngineEnv(QStringLiteral("PARCELON_TLS_CA_FILE"), MailServers::tlsCaFile());
        QVERIFY(h.configure({inboundProfile(h, Inbound(server), TlsMode::Plain, in)}));
        QCOMPARE(h.runOnce(), 0);
        QCOMPARE(h.logLinesWith({"INFORMATION: Message Successfully Processed"}).size(), 1);
        const QStringList res = e2e::listDir(in).filter(QStringLiteral(".RES"));
        QCOMPARE(res.size(), 1);
        QStringList files = e2e::resultSection(e2e::readFile(in + QLatin1Char('/') + res.at(0)),
                                               "Attachment(s) File(s): ");
        files.removeAll(QString());
        QCOMPARE(files.size(), 1);
        QVERIFY2(e2e::readFile(files.at(0)).contains("Shipment 4711 left today"),
                 qPrintable(files.at(0)));
    }

    void sendOnlyIgnoresPop3_data()
    {
        QTest::addColumn<int>("server");
        QTest::newRow("Dovecot POP3") << int(Inbound::DovecotPop3);
        QTest::newRow("Mailutils POP3") << int(Inbound::MailutilsPop3);
    }
    // A profile that only sends never needs its POP3 server: a refused log-on there does
    // not keep the file from going out.
    void sendOnlyIgnoresPop3()
    {
        QFETCH(int, server);
        e2e::Harness h;
        const QString out = h.mkdir("out"), data = h.mkdir("data");
        QVERIFY(e2e::writeSettledFile(data + "/a.txt", "send only\r\n"));
        QVERIFY(e2e::writeSettledFile(out + "/m.INF", e2e::infoFile(MailServers::address(kUser),
                                                                    data + "/a.txt", "Only", "x")));
        ProfileRecord p = outboundProfile(h, Outbound::Aiosmtpd, TlsMode::Plain, false, out);
        const ProfileRecord pop = inboundProfile(h, Inbound(server), TlsMode::Plain, QString());
        p.MailUserName = pop.MailUserName;
        p.Pop3Port = pop.Pop3Port;
        p.MailPassword = QStringLiteral("wrong-password");
        QVERIFY(h.configure({p}));
        QCOMPARE(h.runOnce(), 0);
        QVERIFY2(e2e::listDir(out) == QStringList({"m.PRC"}), qPrintable(h.logTexts().join('\n')));
        QCOMPARE(MailServers::waitForMessages(kUser, 1), 1);
    }
};

QTEST_GUILESS_MAIN(TstE2eServers)
#include "tst_e2e_servers.moc"
