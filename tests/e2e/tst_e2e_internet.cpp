// The engine process against the local Postfix and Dovecot: outbound files become
// messages in the Maildirs, the next pass files them and empties the mailboxes.
// Mailboxes: alice and bob (this test's alone).
#include "E2eHarness.h"
#include "tests/common/TlsServerCases.h"

#include "engine/client/EngineClient.h"

#include <QElapsedTimer>
#include <QtTest>

using pcntest::MailServers;

namespace
{

// Returns 10240 bytes: 40 rounds of every byte value 0 to 255 in order. The attachment therefore
// holds NUL, CR, LF and high bytes, and any change made by encoding or line-end handling shows up
// in the byte-for-byte compare at the end of sendThenFetch.
QByteArray allBytes()
{
    QByteArray b;
    for (int round = 0; round < 40; ++round)
        for (int i = 0; i < 256; ++i)
            b.append(char(i));
    return b;
}

} // namespace

// Each slot starts the engine through e2e::Harness against the shared mail servers and then checks
// the directories, the mailboxes and the log text. The alice and bob mailboxes are emptied before
// every test, so message counts start at zero.
class TstE2eInternet : public QObject
{
    Q_OBJECT
private slots:
    // Runs once before any test; every slot below needs the live mail servers.
    void initTestCase() { PCN_REQUIRE_MAILSERVERS(); }
    // Runs before every test function and before every data row, so no row sees messages that an
    // earlier row left behind.
    void init()
    {
        MailServers::clearMaildir(QStringLiteral("alice"));
        MailServers::clearMaildir(QStringLiteral("bob"));
    }

    // Pass 1 sends an information file (alice -> bob) and a send-from-directory file
    // (bob -> alice); pass 2 fetches both, writes attachment and result files, deletes them.
    void sendThenFetch()
    {
        e2e::Harness h;
        QVERIFY(h.ok());
        // Pass 1 reads only the out directories and pass 2 writes only the in directories, so each
        // pass's results can be checked apart.
        const QString outA = h.mkdir("outA"), inA = h.mkdir("inA");
        const QString outB = h.mkdir("outB"), inB = h.mkdir("inB");
        const QString data = h.mkdir("data");
        const QByteArray binary = allBytes();
        const QByteArray invoice = "Invoice 4711\r\nTotal: 99.50 EUR\r\n";
        // The attachment is written before the information file that names it, so the information
        // file never points at a file that is not there yet.
        QVERIFY(e2e::writeSettledFile(data + "/report.csv", binary));
        QVERIFY(e2e::writeSettledFile(
            outA + "/order.INF", e2e::infoFile(MailServers::address("bob"), data + "/report.csv",
                                               "Order 17", "Ship today")));
        QVERIFY(e2e::writeSettledFile(outB + "/invoice.DAT", invoice));

        // Orders uses the default outbound mode, in which order.INF is read as an information file
        // (recipient, attachment path, subject, text). Reports uses mode 1, which sends each file
        // in outB that matches *.DAT to SendRecipient with the given subject and text.
        ProfileRecord orders = h.profile("Orders", "alice", QString(), outA);
        ProfileRecord reports = h.profile("Reports", "bob", QString(), outB);
        reports.OutboundMode = 1;
        reports.OutboundFileType = "*.DAT";
        reports.ProcessedFileType.clear(); // deleted once sent
        reports.SendRecipient = MailServers::address("alice");
        reports.SendSubject = "Invoice";
        reports.SendMessageText = "Please find the invoice";
        QVERIFY(h.configure({orders, reports}));

        // One engine pass; 0 is the exit code the pass must end with.
        QCOMPARE(h.runOnce(), 0);
        // The information file is kept but renamed from .INF to .PRC once its message is sent.
        QCOMPARE(e2e::listDir(outA), QStringList({"order.PRC"}));
        QCOMPARE(e2e::listDir(outB), QStringList());
        QCOMPARE(MailServers::waitForMessages("bob", 1), 1);
        QCOMPARE(MailServers::waitForMessages("alice", 1), 1);
        // One send for each of the two profiles.
        QCOMPARE(h.logLinesWith({"Message Successfully Sent"}).size(), 2);
        QVERIFY(h.logTexts().contains("INFORMATION: Processing File: " + outA + "/order.INF"));
        QVERIFY(h.logTexts().contains("INFORMATION: Destination Address: " +
                                      MailServers::address("bob")));
        QVERIFY(h.logTexts().contains("INFORMATION: Attachment File: " + outB + "/invoice.DAT"));

        // Pass 2: inbound only.
        h.clearLog();
        orders = h.profile("Orders", "alice", inA, QString());
        reports = h.profile("Reports", "bob", inB, QString());
        QVERIFY(h.configure({orders, reports}));
        QCOMPARE(h.runOnce(), 0);

        // alice got bob's file: invoice.DAT becomes invoice.TXT, described by invoice.RES.
        QCOMPARE(e2e::listDir(inA), QStringList({"invoice.RES", "invoice.TXT"}));
        QCOMPARE(e2e::readFile(inA + "/invoice.TXT"), invoice);
        const QByteArray resA = e2e::readFile(inA + "/invoice.RES");
        // The result file opens with an empty "From: " line; the sender's address is in the
        // section under it.
        QVERIFY2(resA.startsWith("From: \r\n"), resA.constData());
        QVERIFY(
            e2e::resultSection(resA, "From: ").join('\n').contains(MailServers::address("bob")));
        QCOMPARE(e2e::resultSection(resA, "Subject: "), QStringList({"Invoice"}));
        // The text keeps its own line; the appended CR and blank follow it.
        QVERIFY(e2e::resultSection(resA, "Message: ").contains("Please find the invoice"));
        // The trailing empty entry is the line after the path, because the section ends with a
        // line break.
        QCOMPARE(e2e::resultSection(resA, "Attachment(s) File(s): "),
                 QStringList({inA + "/invoice.TXT", QString()}));

        QCOMPARE(e2e::listDir(inB), QStringList({"report.RES", "report.TXT"}));
        // The 10240-byte binary from allBytes must come out unchanged after the send and the
        // fetch.
        QCOMPARE(e2e::readFile(inB + "/report.TXT"), binary);
        const QByteArray resB = e2e::readFile(inB + "/report.RES");
        QCOMPARE(e2e::resultSection(resB, "Subject: "), QStringList({"Order 17"}));
        // The one-line text went out followed by a line break and a line holding one blank.
        const QStringList textB = e2e::resultSection(resB, "Message: ");
        // Finds the text line and requires that the next line is a single blank, as the comment
        // above says; the joined text is printed if this fails.
        const qsizetype at = textB.indexOf("Ship today");
        QVERIFY2(at >= 0 && at + 1 < textB.size() && textB.at(at + 1) == " ",
                 qPrintable(textB.join('|')));
        QCOMPARE(e2e::resultSection(resB, "Attachment(s) File(s): "),
                 QStringList({inB + "/report.TXT", QString()}));

        // Both mailboxes must be empty, so every fetched message was deleted on the server.
        QCOMPARE(MailServers::messages("alice"), QStringList());
        QCOMPARE(MailServers::messages("bob"), QStringList());

        // Exactly these four lines, in profile order: each profile's session is opened and closed
        // before the next one starts.
        QCOMPARE(h.logLinesWith({"Session with the Profile"}),
                 QStringList({"INFORMATION: Starting Session with the Profile: Orders",
                              "INFORMATION: Stopping Session with the Profile: Orders",
                              "INFORMATION: Starting Session with the Profile: Reports",
                              "INFORMATION: Stopping Session with the Profile: Reports"}));
        QVERIFY(h.logTexts().contains("INFORMATION: Creating File: " + inB + "/report.TXT"));
        QCOMPARE(h.logLinesWith({"Message Successfully Processed"}).size(), 2);
        // The raw log file is searched, not just the parsed log texts, so a password written
        // anywhere in it fails the test.
        const QByteArray log = e2e::readFile(h.logFile());
        QVERIFY(!log.contains(MailServers::password("alice").toUtf8()));
        QVERIFY(!log.contains(MailServers::password("bob").toUtf8()));
    }

    // A real pass over TLS: after "Starting Session" each server's protection is named; the
    // test CA reaches the engine through PARCELON_TLS_CA_FILE, a self-signed server is let in
    // by the profile's pins. Without the CA the connection is refused with the clear text.
    void tlsSessions()
    {
        e2e::Harness h;
        const QString data = h.mkdir("data");
        QVERIFY(e2e::writeSettledFile(data + "/a.txt", "tls attachment\r\n"));
        // Each profile fetches too, so that it opens both connections: from bob's mailbox,
        // which nothing is sent to.
        auto outbound = [&](const QString &name) {
            const QString out = h.mkdir("out" + name);
            e2e::writeSettledFile(
                out + "/m.INF",
                e2e::infoFile(MailServers::address("alice"), data + "/a.txt", "Over " + name, "x"));
            ProfileRecord p = h.profile(name, "bob", h.mkdir("in" + name), out);
            p.ServerTimeout = 3;
            return p;
        };
        ProfileRecord secure = outbound("Secure");
        secure.Pop3Port = qint16(MailServers::pop3sPort());
        secure.Pop3Security = TlsMode::Implicit;
        secure.SmtpPort = qint16(MailServers::submissionPort());
        secure.SmtpSecurity = TlsMode::StartTls;
        // Pinned: connects to the self-signed host, and both pins are the SHA-256 of that host's
        // certificate. The log lines for this profile must end with " (pinned certificate)".
        ProfileRecord pinned = outbound("Pinned");
        const QByteArray selfSigned = pcntest::certificateSha256(MailServers::selfSignedCertFile());
        pinned.Pop3Server = MailServers::selfSignedHost();
        pinned.Pop3Port = qint16(MailServers::pop3sPort());
        pinned.Pop3Security = TlsMode::Implicit;
        pinned.Pop3CertificatePin = selfSigned;
        pinned.SmtpPort = qint16(MailServers::smtpsSelfSignedPort());
        pinned.SmtpSecurity = TlsMode::Implicit;
        pinned.SmtpCertificatePin = selfSigned;
        // Plain keeps the profile's default ports and security, and its log lines say the
        // connections are not encrypted.
        ProfileRecord plain = outbound("Plain");
        QVERIFY(h.configure({secure, pinned, plain}));
        // Sets the CA file for the engine process before the pass that needs it.
        h.setEngineEnv("PARCELON_TLS_CA_FILE", MailServers::tlsCaFile());
        QCOMPARE(h.runOnce(), 0);
        // One message from each of the three profiles, all sent to alice.
        QCOMPARE(MailServers::waitForMessages("alice", 3), 3);

        const QStringList log = h.logTexts();
        // Returns the two log lines that follow the profile's "Starting Session" line, expected to
        // be the POP3 line and then the SMTP line. If the start line is at index 4, it returns
        // indices 5 and 6; if the line is missing, it returns an empty list.
        auto after = [&](const QString &profile) {
            const qsizetype at =
                log.indexOf("INFORMATION: Starting Session with the Profile: " + profile);
            return at < 0 ? QStringList() : log.mid(at + 1, 2);
        };
        // Accepts TLSv1.2 or TLSv1.3, with or without the pinned suffix. The checks below then
        // require or forbid the suffix for each profile.
        const QRegularExpression secured("^INFORMATION: (POP3|SMTP) connection secured with "
                                         "TLSv1\\.[23]( \\(pinned certificate\\))?$");
        const QStringList s = after("Secure"), p = after("Pinned");
        QCOMPARE(s.size(), 2);
        // Secure must not mention pinning: its certificates passed through the CA, not through a
        // pin.
        QVERIFY2(s[0].startsWith("INFORMATION: POP3 connection secured with TLSv1.") &&
                     s[1].startsWith("INFORMATION: SMTP connection secured with TLSv1.") &&
                     secured.match(s[0]).hasMatch() && secured.match(s[1]).hasMatch() &&
                     !s.join('|').contains("pinned"),
                 qPrintable(s.join('|')));
        QCOMPARE(p.size(), 2);
        QVERIFY2(p[0].startsWith("INFORMATION: POP3 connection secured") &&
                     p[1].startsWith("INFORMATION: SMTP connection secured") &&
                     p[0].endsWith(" (pinned certificate)") &&
                     p[1].endsWith(" (pinned certificate)"),
                 qPrintable(p.join('|')));
        QCOMPARE(after("Plain"), QStringList({"INFORMATION: POP3 connection not encrypted",
                                              "INFORMATION: SMTP connection not encrypted"}));
        QCOMPARE(h.logLinesWith({"Message Successfully Sent"}).size(), 3);
        // The whole pass, all three profiles included, may log no error.
        QVERIFY(h.logLinesWith({"ERROR"}).isEmpty());

        // The same profile without the test CA: refused, and the log says why and which
        // certificate it was.
        h.clearLog();
        // The CA variable is cleared, so Secure's server certificate is checked without the test
        // CA and must be refused.
        h.setEngineEnv("PARCELON_TLS_CA_FILE", QString());
        // The first pass renamed m.INF to m.PRC, so a new m.INF is written for this pass to try to
        // send.
        QVERIFY(e2e::writeSettledFile(
            h.path("outSecure") + "/m.INF",
            e2e::infoFile(MailServers::address("alice"), data + "/a.txt", "Over Secure", "x")));
        QVERIFY(h.configure({secure}));
        QCOMPARE(h.runOnce(), 0);
        // The server certificate's SHA-256 as upper-case hex pairs joined by colons, the form the
        // error line must end with.
        const QString fingerprint = QString::fromLatin1(
            pcntest::certificateSha256(pcntest::serverCertFile()).toHex(':').toUpper());
        const QStringList errors = h.logLinesWith({"ERROR"});
        // Exactly one error: the POP3 connection fails, and nothing else is attempted for this
        // profile.
        QCOMPARE(errors.size(), 1);
        QVERIFY2(errors[0].startsWith("ERROR:\t Profile: \"Secure\" Error connecting to POP3 "
                                      "Server Server: TLS failure: ") &&
                     errors[0].endsWith("(certificate SHA-256 fingerprint " + fingerprint + ")"),
                 qPrintable(errors[0]));
        QVERIFY(h.logLinesWith({"connection secured", "Message Successfully Sent"}).isEmpty());
        // The new m.INF is still there beside the first pass's m.PRC, because the failed POP3
        // connection stopped the profile before sending.
        QCOMPARE(e2e::listDir(h.path("outSecure")), QStringList({"m.INF", "m.PRC"})); // not sent
        const QByteArray all = e2e::readFile(h.logFile());
        QVERIFY(!all.contains(MailServers::password("alice").toUtf8()));
        QVERIFY(!all.contains(MailServers::password("bob").toUtf8()));
    }

    // A profile opens only the servers it uses: one that only sends needs no POP3 server, one
    // that only fetches no SMTP server. The POP3 log-on before SMTP, when asked for, stays.
    void onlyTheServersItUses_data()
    {
        // "pop3" points POP3 at a closed port, "smtp" does the same for SMTP, and any other value
        // ("password") spoils the log-on password.
        QTest::addColumn<QString>("fault");
        QTest::addColumn<bool>("sends"); // else it only fetches
        QTest::addColumn<bool>("popBeforeSmtp");
        // Whether the pass must end with no ERROR line.
        QTest::addColumn<bool>("works");
        QTest::newRow("sends only, POP3 server unreachable") << "pop3" << true << false << true;
        QTest::newRow("sends only, POP3 log-on refused") << "password" << true << false << true;
        QTest::newRow("fetches only, SMTP server unreachable") << "smtp" << false << false << true;
        // With POP3 log-on before SMTP, even a profile that only sends needs the POP3 server, so
        // an unreachable one makes the send fail.
        QTest::newRow("sends only, POP3 log-on before SMTP, POP3 server unreachable")
            << "pop3" << true << true << false;
    }
    void onlyTheServersItUses()
    {
        QFETCH(QString, fault);
        QFETCH(bool, sends);
        QFETCH(bool, popBeforeSmtp);
        QFETCH(bool, works);
        e2e::Harness h;
        const QString out = h.mkdir("out"), in = h.mkdir("in"), data = h.mkdir("data");
        QVERIFY(e2e::writeSettledFile(data + "/a.txt", "payload"));
        QVERIFY(e2e::writeSettledFile(out + "/m.INF", e2e::infoFile(MailServers::address("bob"),
                                                                    data + "/a.txt", "sent", "x")));
        // A waiting message in alice's mailbox shows whether the profile fetched anything.
        MailServers::deliver("alice", "From: b@parcelon.test\r\nSubject: fetched\r\n\r\nx\r\n");
        // Only one of the two directories is set, so the profile either only sends or only
        // fetches.
        ProfileRecord p =
            h.profile("Half", "alice", sends ? QString() : in, sends ? out : QString());
        p.ServerTimeout = 2;
        // -1 turns the POP3 log-on before SMTP on and 0 turns it off.
        p.Pop3BeforeSmtp = popBeforeSmtp ? -1 : 0;
        if (fault == "pop3") {
            // A port with no listener, so the connection is refused at once.
            p.Pop3Port = qint16(e2e::closedPort());
        } else if (fault == "smtp") {
            p.SmtpPort = qint16(e2e::closedPort());
        } else {
            p.MailPassword += "-wrong";
            // With SMTP AUTH off, the wrong password affects only the POP3 log-on, which a profile
            // that only sends must not try.
            p.SmtpAuthentication = 0; // Postfix takes mail from 127.0.0.1 without AUTH
        }
        QVERIFY(h.configure({p}));
        QCOMPARE(h.runOnce(), 0);

        const QStringList errors = h.logLinesWith({"ERROR"});
        // There are no errors exactly when the row expects success; the errors are printed
        // otherwise.
        QVERIFY2(errors.isEmpty() == works, qPrintable(errors.join('\n')));
        if (sends) {
            QCOMPARE(e2e::listDir(out), QStringList({works ? "m.PRC" : "m.INF"}));
            // Waits only one second when no message is expected, so the failing row ends quickly.
            QCOMPARE(MailServers::waitForMessages("bob", 1, works ? 30000 : 1000), works ? 1 : 0);
            QCOMPARE(MailServers::messages("alice").size(), 1); // not fetched
        } else {
            // The fetched message has no attachment, so it leaves only MSG.RES.
            QCOMPARE(e2e::listDir(in), QStringList({"MSG.RES"}));
            QCOMPARE(MailServers::messages("alice"), QStringList());
            QCOMPARE(e2e::listDir(out), QStringList({"m.INF"})); // not sent
        }
        // No connection status line may name the server this profile has no use for. In the last
        // row the POP3 line is also missing, because the connection never came up.
        QCOMPARE(h.logLinesWith({sends ? "POP3 connection" : "SMTP connection"}), QStringList());
    }

    // File names other programs write: each is sent as one attachment and renamed once sent,
    // a ";" included (it separates recipients, never parts of the one attachment path).
    void outboundFileNames_data()
    {
        QTest::addColumn<QString>("name");
        // Each name ends in .dat, so it matches the profile's *.dat pattern.
        QTest::newRow("semicolon") << QStringLiteral("report;2026.dat");
        QTest::newRow("quotes and semicolon") << QStringLiteral("q\"; x=\"y.dat");
        QTest::newRow("dash, blank, non-ASCII") << QStringLiteral("-Ümlaut €.dat");
    }
    void outboundFileNames()
    {
        QFETCH(QString, name);
        e2e::Harness h;
        const QString out = h.mkdir("out");
        // The content includes the name, so each row's attachment is different.
        const QByteArray content = "content of " + name.toUtf8();
        QVERIFY(e2e::writeSettledFile(out + "/" + name, content));
        ProfileRecord p = h.profile("Names", "alice", QString(), out);
        p.OutboundMode = 1;
        p.OutboundFileType = "*.dat";
        p.SendRecipient = MailServers::address("bob");
        p.SendSubject = "Names";
        QVERIFY(h.configure({p}));

        QCOMPARE(h.runOnce(), 0);
        // Everything before the last dot: "-Ümlaut €.dat" gives "-Ümlaut €", which must now end in
        // .PRC.
        const QString stem = name.left(name.lastIndexOf('.'));
        QCOMPARE(e2e::listDir(out), QStringList({stem + ".PRC"}));
        QCOMPARE(h.logLinesWith({"Message Successfully Sent"}).size(), 1);
        QCOMPARE(MailServers::waitForMessages("bob", 1), 1);
        const QByteArray raw =
            e2e::readFile(MailServers::maildir("bob") + "/" + MailServers::messages("bob").at(0));
        // The whole content must appear as one base64 run in the raw message, so it went out as a
        // single attachment and was not split at the ";".
        QVERIFY2(raw.contains(content.toBase64()), raw.constData());
    }

    // Three messages: filed newest first (3, 2, 1), names made unique, no attachment gives
    // MSG.RES, 1-MSG.RES. A part without a file name is called "unnamed" by the decoder.
    void newestFirstAndUniqueNames()
    {
        // The three messages are delivered before the harness starts, so a single pass finds all
        // of them.
        for (int i = 1; i <= 3; ++i) {
            QByteArray msg = "From: sender" + QByteArray::number(i) +
                             "@parcelon.test\r\nTo: alice@parcelon.test\r\n"
                             "Subject: n" +
                             QByteArray::number(i) + "\r\n";
            // Message 2 is multipart: a text part and a base64 attachment with no file name.
            // Messages 1 and 3 are plain text with no attachment.
            if (i == 2) {
                msg += "MIME-Version: 1.0\r\nContent-Type: multipart/mixed; boundary=b\r\n\r\n"
                       "--b\r\nContent-Type: text/plain\r\n\r\nwith file\r\n"
                       "--b\r\nContent-Type: "
                       "application/octet-stream\r\nContent-Transfer-Encoding: base64\r\n\r\n"
                       "aGVsbG8=\r\n--b--\r\n";
            } else {
                msg += "\r\nbody " + QByteArray::number(i) + "\r\n";
            }
            MailServers::deliver("alice", msg);
            // More than one second between deliveries gives each message its own arrival time,
            // which fixes the server's order.
            QTest::qWait(1100); // distinct arrival times give Dovecot's order
        }
        e2e::Harness h;
        const QString in = h.mkdir("in");
        // A file that already uses the name the nameless attachment would get, so that attachment
        // must be renamed while this file keeps its content.
        QVERIFY(e2e::writeSettledFile(in + "/unnamed.TXT", "taken"));
        QVERIFY(h.configure({h.profile("Inbox", "alice", in, QString())}));
        QCOMPARE(h.runOnce(), 0);

        // The newest message is processed first.
        QCOMPARE(h.logLinesWith({"Processing New Message From: "}),
                 QStringList({"INFORMATION: Processing New Message From: sender3@parcelon.test",
                              "INFORMATION: Processing New Message From: sender2@parcelon.test",
                              "INFORMATION: Processing New Message From: sender1@parcelon.test"}));
        // Message 3 takes MSG.RES. Message 2's attachment finds unnamed.TXT taken and becomes
        // 1-unnamed.TXT, with 1-unnamed.RES beside it. Message 1 finds MSG.RES taken and becomes
        // 1-MSG.RES.
        QCOMPARE(e2e::listDir(in), QStringList({"1-MSG.RES", "1-unnamed.RES", "1-unnamed.TXT",
                                                "MSG.RES", "unnamed.TXT"}));
        QCOMPARE(e2e::readFile(in + "/1-unnamed.TXT"), QByteArray("hello"));
        QCOMPARE(e2e::readFile(in + "/unnamed.TXT"), QByteArray("taken"));
        // The subjects show which message each result file belongs to: n3 wrote MSG.RES and n1
        // wrote 1-MSG.RES.
        QCOMPARE(e2e::resultSection(e2e::readFile(in + "/MSG.RES"), "Subject: "),
                 QStringList({"n3"}));
        QCOMPARE(e2e::resultSection(e2e::readFile(in + "/1-MSG.RES"), "Subject: "),
                 QStringList({"n1"}));
        QCOMPARE(MailServers::messages("alice"), QStringList());
    }

    // Messages from the wild (the MIME corpus), through Dovecot: every file lands inside the
    // inbound directory, and attachments that carry an original are byte for byte equal.
    void mimeCorpus_data()
    {
        QTest::addColumn<QString>("message");
        QTest::addColumn<int>("attachments");
        // Each entry is "name in inbound dir=name in corpus dir", split at '=' below.
        QTest::addColumn<QStringList>("exact"); // "file in inbound dir=original in corpus"
        QTest::newRow("mixed alternative")
            << "mixed_alternative.eml" << 2 << QStringList{"allbytes.TXT=allbytes.bin"};
        QTest::newRow("related inline")
            << "related_inline.eml" << 1 << QStringList{"pixel.TXT=pixel.png"};
        QTest::newRow("uuencode") << "uuencode.eml" << 1
                                  << QStringList{"allbytes.TXT=allbytes.bin"};
        QTest::newRow("quoted-printable latin9") << "qp_latin9.eml" << 0 << QStringList{};
        QTest::newRow("rfc2231 names") << "rfc2231_names.eml" << 4 << QStringList{};
        QTest::newRow("hostile names") << "hostile_names.eml" << 4 << QStringList{};
        QTest::newRow("forwarded message") << "forwarded_rfc822.eml" << 1 << QStringList{};
        QTest::newRow("boundary in body")
            << "boundary_in_body.eml" << 1 << QStringList{"pixel.TXT=pixel.png"};
        QTest::newRow("missing close")
            << "missing_close.eml" << 1 << QStringList{"allbytes.TXT=allbytes.bin"};
        QTest::newRow("deep nesting")
            << "deep_nesting.eml" << 2
            << QStringList{"allbytes.TXT=allbytes.bin", "pixel.TXT=pixel.png"};
        QTest::newRow("header without colon") << "header_without_colon.eml" << 0 << QStringList{};
        QTest::newRow("no blank line") << "no_blank_line.eml" << 0 << QStringList{};
    }
    void mimeCorpus()
    {
        QFETCH(QString, message);
        QFETCH(int, attachments);
        QFETCH(QStringList, exact);
        // PCN_TEST_DATA_DIR is a string literal, joined with "/mime/" at compile time.
        const QString corpus = QStringLiteral(PCN_TEST_DATA_DIR "/mime/");
        const QByteArray raw = e2e::readFile(corpus + message);
        // An empty read means the corpus file could not be read, so the row stops before anything
        // is delivered.
        QVERIFY(!raw.isEmpty());
        MailServers::deliver("alice", raw);

        e2e::Harness h;
        const QString in = h.mkdir("in");
        QVERIFY(h.configure({h.profile("Wild", "alice", in, QString())}));
        QCOMPARE(h.runOnce(), 0);

        const QStringList files = e2e::listDir(in);
        // One attachment file and one result file per attachment, or MSG.RES alone.
        QCOMPARE(files.size(), attachments == 0 ? 1 : 2 * attachments);
        // The harness root may hold only the log file, hidden files included, so no attachment
        // name led a file out of the inbound directory.
        QCOMPARE(QDir(h.path(QString())).entryList(QDir::Files | QDir::Hidden),
                 QStringList({"parcelon.log"}));
        for (const QString &pair : exact) {
            const QStringList p = pair.split('=');
            QVERIFY2(files.contains(p[0]), qPrintable(files.join(", ")));
            QVERIFY2(e2e::readFile(in + "/" + p[0]) == e2e::readFile(corpus + p[1]),
                     qPrintable(pair));
        }
        // Exactly one message was processed in this pass.
        QCOMPARE(h.logLinesWith({"Message Successfully Processed"}).size(), 1);
        QCOMPARE(MailServers::messages("alice"), QStringList());
    }

    // A message whose only body is HTML, fetched over POP3 and over IMAP: the HTML is a file
    // of its own, listed in the result file, and the result file's text is what it shows.
    void htmlOnlyMessage_data()
    {
        QTest::addColumn<bool>("imap");
        QTest::newRow("POP3") << false;
        QTest::newRow("IMAP") << true;
    }
    void htmlOnlyMessage()
    {
        QFETCH(bool, imap);
        // A style block and an &amp; entity check that the result text shows the page's visible
        // text and not its markup.
        const QByteArray html = "<html><head><style>p{}</style></head><body><p>Order 42 &amp; "
                                "more</p><p>Shipped</p></body></html>";
        MailServers::deliver("alice", "From: shop@example.org\r\nSubject: html only\r\n"
                                      "Content-Type: text/html; charset=utf-8\r\n\r\n" +
                                          html + "\r\n");
        e2e::Harness h;
        const QString in = h.mkdir("in");
        ProfileRecord p = h.profile("Html", "alice", in, QString());
        if (imap) {
            // For IMAP the port goes into the Pop3Port field; there is no separate IMAP port field
            // here.
            p.InboundMailProtocol = InboundProtocol::Imap;
            p.Pop3Port = qint16(MailServers::imapPort());
        }
        QVERIFY(h.configure({p}));
        QCOMPARE(h.runOnce(), 0);

        // The HTML body has no file name, so it is stored as unnamed.TXT with its result file
        // unnamed.RES.
        QCOMPARE(e2e::listDir(in), (QStringList{"unnamed.RES", "unnamed.TXT"}));
        // The stored file is the HTML as sent, byte for byte.
        QCOMPARE(e2e::readFile(in + "/unnamed.TXT"), html);
        const QByteArray result = e2e::readFile(in + "/unnamed.RES");
        // The entity is decoded, the style is dropped, and the two paragraphs are separated by an
        // empty line.
        QCOMPARE(e2e::resultSection(result, "Message: "),
                 (QStringList{"Order 42 & more", "", "Shipped"}));
        QCOMPARE(e2e::resultSection(result, "Attachment(s) File(s): "),
                 (QStringList{in + "/unnamed.TXT", ""})); // the file ends with CR LF
        QCOMPARE(MailServers::messages("alice"), QStringList());
    }

    // Debug mode set through the bus, as the console does: the objects' status lines are
    // logged, with no level prefix and without the password.
    void debugModeThroughBus()
    {
        e2e::Harness h;
        const QString out = h.mkdir("out"), in = h.mkdir("in"), data = h.mkdir("data");
        QVERIFY(e2e::writeSettledFile(data + "/a.txt", "debug me"));
        QVERIFY(e2e::writeSettledFile(out + "/d.INF", e2e::infoFile(MailServers::address("bob"),
                                                                    data + "/a.txt", "dbg", "x")));
        // The profile both sends and fetches, so POP3 and SMTP debug lines are both expected.
        QVERIFY(h.configure({h.profile("Dbg", "alice", in, out)}));
        {
            // The engine is started through this control object rather than through runOnce; the
            // block ends the object once the loop below has finished.
            ClsStartStopEng control;
            QVERIFY2(control.isValid(), qPrintable(control.lastError()));
            control.setModeDebug(true);
            QVERIFY(control.ModeDebug());
            QVERIFY(control.StartMailAgent());
            QElapsedTimer t;
            t.start();
            // Polls the log every 100 ms, for up to 60 seconds, until the agent reports that it
            // stopped.
            while (!h.logTexts().contains("INFORMATION: Parcelon Agent Stopped") &&
                   t.elapsed() < 60000)
                QTest::qWait(100);
        }
        const QStringList log = h.logTexts();
        QVERIFY2(log.contains("INFORMATION: Parcelon Agent Stopped"), qPrintable(log.join('\n')));
        // Debug lines carry the protocol and the profile but no INFORMATION or ERROR prefix.
        const QString pop = "DEBUG POP3: Profile \"Dbg\" Status: ";
        const QString smtp = "DEBUG SMTP: Profile \"Dbg\" Status: ";
        QVERIFY2(std::any_of(log.begin(), log.end(),
                             [&](const QString &l) { return l.startsWith(pop); }),
                 qPrintable(log.join('\n')));
        QVERIFY(std::any_of(log.begin(), log.end(),
                            [&](const QString &l) { return l.startsWith(smtp); }));
        QVERIFY(log.contains("DEBUG: Profile \"Dbg\" Message sent successful"));
        QVERIFY(!e2e::readFile(h.logFile()).contains(MailServers::password("alice").toUtf8()));
        QCOMPARE(MailServers::waitForMessages("bob", 1), 1);
        // Empties bob's mailbox again after the send has been counted.
        MailServers::clearMaildir("bob");
    }
};

// Qt Test main without a GUI; the moc include is needed because the Q_OBJECT class is declared in
// this .cpp file.
QTEST_GUILESS_MAIN(TstE2eInternet)
#include "tst_e2e_internet.moc"
