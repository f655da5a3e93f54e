// Internet Mail profiles that read their mail over IMAP, against the real Dovecot: the
// three actions after filing, a connection cut in the middle of a fetch batch, keep mode
// over several passes (a message that lost its \Seen flag, a new UIDVALIDITY), and a
// message pushed by IDLE to a running engine. Mailbox erin (shared with tst_e2e_faults
// through its resource lock).
#include "CutProxy.h"
#include "E2eHarness.h"
#include "engine/internet/ImapIdleWatcher.h"
#include "tests/common/RecordingMailHost.h"

#include <QtTest>

using pcntest::MailServers;

namespace
{

const QString kErin = QStringLiteral("erin");

using e2e::attachmentBytes;
using e2e::filedNames;

// A message whose one attachment, "mI.bin", is filed as "mI.TXT".
QByteArray message(int i, int size = 2000)
{
    return e2e::attachmentMessage(i, kErin, "imap", size);
}

// The messages of a Maildir folder ("" the inbox, ".Filed" a subfolder), cur/ and new/.
QStringList folderMessages(const QString &folder)
{
    return e2e::maildirMessages(MailServers::maildir(kErin) + QLatin1Char('/') + folder);
}

using e2e::isSeen;

// Takes \Seen away as another mail client would (Dovecot reads the flags from the name).
void markUnseen(const QString &path)
{
    const qsizetype at = path.lastIndexOf(QLatin1String(":2,"));
    QVERIFY(at >= 0);
    QString flags = path.mid(at + 3);
    flags.remove(QLatin1Char('S'));
    QVERIFY(QFile::rename(path, path.left(at + 3) + flags));
}

// Erin's inbox and every folder of hers emptied, and Dovecot's own files of the inbox
// (UIDVALIDITY, indexes) removed when renumber is set.
void clearErin(bool renumber = true)
{
    const QString md = MailServers::maildir(kErin);
    for (const QString &m : folderMessages(QString()) + folderMessages(QStringLiteral(".Filed")))
        QFile::remove(m);
    if (renumber) {
        for (const QString &n : QDir(md).entryList({QStringLiteral("dovecot*")}, QDir::Files))
            QFile::remove(md + QLatin1Char('/') + n);
    }
}

// An IMAP profile for erin with inbound mail only.
ProfileRecord imapProfile(const e2e::Harness &h, const QString &in, AfterFilingAction action)
{
    ProfileRecord p = h.profile(QStringLiteral("Imap"), kErin, in, QString());
    p.InboundMailProtocol = InboundProtocol::Imap;
    p.Pop3Port = qint16(MailServers::imapPort());
    p.AfterFiling = action;
    return p;
}

int count(const QStringList &lines, const QString &needle)
{
    int n = 0;
    for (const QString &l : lines)
        n += l.contains(needle) ? 1 : 0;
    return n;
}

// Runs the watcher as the run loop does, every 50 ms, until done() or the time is up.
bool serviceUntil(ImapIdleWatcher &w, const std::function<bool()> &done, int ms = 20000)
{
    QElapsedTimer t;
    t.start();
    while (!done()) {
        if (t.elapsed() > ms)
            return false;
        w.Service();
        QTest::qWait(50);
    }
    return true;
}

} // namespace

class TstE2eImap : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase() { PCN_REQUIRE_MAILSERVERS(); }
    void init() { clearErin(); }
    void cleanupTestCase() { clearErin(); }

    void afterFiling_data()
    {
        QTest::addColumn<int>("action");
        QTest::newRow("delete") << int(AfterFilingAction::Delete);
        QTest::newRow("move") << int(AfterFilingAction::MoveToFolder);
        QTest::newRow("keep") << int(AfterFilingAction::KeepMarkSeen);
    }
    // Each message filed once, whole; afterwards gone, in "Filed", or kept and seen; a
    // second pass files nothing.
    void afterFiling()
    {
        QFETCH(int, action);
        for (int i = 1; i <= 3; ++i)
            MailServers::deliver(kErin, message(i));
        e2e::Harness h;
        const QString in = h.mkdir("in");
        QVERIFY(h.configure({imapProfile(h, in, AfterFilingAction(action))}));
        QCOMPARE(h.runOnce(), 0);
        const QStringList log = h.logTexts();
        QCOMPARE(e2e::listDir(in), filedNames({1, 2, 3}));
        for (int i = 1; i <= 3; ++i)
            QCOMPARE(e2e::readFile(in + QStringLiteral("/m%1.TXT").arg(i)),
                     attachmentBytes(i, 2000));
        QVERIFY2(h.logLinesWith({"ERROR:"}).isEmpty(), qPrintable(log.join('\n')));
        QCOMPARE(count(log, "INFORMATION: Processing New Message From: outside"), 3);
        QCOMPARE(count(log, "INFORMATION: Message Successfully Processed"), 3);
        QVERIFY(log.contains("INFORMATION: IMAP connection not encrypted"));
        QVERIFY(!log.join('\n').contains(MailServers::password(kErin)));

        const QStringList inbox = folderMessages(QString());
        const QStringList filed = folderMessages(QStringLiteral(".Filed"));
        switch (AfterFilingAction(action)) {
        case AfterFilingAction::Delete:
            QCOMPARE(inbox.size(), 0);
            QCOMPARE(filed.size(), 0);
            break;
        case AfterFilingAction::MoveToFolder:
            QCOMPARE(inbox.size(), 0);
            QCOMPARE(filed.size(), 3);
            break;
        case AfterFilingAction::KeepMarkSeen:
            QCOMPARE(inbox.size(), 3);
            for (const QString &m : inbox)
                QVERIFY2(isSeen(m), qPrintable(m));
            break;
        }

        h.clearLog();
        QCOMPARE(h.runOnce(), 0);
        QCOMPARE(e2e::listDir(in), filedNames({1, 2, 3}));
        QCOMPARE(count(h.logTexts(), "Processing New Message"), 0);
        if (AfterFilingAction(action) == AfterFilingAction::MoveToFolder)
            QCOMPARE(folderMessages(QStringLiteral(".Filed")).size(), 3);
    }

    void tlsProtection_data()
    {
        QTest::addColumn<int>("mode");
        QTest::newRow("STARTTLS") << int(TlsMode::StartTls);
        QTest::newRow("TLS from the start") << int(TlsMode::Implicit);
    }
    // The IMAP connection's protection is logged as the POP3 connection's is.
    void tlsProtection()
    {
        QFETCH(int, mode);
        MailServers::deliver(kErin, message(1));
        e2e::Harness h;
        const QString in = h.mkdir("in");
        ProfileRecord p = imapProfile(h, in, AfterFilingAction::Delete);
        p.Pop3Security = TlsMode(mode);
        p.Pop3Port = qint16(TlsMode(mode) == TlsMode::Implicit ? MailServers::imapsPort()
                                                               : MailServers::imapPort());
        h.setEngineEnv(QStringLiteral("PARCELON_TLS_CA_FILE"), MailServers::tlsCaFile());
        QVERIFY(h.configure({p}));
        QCOMPARE(h.runOnce(), 0);
        QCOMPARE(e2e::listDir(in), filedNames({1}));
        QVERIFY2(!h.logLinesWith({"INFORMATION: IMAP connection secured with TLSv1."}).isEmpty(),
                 qPrintable(h.logTexts().join('\n')));
    }

    // "POP3 before SMTP" on an IMAP profile: the IMAP log-on made before is that log-on
    // (no POP3 conversation with the IMAP port), and the message goes out.
    void imapLogOnBeforeSmtp()
    {
        e2e::Harness h;
        const QString out = h.mkdir("out"), data = h.mkdir("data");
        QVERIFY(e2e::writeSettledFile(data + "/a.txt", "sent over an IMAP profile"));
        QVERIFY(e2e::writeSettledFile(
            out + "/x.INF",
            e2e::infoFile(MailServers::address(kErin), data + "/a.txt", "imap send", "t")));
        ProfileRecord p = h.profile(QStringLiteral("Imap"), kErin, QString(), out);
        p.InboundMailProtocol = InboundProtocol::Imap;
        p.Pop3Port = qint16(MailServers::imapPort());
        p.Pop3BeforeSmtp = -1;
        QVERIFY(h.configure({p}));
        QCOMPARE(h.runOnce(), 0);
        QVERIFY2(e2e::listDir(out) == QStringList{"x.PRC"}, qPrintable(h.logTexts().join('\n')));
        QCOMPARE(MailServers::waitForMessages(kErin, 1), 1);
    }

    void cutInBatch_data()
    {
        QTest::addColumn<int>("action");
        QTest::addColumn<qint64>("cutAfter");
        for (qint64 at : {150000, 700000}) {
            QTest::addRow("delete, cut after %lld bytes", at)
                << int(AfterFilingAction::Delete) << at;
            QTest::addRow("keep, cut after %lld bytes", at)
                << int(AfterFilingAction::KeepMarkSeen) << at;
        }
    }
    // The server's replies cut off in the middle of the pipelined fetches; the next pass
    // files every message exactly once.
    void cutInBatch()
    {
        QFETCH(int, action);
        QFETCH(qint64, cutAfter);
        const int n = 12;
        for (int i = 1; i <= n; ++i)
            MailServers::deliver(kErin, message(i, 60000));
        e2e::Harness h;
        const QString in = h.mkdir("in");
        CutProxy proxy(MailServers::imapPort());
        proxy.arm(QByteArray(), 1, CutProxy::Direction::ToClient, cutAfter, CutProxy::Action::Cut);
        ProfileRecord p = imapProfile(h, in, AfterFilingAction(action));
        p.Pop3Port = qint16(proxy.port());
        QVERIFY(h.configure({p}));
        QCOMPARE(h.runOnce(), 0);
        QVERIFY(proxy.fired());
        const QString firstLog = h.logTexts().join('\n');
        QVERIFY2(firstLog.contains("ERROR:"), qPrintable(firstLog));
        const qsizetype firstFiled = e2e::listDir(in).size() / 2;
        QVERIFY2(firstFiled < n, qPrintable(firstLog));

        QVERIFY(h.configure({imapProfile(h, in, AfterFilingAction(action))}));
        QCOMPARE(h.runOnce(), 0);
        const QString log = firstLog + "\n----\n" + h.logTexts().join('\n');
        QStringList expected;
        for (int i = 1; i <= n; ++i)
            expected << filedNames({i});
        expected.sort();
        QVERIFY2(e2e::listDir(in) == expected, qPrintable(log));
        for (int i = 1; i <= n; ++i)
            QCOMPARE(e2e::readFile(in + QStringLiteral("/m%1.TXT").arg(i)),
                     attachmentBytes(i, 60000));
        const QStringList inbox = folderMessages(QString());
        QCOMPARE(inbox.size(), AfterFilingAction(action) == AfterFilingAction::Delete ? 0 : n);
        for (const QString &m : inbox)
            QVERIFY2(isSeen(m), qPrintable(m));
        // No temporaries of the abandoned message are left.
        for (const QString &hidden : QDir(in).entryList(QDir::Hidden | QDir::Files))
            QVERIFY2(!hidden.startsWith(".pcn-") || hidden.startsWith(".pcn-filed-"),
                     qPrintable(hidden));
    }

    // Keep mode over passes while new mail arrives: each message once, also after it lost
    // its \Seen flag, and after the folder was renumbered (a new UIDVALIDITY: the
    // fingerprints recognise the messages).
    void keepOverPasses()
    {
        e2e::Harness h;
        const QString in = h.mkdir("in");
        QVERIFY(h.configure({imapProfile(h, in, AfterFilingAction::KeepMarkSeen)}));
        MailServers::deliver(kErin, message(1));
        MailServers::deliver(kErin, message(2));
        QCOMPARE(h.runOnce(), 0);
        QCOMPARE(e2e::listDir(in), filedNames({1, 2}));

        MailServers::deliver(kErin, message(3));
        QCOMPARE(h.runOnce(), 0);
        QCOMPARE(e2e::listDir(in), filedNames({1, 2, 3}));

        // Another client takes \Seen off message 1: it was filed, so it stays unfiled.
        for (const QString &m : folderMessages(QString())) {
            if (e2e::readFile(m).contains("Subject: imap 1\r\n"))
                markUnseen(m);
        }
        MailServers::deliver(kErin, message(4));
        h.clearLog();
        QCOMPARE(h.runOnce(), 0);
        QCOMPARE(e2e::listDir(in), filedNames({1, 2, 3, 4}));
        QStringList log = h.logTexts();
        QCOMPARE(count(log, "Processing New Message From: outside4@"), 1);
        QCOMPARE(count(log, "Message Already Filed, Marking It Seen"), 1);
        for (const QString &m : folderMessages(QString()))
            QVERIFY2(isSeen(m), qPrintable(m));

        // The server forgets its numbering; every message looks new and unseen.
        QTest::qWait(1100); // UIDVALIDITY is a time in seconds
        const QString md = MailServers::maildir(kErin);
        for (const QString &n : QDir(md).entryList({QStringLiteral("dovecot*")}, QDir::Files))
            QVERIFY(QFile::remove(md + QLatin1Char('/') + n));
        for (const QString &m : folderMessages(QString()))
            markUnseen(m);
        MailServers::deliver(kErin, message(5));
        h.clearLog();
        QCOMPARE(h.runOnce(), 0);
        log = h.logTexts();
        QCOMPARE(e2e::listDir(in), filedNames({1, 2, 3, 4, 5}));
        QCOMPARE(count(log, "Processing New Message From: outside"), 5);
        QCOMPARE(count(log, "Message Already Filed, Marking It Seen"), 4);
        QVERIFY2(h.logLinesWith({"ERROR:"}).isEmpty(), qPrintable(log.join('\n')));

        // And the next pass finds nothing to do, not even the known ones.
        h.clearLog();
        QCOMPARE(h.runOnce(), 0);
        QCOMPARE(count(h.logTexts(), "Message"), 0);
        QCOMPARE(e2e::listDir(in), filedNames({1, 2, 3, 4, 5}));
    }

    // The watcher on its own: IDLE renewed (here every 300 ms) keeps reporting new mail; a
    // connection the server ends is opened again after its back-off, with a pass asked for
    // what came meanwhile; a stop closes it.
    void watcherRenewsAndReconnects()
    {
        e2e::Harness h;
        ProfileRecord p = imapProfile(h, h.mkdir("in"), AfterFilingAction::Delete);
        ProfileRecord other = p;
        other.InboundMailProtocol = InboundProtocol::Pop3; // not watched
        RecordingMailHost host;
        ImapIdleWatcher watcher(host, {other, p});
        watcher.SetRenewAfterMs(300);
        QVERIFY(serviceUntil(watcher, [&] { return watcher.AllIdling(); }));
        QCOMPARE(watcher.TakeNewMail(), QList<int>{1}); // the catch-up after the start
        QVERIFY(serviceUntil(watcher, [&] { return watcher.Renewals() >= 3; }));
        QCOMPARE(watcher.TakeNewMail(), QList<int>());

        MailServers::deliver(kErin, message(1));
        QList<int> got;
        QVERIFY(serviceUntil(watcher, [&] {
            got += watcher.TakeNewMail();
            return !got.isEmpty();
        }));
        QCOMPARE(got, QList<int>{1});

        const QString conf = QFileInfo(MailServers::envPath()).absolutePath() +
                             QStringLiteral("/dovecot/dovecot.conf");
        QProcess kick;
        kick.start(QStringLiteral("doveadm"), {"-c", conf, "kick", kErin});
        QVERIFY(kick.waitForFinished(20000));
        QCOMPARE(kick.exitCode(), 0);
        QVERIFY(serviceUntil(watcher,
                             [&] { return !host.lines.filter("Connection Failed").isEmpty(); }));
        QVERIFY2(host.lines.filter("Connection Failed")
                     .first()
                     .startsWith("IMAP IDLE Connection Failed, Profile: \"Imap\" "),
                 qPrintable(host.lines.join('\n')));
        QVERIFY(serviceUntil(watcher, [&] { return watcher.AllIdling(); }));
        QCOMPARE(watcher.TakeNewMail(), QList<int>{1});
        QCOMPARE(host.lines
                     .filter("Waiting For New Mail (IMAP IDLE) In The Folder INBOX Of The "
                             "Profile: Imap")
                     .size(),
                 2);
        QVERIFY(!host.lines.join('\n').contains(MailServers::password(kErin)));

        watcher.Stop();
        QVERIFY(!watcher.AllIdling());
        watcher.Service(); // opens nothing after a stop
        QVERIFY(!watcher.AllIdling());
    }

    // A running engine (every hour) idles on the folder: a message delivered meanwhile is
    // filed at once, by a pass of its own; a stop ends the engine while it idles.
    void idlePush()
    {
        e2e::Harness h;
        const QString in = h.mkdir("in");
        QVERIFY(h.configure({imapProfile(h, in, AfterFilingAction::Delete)}));
        QVERIFY(MdlRegistry::WriteProductValue(QStringLiteral("GlobalConfig"),
                                               QStringLiteral("AutoExit"), QStringLiteral("12")));
        QProcess engine;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("PARCELON_CONFIG_DIR"), h.configDir());
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        env.remove(QStringLiteral("DISPLAY"));
        engine.setProcessEnvironment(env);
        engine.setProcessChannelMode(QProcess::ForwardedChannels);
        engine.start(QStringLiteral(PCN_BIN_DIR "/pcneng3"), {QStringLiteral("--run")});
        QVERIFY(engine.waitForStarted());
        auto idling = [&] {
            return !h.logLinesWith({"Waiting For New Mail (IMAP IDLE)"}).isEmpty();
        };
        QTRY_VERIFY_WITH_TIMEOUT(idling(), 20000);
        // The catch-up pass after the IDLE began may still be running: wait for quiet.
        QTest::qWait(500);
        MailServers::deliver(kErin, message(7));
        QTRY_COMPARE_WITH_TIMEOUT(e2e::listDir(in), filedNames({7}), 20000);
        QTRY_COMPARE_WITH_TIMEOUT(folderMessages(QString()).size(), 0, 20000);

        engine.terminate();
        QVERIFY(engine.waitForFinished(20000));
        QCOMPARE(engine.exitStatus(), QProcess::NormalExit);
        QCOMPARE(engine.exitCode(), 0);
        const QStringList log = h.logTexts();
        QCOMPARE(log.last(), QStringLiteral("INFORMATION: Parcelon Agent Stopped"));
        QCOMPARE(count(log, "Processing New Message From: outside7@"), 1);
        QVERIFY(!log.join('\n').contains(MailServers::password(kErin)));
    }
};

QTEST_GUILESS_MAIN(TstE2eImap)
#include "tst_e2e_imap.moc"
