// Local Mail against the Postfix of the mailservers fixture: information files leave
// through its sendmail command and arrive in the local user's Maildir; a Local Mail
// profile files that Maildir. Mailbox: the fixture's local user (this test's alone).
#include "tests/e2e/E2eHarness.h"
#include "tests/engine/EngineTestSupport.h"

#include "engine/InboundFiles.h"
#include "engine/localmail/LocalMailSession.h"
#include "engine/localmail/LocalMailTransport.h"
#include "mailengine/mime/MimeParser.h"

#include <QCryptographicHash>
#include <QtTest>

using pcntest::MailServers;

namespace
{

// The hex digest lets whole file contents be compared by one short value.
QByteArray sha256(const QByteArray &data)
{
    return QCryptographicHash::hash(data, QCryptographicHash::Sha256).toHex();
}

// The messages in the local user's Maildir, parsed.
QList<mime::ParsedMessage> maildirMessages(const QString &user)
{
    QList<mime::ParsedMessage> out;
    for (const QString &m : MailServers::messages(user)) {
        const QByteArray raw = e2e::readFile(MailServers::maildir(user) + '/' + m);
        // Every line ending is made CRLF before parsing: CRLF first becomes LF, then each LF
        // becomes CRLF, so files stored with either ending parse alike.
        out << mime::ParseMessage(QByteArray(raw).replace("\r\n", "\n").replace("\n", "\r\n"));
    }
    return out;
}

// Each part is given as its own headers, a blank line and its body. The parts are joined with LF
// endings under the boundary "pcnb" and closed by the final delimiter.
QByteArray multipart(const QByteArray &subject, const QList<QByteArray> &parts)
{
    QByteArray m =
        "From: Anna Example <anna@parcelon.test>\nTo: " + MailServers::localUser().toUtf8() +
        "\nSubject: " + subject +
        "\nMIME-Version: 1.0\nContent-Type: multipart/mixed; boundary=pcnb\n\n";
    for (const QByteArray &p : parts)
        m += "--pcnb\n" + p + "\n";
    return m + "--pcnb--\n";
}

} // namespace

class TstE2eLocalMail : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase()
    {
        // Needs the mail servers fixture; both the local user and the sendmail command must be
        // known before any test runs.
        PCN_REQUIRE_MAILSERVERS();
        m_user = MailServers::localUser();
        m_maildir = MailServers::maildir(m_user);
        QVERIFY(!m_user.isEmpty() && !MailServers::sendmailCommand().isEmpty());
    }
    // Each test starts with an empty Maildir, so the message counts it checks are its own.
    void init() { MailServers::clearMaildir(m_user); }

    // Pass 1 sends two information files through sendmail (a local user name; the user at
    // localhost and at the domain); pass 2 files the three messages that arrived.
    void sendThenFile()
    {
        e2e::Harness h;
        const QString out = h.mkdir("out"), in = h.mkdir("in"), data = h.mkdir("data");
        const QByteArray binary = e2e::readFile(PCN_TEST_DATA_DIR "/mime/allbytes.bin");
        // The attachment must be at least 256 bytes long so the round trip covers a wide range of
        // byte values.
        QVERIFY(binary.size() >= 256);
        QVERIFY(e2e::writeSettledFile(data + "/report.bin", binary));
        QVERIFY(e2e::writeSettledFile(data + "/list.csv", "a;b\n1;2\n"));
        QVERIFY(e2e::writeSettledFile(
            out + "/a.INF", e2e::infoFile(m_user, data + "/report.bin", "Order 17", "Ship today")));
        // The two addresses separated by ';' make one information file give two messages, so three
        // messages arrive from the two files.
        QVERIFY(e2e::writeSettledFile(
            out + "/b.INF", e2e::infoFile(m_user + "@localhost;" + MailServers::address(m_user),
                                          data + "/list.csv", "Grüße", "Two recipients")));
        QVERIFY(configure(h, {localProfile(h, "Local", QString(), out)}));
        QCOMPARE(h.runOnce(), 0);
        // After a successful send each information file is renamed from .INF to .PRC.
        QCOMPARE(e2e::listDir(out), QStringList({"a.PRC", "b.PRC"}));
        QCOMPARE(h.logLinesWith({"Message Successfully Sent"}).size(), 2);
        QVERIFY(h.logTexts().contains("INFORMATION: Destination Address: " + m_user));

        // Delivery is asynchronous, so the test waits until all three messages have reached the
        // Maildir.
        QCOMPARE(MailServers::waitForMessages(m_user, 3), 3);
        const QString sender = localmail::LocalSenderAddress();
        int orders = 0, greetings = 0;
        for (const mime::ParsedMessage &m : maildirMessages(m_user)) {
            QVERIFY2(m.from.endsWith('<' + sender + '>'), qPrintable(m.from));
            QCOMPARE(m.Attachments.size(), 1);
            const QByteArray file = mime::DecodePartBody(m.Attachments.at(0).Data);
            if (m.Subject == "Order 17") {
                ++orders;
                // The sent body is expected to end with the text, a CRLF, a single blank and
                // another CRLF.
                QVERIFY(m.Message.contains("Ship today\r\n \r\n"));
                QCOMPARE(m.Attachments.at(0).Name, QStringLiteral("report.bin"));
                QCOMPARE(sha256(file), sha256(binary));
            } else {
                ++greetings;
                QCOMPARE(m.Subject, QStringLiteral("Grüße"));
                QVERIFY(m.To.contains(m_user + "@localhost"));
                QCOMPARE(sha256(file), sha256("a;b\n1;2\n"));
            }
        }
        QCOMPARE(orders, 1);
        QCOMPARE(greetings, 2);

        h.clearLog();
        // The second pass uses the same Maildir, now as inbound only, so nothing is sent and the
        // three messages are filed.
        QVERIFY(configure(h, {localProfile(h, "Local", in, QString())}));
        QCOMPARE(h.runOnce(), 0);
        // The two copies of list.csv collide by name; the second one filed gets the prefix "1-".
        QCOMPARE(e2e::listDir(in), QStringList({"1-list.RES", "1-list.TXT", "list.RES", "list.TXT",
                                                "report.RES", "report.TXT"}));
        QCOMPARE(e2e::readFile(in + "/report.TXT"), binary);
        const QByteArray res = e2e::readFile(in + "/report.RES");
        // The From section reads "name - address"; with a bare address as sender, both halves are
        // that address.
        QCOMPARE(e2e::resultSection(res, "From: "), QStringList({sender + " - " + sender}));
        QCOMPARE(e2e::resultSection(res, "Subject: "), QStringList({"Order 17"}));
        const QStringList text = e2e::resultSection(res, "Message: ");
        const qsizetype at = text.indexOf("Ship today");
        // The line after the text must be the single blank that the sending side appended.
        QVERIFY2(at >= 0 && at + 1 < text.size() && text.at(at + 1) == " ",
                 qPrintable(text.join('|')));
        QCOMPARE(e2e::resultSection(res, "Attachment(s) File(s): "),
                 QStringList({in + "/report.TXT", QString()}));
        QCOMPARE(e2e::resultSection(e2e::readFile(in + "/list.RES"), "Subject: "),
                 QStringList({"Grüße"}));
        // Filing a message deletes it from the Maildir.
        QCOMPARE(MailServers::messages(m_user), QStringList());
        QCOMPARE(h.logLinesWith({"Processing New Message From: " + sender + " - " + sender}).size(),
                 3);
        QCOMPARE(h.logLinesWith({"Message Successfully Processed"}).size(), 3);
        QVERIFY(h.logLinesWith({"ERROR"}).isEmpty());
        // Nothing of ours is left once every deletion is done.
        QCOMPARE(QDir(in).entryList(QDir::Files | QDir::Hidden).size(), 6);
    }

    // A file attachment and a forwarded message: the ERROR line and box, one result file
    // named after the file that lists it and the marker. Two nameless attachments: NO_NAME.
    void unsupportedAndNameless()
    {
        // The first message holds a text body, a named PDF part and a message/rfc822 part. Only
        // the last of these is unsupported.
        QVERIFY(MailServers::submit(
            multipart("forwarded", {"Content-Type: text/plain\n\nsee below",
                                    "Content-Type: application/pdf; name=scan.pdf\n"
                                    "Content-Transfer-Encoding: base64\n\nJVBERi0xLjQK",
                                    "Content-Type: message/rfc822\n\nFrom: eve@parcelon.test\n"
                                    "Subject: inner\n\ninner text"})));
        // Both octet-stream parts lack a name, so both are filed under NO_NAME.
        QVERIFY(MailServers::submit(
            multipart("nameless", {"Content-Type: text/plain\n\ntwo files",
                                   "Content-Type: application/octet-stream\n"
                                   "Content-Transfer-Encoding: base64\n\nb25l",
                                   "Content-Type: application/octet-stream\n"
                                   "Content-Transfer-Encoding: base64\n\ndHdv"})));
        QCOMPARE(MailServers::waitForMessages(m_user, 2), 2);

        e2e::Harness h;
        const QString in = h.mkdir("in");
        // Error boxes are turned on here, so their output can be captured into boxes.
        QVERIFY(configure(h, {localProfile(h, "Local", in, QString())}, true));
        QByteArray boxes;
        QCOMPARE(h.runOnce(120000, &boxes), 0);
        const QString unsupported =
            QStringLiteral("The Message Contains an Attachment Type Not Supported");
        // The unsupported part gives exactly one ERROR line and nothing else fails.
        QCOMPARE(h.logLinesWith({unsupported}), QStringList({"ERROR:\t " + unsupported}));
        QVERIFY2(boxes.contains(unsupported.toUtf8()), boxes.constData());
        // The forwarded message's files are named after its PDF part. The two nameless parts
        // become NO_NAME and 1-NO_NAME in part order.
        QCOMPARE(e2e::listDir(in), QStringList({"1-NO_NAME.RES", "1-NO_NAME.TXT", "NO_NAME.RES",
                                                "NO_NAME.TXT", "scan.RES", "scan.TXT"}));
        const QByteArray scan = e2e::readFile(in + "/scan.RES");
        QCOMPARE(e2e::resultSection(scan, "From: "),
                 QStringList({"Anna Example - anna@parcelon.test"}));
        QCOMPARE(e2e::resultSection(scan, "Attachment(s) File(s): "),
                 QStringList({in + "/scan.TXT", UnsupportedAttachmentMarker, QString()}));
        // The base64 part must decode to exactly these bytes.
        QCOMPARE(e2e::readFile(in + "/scan.TXT"), QByteArray("%PDF-1.4\n"));
        QCOMPARE(e2e::readFile(in + "/NO_NAME.TXT"), QByteArray("one"));
        QCOMPARE(e2e::readFile(in + "/1-NO_NAME.TXT"), QByteArray("two"));
        // Both nameless files are listed in the one result file of their message.
        QCOMPARE(e2e::resultSection(e2e::readFile(in + "/NO_NAME.RES"), "Attachment(s) File(s): "),
                 QStringList({in + "/NO_NAME.TXT", in + "/1-NO_NAME.TXT", QString()}));
        QCOMPARE(MailServers::messages(m_user), QStringList());
    }

    // A message whose only body is HTML: the HTML is kept as a file (nameless, so NO_NAME)
    // listed in the result file, whose text is what the HTML shows.
    void htmlOnlyMessage()
    {
        const QByteArray html =
            "<html><body><p>Order 42 &amp; more</p><p>Shipped</p></body></html>";
        // A single text/html part with no name and no text alternative.
        QVERIFY(MailServers::submit(
            "From: Anna Example <anna@parcelon.test>\nTo: " + MailServers::localUser().toUtf8() +
            "\nSubject: html only\nMIME-Version: 1.0\n"
            "Content-Type: text/html; charset=utf-8\n\n" +
            html + "\n"));
        QCOMPARE(MailServers::waitForMessages(m_user, 1), 1);

        e2e::Harness h;
        const QString in = h.mkdir("in");
        QVERIFY(configure(h, {localProfile(h, "Local", in, QString())}, false));
        QCOMPARE(h.runOnce(120000), 0);
        QCOMPARE(e2e::listDir(in), QStringList({"NO_NAME.RES", "NO_NAME.TXT"}));
        // The submitted body ends with a newline, hence trimmed().
        QCOMPARE(e2e::readFile(in + "/NO_NAME.TXT").trimmed(), html);
        const QByteArray result = e2e::readFile(in + "/NO_NAME.RES");
        QCOMPARE(e2e::resultSection(result, "Message: "),
                 QStringList({"Order 42 & more", QString(), "Shipped"}));
        QCOMPARE(e2e::resultSection(result, "Attachment(s) File(s): "),
                 QStringList({in + "/NO_NAME.TXT", QString()}));
        QCOMPARE(MailServers::messages(m_user), QStringList());
    }

    // A stop request in the middle of the inbox, then a second pass: every message is
    // filed once. (The engine in this process, so the stop lands after the first message.)
    void stopThenSecondPass()
    {
        const int n = 4;
        for (int i = 1; i <= n; ++i) {
            const QByteArray name = "m" + QByteArray::number(i);
            QVERIFY(MailServers::submit(multipart(
                name, {"Content-Type: text/plain\n\n" + name,
                       "Content-Type: text/plain; name=" + name + ".txt\n\ncontent " + name})));
        }
        QCOMPARE(MailServers::waitForMessages(m_user, n), n);

        // The engine runs in this process, so the YieldHook below can stop it part way through the
        // inbox.
        EngineFixture fx;
        fx.SetBasicSettings(QStringLiteral("-1"));
        fx.SetSetting("SendmailCommand", MailServers::sendmailCommand());
        // The real Local Mail transport replaces the fixture's recording transport for system 1.
        // The fixture's destructor unregisters it again.
        MailTransportRegistry::Register(
            1, [](MailHost &e) { return std::make_unique<LocalMailTransport>(e); });
        const QString in = fx.MakeDir("in");
        // This e2e::Harness is used only to build the profile through localProfile.
        e2e::Harness names;
        fx.WriteProfiles({localProfile(names, "Local", in, QString())});
        ::Harness h(fx);
        bool stopped = false;
        h.engine.YieldHook = [&] {
            // With n = 4 the stop is requested once three messages remain, that is, once the first
            // message has been filed and deleted. The flag keeps the request from repeating.
            if (!stopped && MailServers::messages(m_user).size() == n - 1) {
                stopped = true;
                h.engine.StopMailAgent();
            }
        };
        h.engine.StartMailAgent();
        // This single tick runs the pass in which the stop request lands.
        h.TickAt(0);
        QVERIFY(stopped);
        QCOMPARE(h.engine.AgentState(), NotRunning);
        QCOMPARE(MailServers::messages(m_user).size(), n - 1);
        // Only the first message was filed before the stop.
        QCOMPARE(Entries(in).filter(".RES").size(), 1);

        // An empty hook lets the second pass run to the end.
        h.engine.YieldHook = [] {};
        h.engine.StartMailAgent();
        h.TickAt(1000);
        QCOMPARE(MailServers::messages(m_user), QStringList());
        QStringList expected;
        for (int i = 1; i <= n; ++i)
            expected << QStringLiteral("m%1.RES").arg(i) << QStringLiteral("m%1.TXT").arg(i);
        expected.sort();
        // Every message has exactly one .RES and one .TXT with no "1-" copies, so none was filed
        // twice.
        QCOMPARE(Entries(in), expected);
        // The log covers both passes, so its n success lines count every message once.
        QCOMPARE(h.Log().filter("Message Successfully Processed").size(), n);
    }

    // The Maildir refuses the deletion of a filed message: the ERROR line, the files stay;
    // the next pass deletes the message without filing it again.
    void deletionRefusedFilesOnce()
    {
        QVERIFY(MailServers::submit(
            multipart("kept", {"Content-Type: text/plain\n\nkept",
                               "Content-Type: text/plain; name=kept.txt\n\nkept file"})));
        QCOMPARE(MailServers::waitForMessages(m_user, 1), 1);
        e2e::Harness h;
        const QString in = h.mkdir("in");
        QVERIFY(configure(h, {localProfile(h, "Local", in, QString())}));
        {
            // While this scope lasts, the Maildir's new directory is read-only, so the filed
            // message cannot be deleted. It becomes writable again at the closing brace.
            e2e::ReadOnlyDir ro(m_maildir + "/new");
            QVERIFY(ro.ok());
            QCOMPARE(h.runOnce(), 0);
        }
        // The error carries the number 70, the system's text and the path of the message under
        // new/.
        QVERIFY2(
            !h.logLinesWith({"ERROR:\t 70 Permission denied: " + m_maildir + "/new/"}).isEmpty(),
            qPrintable(h.logTexts().join('\n')));
        // The message is not reported as processed, because its deletion failed.
        QVERIFY(h.logLinesWith({"Message Successfully Processed"}).isEmpty());
        QCOMPARE(e2e::listDir(in), QStringList({"kept.RES", "kept.TXT"}));
        QCOMPARE(MailServers::messages(m_user).size(), 1);

        h.clearLog();
        // The second pass recognises the message as already filed and only deletes it, leaving the
        // files unchanged with no "1-" copies.
        QCOMPARE(h.runOnce(), 0);
        QVERIFY2(h.logTexts().contains(
                     "INFORMATION: Message Already Filed, Deleting It From The Server"),
                 qPrintable(h.logTexts().join('\n')));
        QCOMPARE(QDir(in).entryList(QDir::Files | QDir::Hidden),
                 QStringList({"kept.RES", "kept.TXT"}));
        QCOMPARE(MailServers::messages(m_user), QStringList());
    }

    // A Maildir that is not there: the engine's one ERROR line, the profile is off for the
    // run and its file waits; the next profile still works.
    void logonRefused()
    {
        e2e::Harness h;
        const QString out = h.mkdir("out"), outGood = h.mkdir("outGood");
        QVERIFY(e2e::writeSettledFile(h.path("data.txt"), "payload"));
        QVERIFY(e2e::writeSettledFile(out + "/x.INF",
                                      e2e::infoFile(m_user, h.path("data.txt"), "s", "t")));
        QVERIFY(e2e::writeSettledFile(outGood + "/g.INF",
                                      e2e::infoFile(m_user, h.path("data.txt"), "good", "t")));
        ProfileRecord bad = localProfile(h, "Bad", QString(), out);
        // The Maildir path of this profile points at a directory that does not exist, so its
        // session cannot open.
        bad.WinMsgProfile = h.path("no-maildir");
        QVERIFY(configure(h, {bad, localProfile(h, "Good", QString(), outGood)}));
        QCOMPARE(h.runOnce(), 0);
        // Exactly one ERROR line is logged, for the refused session.
        QCOMPARE(h.logLinesWith({"ERROR"}),
                 QStringList(
                     {"ERROR:\t Cannot Start Session With The Profile: " + h.path("no-maildir")}));
        // The file of the refused profile is left as .INF for a later run.
        QCOMPARE(e2e::listDir(out), QStringList({"x.INF"}));
        QCOMPARE(e2e::listDir(outGood), QStringList({"g.PRC"}));
        // Only the good profile's message arrives.
        QCOMPARE(MailServers::waitForMessages(m_user, 1), 1);
    }

    // Failed sends: each gives its ERROR line and the information file becomes BAD.
    void sendFailures_data()
    {
        QTest::addColumn<QString>("destination");
        // '@' is replaced at run time by the parent directory of the test's out directory, where
        // the refuse script is written.
        QTest::addColumn<QString>("command"); // @ is a directory of the test
        QTest::addColumn<QString>("errorLine");
        // The trailing ';' leaves an empty entry, so the whole list is quoted as invalid.
        QTest::newRow("trailing ; in the list")
            << "grace;" << QString() << "Destination Address Not Found or Invalid: \"grace;\"";
        QTest::newRow("an invalid entry")
            << "grace;no such user" << QString()
            << "Destination Address Not Found or Invalid: \"grace;no such user\"";
        QTest::newRow("missing sendmail")
            << "grace"
            << "@/none/sendmail -oi -t"
            << "127 The sendmail command \"@/none/sendmail -oi -t\" could not be started: ";
        // The refuse script prints two lines on standard error and exits with 75. Only its first
        // line is expected in the error.
        QTest::newRow("sendmail exits non-zero")
            << "grace"
            << "@/refuse -oi -t"
            << "75 The sendmail command \"@/refuse -oi -t\" exited with status 75: "
               "sendmail: fatal: refused for the test";
    }
    void sendFailures()
    {
        QFETCH(QString, destination);
        QFETCH(QString, command);
        QFETCH(QString, errorLine);
        e2e::Harness h;
        const QString out = h.mkdir("out");
        const QString script = h.path("refuse");
        // The script reads all of its input before failing, so the engine's write to sendmail
        // completes.
        QVERIFY(e2e::writeSettledFile(script, "#!/bin/sh\ncat >/dev/null\n"
                                              "echo 'sendmail: fatal: refused for the test' >&2\n"
                                              "echo 'a second line' >&2\nexit 75\n"));
        // The owner may read and execute the script, nothing more.
        QVERIFY(QFile::setPermissions(script, QFileDevice::ReadOwner | QFileDevice::ExeOwner));
        QVERIFY(e2e::writeSettledFile(h.path("data.txt"), "payload"));
        QVERIFY(e2e::writeSettledFile(out + "/x.INF",
                                      e2e::infoFile(destination, h.path("data.txt"), "s", "t")));
        QVERIFY(configure(h, {localProfile(h, "Local", QString(), out)}, true));
        const QString root = QFileInfo(out).path();
        // configure has already written the fixture's sendmail command, so this overwrite must
        // come after it.
        if (!command.isEmpty())
            QVERIFY(setSendmail(command.replace('@', root)));
        errorLine.replace('@', root);
        QByteArray boxes;
        QCOMPARE(h.runOnce(120000, &boxes), 0);
        QVERIFY2(!h.logLinesWith({"ERROR:\t " + errorLine}).isEmpty(),
                 qPrintable(h.logTexts().join('\n')));
        QCOMPARE(h.logLinesWith({"ERROR"}).size(), 1);
        // An error with a number has the box "Error :" + number + CR + text (CR shown as a
        // blank on standard error); the others show their line as it is.
        const QString box = errorLine.at(0).isDigit() ? "Error :" + errorLine : errorLine;
        QVERIFY2(boxes.contains("Parcelon (warning): " + box.toUtf8()), boxes.constData());
        // A failed send renames the information file from .INF to .BAD.
        QCOMPARE(e2e::listDir(out), QStringList({"x.BAD"}));
        QVERIFY(h.logTexts().contains("INFORMATION: Changing File Name To: " + out + "/x.BAD"));
        // The one-second wait gives a message that was wrongly delivered time to show up in the
        // Maildir.
        QTest::qWait(1000);
        QCOMPARE(MailServers::messages(m_user), QStringList());
    }

private:
    // The profile uses mail system 1, the one registered for Local Mail, with the local user's
    // Maildir as its mailbox.
    ProfileRecord localProfile(const e2e::Harness &h, const QString &name, const QString &in,
                               const QString &out) const
    {
        ProfileRecord p = h.profile(name, QStringLiteral("alice"), in, out);
        p.MailSystem = 1;
        p.WinMsgProfile = m_maildir;
        return p;
    }
    static bool setSendmail(const QString &command)
    {
        return MdlRegistry::WriteProductValue(QString::fromLatin1(MdlRegistry::SectionGlobalConfig),
                                              QStringLiteral("SendmailCommand"), command);
    }
    // The profiles are written first. The fixture's sendmail command is then stored only if that
    // succeeded, and both steps must succeed.
    bool configure(e2e::Harness &h, std::vector<ProfileRecord> profiles,
                   bool showErrorMsgs = false) const
    {
        return h.configure(std::move(profiles), showErrorMsgs) &&
               setSendmail(MailServers::sendmailCommand());
    }

    QString m_user;
    QString m_maildir;
};

QTEST_GUILESS_MAIN(TstE2eLocalMail)
#include "tst_e2e_localmail.moc"
