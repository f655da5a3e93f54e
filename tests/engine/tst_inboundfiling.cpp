// The engine's inbound loop over a mailbox of its own making: files complete or absent,
// unsupported attachments, messages gone meanwhile, and the journal that files a message
// once even when its deletion did not take.
#include "EngineTestSupport.h"

#include "engine/InboundFiling.h"
#include "mailengine/mime/MimeParser.h"

#include <QtTest>

namespace
{

struct Message {
    QString sender;
    QString subject;
    QString text;
    QList<QPair<QString, QByteArray>> files; // name, content; a null content: unsupported
    QByteArray fingerprint;
    bool gone = false;
    QByteArray textPart = {}; // a text too large to hold, as its raw part
};

class FakeMailbox : public InboundMailbox
{
public:
    int Count() override { return int(messages.size()); }
    FetchResult Fetch(int index, FetchedMessage &out) override
    {
        const Message &m = messages.at(index - 1);
        fetched << index;
        if (m.gone)
            return FetchResult::Gone;
        out.message.sender = m.sender;
        out.message.subject = m.subject;
        out.message.text = m.text;
        out.message.textPart = m.textPart;
        for (const auto &[name, content] : m.files) {
            out.attachments.append(
                {name, !content.isNull(),
                 [this, content, fingerprint = m.fingerprint](QIODevice &file, QString *why) {
                     if (duringWrite)
                         duringWrite();
                     if (failWrites || failWriteOf == fingerprint) {
                         *why = QStringLiteral("the decoder gave up");
                         return false;
                     }
                     return file.write(content) == content.size();
                 }});
        }
        out.fingerprint = m.fingerprint;
        return FetchResult::Fetched;
    }
    bool Delete(int index) override
    {
        if (refuseDelete)
            return false;
        deleted << index;
        if (deletedHook)
            deletedHook(index);
        return true;
    }
    int MessagesInFlight() const override { return inFlight; }
    void ReportCannotCreate(const QString &file, const FileError &error) override
    {
        cannotCreate << file + QStringLiteral(" | ") + error.description;
    }
    QString MailboxKey() const override { return QStringLiteral("fake@mailbox"); }
    QByteArray MessageKey(int index) const override { return keys.value(index - 1); }
    void PlanFetches(const QList<int> &indexes) override { planned = indexes; }

    // One message with one file attachment a.bin.
    static Message WithFile(const QByteArray &fingerprint)
    {
        return {QStringLiteral("x"),
                QStringLiteral("s"),
                QString(),
                {{QStringLiteral("a.bin"), "abc"}},
                fingerprint};
    }

    QList<Message> messages;
    // Runs inside the write of each attachment file (a stop arriving meanwhile).
    std::function<void()> duringWrite;
    QList<QByteArray> keys; // of each message; none: the mailbox names none
    QList<int> fetched, deleted, planned;
    QStringList cannotCreate;
    bool refuseDelete = false;
    bool failWrites = false;
    QByteArray failWriteOf; // the fingerprint of the one message whose writes fail
    int inFlight = 1;
    std::function<void(int)> deletedHook;
};

bool WriteFile(const QString &path, const QByteArray &content)
{
    QFile f(path);
    return f.open(QIODevice::WriteOnly | QIODevice::NewOnly) && f.write(content) == content.size();
}

} // namespace

class TestInboundFiling : public QObject
{
    Q_OBJECT
private slots:
    void init()
    {
        m_fx.reset(new EngineFixture);
        m_engine.reset(new AgentEngine(&m_box));
        m_engine->Log().ShowErrorMsgs = true;
        m_in = m_fx->MakeDir(QStringLiteral("in"));
        m_box.texts.clear();
    }
    void cleanup()
    {
        m_engine.reset();
        m_fx.reset();
    }

    // Attachment files and result files, in the mailbox's order; an unsupported attachment
    // is listed by its marker with the ERROR line and box, and has no file.
    void filesEachMessage()
    {
        FakeMailbox mb;
        mb.messages = {
            {QString(), QStringLiteral("first"), QStringLiteral("one"), {}, "f1"},
            {QStringLiteral("A - a@x"),
             QStringLiteral("second"),
             QStringLiteral("two"),
             {{QStringLiteral("data.csv"), "1;2"},
              {QStringLiteral("inner.eml"), QByteArray()},
              {QString(), "nameless"}},
             "f2"},
        };
        InboundFiler filer(*m_engine);
        QVERIFY(filer.FileMessages(mb, m_in, QStringLiteral("*.TXT"), true, true,
                                   QStringLiteral("*.RES")));
        QCOMPARE(mb.deleted, (QList<int>{1, 2}));
        filer.DeletionsFinal();
        QCOMPARE(Entries(m_in),
                 (QStringList{"MSG.RES", "NO_NAME.RES", "NO_NAME.TXT", "data.RES", "data.TXT"}));
        QCOMPARE(readFile(m_in + "/data.TXT"), QByteArray("1;2"));
        QCOMPARE(readFile(m_in + "/NO_NAME.TXT"), QByteArray("nameless"));
        InboundMessage m;
        m.sender = QStringLiteral("A - a@x");
        m.subject = QStringLiteral("second");
        m.text = QStringLiteral("two");
        m.attachmentNames = {m_in + "/data.TXT", UnsupportedAttachmentMarker,
                             m_in + "/NO_NAME.TXT"};
        QCOMPARE(readFile(m_in + "/data.RES"), ResultFileContent(m));
        QCOMPARE(readFile(m_in + "/NO_NAME.RES"), ResultFileContent(m));
        QVERIFY(readFile(m_in + "/MSG.RES").startsWith("From: \r\n???\r\n"));

        const QStringList log = LogTexts(m_engine->GetTempLogFileName());
        const QString unsupported =
            QStringLiteral("The Message Contains an Attachment Type Not Supported");
        QCOMPARE(log.filter(QStringLiteral("Processing New Message From: ")),
                 (QStringList{"INFORMATION: Processing New Message From: ???",
                              "INFORMATION: Processing New Message From: A - a@x"}));
        QVERIFY(log.contains(QStringLiteral("ERROR:\t ") + unsupported));
        QCOMPARE(log.filter(QStringLiteral("Message Successfully Processed")).size(), 2);
        QCOMPARE(m_box.texts, QStringList{unsupported});
    }

    // Many messages with the same attachment name: every one gets the next free number
    // (none is overwritten, also a name another program took meanwhile), and the names
    // looked at stay in proportion to the messages: the search does not restart from the
    // first candidate for each message.
    void namingStaysLinearOverAPass()
    {
        constexpr int n = 400;
        QVERIFY(WriteFile(m_in + "/a.TXT", "older"));
        QVERIFY(WriteFile(m_in + "/7-a.RES", "older"));
        FakeMailbox mb;
        for (int i = 0; i < n; ++i) {
            Message m = FakeMailbox::WithFile("n" + QByteArray::number(i));
            m.files = {{QStringLiteral("a.bin"), QByteArray::number(i)}};
            mb.messages << m;
        }
        // Another program takes a name after the directory was first read.
        mb.duringWrite = [&, done = false]() mutable {
            if (!done)
                done = WriteFile(m_in + "/3-a.TXT", "theirs");
        };
        InboundFiler filer(*m_engine);
        QVERIFY(filer.FileMessages(mb, m_in, QStringLiteral("*.TXT"), true, true,
                                   QStringLiteral("*.RES")));
        QCOMPARE(mb.deleted.size(), n);
        QCOMPARE(readFile(m_in + "/a.TXT"), QByteArray("older"));
        QCOMPARE(readFile(m_in + "/7-a.RES"), QByteArray("older"));
        QCOMPARE(readFile(m_in + "/3-a.TXT"), QByteArray("theirs"));
        QSet<QByteArray> contents;
        for (const QString &name : Entries(m_in).filter(QStringLiteral(".TXT")))
            contents << readFile(m_in + '/' + name);
        QCOMPARE(contents.size(), n + 2);
        // Per message: the attachment's name and its result file's twin, the result file's
        // name, and a few skipped; restarting from the first candidate costs n squared.
        QVERIFY2(filer.Names()->Probes() < 5 * n,
                 qPrintable(QString::number(filer.Names()->Probes())));
    }

    // A text too large to hold decoded is written into the result file as it is decoded:
    // the file is the one the decoded text gives.
    void largeTextIsDecodedIntoTheResultFile()
    {
        const QByteArray part = "Content-Type: text/plain; charset=iso-8859-1\r\n\r\n" +
                                QByteArray("caf\xe9\nline\r\n").repeated(200000);
        InboundMessage held;
        held.sender = QStringLiteral("s");
        held.subject = QStringLiteral("big");
        held.text = mime::DecodePartText(part);
        held.attachmentNames = {m_in + "/a.TXT"};
        InboundMessage streamed = held;
        streamed.text.clear();
        streamed.textPart = part;
        QVERIFY(ResultFileContent(streamed) == ResultFileContent(held));
        QVERIFY(WriteResultFile(*m_engine, m_in, streamed, QStringLiteral("*.RES")));
        QVERIFY(readFile(m_in + "/a.RES") == ResultFileContent(held));
    }

    // A stop while a large text is decoded into its result file is taken between the
    // pieces, not after the whole text: the message is abandoned with its files.
    void stopWhileALargeTextIsWritten()
    {
        m_fx->SetBasicSettings(QStringLiteral("51"));
        m_fx->WriteProfiles({});
        m_engine->SetManualTicks(true);
        m_engine->StartMailAgent();
        QCOMPARE(m_engine->AgentState(), Running);
        FakeMailbox mb;
        Message m{QStringLiteral("x"), QStringLiteral("big"), QString(), {}, "big"};
        m.textPart =
            "Content-Type: text/plain\r\n\r\n" + QByteArray("text line\r\n").repeated(2000000);
        mb.messages = {m};
        qint64 writtenAtStop = -1;
        m_engine->YieldHook = [&] {
            if (writtenAtStop >= 0)
                return;
            QDir d(m_in);
            d.setFilter(QDir::Files | QDir::Hidden);
            for (const QFileInfo &f : d.entryInfoList()) {
                if (f.size() > 0) {
                    writtenAtStop = f.size();
                    m_engine->StopMailAgent();
                }
            }
        };
        InboundFiler filer(*m_engine);
        QVERIFY(filer.FileMessages(mb, m_in, QStringLiteral("*.TXT"), true, true,
                                   QStringLiteral("*.RES")));
        m_engine->YieldHook = nullptr;
        QCOMPARE(m_engine->AgentState(), NotRunning);
        QVERIFY2(writtenAtStop > 0 && writtenAtStop < 4 * (1 << 20),
                 qPrintable(QString::number(writtenAtStop)));
        QCOMPARE(mb.deleted, QList<int>{});
        QCOMPARE(Entries(m_in), QStringList{});
    }

    // A message that went away after the count is skipped: nothing filed, nothing deleted.
    void goneMessageIsSkipped()
    {
        FakeMailbox mb;
        Message gone{QStringLiteral("x"), QStringLiteral("gone"), QString(), {}, "g"};
        gone.gone = true;
        mb.messages = {gone, {QStringLiteral("y"), QStringLiteral("kept"), QString(), {}, "k"}};
        InboundFiler filer(*m_engine);
        QVERIFY(filer.FileMessages(mb, m_in, QStringLiteral("*.TXT"), true, true,
                                   QStringLiteral("*.RES")));
        QCOMPARE(mb.fetched, (QList<int>{1, 2}));
        QCOMPARE(mb.deleted, QList<int>{2});
        QCOMPARE(Entries(m_in).filter(QStringLiteral(".RES")), QStringList{"MSG.RES"});
        QVERIFY(readFile(m_in + "/MSG.RES").contains("kept"));
    }

    // An attachment that cannot be written: the mailbox words the failure, nothing of the
    // message is left in the directory, and the message stays.
    void writeFailureLeavesNothing()
    {
        FakeMailbox mb;
        mb.failWrites = true;
        mb.messages = {FakeMailbox::WithFile("w")};
        InboundFiler filer(*m_engine);
        QVERIFY(!filer.FileMessages(mb, m_in, QStringLiteral("*.TXT"), true, true,
                                    QStringLiteral("*.RES")));
        QCOMPARE(mb.cannotCreate, QStringList{m_in + "/a.TXT | the decoder gave up"});
        QCOMPARE(mb.deleted, QList<int>{});
        QCOMPARE(Entries(m_in), QStringList{});
    }

    // A stop asked for while the second attachment of a message is written: the message is
    // abandoned at once with everything it had written, stays in the mailbox, no failure
    // is reported for it, and the engine stops with its usual lines.
    void stopWithinAMessage()
    {
        m_fx->SetBasicSettings(QStringLiteral("51"));
        m_fx->WriteProfiles({});
        m_engine->SetManualTicks(true);
        m_engine->StartMailAgent();
        QCOMPARE(m_engine->AgentState(), Running);
        FakeMailbox mb;
        Message m = FakeMailbox::WithFile("s");
        m.files << qMakePair(QStringLiteral("b.bin"), QByteArray(3 << 20, 'b'));
        mb.messages = {m, FakeMailbox::WithFile("t")};
        int writes = 0;
        mb.duringWrite = [&] {
            if (++writes == 2)
                m_engine->StopMailAgent();
        };
        InboundFiler filer(*m_engine);
        QVERIFY(filer.FileMessages(mb, m_in, QStringLiteral("*.TXT"), true, true,
                                   QStringLiteral("*.RES")));
        QCOMPARE(m_engine->AgentState(), NotRunning);
        QCOMPARE(mb.fetched, QList<int>{1});
        QCOMPARE(mb.deleted, QList<int>{});
        QCOMPARE(mb.cannotCreate, QStringList{});
        QCOMPARE(Entries(m_in), QStringList{});
        const QStringList log = LogTexts(m_engine->GetTempLogFileName());
        QCOMPARE(log.last(), QStringLiteral("INFORMATION: Parcelon Agent Stopped"));
        QVERIFY(log.filter(QStringLiteral("ERROR")).isEmpty());
    }

    // The deletion of a filed message does not take: at the next session the message is
    // deleted without being filed again, and once deletions are final the journal is gone.
    void filedOnceWhenDeleteFails()
    {
        FakeMailbox mb;
        mb.refuseDelete = true;
        mb.messages = {FakeMailbox::WithFile("once")};
        {
            InboundFiler filer(*m_engine);
            QVERIFY(!filer.FileMessages(mb, m_in, QStringLiteral("*.TXT"), true, true,
                                        QStringLiteral("*.RES")));
            filer.DeletionsFinal();
        }
        const QStringList afterFirst = Entries(m_in);
        QCOMPARE(afterFirst.filter(QRegularExpression(QStringLiteral("^[^.]"))),
                 (QStringList{"a.RES", "a.TXT"}));
        QCOMPARE(afterFirst.filter(QStringLiteral(".pcn-filed-")).size(), 1);

        mb.refuseDelete = false;
        InboundFiler filer(*m_engine);
        QVERIFY(filer.FileMessages(mb, m_in, QStringLiteral("*.TXT"), true, true,
                                   QStringLiteral("*.RES")));
        QCOMPARE(mb.deleted, QList<int>{1});
        QVERIFY(LogTexts(m_engine->GetTempLogFileName())
                    .contains(QStringLiteral(
                        "INFORMATION: Message Already Filed, Deleting It From The Server")));
        filer.DeletionsFinal();
        QCOMPARE(Entries(m_in), (QStringList{"a.RES", "a.TXT"}));
    }

    // A mailbox that names its messages (IMAP UIDs): a filed message whose deletion did not
    // take is not fetched again; renumbered (a new UIDVALIDITY), it is recognised by its
    // fingerprint and its entry follows the new key; a mailbox that keeps its messages keeps
    // the entries of those still there.
    void keyedJournal()
    {
        FakeMailbox mb;
        mb.messages = {FakeMailbox::WithFile("fa"), FakeMailbox::WithFile("fb")};
        mb.messages[1].files[0].first = QStringLiteral("b.bin");
        mb.keys = {"7.1", "7.2"};
        mb.refuseDelete = true;
        const QString journal = FiledMessageJournal(m_in, mb.MailboxKey()).FilePath();
        {
            InboundFiler filer(*m_engine);
            QVERIFY(!filer.FileMessages(mb, m_in, QStringLiteral("*.TXT"), true, true,
                                        QStringLiteral("*.RES")));
            QCOMPARE(mb.planned, (QList<int>{1, 2}));
        }
        // The pending line names the file put in place last, then the entry follows.
        const QByteArray aRes = readFile(journal).split('\n').first();
        QVERIFY2(aRes.startsWith("~" + QByteArray("a.RES").toHex() + ' ') &&
                     aRes.endsWith(" fa 7.1"),
                 aRes.constData());
        QCOMPARE(readFile(journal), aRes + "\nfa 7.1\n");

        mb.refuseDelete = false;
        mb.fetched.clear();
        {
            InboundFiler filer(*m_engine);
            QVERIFY(filer.FileMessages(mb, m_in, QStringLiteral("*.TXT"), true, true,
                                       QStringLiteral("*.RES")));
            QCOMPARE(mb.planned, QList<int>{2});
            QCOMPARE(mb.fetched, QList<int>{2});
            QCOMPARE(mb.deleted, (QList<int>{1, 2}));
            // Kept by the mailbox: the entry of the message no longer there goes.
            filer.MessagesKept({"7.2"});
        }
        QCOMPARE(readFile(journal), QByteArray("fb 7.2\n"));
        QCOMPARE(Entries(m_in).filter(QRegularExpression(QStringLiteral("^[^.]"))),
                 (QStringList{"a.RES", "a.TXT", "b.RES", "b.TXT"}));

        // Renumbered: fetched again, known by its fingerprint, not filed again.
        mb.messages = {mb.messages[1]};
        mb.keys = {"9.1"};
        mb.fetched.clear();
        mb.deleted.clear();
        {
            InboundFiler filer(*m_engine);
            QVERIFY(filer.FileMessages(mb, m_in, QStringLiteral("*.TXT"), true, true,
                                       QStringLiteral("*.RES")));
            QCOMPARE(mb.fetched, QList<int>{1});
            QCOMPARE(mb.deleted, QList<int>{1});
            filer.MessagesKept({"9.1"});
        }
        QCOMPARE(readFile(journal), QByteArray("fb 9.1\n"));
        QCOMPARE(Entries(m_in).filter(QRegularExpression(QStringLiteral("^[^.]"))).size(), 4);
        QCOMPARE(LogTexts(m_engine->GetTempLogFileName())
                     .count(QStringLiteral(
                         "INFORMATION: Message Already Filed, Deleting It From The Server")),
                 2);
    }

    // The journal entry cannot be written: the message is not deleted (a deletion undone
    // later would have it filed twice), and the failure is said.
    void journalWriteFailureKeepsTheMessage()
    {
        FakeMailbox mb;
        mb.messages = {FakeMailbox::WithFile("j")};
        const QString journal = FiledMessageJournal(m_in, mb.MailboxKey()).FilePath();
        QVERIFY(QDir().mkdir(journal)); // no file can be opened there
        InboundFiler filer(*m_engine);
        QVERIFY(!filer.FileMessages(mb, m_in, QStringLiteral("*.TXT"), true, true,
                                    QStringLiteral("*.RES")));
        QCOMPARE(mb.deleted, QList<int>{});
        const QString text =
            QStringLiteral("Cannot Write The Journal Of Filed Messages: ") + journal;
        QVERIFY(
            LogTexts(m_engine->GetTempLogFileName()).contains(QStringLiteral("ERROR:\t ") + text));
        QCOMPARE(m_box.texts, QStringList{text});
    }

    // Several messages in flight: each is deleted after the sync that covered it, in the
    // mailbox's order, and the syncs are shared (the first message's write is held until
    // the next ones wait behind it, so they meet in one group).
    void deletionsFollowTheirSyncsInOrder()
    {
        constexpr int n = 24;
        FakeMailbox mb;
        mb.inFlight = 8;
        for (int i = 0; i < n; ++i) {
            Message m = FakeMailbox::WithFile("o" + QByteArray::number(i));
            m.files = {{QStringLiteral("a.bin"), QByteArray::number(i)}};
            mb.messages << m;
        }
        std::atomic<int> fetched{0};
        mb.duringWrite = [&, held = false]() mutable {
            QElapsedTimer t;
            t.start();
            while (!held && fetched < 6 && t.elapsed() < 5000)
                QThread::msleep(1);
            held = true;
        };
        std::mutex mutex;
        int clock = 0, groups = 0;
        QHash<QByteArray, int> syncedAt;
        QList<int> deletedAt;
        InboundFiler filer(*m_engine);
        filer.GroupSynced = [&](const QList<QByteArray> &fingerprints) {
            std::lock_guard lock(mutex);
            ++clock;
            ++groups;
            for (const QByteArray &f : fingerprints)
                syncedAt.insert(f, clock);
        };
        mb.deletedHook = [&](int) {
            std::lock_guard lock(mutex);
            deletedAt << ++clock;
        };
        m_engine->YieldHook = [&] { fetched = int(mb.fetched.size()); };
        QVERIFY(filer.FileMessages(mb, m_in, QStringLiteral("*.TXT"), true, true,
                                   QStringLiteral("*.RES")));
        m_engine->YieldHook = nullptr;
        QList<int> order;
        for (int i = 1; i <= n; ++i)
            order << i;
        QCOMPARE(mb.deleted, order);
        for (int i = 0; i < n; ++i) {
            const QByteArray f = "o" + QByteArray::number(i);
            QVERIFY2(syncedAt.contains(f) && syncedAt[f] < deletedAt[i], f.constData());
        }
        QVERIFY2(groups < n, qPrintable(QString::number(groups)));
        QCOMPARE(Entries(m_in).filter(QStringLiteral(".TXT")).size(), n);
        const QStringList log = LogTexts(m_engine->GetTempLogFileName());
        // Message by message, as if filed one after another.
        const QStringList ours = log.filter(QRegularExpression(
            QStringLiteral("Processing New|Creating File|Successfully Processed")));
        QCOMPARE(ours.size(), 3 * n);
        for (int i = 0; i < n; ++i) {
            QVERIFY(ours[3 * i].contains(QStringLiteral("Processing New Message From")));
            QVERIFY(ours[3 * i + 1].endsWith(QStringLiteral("a.TXT")));
            QVERIFY(ours[3 * i + 2].contains(QStringLiteral("Message Successfully Processed")));
        }
    }

    // A message that cannot be written while others are in flight: those before it are
    // deleted, it stays with its failure reported, those after it stay too; the next
    // session files each of them once.
    void failureAmongMessagesInFlight()
    {
        FakeMailbox mb;
        mb.inFlight = 8;
        for (int i = 0; i < 6; ++i) {
            Message m = FakeMailbox::WithFile("m" + QByteArray::number(i));
            m.files = {{QStringLiteral("f%1.bin").arg(i), QByteArray::number(i)}};
            mb.messages << m;
        }
        mb.failWriteOf = "m2";
        {
            InboundFiler filer(*m_engine);
            QVERIFY(!filer.FileMessages(mb, m_in, QStringLiteral("*.TXT"), true, true,
                                        QStringLiteral("*.RES")));
            QCOMPARE(mb.deleted, (QList<int>{1, 2}));
            QCOMPARE(mb.cannotCreate, QStringList{m_in + "/f2.TXT | the decoder gave up"});
            filer.DeletionsFinal(); // the deletions of 1 and 2 are final
        }
        mb.messages = mb.messages.mid(2);
        mb.failWriteOf.clear();
        mb.deleted.clear();
        InboundFiler filer(*m_engine);
        QVERIFY(filer.FileMessages(mb, m_in, QStringLiteral("*.TXT"), true, true,
                                   QStringLiteral("*.RES")));
        QCOMPARE(mb.deleted, (QList<int>{1, 2, 3, 4}));
        filer.DeletionsFinal();
        QStringList expected;
        for (int i = 0; i < 6; ++i)
            expected << QStringLiteral("f%1.RES").arg(i) << QStringLiteral("f%1.TXT").arg(i);
        QCOMPARE(Entries(m_in), expected);
    }

    // A stop while several messages are in flight: those deleted are the first ones, in
    // order; nothing is left half written; the next session files each message once.
    void stopWithMessagesInFlight_data()
    {
        QTest::addColumn<bool>("betweenDeletions"); // else while fetching
        QTest::newRow("while fetching") << false;
        QTest::newRow("between deletions") << true;
    }
    void stopWithMessagesInFlight()
    {
        QFETCH(bool, betweenDeletions);
        m_fx->SetBasicSettings(QStringLiteral("51"));
        m_fx->WriteProfiles({});
        m_engine->SetManualTicks(true);
        m_engine->StartMailAgent();
        FakeMailbox mb;
        mb.inFlight = 8;
        for (int i = 0; i < 12; ++i) {
            Message m = FakeMailbox::WithFile("s" + QByteArray::number(i));
            m.files = {{QStringLiteral("f%1.bin").arg(i), QByteArray::number(i)}};
            mb.messages << m;
        }
        if (betweenDeletions) {
            // Once the next messages are filed too.
            mb.deletedHook = [&](int index) {
                if (index == 2) {
                    QElapsedTimer t;
                    t.start();
                    while (Entries(m_in).filter(QStringLiteral(".RES")).size() < 5 &&
                           t.elapsed() < 5000)
                        QThread::msleep(1);
                    m_engine->StopMailAgent();
                }
            };
        } else {
            m_engine->YieldHook = [&] {
                if (mb.fetched.size() >= 5)
                    m_engine->StopMailAgent();
            };
        }
        {
            InboundFiler filer(*m_engine);
            QVERIFY(filer.FileMessages(mb, m_in, QStringLiteral("*.TXT"), true, true,
                                       QStringLiteral("*.RES")));
            filer.DeletionsFinal();
        }
        m_engine->YieldHook = nullptr;
        mb.deletedHook = nullptr;
        QCOMPARE(m_engine->AgentState(), NotRunning);
        QVERIFY(mb.fetched.size() < 12);
        if (betweenDeletions)
            QCOMPARE(mb.deleted, (QList<int>{1, 2}));
        for (int i = 0; i < mb.deleted.size(); ++i)
            QCOMPARE(mb.deleted[i], i + 1);
        for (const QString &f : QDir(m_in).entryList(QDir::Files | QDir::Hidden))
            QVERIFY2(!IsBatchTemporaryName(f), qPrintable(f));

        const int gone = int(mb.deleted.size());
        mb.messages = mb.messages.mid(gone);
        mb.deleted.clear();
        m_engine->StartMailAgent();
        InboundFiler filer(*m_engine);
        QVERIFY(filer.FileMessages(mb, m_in, QStringLiteral("*.TXT"), true, true,
                                   QStringLiteral("*.RES")));
        QCOMPARE(mb.deleted.size(), 12 - gone);
        filer.DeletionsFinal();
        QStringList expected;
        for (int i = 0; i < 12; ++i)
            expected << QStringLiteral("f%1.RES").arg(i) << QStringLiteral("f%1.TXT").arg(i);
        expected.sort();
        QCOMPARE(Entries(m_in), expected);
    }

    // The engine killed between a message's pending line and its entry: the message counts
    // as filed only when the file it puts in place last is there as described.
    void cutBetweenPendingLineAndEntry_data()
    {
        QTest::addColumn<QByteArray>("inPlace"); // content of a.RES; null: none
        QTest::addColumn<bool>("filedBefore");
        QTest::newRow("in place") << QByteArray("result") << true;
        QTest::newRow("not renamed") << QByteArray() << false;
        QTest::newRow("another file of that name") << QByteArray("results") << false;
    }
    void cutBetweenPendingLineAndEntry()
    {
        QFETCH(QByteArray, inPlace);
        QFETCH(bool, filedBefore);
        FakeMailbox mb;
        mb.messages = {FakeMailbox::WithFile("cut")};
        const qint64 mtimeMs = 1700000000123;
        if (!inPlace.isNull()) {
            QVERIFY(WriteFile(m_in + "/a.RES", inPlace));
            QFile f(m_in + "/a.RES");
            QVERIFY(f.open(QIODevice::ReadWrite));
            QVERIFY(f.setFileTime(QDateTime::fromMSecsSinceEpoch(mtimeMs),
                                  QFileDevice::FileModificationTime));
        }
        // The pending line of a result file of 6 bytes, without its entry.
        const QString journal = FiledMessageJournal(m_in, mb.MailboxKey()).FilePath();
        QVERIFY(WriteFile(journal, "~" + QByteArray("a.RES").toHex() + " 6 " +
                                       QByteArray::number(mtimeMs * 1000000) + " cut\n"));
        InboundFiler filer(*m_engine);
        QVERIFY(filer.FileMessages(mb, m_in, QStringLiteral("*.TXT"), true, true,
                                   QStringLiteral("*.RES")));
        QCOMPARE(mb.deleted, QList<int>{1});
        const bool already =
            LogTexts(m_engine->GetTempLogFileName())
                .contains(QStringLiteral(
                    "INFORMATION: Message Already Filed, Deleting It From The Server"));
        QCOMPARE(already, filedBefore);
        QCOMPARE(Entries(m_in).filter(QStringLiteral(".TXT")).size(), filedBefore ? 0 : 1);
    }

private:
    RecordingBox m_box;
    std::unique_ptr<EngineFixture> m_fx;
    std::unique_ptr<AgentEngine> m_engine;
    QString m_in;
};

QTEST_GUILESS_MAIN(TestInboundFiling)
#include "tst_inboundfiling.moc"
