// The local mail session on its own: recipients, senders, the Maildir in delivery order,
// logon, inbox messages as the engine reads them, and sending through a sendmail command
// that a test script stands in for.
#include "tests/common/ReadOnlyDir.h"
#include "tests/engine/EngineTestSupport.h"

#include "engine/InboundFiling.h"
#include "engine/localmail/LocalMailInbox.h"
#include "engine/localmail/LocalMailSession.h"
#include "engine/localmail/Maildir.h"
#include "mailengine/mime/MimeParser.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include <cerrno>
#include <optional>

using namespace localmail;

namespace
{

// Creates the new, cur and tmp subfolders and returns the same path so a caller can use it inline;
// mkpath results are not checked, and folders that already exist are left as they are. In the
// logon test, a folder without these subfolders fails logon.
QString MakeMaildir(const QString &dir)
{
    for (const char *sub : {"new", "cur", "tmp"})
        QDir().mkpath(dir + QLatin1Char('/') + QLatin1String(sub));
    return dir;
}

// A stand-in for sendmail: keeps its arguments and its standard input beside itself.
QString WriteScript(const QString &path, const QByteArray &body)
{
    // The shebang is put before the body so the file runs as a shell script. Owner-only read,
    // write and execute lets the session start it directly as the command. The path is returned so
    // it can be passed straight on as a command.
    pcntest::writeFile(path, "#!/bin/sh\n" + body);
    QFile::setPermissions(path,
                          QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    return path;
}

// A session logged on to a Maildir, with a new message in its outbox.
struct Outgoing {
    // The chain of && stops at the first failure, so outbox and msgs are only used once the step
    // that fills them has succeeded; ok stays false if any step fails. msg is empty until Add
    // succeeds, so test code checks ok before using msg.
    Outgoing(const QString &maildir, const QString &command) : session(command)
    {
        LocalFolder *outbox = nullptr;
        MessageCollection *msgs = nullptr;
        ok = !session.Logon(maildir, QString(), false, true, 0).Failed() &&
             !session.Outbox(outbox).Failed() && !outbox->Messages(msgs).Failed() &&
             !msgs->Add(msg).Failed();
    }
    // Adds a recipient and resolves it.
    bool To(const QString &name)
    {
        // Add returns a reference to the new entry in the message's list, so setting Name here
        // changes that recipient and not a copy.
        Recipient &r = msg->Recipients().Add();
        r.Name = name;
        return !r.Resolve().Failed();
    }
    Session session;
    std::shared_ptr<LocalMessage> msg;
    bool ok = false;
};

// The inbox of a session logged on to a Maildir.
struct Incoming {
    // This session only reads its inbox, so the command is never run; /bin/false would just exit
    // with a failure if it were.
    explicit Incoming(const QString &maildir) : session(QStringLiteral("/bin/false"))
    {
        LocalFolder *inbox = nullptr;
        ok = !session.Logon(maildir, QString(), false, true, 0).Failed() &&
             !session.Inbox(inbox).Failed() && !inbox->Messages(msgs).Failed();
    }
    Session session;
    MessageCollection *msgs = nullptr;
    bool ok = false;
};

// The engine's filer over the inbox of a Maildir, filing into `in` as a profile with
// attachment files (*.TXT) and result files (*.RES) does.
struct Filing {
    // Members are built in the order they are declared, not the order of this list. engine takes
    // the address of box, and inbox takes engine and incoming.session, so reordering the fields
    // would hand them unbuilt objects. Inside this list, `in` is the constructor parameter, not
    // the member, which is set last.
    Filing(const QString &maildir, const QString &in)
        : engine(&box), incoming(maildir), inbox(engine, incoming.session, in), filer(engine),
          in(in)
    {
    }
    bool Run()
    {
        return filer.FileMessages(inbox, in, QStringLiteral("*.TXT"), true, true,
                                  QStringLiteral("*.RES"));
    }
    // Reads back the engine's temporary log file, so tests can check the ERROR and ALERT lines
    // that filing wrote.
    QStringList Log() const { return LogTexts(engine.GetTempLogFileName()); }

    // Declared first, so it is built before every other member and destroyed after them all.
    EngineFixture fx;
    // Collects the texts of any message boxes the engine shows; an empty list means no box was
    // shown.
    RecordingBox box;
    AgentEngine engine;
    Incoming incoming;
    LocalMailInbox inbox;
    InboundFiler filer;
    QString in;
};

} // namespace

class TestLocalMail : public QObject
{
    Q_OBJECT
private slots:
    void init()
    {
        // init runs before each test function and each data row, so every case starts in an empty
        // directory. reset deletes the previous QTemporaryDir, which removes its files.
        m_tmp.reset(new QTemporaryDir);
        QVERIFY(m_tmp->isValid());
    }

    void resolve_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("resolves");
        QTest::newRow("local user") << "alice" << true;
        QTest::newRow("local user, blanks around") << " alice " << true;
        // A bare host passes only when it is localhost, in any case; "a@mailhost" further down
        // fails for having no top-level domain.
        QTest::newRow("user at localhost") << "grace@LocalHost" << true;
        QTest::newRow("address") << "bob.smith+x@mail.example.org" << true;
        QTest::newRow("empty entry") << "" << false;
        QTest::newRow("blank entry") << "  " << false;
        QTest::newRow("host without top-level domain") << "a@mailhost" << false;
        QTest::newRow("two addresses in one entry") << "x, y@example.org" << false;
        QTest::newRow("display name form") << "Bob <bob@example.org>" << false;
        // An entry beginning with '-' is refused.
        QTest::newRow("looks like an option") << "-oQ/tmp" << false;
        QTest::newRow("double dot") << "a..b" << false;
        QTest::newRow("two at signs") << "a@b@example.org" << false;
    }
    void resolve()
    {
        QFETCH(QString, name);
        QFETCH(bool, resolves);
        Recipient r;
        r.Name = name;
        const MailError e = r.Resolve();
        QCOMPARE(!e.Failed(), resolves);
        QCOMPARE(r.Resolved(), resolves);
        // A failed entry must report exactly CdoE_UNRESOLVED_RECIPIENT. A good one comes back
        // trimmed but not otherwise changed, so "grace@LocalHost" keeps its capitals.
        if (!resolves)
            QCOMPARE(e.Number, CdoE_UNRESOLVED_RECIPIENT);
        else
            QCOMPARE(r.Address(), name.trimmed());
    }

    void splitMailbox_data()
    {
        QTest::addColumn<QString>("from");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("address");
        QTest::newRow("name and address") << "Jane Doe <jane@example.org>"
                                          << "Jane Doe"
                                          << "jane@example.org";
        // After C++ unescaping the input is "Doe, \"JD\" Jane" in double quotes: the outer quotes
        // are dropped, the backslash escapes are undone, and the comma stays inside the name.
        QTest::newRow("quoted name with comma and escape")
            << "\"Doe, \\\"JD\\\" Jane\" <jane@example.org>"
            << "Doe, \"JD\" Jane"
            << "jane@example.org";
        QTest::newRow("address alone") << " jane@example.org "
                                       << ""
                                       << "jane@example.org";
        QTest::newRow("address in brackets") << "<jane@example.org>"
                                             << ""
                                             << "jane@example.org";
        QTest::newRow("comment as the name") << "jane@example.org (Jane Doe)"
                                             << "Jane Doe"
                                             << "jane@example.org";
        // The last bracketed part is the address; the earlier "<b>" stays in the name.
        QTest::newRow("bracket inside the name") << "a <b> c <jane@example.org>"
                                                 << "a <b> c"
                                                 << "jane@example.org";
    }
    void splitMailbox()
    {
        QFETCH(QString, from);
        QFETCH(QString, name);
        QFETCH(QString, address);
        const AddressEntry e = SplitMailbox(from);
        QCOMPARE(e.Name, name);
        QCOMPARE(e.Address, address);
    }

    // By the delivery time in the name, then the name, over new/ and cur/; nothing hidden,
    // nothing from tmp/, no folder and no link.
    void maildirDeliveryOrder()
    {
        // Expected order, traced: "170000000.short" has only nine digits, so its time is the
        // smallest. Next comes 1700000001 in cur, then nodate at its set time 1700000003, then the
        // two at 1700000005 ordered by name, a before b. The hidden file, tmp/, the 1600000000
        // folder and the 1600000001 link would all come first if they were listed.
        const QString md = MakeMaildir(m_tmp->filePath("Maildir"));
        for (const char *name :
             {"new/1700000005.b.host", "new/1700000005.a.host", "cur/1700000001.z.host:2,S",
              "cur/.hidden", "tmp/1600000000.t", "new/nodate", "new/170000000.short.host"})
            QVERIFY(pcntest::writeFile(md + '/' + name, "x"));
        // nodate has no time in its name, so it is ordered by its modification time, set here to
        // fall between 1700000001 and 1700000005.
        QFile nodate(md + "/new/nodate");
        QVERIFY(nodate.open(QIODevice::ReadWrite));
        QVERIFY(nodate.setFileTime(QDateTime::fromSecsSinceEpoch(1700000003),
                                   QFileDevice::FileModificationTime));
        nodate.close();
        QVERIFY(QDir().mkpath(md + "/new/1600000000.dir"));
        // The link points to a real message, so it is left out for being a link, not for being
        // broken.
        QVERIFY(QFile::link(md + "/new/1700000005.a.host", md + "/new/1600000001.link"));

        QList<maildir::Entry> entries;
        QCOMPARE(maildir::List(md, entries), 0);
        QStringList got;
        for (const maildir::Entry &e : entries)
            got << e.path.mid(md.size() + 1);
        QCOMPARE(got,
                 (QStringList{"new/170000000.short.host", "cur/1700000001.z.host:2,S", "new/nodate",
                              "new/1700000005.a.host", "new/1700000005.b.host"}));
        // uniqueName is the file name without the ":2,S" part after the colon, which is what stays
        // the same when a reader adds flags.
        QCOMPARE(entries.at(1).uniqueName, QStringLiteral("1700000001.z.host"));

        QString failed;
        // A missing Maildir gives the errno value, and the optional out-parameter names the folder
        // that could not be read.
        QCOMPARE(maildir::List(m_tmp->filePath("none"), entries, &failed), ENOENT);
        QCOMPARE(failed, m_tmp->filePath("none") + "/new");
    }

    // A mail reader moved the message (new/ to cur/ with flags) after it was listed: the
    // deletion finds it; a message gone for good is ENOENT.
    void maildirRemoveFollowsTheMessage()
    {
        const QString md = MakeMaildir(m_tmp->filePath("Maildir"));
        QVERIFY(pcntest::writeFile(md + "/new/1700000000.m.host", "x"));
        QList<maildir::Entry> entries;
        QCOMPARE(maildir::List(md, entries), 0);
        QVERIFY(QFile::rename(md + "/new/1700000000.m.host", md + "/cur/1700000000.m.host:2,S"));
        // This name shares the moved message's prefix, so only a match on the whole unique name
        // leaves it in place.
        QVERIFY(pcntest::writeFile(md + "/cur/1700000000.m.hostx:2,S", "another message"));
        QCOMPARE(maildir::Remove(md, entries.at(0)), 0);
        QCOMPARE(QDir(md + "/cur").entryList(QDir::Files), QStringList{"1700000000.m.hostx:2,S"});
        // The entry now matches no file in new/ or cur/.
        QCOMPARE(maildir::Remove(md, entries.at(0)), ENOENT);
    }

    void logon_data()
    {
        QTest::addColumn<QString>("profile");
        QTest::addColumn<qint32>("result");
        QTest::newRow("a Maildir") << "@/Maildir" << qint32(0);
        // The tilde is expanded from HOME, which the test points at the temporary directory before
        // logon.
        QTest::newRow("home directory form") << "~/Maildir" << qint32(0);
        QTest::newRow("missing") << "@/nowhere" << MAPI_E_LOGON_FAILED;
        QTest::newRow("a folder that is no Maildir") << "@/plain" << MAPI_E_LOGON_FAILED;
        QTest::newRow("a file") << "@/file" << MAPI_E_LOGON_FAILED;
        QTest::newRow("empty") << "" << MAPI_E_LOGON_FAILED;
    }
    void logon()
    {
        QFETCH(QString, profile);
        QFETCH(qint32, result);
        MakeMaildir(m_tmp->filePath("Maildir"));
        QDir().mkpath(m_tmp->filePath("plain"));
        QVERIFY(pcntest::writeFile(m_tmp->filePath("file"), "x"));
        // HOME is restored right after Logon and before any QCOMPARE, because a failed comparison
        // returns from the function and would otherwise leave HOME changed for later tests.
        const QByteArray home = qgetenv("HOME");
        qputenv("HOME", m_tmp->path().toUtf8());
        Session s(QStringLiteral("/bin/false"));
        LocalFolder *inbox = nullptr;
        // Folders cannot be opened before a successful logon.
        QCOMPARE(s.Inbox(inbox).Number, MAPI_E_NOT_INITIALIZED);
        const MailError e = s.Logon(profile.replace('@', m_tmp->path()), QString(), false, true, 0);
        qputenv("HOME", home);
        QCOMPARE(e.Number, result);
        QCOMPARE(s.Inbox(inbox).Number, result ? MAPI_E_NOT_INITIALIZED : 0);
        if (!result)
            QCOMPARE(s.MaildirPath(), m_tmp->filePath("Maildir"));
        s.Logoff();
        // After Logoff the outbox is refused as the inbox was before logon; the inbox variable is
        // only reused as an out-parameter here.
        QCOMPARE(s.Outbox(inbox).Number, MAPI_E_NOT_INITIALIZED);
    }

    // What the engine reads of an inbox message: sender, subject, text, and the attachments
    // with their type, long file name and decoded data.
    void inboxMessage_data()
    {
        QTest::addColumn<QByteArray>("message");
        QTest::addColumn<QString>("sender"); // "name|address", or empty for none
        QTest::addColumn<QString>("text");
        QTest::addColumn<QStringList>("attachments"); // "type|name|data"

        // The text comes back with CRLF line ends, and trimmed() drops the final one.
        QTest::newRow("plain text, name and address")
            << QByteArray("From: Jane Doe <jane@example.org>\nSubject: =?UTF-8?Q?Gr=C3=BC=C3=9Fe?="
                          "\n\nHello\nthere\n")
            << "Jane Doe|jane@example.org"
            << "Hello\r\nthere" << QStringList();
        QTest::newRow("address alone is also the name")
            << QByteArray("From: jane@example.org\nSubject: s\n\nx\n")
            << "jane@example.org|jane@example.org"
            << "x" << QStringList();
        QTest::newRow("no sender") << QByteArray("Subject: s\n\nx\n") << ""
                                   << "x" << QStringList();
        // The plain part is chosen even though the HTML part comes first.
        QTest::newRow("plain before html")
            << QByteArray("From: a@example.org\nContent-Type: multipart/alternative; boundary=b\n\n"
                          "--b\nContent-Type: text/html\n\n<p>html</p>\n--b\nContent-Type: "
                          "text/plain\n\nplain\n--b--\n")
            << "a@example.org|a@example.org"
            << "plain" << QStringList();
        // Without plain text the HTML is kept as a file, and the text is what it shows.
        QTest::newRow("html only: its text, and the html as a file")
            << QByteArray("From: a@example.org\nContent-Type: text/html; charset=utf-8\n\n"
                          "<p>only</p>\n")
            << "a@example.org|a@example.org"
            << "only" << QStringList{"1||<p>only</p>"};
        // base64 "Ymlu" decodes to "bin". The forwarded message is type 4 and has empty data,
        // because the loop below only writes out CdoFileData, which the rows show is type 1.
        QTest::newRow("named text file, nameless file, forwarded message")
            << QByteArray("From: a@example.org\nContent-Type: multipart/mixed; boundary=m\n\n"
                          "--m\nContent-Type: text/plain\n\nbody\n"
                          "--m\nContent-Type: text/plain; name=notes.txt\n\nnote\n"
                          "--m\nContent-Type: application/octet-stream\n"
                          "Content-Transfer-Encoding: base64\n\nYmlu\n"
                          "--m\nContent-Type: text/plain\n\na second text part\n"
                          "--m\nContent-Type: message/rfc822\n\nSubject: inner\n\ninner\n--m--\n")
            << "a@example.org|a@example.org"
            << "body" << QStringList{"1|notes.txt|note", "1||bin", "4||"};
    }
    void inboxMessage()
    {
        QFETCH(QByteArray, message);
        QFETCH(QString, sender);
        QFETCH(QString, text);
        QFETCH(QStringList, attachments);
        const QString md = MakeMaildir(m_tmp->filePath("Maildir"));
        QVERIFY(pcntest::writeFile(md + "/new/1700000000.one.host", message));
        Incoming in(md);
        QVERIFY(in.ok);
        MessageCollection *msgs = in.msgs;
        // The count comes from listing the Maildir when the inbox was opened.
        QCOMPARE(msgs->Count(), 1);
        std::shared_ptr<LocalMessage> m;
        QVERIFY(!msgs->GetFirst(m).Failed());

        const AddressEntry *from = m->Sender();
        // A message with no From header has a null sender, compared as an empty string.
        QCOMPARE(from ? from->Name + '|' + from->Address : QString(), sender);
        QCOMPARE(m->Text.trimmed(), text);
        QStringList got;
        for (int a = 1; a <= m->Attachments().Count(); ++a) {
            const Attachment &att = m->Attachments().Item(a);
            QBuffer data;
            data.open(QIODevice::WriteOnly);
            if (att.Type() == CdoFileData)
                QVERIFY(!att.WriteToFile(data).Failed());
            got << QString::number(att.Type()) + '|' + att.Fields(CdoPR_ATTACH_LONG_FILENAME) +
                       '|' + QString::fromLatin1(data.data());
        }
        QCOMPARE(got, attachments);
        // Each GetFirst moves past the message it returned, so a second call on a one-message
        // inbox finds nothing.
        QCOMPARE(msgs->GetFirst(m).Number, MAPI_E_NOT_FOUND);
    }

    // A message taken by someone else between the listing and its reading is not found and
    // passed over; the next GetFirst gives the next message; deleting it empties the Maildir.
    void inboxMessageGoneMeanwhile()
    {
        const QString md = MakeMaildir(m_tmp->filePath("Maildir"));
        QVERIFY(pcntest::writeFile(md + "/new/1700000000.first.host", "Subject: first\n\n1\n"));
        QVERIFY(
            pcntest::writeFile(md + "/cur/1700000001.second.host:2,", "Subject: second\n\n2\n"));
        Incoming in(md);
        QVERIFY(in.ok);
        MessageCollection *msgs = in.msgs;
        QCOMPARE(msgs->Count(), 2);
        // The file is removed after the listing that gave the count of 2.
        QVERIFY(QFile::remove(md + "/new/1700000000.first.host"));
        std::shared_ptr<LocalMessage> m;
        // The call reports the missing message but still moves past it, so the next call reaches
        // the second one.
        QCOMPARE(msgs->GetFirst(m).Number, MAPI_E_NOT_FOUND);
        QVERIFY(!msgs->GetFirst(m).Failed());
        QCOMPARE(m->Subject, QStringLiteral("second"));
        QVERIFY(!m->Delete().Failed());
        // The file is already gone, so a second Delete is not found.
        QCOMPARE(m->Delete().Number, MAPI_E_NOT_FOUND);
        QVERIFY(QDir(md + "/cur").entryList(QDir::Files).isEmpty());
    }

    // The message goes to the command's standard input with LF line ends; the recipients
    // stand in its To field and never on the command line, which is split without a shell.
    void sendThroughTheCommand()
    {
        const QString md = MakeMaildir(m_tmp->filePath("Maildir"));
        // The space in the folder and script names checks that the quoted path in the command
        // stays one argument.
        const QString dir = m_tmp->filePath("bin dir");
        QDir().mkpath(dir);
        WriteScript(dir + "/send mail",
                    "d=$(dirname \"$0\")\nprintf '%s\\n' \"$@\" > \"$d/args\"\ncat > \"$d/in\"\n");
        // The explicit length keeps the NUL bytes, which the plain char* constructor would stop
        // at.
        const QByteArray payload("\x00\x01\r\n\xff payload", 14);
        QVERIFY(pcntest::writeFile(m_tmp->filePath("report.csv"), payload));

        // The quotes are removed and the rest is split at blanks, so the script gets exactly -oi
        // and -t.
        Outgoing out(md, QLatin1Char('"') + dir + "/send mail\" -oi -t");
        QVERIFY(out.ok && out.To("alice") && out.To("bob@example.org"));
        LocalMessage *msg = out.msg.get();
        // The CRLF inside the subject must not start a new header; the check below expects it
        // removed and "Bcc:" to stay part of the Subject line.
        msg->Subject = QStringLiteral("Order\r\nBcc: evil@example.org");
        msg->Text = QStringLiteral("Ship today\r ");
        QVERIFY(!msg->Attachments().Add("report.csv", m_tmp->filePath("report.csv")).Failed());
        QVERIFY(!msg->Update().Failed());
        const MailError e = msg->Send(false);
        QVERIFY2(!e.Failed(), qPrintable(e.Description));

        // The recipient names appear nowhere among the arguments.
        QCOMPARE(pcntest::readFile(dir + "/args"), QByteArray("-oi\n-t\n"));
        const QByteArray wire = pcntest::readFile(dir + "/in");
        QVERIFY(!wire.contains('\r'));
        QVERIFY(!wire.contains("\nBcc:"));
        // The parser is given CRLF line ends again, since the command received LF only.
        const mime::ParsedMessage p = mime::ParseMessage(QByteArray(wire).replace("\n", "\r\n"));
        // Even the bare local name "alice" is written in angle brackets.
        QVERIFY2(p.To.contains("<alice>") && p.To.contains("<bob@example.org>"), qPrintable(p.To));
        QVERIFY2(p.from.endsWith('<' + LocalSenderAddress() + '>'), qPrintable(p.from));
        QCOMPARE(p.Subject, QStringLiteral("OrderBcc: evil@example.org"));
        QVERIFY(p.Message.contains("Ship today"));
        QCOMPARE(p.Attachments.size(), 1);
        QCOMPARE(p.Attachments.at(0).Name, QStringLiteral("report.csv"));
        // The attachment decodes back to the same bytes, NULs, CR and 0xff included.
        QCOMPARE(mime::DecodePartBody(p.Attachments.at(0).Data), payload);
    }

    // A command that is missing, fails, or dies: the error number, and a text that names
    // the command and gives its first line of stderr.
    void sendFailures_data()
    {
        QTest::addColumn<QByteArray>("script"); // empty: no such command
        QTest::addColumn<qint32>("number");
        QTest::addColumn<QString>("text"); // @ is the command
        // 127 is what a shell reports for a command it cannot find; the text ends with a system
        // reason, so this row is only matched by its start.
        QTest::newRow("missing command")
            << QByteArray() << qint32(127) << "The sendmail command \"@\" could not be started: ";
        // The first stderr line is empty, so the message uses the first non-empty line and drops
        // "second".
        QTest::newRow("non-zero exit with stderr")
            << QByteArray("cat >/dev/null\necho >&2\necho 'postdrop: fatal: no queue' >&2\n"
                          "echo second >&2\nexit 75\n")
            << qint32(75)
            << "The sendmail command \"@\" exited with status 75: postdrop: "
               "fatal: no queue";
        // The script exits without reading its input; with no stderr, the text ends after the
        // status with no colon.
        QTest::newRow("non-zero exit, nothing read, no stderr")
            << QByteArray("exit 1\n") << qint32(1)
            << "The sendmail command \"@\" exited with "
               "status 1";
        // 128 plus the signal number follows the shell's convention; 15 is SIGTERM, which the
        // script sends to itself.
        QTest::newRow("killed") << QByteArray("kill -TERM $$\n") << qint32(128 + 15)
                                << "The sendmail command \"@\" was ended by signal 15";
    }
    void sendFailures()
    {
        QFETCH(QByteArray, script);
        QFETCH(qint32, number);
        QFETCH(QString, text);
        const QString md = MakeMaildir(m_tmp->filePath("Maildir"));
        const QString path = m_tmp->filePath("sendmail");
        // QByteArray() is null, so the missing-command row writes no script at the path.
        if (!script.isNull())
            WriteScript(path, script);
        const QString command = path + " -oi -t";
        Outgoing out(md, command);
        QVERIFY(out.ok && out.To("alice"));
        // Send must still report the command's exit status or signal when the command stops before
        // reading all of its input.
        out.msg->Text = QString(200000, QLatin1Char('x')); // more than a pipe holds
        const MailError e = out.msg->Send(false);
        QCOMPARE(e.Number, number);
        // Every row must start with its expected text; only rows with a script must match it
        // exactly.
        QVERIFY2(e.Description.startsWith(text.replace('@', command)), qPrintable(e.Description));
        if (!script.isNull())
            QCOMPARE(e.Description, text);
    }

    // Nothing is sent without a resolved recipient.
    void sendNeedsResolvedRecipients()
    {
        const QString md = MakeMaildir(m_tmp->filePath("Maildir"));
        // WriteScript returns the path, used here as a command with no arguments.
        Outgoing out(md, WriteScript(m_tmp->filePath("sendmail"), "cat >/dev/null\n"));
        QVERIFY(out.ok);
        LocalMessage *msg = out.msg.get();
        // With no recipients at all, Send refuses before running the command.
        QCOMPARE(msg->Send(false).Number, CdoE_UNRESOLVED_RECIPIENT);
        // A blank inside the name makes the entry fail to resolve, and Update reports it.
        msg->Recipients().Add().Name = QStringLiteral("bad entry");
        QCOMPARE(msg->Update().Number, CdoE_UNRESOLVED_RECIPIENT);
        // A missing file and a directory are both refused as not found.
        QCOMPARE(msg->Attachments().Add("x", m_tmp->filePath("missing")).Number, MAPI_E_NOT_FOUND);
        QCOMPARE(msg->Attachments().Add("x", m_tmp->path()).Number, MAPI_E_NOT_FOUND);
    }

    // Files that cannot be written into the inbound directory: the line in the local mail
    // system's words, no box without ShowErrorMsgs, and the message stays in the Maildir.
    void filingFailures_data()
    {
        QTest::addColumn<QString>("fault");
        QTest::addColumn<QString>("errorLine"); // @ is the inbound directory
        QTest::newRow("inbound directory gone") << "gone"
                                                << "Inbound Directory Not Found: @";
        QTest::newRow("inbound directory takes no file") << "readonly"
                                                         << "Cannot Create The File: @/a.TXT";
    }
    void filingFailures()
    {
        QFETCH(QString, fault);
        QFETCH(QString, errorLine);
        const QString md = MakeMaildir(m_tmp->filePath("Maildir"));
        QVERIFY(pcntest::writeFile(md + "/new/1700000000.a.host",
                                   "Content-Type: application/pdf; name=a.pdf\n\n%PDF\n"));
        const QString in = m_tmp->filePath("in");
        QVERIFY(QDir().mkpath(in));
        // The directory is created and then removed, so its path is known but absent when filing
        // runs.
        if (fault == "gone")
            QVERIFY(QDir(in).removeRecursively());
        // optional builds the ReadOnlyDir only for the read-only row, and it lasts until the
        // function ends, past the filing run.
        std::optional<pcntest::ReadOnlyDir> ro;
        if (fault == "readonly") {
            ro.emplace(in);
            QVERIFY(ro->ok());
        }

        Filing filing(md, in);
        QVERIFY(filing.incoming.ok);
        QVERIFY(!filing.Run());
        // Exactly one ERROR line, in the log's "ERROR:\t " form.
        QCOMPARE(filing.Log().filter(QStringLiteral("ERROR")),
                 QStringList{"ERROR:\t " + errorLine.replace('@', in)});
        QCOMPARE(filing.box.texts, QStringList());
        // The message stays in new/: neither deleted nor moved to cur/.
        QCOMPARE(QDir(md + "/new").entryList(QDir::Files), QStringList{"1700000000.a.host"});
    }

    // A message beyond a limit of the decoder (here nested deeper than it reads) is filed
    // as Internet Mail files it: whole, as received, in one attachment file, with the
    // alert line and the result file's note, and then it leaves the Maildir.
    void messageBeyondALimit()
    {
        const QByteArray message =
            pcntest::readFile(PCN_TEST_DATA_DIR "/localmail/nested-51-deep.eml");
        // An empty read means the test message file could not be read.
        QVERIFY(!message.isEmpty());
        const QString md = MakeMaildir(m_tmp->filePath("Maildir"));
        QVERIFY(pcntest::writeFile(md + "/new/1700000000.deep.host", message));
        const QString in = m_tmp->filePath("in");
        QVERIFY(QDir().mkpath(in));

        Filing filing(md, in);
        QVERIFY(filing.incoming.ok);
        QVERIFY(filing.Run());
        const QStringList log = filing.Log();
        QVERIFY2(log.contains("ALERT:\t Message Beyond A Limit (parts nested deeper than 50), "
                              "Filed Whole As One File"),
                 qPrintable(log.join('\n')));
        // entryList sorts by name, so the .RES file comes before the .TXT file.
        QCOMPARE(QDir(in).entryList(QDir::Files), QStringList({"message.RES", "message.TXT"}));
        // No ".part" file is left behind, hidden or not.
        QCOMPARE(QDir(in).entryList({"*.part"}, QDir::Files | QDir::Hidden), QStringList());
        // The attachment file holds the message byte for byte as it was in the Maildir.
        QCOMPARE(pcntest::readFile(in + "/message.TXT"), message);
        const QByteArray res = pcntest::readFile(in + "/message.RES");
        QVERIFY2(res.contains("\r\nMessage: \r\nThis message is beyond a limit of Parcelon "
                              "(parts nested deeper than 50) and is filed whole, as received, "
                              "in the attachment file.\r\n"),
                 res.constData());
        // The result file ends by naming the attachment file by its full path.
        QVERIFY2(res.endsWith("Attachment(s) File(s): \r\n" + in.toUtf8() + "/message.TXT\r\n"),
                 res.constData());
        QCOMPARE(filing.box.texts, QStringList());
        // The filed message is removed from the Maildir, not moved to cur/.
        QCOMPARE(QDir(md + "/new").entryList(QDir::Files), QStringList());
        QCOMPARE(QDir(md + "/cur").entryList(QDir::Files), QStringList());
    }

private:
    // Replaced by init before each case.
    std::unique_ptr<QTemporaryDir> m_tmp;
};

// Runs the tests without a GUI application object.
QTEST_GUILESS_MAIN(TestLocalMail)
#include "tst_localmail.moc"
