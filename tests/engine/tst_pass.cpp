// One processing pass through the mail-system seam, with a recording transport.
#include "EngineTestSupport.h"

#include <QSet>
#include <QtTest>

#include <unistd.h>

namespace
{

// Builds the text of an information file: the recipient in angle brackets, the attachment path in
// square brackets, then a Subject line with the subject in braces, each line ended by a newline.
// For example, Info("a@x", "/t/att.pdf") gives "<a@x>\n[/t/att.pdf]\nSubject: {}\n" as UTF-8, so
// an empty subject still leaves the braces.
QByteArray Info(const QString &to, const QString &attachment, const QString &subject = {})
{
    return ("<" + to + ">\n[" + attachment + "]\nSubject: {" + subject + "}\n").toUtf8();
}

// Lists plain files, hidden ones included so journal files such as .pcn-sent show up, but no
// directories. Where deletionAfterSend puts a directory in place of a file, that directory is
// therefore absent from the result. Sorting is case-sensitive, so '-' and '.' names come before
// letters and "1-order.PRC" comes before "order.PRC", as the expected lists assume.
QStringList Files(const QString &dir)
{
    QDir d(dir);
    d.setFilter(QDir::Files | QDir::Hidden);
    QStringList names = d.entryList();
    names.sort();
    return names;
}

// Keeps the lines that contain part anywhere, case-sensitive, in log order. Callers pass a
// fragment that only the lines under test contain.
QStringList Matching(const QStringList &lines, const QString &part)
{
    QStringList out;
    for (const QString &l : lines)
        if (l.contains(part))
            out << l;
    return out;
}

} // namespace

class TestPass : public QObject
{
    Q_OBJECT
private slots:
    // Runs once before every test. It points both variables at the run's temporary directory, so
    // anything the engine puts there stays inside m_tmp and is removed with it.
    void initTestCase()
    {
        qputenv("TMPDIR", m_tmp.path().toUtf8());
        qputenv("XDG_RUNTIME_DIR", m_tmp.path().toUtf8());
    }

    // Three profiles run over two passes. A and B have only outbound directories, each holding one
    // new information file per pass. Idle has an empty inbound directory and an empty outbound
    // directory. The log must show a start and stop line per busy profile per pass, in profile
    // order, and the agent-stopped line last.
    void sessionLinesOfTwoProfilesOverTwoPasses()
    {
        EngineFixture fx;
        fx.SetBasicSettings(QStringLiteral("51"));
        const QString in = fx.MakeDir("in");
        const QString outA = fx.MakeDir("outA");
        const QString outB = fx.MakeDir("outB");
        const QString att = fx.dir.filePath("att.pdf");
        WriteSettledFile(att, "%PDF");
        // Idle still gets a session from the transport ("open Idle", "get Idle", "close Idle"),
        // yet writes no session lines to the log.
        ProfileRecord idle = MakeProfile("Idle", in, fx.MakeDir("outIdle"));
        fx.WriteProfiles(
            {MakeProfile("A", QString(), outA), idle, MakeProfile("B", QString(), outB)});
        Harness h(fx);
        h.engine.StartMailAgent();
        // A fresh a.INF and b.INF are written before each tick, because the first pass renamed the
        // earlier ones. Ticks fall at 0 and 300000, in the milliseconds that refusedForNow builds
        // from hours times 3600 times 1000.
        for (int pass = 0; pass < 2; ++pass) {
            WriteSettledFile(outA + "/a.INF", Info("a@example.org", att));
            WriteSettledFile(outB + "/b.INF", Info("b@example.org", att));
            h.TickAt(pass * 300000);
        }
        // After the stop, one more tick at 300100 lets the engine act on it, so the stopped line
        // is written and ends the log.
        h.engine.StopMailAgent();
        h.TickAt(300100);

        // The idle profile has nothing to do and leaves no session lines.
        QCOMPARE(Matching(h.Log(), QStringLiteral("Session with the Profile: ")),
                 (QStringList{"INFORMATION: Starting Session with the Profile: A",
                              "INFORMATION: Stopping Session with the Profile: A",
                              "INFORMATION: Starting Session with the Profile: B",
                              "INFORMATION: Stopping Session with the Profile: B",
                              "INFORMATION: Starting Session with the Profile: A",
                              "INFORMATION: Stopping Session with the Profile: A",
                              "INFORMATION: Starting Session with the Profile: B",
                              "INFORMATION: Stopping Session with the Profile: B"}));
        QCOMPARE(h.Log().last(), QStringLiteral("INFORMATION: Parcelon Agent Stopped"));
        // Each profile's session is opened and closed within the pass, outbound before
        // inbound.
        QCOMPARE(fx.transport.calls.mid(0, 8),
                 (QStringList{"open A", "send att.pdf", "close A", "open Idle", "get Idle",
                              "close Idle", "open B", "send att.pdf"}));
    }

    // Five outbound files, with a stop requested while the third is being sent. The third send
    // still finishes and its file is renamed. m4 and m5 stay untouched and are never even logged.
    // No inbound fetch happens, and the session is still closed.
    void stopDuringThirdOfFiveFiles()
    {
        EngineFixture fx;
        fx.SetBasicSettings(QStringLiteral("51"));
        const QString out = fx.MakeDir("out");
        const QString att = fx.dir.filePath("att.pdf");
        WriteSettledFile(att, "%PDF");
        ProfileRecord p = MakeProfile("A", fx.MakeDir("in"), out);
        fx.WriteProfiles({p});
        for (int i = 1; i <= 5; ++i)
            WriteSettledFile(out + QStringLiteral("/m%1.INF").arg(i), Info("x@example.org", att));
        Harness h(fx);
        // The console's stop arrives while the third message is being sent.
        fx.transport.duringSend = [&h](int n) {
            if (n == 3)
                h.engine.StopMailAgent();
        };
        h.engine.StartMailAgent();
        h.TickAt(0);

        QCOMPARE(fx.transport.sends, 3);
        QCOMPARE(Files(out), (QStringList{"m1.PRC", "m2.PRC", "m3.PRC", "m4.INF", "m5.INF"}));
        // The states go exactly Running then NotRunning: the stop mid-send does not produce an
        // extra state change.
        QCOMPARE(h.states, (QList<int>{Running, NotRunning}));
        QVERIFY(!fx.transport.calls.contains(QStringLiteral("get A")));
        QCOMPARE(fx.transport.calls.last(), QStringLiteral("close A"));
        const QStringList log = h.Log();
        // m4.INF does not even reach "Processing File", so the stop is honoured before the next
        // file, not just before the next profile.
        QVERIFY(Matching(log, QStringLiteral("m4.INF")).isEmpty());
        QCOMPARE(log.mid(log.size() - 2),
                 (QStringList{"INFORMATION: Stopping Session with the Profile: A",
                              "INFORMATION: Parcelon Agent Stopped"}));
    }

    // Cases: sent with a free processed name; sent while order.PRC exists, giving a "1-" prefixed
    // name; sent with no processed type, so the file is deleted; not sent, giving .BAD; and not
    // sent while order.BAD exists. Existing files are written beforehand and must survive
    // unchanged.
    void outboundFileOutcome_data()
    {
        QTest::addColumn<bool>("sent");
        QTest::addColumn<QString>("processedType");
        QTest::addColumn<QStringList>("existing");
        QTest::addColumn<QStringList>("files"); // outbound directory afterwards
        QTest::addColumn<QString>("changedTo"); // "Changing File Name To: " path, or empty

        // changedTo stays empty on the sent rows: renaming to the processed type writes no
        // "Changing File Name To" line, only the .BAD rename does.
        QTest::newRow("sent, renamed")
            << true << "*.PRC" << QStringList{} << QStringList{"order.PRC"} << "";
        QTest::newRow("sent, processed name taken")
            << true << "*.PRC" << QStringList{"order.PRC"}
            << QStringList{"1-order.PRC", "order.PRC"} << "";
        QTest::newRow("sent, deleted") << true << "" << QStringList{} << QStringList{} << "";
        QTest::newRow("not sent") << false << "*.PRC" << QStringList{} << QStringList{"order.BAD"}
                                  << "order.BAD";
        QTest::newRow("not sent, BAD name taken")
            << false << "*.PRC" << QStringList{"order.BAD"}
            << QStringList{"1-order.BAD", "order.BAD"} << "1-order.BAD";
    }
    void outboundFileOutcome()
    {
        QFETCH(bool, sent);
        QFETCH(QString, processedType);
        QFETCH(QStringList, existing);
        QFETCH(QStringList, files);
        QFETCH(QString, changedTo);
        EngineFixture fx;
        fx.SetBasicSettings(QStringLiteral("-1"));
        const QString out = fx.MakeDir("out");
        const QString att = fx.dir.filePath("att.pdf");
        WriteSettledFile(att, "%PDF");
        ProfileRecord p = MakeProfile("A", QString(), out);
        p.ProcessedFileType = processedType;
        fx.WriteProfiles({p});
        for (const QString &e : existing)
            WriteSettledFile(out + '/' + e, "earlier");
        WriteSettledFile(out + "/order.INF", Info("to@example.org", att, "Hello"));
        fx.transport.sendResult = [sent](int, const QString &) { return sent; };
        Harness h(fx);
        h.engine.StartMailAgent();
        h.TickAt(0);

        // The transport gets the parsed fields: the recipient without its angle brackets, the
        // attachment path from the square brackets, and the subject without its braces.
        QCOMPARE(fx.transport.recipients, QStringList{"to@example.org"});
        QCOMPARE(fx.transport.attachments, QStringList{att});
        QCOMPARE(fx.transport.subjects, QStringList{"Hello"});
        QCOMPARE(Files(out), files);
        for (const QString &e : existing)
            QCOMPARE(QFile(out + '/' + e).size(), qint64(7)); // never written over
        const QStringList log = h.Log();
        const QString path = out + "/order.INF";
        QVERIFY(log.contains("INFORMATION: Processing File: " + path));
        QVERIFY(log.contains("INFORMATION: Destination Address: to@example.org"));
        QVERIFY(log.contains("INFORMATION: Attachment File: " + att));
        QCOMPARE(Matching(log, QStringLiteral("Changing File Name To: ")),
                 changedTo.isEmpty()
                     ? QStringList{}
                     : QStringList{"INFORMATION: Changing File Name To: " + out + '/' + changedTo});
    }

    // A crash after the server accepted the message but before the file was renamed or
    // deleted: the directory is put back as it was at that moment (the journal entry
    // written, the file still there), and the next pass finishes the file without sending
    // it again, unless the file changed since.
    void acceptedSendIsNotRepeated_data()
    {
        // processedType "" means the file is deleted once sent. rewritten gives the file new
        // content before the second pass, which must then be sent again.
        QTest::addColumn<QString>("processedType");
        QTest::addColumn<bool>("rewritten"); // the file changed after the crash
        QTest::addColumn<int>("sends");      // sends of the second pass
        QTest::addColumn<QStringList>("files");

        QTest::newRow("renamed") << "*.PRC" << false << 0 << QStringList{"order.PRC"};
        QTest::newRow("deleted") << "" << false << 0 << QStringList{};
        QTest::newRow("changed since: sent") << "*.PRC" << true << 1 << QStringList{"order.PRC"};
    }
    // First pass: at the moment of acceptance, the journal, the information file and the
    // attachment are saved. The pass then finishes normally. Next, the out directory is emptied
    // and the saved state put back, as a crash would have left it. A new harness runs a second
    // pass, which should finish the file from the journal without sending again.
    void acceptedSendIsNotRepeated()
    {
        QFETCH(QString, processedType);
        QFETCH(bool, rewritten);
        QFETCH(int, sends);
        QFETCH(QStringList, files);
        EngineFixture fx;
        fx.SetBasicSettings(QStringLiteral("-1"));
        const QString out = fx.MakeDir("out");
        const QString att = fx.dir.filePath("att.pdf");
        WriteSettledFile(att, "%PDF");
        ProfileRecord p = MakeProfile("A", QString(), out);
        p.ProcessedFileType = processedType;
        // The attachment is deleted after any send. The restored copy lets the test check that the
        // finishing pass deletes it too, even without sending.
        p.DeleteAttachmentFile = true;
        fx.WriteProfiles({p});
        const QString file = out + "/order.INF";
        WriteSettledFile(file, Info("to@example.org", att, "Hello"));
        const QString journal = out + "/.pcn-sent";
        const QString saved = fx.dir.filePath("saved");
        QDir().mkpath(saved);
        {
            // The block ends this harness before the second one is built, so the second pass
            // starts from a new engine, as after a restart.
            Harness h(fx);
            fx.transport.duringSend = [&](int) {
                // The adapter reports the acceptance; the state on disk right after it is
                // what a crash would leave.
                h.engine.SendAccepted();
                // Copied right after SendAccepted, this is the journal as it stands once the
                // server took the message, before the engine renames or deletes the file.
                QVERIFY(QFile::copy(journal, saved + "/.pcn-sent"));
                // A second name for the same file keeps its size and time as recorded.
                QCOMPARE(::link(QFile::encodeName(file).constData(),
                                QFile::encodeName(saved + "/order.INF").constData()),
                         0);
                QVERIFY(QFile::copy(att, saved + "/att.pdf"));
            };
            h.engine.StartMailAgent();
            h.TickAt(0);
            QCOMPARE(fx.transport.sends, 1);
            QVERIFY(!QFile::exists(journal)); // finished files leave no entry behind
        }
        fx.transport.duringSend = nullptr;
        // Files includes hidden names, so this also removes whatever journal or retry file the
        // first pass left, before the saved journal is copied back.
        for (const QString &f : Files(out))
            QVERIFY(QFile::remove(out + '/' + f));
        QFile::remove(att);
        QVERIFY(QFile::copy(saved + "/.pcn-sent", journal));
        QVERIFY(QFile::copy(saved + "/att.pdf", att));
        // Moving the hard link back brings back the same file the journal recorded, with the same
        // size and modification time.
        QVERIFY(QFile::rename(saved + "/order.INF", file));
        // "Hello again" makes the content longer, so the file's size no longer matches the journal
        // entry and the engine must treat it as a new message.
        if (rewritten)
            WriteSettledFile(file, Info("to@example.org", att, "Hello again"));

        Harness h(fx);
        h.engine.StartMailAgent();
        h.TickAt(0);
        // The transport outlives both harnesses, so sends counts the first pass's send plus any
        // from the second.
        QCOMPARE(fx.transport.sends, 1 + sends);
        QCOMPARE(Files(out), files);
        QVERIFY(!QFile::exists(att)); // deleted as after any send of this profile
        QCOMPARE(Matching(h.Log(), QStringLiteral("Already Sent")),
                 sends ? QStringList{}
                       : QStringList{"INFORMATION: Message Already Sent, Not Sending It Again: " +
                                     file});
    }

    // A message refused for now (greylisting's 451) waits, file untouched, and goes at the
    // pass after the server lets it through; refused for now past the retry period, its file
    // becomes BAD with a line that says since when. Each pass is a new engine, as after a
    // restart: the first refusal is remembered on disk.
    void refusedForNow_data()
    {
        // sent and atHours have one entry per pass. With a two-hour period, the third row's last
        // attempt falls at 2 h, or 7,200,000 ms, the end of the period, and its file becomes BAD.
        // The rows at 0 and 1 h stay within it.
        QTest::addColumn<QList<bool>>("sent");      // per pass
        QTest::addColumn<QList<qint64>>("atHours"); // per pass, from the first
        QTest::addColumn<QStringList>("files");     // outbound directory afterwards

        QTest::newRow("greylisted, then accepted")
            << QList<bool>{false, true} << QList<qint64>{0, 1} << QStringList{"order.PRC"};
        QTest::newRow("refused within the period")
            << QList<bool>{false, false} << QList<qint64>{0, 1}
            << QStringList{".pcn-retry", "order.INF"};
        QTest::newRow("refused past the period")
            << QList<bool>{false, false, false} << QList<qint64>{0, 1, 2}
            << QStringList{"order.BAD"};
    }
    void refusedForNow()
    {
        QFETCH(QList<bool>, sent);
        QFETCH(QList<qint64>, atHours);
        QFETCH(QStringList, files);
        EngineFixture fx;
        QString att;
        const QString out = fx.OutboundProfile(att);
        // The retry period is set as a duration string. The rows assume that "2h" means two hours
        // from the first refusal.
        fx.SetSetting("SendRetryPeriod", QStringLiteral("2h"));
        const QString file = out + "/order.INF";
        WriteSettledFile(file, Info("to@example.org", att, "Hello"));
        // n is the total send count, starting at 1. Since every pass sends exactly once, sent[n -
        // 1] is the current pass's outcome. Every refusal is temporary, never final.
        fx.transport.sendResult = [&](int n, const QString &) { return sent[n - 1]; };
        fx.transport.sendFailure = [](int) { return SendFailure::Temporary; };
        QStringList log;
        // Each pass builds its own Harness, as after a restart. fx and its transport persist, so
        // the send count adds up and the files on disk carry the first refusal to the next engine.
        for (qsizetype pass = 0; pass < sent.size(); ++pass) {
            Harness h(fx);
            h.engine.StartMailAgent();
            h.TickAt(atHours[pass] * 3600 * 1000);
            log += h.Log();
        }
        QCOMPARE(fx.transport.sends, sent.size());
        QCOMPARE(Entries(out), files);
        const QString waits =
            "WARNING:\t Message Not Accepted For Now, The File Waits For The Next Pass: " + file;
        // Every temporary refusal logs the "waits" line except the one that turns the file BAD.
        // For example, three refusals ending in order.BAD give 3 - 1 = 2 lines, and two refusals
        // within the period give 2.
        const qsizetype refusedWithin = sent.count(false) - (files.contains("order.BAD") ? 1 : 0);
        QCOMPARE(log.count(waits), refusedWithin);
        QCOMPARE(Matching(log, QStringLiteral("Retry Period")),
                 files.contains("order.BAD")
                     ? QStringList{"ERROR:\t Message Not Accepted Within The Retry Period, "
                                   "Refused Since 14-12-2026 08:00:00: " +
                                   file}
                     : QStringList{});
    }

    // The session ended in the middle of a pass (a 421, a dropped connection): the file and
    // the rest wait for the next pass untouched; a refusal for good stays final.
    void sessionEndedLeavesTheRestWaiting_data()
    {
        QTest::addColumn<int>("failure");
        QTest::addColumn<int>("sends");
        QTest::addColumn<QStringList>("files");
        QTest::newRow("session ended") << int(SendFailure::SessionEnded) << 1
                                       << QStringList{".pcn-retry", "m1.INF", "m2.INF", "m3.INF"};
        QTest::newRow("refused for now") << int(SendFailure::Temporary) << 3
                                         << QStringList{".pcn-retry", "m1.INF", "m2.PRC", "m3.PRC"};
        QTest::newRow("refused for good")
            << int(SendFailure::Final) << 3 << QStringList{"m1.BAD", "m2.PRC", "m3.PRC"};
    }
    // Only the first send fails (n > 1 succeeds), with the failure kind taken from the row. When
    // the session ends, the pass stops after that one send and all three files stay. When refused
    // for now, m1 waits with a retry file while m2 and m3 go. When refused for good, m1 becomes
    // BAD and no retry file is left.
    void sessionEndedLeavesTheRestWaiting()
    {
        QFETCH(int, failure);
        QFETCH(int, sends);
        QFETCH(QStringList, files);
        EngineFixture fx;
        QString att;
        const QString out = fx.OutboundProfile(att);
        for (const char *name : {"m1", "m2", "m3"})
            WriteSettledFile(out + '/' + name + ".INF", Info("to@example.org", att, name));
        fx.transport.sendResult = [](int n, const QString &) { return n > 1; };
        fx.transport.sendFailure = [failure](int) { return SendFailure(failure); };
        Harness h(fx);
        h.engine.StartMailAgent();
        h.TickAt(0);
        QCOMPARE(fx.transport.sends, sends);
        QCOMPARE(Entries(out), files);
        // The "Other Files Wait" line appears only when the session ended, not for either kind of
        // refusal.
        QCOMPARE(Matching(h.Log(), QStringLiteral("Other Files Wait")).size(),
                 failure == int(SendFailure::SessionEnded) ? 1 : 0);
        // The session is closed even when it ended mid-pass.
        QVERIFY(fx.transport.calls.contains(QStringLiteral("close A")));
    }

    // What becomes of the attachment after the send, and a file that cannot be deleted.
    void deletionAfterSend_data()
    {
        // mode is the profile's OutboundMode, where 1 is send-from-directory and 2 is the mode
        // with an information file. attachmentKept is whether att still exists afterwards.
        QTest::addColumn<int>("mode");
        QTest::addColumn<bool>("sent");
        // "file" or "attachment": replaced by a directory during the send, so it cannot be
        // deleted afterwards
        QTest::addColumn<QString>("blocked");
        QTest::addColumn<bool>("attachmentKept");
        QTest::addColumn<QStringList>("files"); // outbound directory afterwards

        QTest::newRow("attachment deleted") << 2 << true << "" << false << QStringList{};
        QTest::newRow("not sent: attachment kept")
            << 2 << false << "" << true << QStringList{"order.BAD"};
        QTest::newRow("attachment cannot be deleted")
            << 2 << true << "attachment" << true << QStringList{};
        QTest::newRow("sent file cannot be deleted")
            << 2 << true << "file" << false << QStringList{};
        // In send-from-directory mode the listed file is the attachment: only it goes.
        QTest::newRow("send from directory") << 1 << true << "" << true << QStringList{};
    }
    // With no processed type, the sent file is deleted, and DeleteAttachmentFile also removes the
    // attachment after a send. ShowErrorMsgs is set to "1", and in these tests the error then also
    // reaches h.box.
    void deletionAfterSend()
    {
        QFETCH(int, mode);
        QFETCH(bool, sent);
        QFETCH(QString, blocked);
        QFETCH(bool, attachmentKept);
        QFETCH(QStringList, files);
        EngineFixture fx;
        fx.SetBasicSettings(QStringLiteral("-1"));
        fx.SetSetting("ShowErrorMsgs", QStringLiteral("1"));
        const QString out = fx.MakeDir("out");
        const QString att = fx.dir.filePath("att.pdf");
        WriteSettledFile(att, "%PDF");
        ProfileRecord p = MakeProfile("A", QString(), out);
        p.OutboundMode = qint16(mode);
        p.ProcessedFileType.clear();
        p.DeleteAttachmentFile = true;
        p.SendRecipient = QStringLiteral("to@example.org");
        fx.WriteProfiles({p});
        const QString file = out + "/order.INF";
        WriteSettledFile(file, Info("to@example.org", att));
        // Chooses which path gets replaced. It is ignored when blocked is empty, since the
        // callback returns early.
        const QString blockedPath = blocked == QLatin1String("file") ? file : att;
        fx.transport.sendResult = [sent](int, const QString &) { return sent; };
        // Runs during the only send, so the path is swapped after the engine has read it but
        // before the deletion that follows the send.
        fx.transport.duringSend = [&](int) {
            if (blocked.isEmpty())
                return;
            // A non-empty directory in its place: removing the name fails.
            QVERIFY(QFile::remove(blockedPath));
            QVERIFY(QDir().mkpath(blockedPath + "/x"));
        };
        Harness h(fx);
        h.engine.StartMailAgent();
        h.TickAt(0);

        QCOMPARE(fx.transport.sends, 1);
        QCOMPARE(Files(out), files);
        QCOMPARE(QFileInfo::exists(att), attachmentKept);
        if (!blocked.isEmpty())
            QVERIFY(QFileInfo(blockedPath).isDir()); // left where it was
        const QString path = blocked.isEmpty() ? QString() : blockedPath;
        // The same error appears twice: in the log with the "ERROR:\t " prefix and in the message
        // box with "Error: ". Nothing appears when no path was blocked.
        QCOMPARE(Matching(h.Log(), QStringLiteral("Cannot Delete")),
                 path.isEmpty() ? QStringList{}
                                : QStringList{"ERROR:\t Cannot Delete The File: " + path});
        QCOMPARE(h.box.texts, path.isEmpty()
                                  ? QStringList{}
                                  : QStringList{"Error: Cannot Delete The File: " + path});
    }

    // content is written as the information file. When size is non-zero, the file is then padded
    // with zero bytes to that size. error is the prefix expected in the log line and the box text,
    // followed by the file's path.
    void invalidInformationFiles_data()
    {
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<qint64>("size"); // grown to this size with zeros, 0: as is
        QTest::addColumn<QString>("error");

        const QString dest = QStringLiteral("Invalid Destination Address In File: ");
        QTest::newRow("empty") << QByteArray() << qint64(0) << dest;
        QTest::newRow("address line missing")
            << QByteArray("no address here\n[/x]\n") << qint64(0) << dest;
        QTest::newRow("attachment missing") << QByteArray("<a@b.example>\nnothing\n") << qint64(0)
                                            << "Invalid Attachment Name In File: ";
        // The explicit length of 24 keeps the byte after "PNG", a zero that a C-string length
        // would cut off.
        QTest::newRow("binary") << QByteArray("<a@b.example>\n[/x]\n\x89PNG\0\0", 24) << qint64(0)
                                << dest;
        QTest::newRow("one huge line") << QByteArray(2 * 1024 * 1024, 'x') << qint64(0) << dest;
        // 50 << 20 is 52,428,800 bytes: two valid lines followed by zero padding.
        QTest::newRow("50 MB") << QByteArray("<a@b.example>\n[/x]\n") << qint64(50 << 20) << dest;
    }
    void invalidInformationFiles()
    {
        QFETCH(QByteArray, content);
        QFETCH(qint64, size);
        QFETCH(QString, error);
        EngineFixture fx;
        fx.SetBasicSettings(QStringLiteral("-1"));
        fx.SetSetting("ShowErrorMsgs", QStringLiteral("1"));
        const QString out = fx.MakeDir("out");
        const QString att = fx.dir.filePath("att.pdf");
        WriteSettledFile(att, "%PDF");
        fx.WriteProfiles({MakeProfile("A", QString(), out)});
        WriteSettledFile(out + "/a.INF", content);
        // resize pads with zeros and changes the modification time. The time is then moved 5
        // seconds back, since fileStillBeingWrittenWaits shows that a just-modified file is
        // skipped.
        if (size > 0) {
            QFile f(out + "/a.INF");
            QVERIFY(f.resize(size));
            QVERIFY(f.open(QIODevice::ReadWrite));
            QVERIFY(f.setFileTime(QDateTime::currentDateTime().addSecs(-5),
                                  QFileDevice::FileModificationTime));
        }
        WriteSettledFile(out + "/b.INF", Info("b@example.org", att));
        Harness h(fx);
        h.engine.StartMailAgent();
        h.TickAt(0);

        const QString path = out + "/a.INF";
        const QStringList log = h.Log();
        // at > 0 also makes sure log[at - 1] exists. On failure, QVERIFY2 prints the whole log.
        const qsizetype at = log.indexOf("ERROR:\t " + error + path);
        QVERIFY2(at > 0, qPrintable(log.join('\n')));
        QCOMPARE(log[at - 1], "INFORMATION: Processing File: " + path);
        QCOMPARE(log[at + 1], "INFORMATION: Changing File Name To: " + out + "/a.BAD");
        // The box text carries no severity prefix, unlike the log line.
        QCOMPARE(h.box.texts.first(), error + path);
        // The pass goes on with the next file.
        QCOMPARE(fx.transport.recipients, QStringList{"b@example.org"});
        // b.INF still goes out after a.INF fails, and gets the default processed type .PRC.
        QCOMPARE(Files(out), (QStringList{"a.BAD", "b.PRC"}));
    }

    // What a message's Message-ID is made from: the same at every attempt at the same
    // unchanged file, another for other content under the same name (another size or
    // time), another file or another profile.
    void messageIdentityOfAFile()
    {
        EngineFixture fx;
        fx.SetBasicSettings(QStringLiteral("-1"));
        const QString out = fx.MakeDir("out");
        const QString att = fx.dir.filePath("att.pdf");
        WriteSettledFile(att, "%PDF");
        const QDateTime when = QDateTime::currentDateTime().addSecs(-5);
        auto identityOfSend = [&](const QString &profile, const QString &name, const QByteArray &to,
                                  const QDateTime &modified) {
            fx.WriteProfiles({MakeProfile(profile, QString(), out)});
            QFile f(out + '/' + name);
            if (!f.open(QIODevice::WriteOnly) || f.write(Info(to, att)) < 0)
                return QByteArray();
            f.close();
            if (!f.open(QIODevice::ReadWrite) ||
                !f.setFileTime(modified, QFileDevice::FileModificationTime))
                return QByteArray();
            f.close();
            const int before = fx.transport.sends;
            Harness h(fx);
            h.engine.StartMailAgent();
            h.TickAt(0);
            // Each send renames a.INF away, so each later call writes a new a.INF under the same
            // name.
            return fx.transport.sends == before + 1 ? fx.transport.identities.last() : QByteArray();
        };
        const QByteArray first = identityOfSend("A", "a.INF", "a@example.org", when);
        QVERIFY(!first.isEmpty());
        QCOMPARE(identityOfSend("A", "a.INF", "a@example.org", when), first);
        const QList<QByteArray> others{
            identityOfSend("A", "a.INF", "ab@example.org", when),            // other size
            identityOfSend("A", "a.INF", "b@example.org", when.addMSecs(1)), // other time
            identityOfSend("A", "b.INF", "a@example.org", when),
            identityOfSend("B", "a.INF", "a@example.org", when),
        };
        QSet<QByteArray> all{first};
        for (const QByteArray &id : others) {
            QVERIFY(!id.isEmpty());
            all.insert(id);
        }
        QCOMPARE(all.size(), 5);
    }

    // A file written with a plain QFile has a current modification time. It is neither sent nor
    // logged, and no session opens at all. Once the file is rewritten settled, the next tick,
    // 300000 later, sends it and renames it to .PRC.
    void fileStillBeingWrittenWaits()
    {
        EngineFixture fx;
        fx.SetBasicSettings(QStringLiteral("51"));
        const QString out = fx.MakeDir("out");
        const QString att = fx.dir.filePath("att.pdf");
        WriteSettledFile(att, "%PDF");
        fx.WriteProfiles({MakeProfile("A", QString(), out)});
        QFile young(out + "/young.INF");
        QVERIFY(young.open(QIODevice::WriteOnly));
        young.write(Info("a@example.org", att));
        young.close();
        Harness h(fx);
        h.engine.StartMailAgent();
        h.TickAt(0);
        QCOMPARE(fx.transport.sends, 0);
        QVERIFY(Matching(h.Log(), QStringLiteral("young.INF")).isEmpty());
        QVERIFY(Matching(h.Log(), QStringLiteral("Session")).isEmpty());

        WriteSettledFile(out + "/young.INF", Info("a@example.org", att));
        h.TickAt(300000);
        QCOMPARE(fx.transport.sends, 1);
        QCOMPARE(Files(out), QStringList{"young.PRC"});
    }

    // In send-from-directory mode each matching file is its own message. Sends go in
    // case-insensitive name order. The hidden file is skipped even under "*.*", while "noext",
    // with no extension, still matches. The recipient and subject contain CR LF on purpose.
    void sendFromDirectoryNames()
    {
        EngineFixture fx;
        fx.SetBasicSettings(QStringLiteral("-1"));
        const QString out = fx.MakeDir("out");
        ProfileRecord p = MakeProfile("A", QString(), out);
        p.OutboundMode = 1;
        p.OutboundFileType = QStringLiteral("*.*");
        p.ProcessedFileType = QStringLiteral("*.SENT");
        p.SendRecipient = QStringLiteral("a@example.org\r\nBcc: x@evil.example");
        p.SendSubject = QStringLiteral("Report\r\nX-Injected: 1");
        p.SendMessageText = QStringLiteral("line 1\r\nline 2");
        fx.WriteProfiles({p});
        const QStringList names{"-rf", "a b.pdf", "q\"uote'.txt", "r\xC3\xA9sum\xC3\xA9.odt",
                                "noext"};
        for (const QString &n : names)
            WriteSettledFile(out + '/' + n, n.toUtf8());
        WriteSettledFile(out + "/.hidden", "skip");
        Harness h(fx);
        h.engine.StartMailAgent();
        h.TickAt(0);

        QStringList sorted = names;
        sorted.sort(Qt::CaseInsensitive);
        QStringList expectedAttachments;
        for (const QString &n : sorted)
            expectedAttachments << out + '/' + n;
        QCOMPARE(fx.transport.attachments, expectedAttachments);
        // Line breaks never reach a header: they are taken out of recipient and subject.
        QCOMPARE(fx.transport.recipients.first(),
                 QStringLiteral("a@example.orgBcc: x@evil.example"));
        QCOMPARE(fx.transport.subjects.first(), QStringLiteral("ReportX-Injected: 1"));
        // The message body keeps its line breaks unchanged; only header fields lose them.
        QCOMPARE(fx.transport.texts.first(), p.SendMessageText);
        QCOMPARE(h.Log().count(QStringLiteral("INFORMATION: Sending New Message")), 5);
        // Each sent file's extension is replaced by SENT, and a name without one gets ".SENT"
        // appended. Odd characters and a leading '-' pass through unchanged.
        QCOMPARE(Files(out), (QStringList{"-rf.SENT", ".hidden", "a b.SENT", "noext.SENT",
                                          "q\"uote'.SENT", "r\xC3\xA9sum\xC3\xA9.SENT"}));
    }

    // Four profiles each trip one check: a missing inbound directory, a missing outbound
    // directory, disabled, and both file-creation flags off. The two missing directories are
    // logged as errors and shown in the box. The last profile gets an alert but still runs.
    void profileChecks()
    {
        EngineFixture fx;
        fx.SetBasicSettings(QStringLiteral("-1"));
        fx.SetSetting("ShowErrorMsgs", QStringLiteral("1"));
        const QString missing = fx.dir.filePath("missing");
        ProfileRecord noIn = MakeProfile("NoIn", missing, fx.MakeDir("out"));
        ProfileRecord noOut = MakeProfile("NoOut", QString(), missing);
        ProfileRecord off = MakeProfile("Off", fx.MakeDir("in"), QString());
        off.Enabled = false;
        ProfileRecord noFiles = MakeProfile("NoFiles", fx.MakeDir("in"), QString());
        noFiles.CreateResultFiles = false;
        noFiles.CreateAttachmentFiles = false;
        fx.WriteProfiles({noIn, noOut, off, noFiles});
        Harness h(fx);
        h.engine.StartMailAgent();
        h.TickAt(0);

        QCOMPARE(
            Matching(h.Log(), QStringLiteral("Not Found")),
            (QStringList{"ERROR:\t Profile:  'NoIn' Inbound Directory Not Found: " + missing,
                         "ERROR:\t Profile:  'NoOut' Outbound Directory Not Found: " + missing}));
        QVERIFY(h.Log().contains(
            QStringLiteral("ALERT:\t WARNING! No files will be created for inbound messages")));
        QCOMPARE(h.box.texts,
                 (QStringList{"Profile:  'NoIn' Inbound Directory Not Found: " + missing,
                              "Profile:  'NoOut' Outbound Directory Not Found: " + missing,
                              "WARNING! No files will be created for inbound messages"}));
        // Only the last profile got as far as a session.
        QCOMPARE(fx.transport.calls, (QStringList{"open NoFiles", "get NoFiles", "close NoFiles"}));
        // Because at least one profile went on to a session, the "no active profiles" line is
        // absent.
        QVERIFY(!h.Log().contains(QStringLiteral("INFORMATION: There Not Exist Active Profiles")));
    }

    // Two copies of the same disabled profile give a single "no active profiles" line, not one per
    // profile. The engine then stops without touching the transport.
    void allProfilesInactive()
    {
        EngineFixture fx;
        fx.SetBasicSettings(QStringLiteral("51"));
        ProfileRecord a = MakeProfile("A", fx.MakeDir("in"), QString());
        a.Enabled = false;
        fx.WriteProfiles({a, a});
        Harness h(fx);
        h.engine.StartMailAgent();
        h.TickAt(0);
        QCOMPARE(h.Log().count(QStringLiteral("INFORMATION: There Not Exist Active Profiles")), 1);
        QCOMPARE(h.states, (QList<int>{Running, NotRunning}));
        QVERIFY(fx.transport.calls.isEmpty());
    }

    // A refused logon on the only profile is logged with the profile's WinMsgProfile value, not
    // its name. The profile is then not tried again in this run.
    void refusedLogonDisablesTheProfileUntilRestart()
    {
        EngineFixture fx;
        fx.SetBasicSettings(QStringLiteral("51"));
        ProfileRecord local = MakeProfile("Local", fx.MakeDir("in"), QString());
        local.MailSystem = 1;
        local.WinMsgProfile = QStringLiteral("~/Maildir");
        fx.WriteProfiles({local});
        fx.transport.openResult = SessionOpenResult::LogonRefused;
        Harness h(fx);
        h.engine.StartMailAgent();
        h.TickAt(0);
        QCOMPARE(Matching(h.Log(), QStringLiteral("Cannot Start Session")),
                 QStringList{"ERROR:\t Cannot Start Session With The Profile: ~/Maildir"});
        // The only profile is now inactive, so the engine stops after this pass.
        QCOMPARE(h.states, (QList<int>{Running, NotRunning}));
        // After the refused open there is no get or close call for the profile.
        QCOMPARE(fx.transport.calls, QStringList{"open Local"});
    }

private:
    // Created with the test object and kept for the whole run. Its path is what initTestCase
    // exports as TMPDIR and XDG_RUNTIME_DIR.
    QTemporaryDir m_tmp;
};

// Builds main with a QCoreApplication, no GUI. The moc include supplies the meta-object code for
// the Q_OBJECT class defined in this .cpp.
QTEST_GUILESS_MAIN(TestPass)
#include "tst_pass.moc"
