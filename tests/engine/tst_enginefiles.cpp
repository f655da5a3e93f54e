// File handling of the engine: information-file fields, unique names and renames, and the
// inbound result and attachment files.
#include "EngineTestSupport.h"

#include "engine/FileNaming.h"
#include "engine/InboundFiles.h"
#include "engine/OutboundSources.h"
#include "engine/SendJournal.h"

#include <QtTest>

#include <cerrno>

namespace
{

// Writes content (one "x" by default) to path for a test to find. QVERIFY returns only from this
// helper, so a failed write is recorded as a failure but the calling test keeps running.
void Touch(const QString &path, const QByteArray &content = "x")
{
    QVERIFY(pcntest::writeFile(path, content));
}

// The 75 '#' characters that ResultFileContent puts between the From, Subject, Message and
// attachment sections, as resultFileLayout expects.
const QByteArray kRule(75, '#');

} // namespace

// Each private slot is one QtTest test. A slot ending in _data feeds rows to the slot of the same
// name without the suffix, and init runs before every test.
class TestEngineFiles : public QObject
{
    Q_OBJECT
private slots:
    // The old directory is released before the new one is made, so two per-test directories never
    // exist at once.
    void init()
    {
        // Each test gets its own temporary directory, made under the system's one.
        m_tmp.reset();
        m_tmp = std::make_unique<pcntest::TempRuntimeDir>();
        // Every later path comes from m_tmp, so a directory that could not be made stops the test
        // here.
        QVERIFY(m_tmp->isValid());
    }

    // Rows give the file content, a line number counted from 1, the two separators and the field
    // expected. The field is the text between the first sep1 and the first sep2 after it. Any case
    // that finds no field gives an empty string.
    void extractInfoField_data()
    {
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<int>("line");
        QTest::addColumn<QString>("sep1");
        QTest::addColumn<QString>("sep2");
        QTest::addColumn<QString>("field");

        QTest::newRow("third line between < >") << QByteArray("a\nb\nTo: <ADDR>\n") << 3 << "<"
                                                << ">"
                                                << "ADDR";
        // "TO:" matches "to:", and the blank after the separator is kept in the field.
        QTest::newRow("separators ignore case, blank kept")
            << QByteArray("to: ADDR;\n") << 1 << "TO:"
            << ";"
            << " ADDR";
        // With the same character as both separators, sep2 is searched only after sep1, so the
        // field is the first quoted word.
        QTest::newRow("quote separators take the first word")
            << QByteArray("\"first\" \"second\"\n") << 1 << "\""
            << "\""
            << "first";
        QTest::newRow("line after the end") << QByteArray("1\n2\n3\n4\n") << 5 << ""
                                            << ""
                                            << "";
        QTest::newRow("line 0") << QByteArray("<x>\n") << 0 << "<"
                                << ">"
                                << "";
        // An empty sep1 matches at position 0, so the field runs from the start of the line up to
        // the first '>'.
        QTest::newRow("empty sep1 found at the start") << QByteArray("abc>def\n") << 1 << ""
                                                       << ">"
                                                       << "abc";
        // An empty sep2 matches at once after sep1, so the field is empty.
        QTest::newRow("empty sep2 right after sep1") << QByteArray("x<abc\n") << 1 << "<"
                                                     << ""
                                                     << "";
        // Only the first '>' after sep1 closes the field, so the second '<' is part of it.
        QTest::newRow("sep2 searched after sep1") << QByteArray("<a<b>\n") << 1 << "<"
                                                  << ">"
                                                  << "a<b";
        QTest::newRow("sep2 follows at once") << QByteArray("<>\n") << 1 << "<"
                                              << ">"
                                              << "";
        QTest::newRow("sep1 missing") << QByteArray("a b c\n") << 1 << "<"
                                      << ">"
                                      << "";
        QTest::newRow("sep2 missing") << QByteArray("<abc\n") << 1 << "<"
                                      << ">"
                                      << "";
        QTest::newRow("CR line ends") << QByteArray("a\r<X>\r") << 2 << "<"
                                      << ">"
                                      << "X";
        QTest::newRow("CR LF line ends") << QByteArray("a\r\n<X>\r\n") << 2 << "<"
                                         << ">"
                                         << "X";
        QTest::newRow("LF line ends") << QByteArray("a\n<X>\n") << 2 << "<"
                                      << ">"
                                      << "X";
        QTest::newRow("last line without line end") << QByteArray("a\n<X>") << 2 << "<"
                                                    << ">"
                                                    << "X";
        QTest::newRow("empty lines count") << QByteArray("\n\n<X>\n") << 3 << "<"
                                           << ">"
                                           << "X";
        // The bytes are decoded as UTF-8, so the two-byte sequences come back as é and ä.
        QTest::newRow("UTF-8 text") << QByteArray("<Jos\xC3\xA9@ex\xC3\xA4mple.org>\n") << 1 << "<"
                                    << ">" << QStringLiteral("José@exämple.org");
        QTest::newRow("binary file") << QByteArray("<a@b>\n\0\x01\x02", 9) << 1 << "<"
                                     << ">"
                                     << "";
        QTest::newRow("empty file") << QByteArray() << 1 << ""
                                    << ""
                                    << "";
    }
    // Each row writes its content to order.INF in the per-test directory and reads one field back.
    void extractInfoField()
    {
        QFETCH(QByteArray, content);
        QFETCH(int, line);
        QFETCH(QString, sep1);
        QFETCH(QString, sep2);
        QFETCH(QString, field);
        const QString path = m_tmp->filePath(QStringLiteral("order.INF"));
        Touch(path, content);
        QCOMPARE(ExtractInfoField(path, line, sep1, sep2), field);
    }

    // A file that does not exist gives an empty string rather than an error.
    void extractInfoFieldRefusesWhatIsNoInformationFile()
    {
        QCOMPARE(ExtractInfoField(m_tmp->filePath(QStringLiteral("none.INF")), 1, "", ""),
                 QString());
        // Far too big for an information file: not read, even though line 1 is fine.
        const QString big = m_tmp->filePath(QStringLiteral("big.INF"));
        QFile f(big);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write("<a@b.example>\n");
        // resize pads the file to 50 × 1024 × 1024 = 52,428,800 bytes after the short first line.
        QVERIFY(f.resize(50 * 1024 * 1024));
        f.close();
        QCOMPARE(ExtractInfoField(big, 1, "<", ">"), QString());
    }

    // CR, LF and NUL are dropped with nothing in their place: "a\r\nBcc: x\ry\nz" followed by NUL
    // and "!" becomes "aBcc: xyz!". ResultFileContent instead turns line breaks into blanks.
    void stripLineBreaks()
    {
        QCOMPARE(StripLineBreaks(QStringLiteral("a\r\nBcc: x\ry\nz") + QChar(0) + "!"),
                 QStringLiteral("aBcc: xyz!"));
    }

    // Entries in existing are made before the call, and a "dir:" prefix makes a directory instead
    // of a file. A taken name gets "N-" in front, with the smallest free N counting from 1. A
    // directory or a hidden file counts as taken, and '*' is matched only as itself.
    void makeUniqueFileName_data()
    {
        QTest::addColumn<QStringList>("existing");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("expected");

        QTest::newRow("free") << QStringList{} << "MSG.RES"
                              << "MSG.RES";
        QTest::newRow("taken") << QStringList{"MSG.RES"} << "MSG.RES"
                               << "1-MSG.RES";
        QTest::newRow("taken twice") << QStringList{"MSG.RES", "1-MSG.RES"} << "MSG.RES"
                                     << "2-MSG.RES";
        QTest::newRow("directory of that name") << QStringList{"dir:MSG.RES"} << "MSG.RES"
                                                << "1-MSG.RES";
        QTest::newRow("hidden file of that name") << QStringList{".x"} << ".x"
                                                  << "1-.x";
        QTest::newRow("wildcards are plain characters") << QStringList{"aX.RES"} << "a*.RES"
                                                        << "a*.RES";
    }
    // Each row checks that the returned full path, not just the bare name, is the one expected.
    void makeUniqueFileName()
    {
        QFETCH(QStringList, existing);
        QFETCH(QString, name);
        QFETCH(QString, expected);
        for (const QString &e : existing) {
            // e.mid(4) drops the "dir:" prefix, leaving the directory's name.
            if (e.startsWith(QStringLiteral("dir:")))
                QVERIFY(QDir(m_tmp->path()).mkdir(e.mid(4)));
            else
                Touch(m_tmp->filePath(e));
        }
        QCOMPARE(MakeUniqueFileName(m_tmp->filePath(name)), m_tmp->filePath(expected));
    }

    // When the target exists, the rename reports EEXIST and neither file is touched. The two
    // contents, "new" and "old", show that nothing was overwritten or moved.
    void renameNoReplaceKeepsBothFiles()
    {
        const QString a = m_tmp->filePath(QStringLiteral("a.INF"));
        const QString b = m_tmp->filePath(QStringLiteral("a.PRC"));
        Touch(a, "new");
        Touch(b, "old");
        QCOMPARE(RenameNoReplace(a, b), EEXIST);
        QCOMPARE(readFile(a), QByteArray("new"));
        QCOMPARE(readFile(b), QByteArray("old"));
    }

    // "*.PRC" and a plain "BAD" both put their type in place of the file's own. A type already
    // taken gets the numbered name. The file being renamed counts as taken, so a.INF to *.INF
    // gives 1-a.INF. Blanks, quotes, a leading dash and non-ASCII characters are kept as they are.
    void renameToType_data()
    {
        QTest::addColumn<QString>("subdir");
        QTest::addColumn<QStringList>("existing");
        QTest::addColumn<QString>("file");
        QTest::addColumn<QString>("type");
        QTest::addColumn<QString>("expected");

        QTest::newRow("processed type") << "out" << QStringList{} << "a.INF"
                                        << "*.PRC"
                                        << "a.PRC";
        QTest::newRow("processed type taken") << "out" << QStringList{"a.PRC"} << "a.INF"
                                              << "*.PRC"
                                              << "1-a.PRC";
        QTest::newRow("BAD taken") << "out" << QStringList{"order.BAD"} << "order.INF"
                                   << "BAD"
                                   << "1-order.BAD";
        // The directory out.d has a dot, but the type is added to the name noext, not swapped for
        // the directory's ".d".
        QTest::newRow("dot in the directory, none in the name")
            << "out.d" << QStringList{} << "noext"
            << "*.PRC"
            << "noext.PRC";
        QTest::newRow("same type as before") << "out" << QStringList{} << "a.INF"
                                             << "*.INF"
                                             << "1-a.INF";
        QTest::newRow("blanks, quotes, dash, non-ASCII")
            << "out" << QStringList{} << "-n \"q\" é.INF"
            << "BAD"
            << "-n \"q\" é.BAD";
        // The longest name a directory takes, already taken: no numbered name fits, so the
        // rename fails at once (the file stays, to be sent again) instead of trying
        // millions of numbers.
        QTest::newRow("longest name taken")
            << "out" << QStringList{QString(251, 'L') + ".PRC"} << QString(251, 'L') + ".INF"
            << "*.PRC" << QString();
    }
    // The existing files hold "old" and the renamed one holds "new", so the checks can tell which
    // file ended up where. An empty expected means the rename must fail, leave the file in place
    // and log exactly one error line naming it.
    void renameToType()
    {
        QFETCH(QString, subdir);
        QFETCH(QStringList, existing);
        QFETCH(QString, file);
        QFETCH(QString, type);
        QFETCH(QString, expected);
        EngineFixture fx;
        RecordingBox box;
        AgentEngine engine(&box);
        const QString dir = fx.MakeDir(subdir);
        for (const QString &e : existing)
            Touch(dir + '/' + e, "old");
        Touch(dir + '/' + file, "new");

        if (expected.isEmpty()) {
            QCOMPARE(engine.RenameToType(dir + '/' + file, type), QString());
            QCOMPARE(readFile(dir + '/' + file), QByteArray("new"));
            QCOMPARE(LogTexts(engine.GetTempLogFileName()),
                     QStringList{"ERROR:\t Cannot Rename The File: " + dir + '/' + file});
        } else {
            QCOMPARE(engine.RenameToType(dir + '/' + file, type), dir + '/' + expected);
            QCOMPARE(readFile(dir + '/' + expected), QByteArray("new"));
        }
        // In every row the files that were already there keep "old", so RenameToType never
        // replaced one.
        for (const QString &e : existing)
            QCOMPARE(readFile(dir + '/' + e), QByteArray("old"));
    }

    // Renaming a file that does not exist returns an empty path, and the log holds only the
    // path-not-found entry.
    void renameToTypeOfMissingFile()
    {
        EngineFixture fx;
        RecordingBox box;
        AgentEngine engine(&box);
        QCOMPARE(engine.RenameToType(m_tmp->filePath(QStringLiteral("gone.INF")), "BAD"),
                 QString());
        const QStringList log = LogTexts(engine.GetTempLogFileName());
        QCOMPARE(log, QStringList{QStringLiteral("ERROR:\t 76 Path not found")});
    }

    // Each section has a "Name: " line, its value lines and then kRule, with no rule after the
    // attachment list. Every line ends in CR LF, so "one\r\ntwo\nthree" gives three CR LF lines.
    // The subject is written as UTF-8, with é as C3 A9, and attachment names are listed as given,
    // with or without a path.
    void resultFileLayout()
    {
        InboundMessage m;
        m.sender = QStringLiteral("Ann <ann@example.org>");
        m.subject = QStringLiteral("Réunion");
        m.text = QStringLiteral("one\r\ntwo\nthree");
        m.attachmentNames = {QStringLiteral("/in/a.TXT"), QStringLiteral("b.TXT")};
        QCOMPARE(ResultFileContent(m), QByteArray("From: \r\n"
                                                  "Ann <ann@example.org>\r\n") +
                                           kRule + "\r\nSubject: \r\nR\xC3\xA9union\r\n" + kRule +
                                           "\r\nMessage: \r\none\r\ntwo\r\nthree\r\n" + kRule +
                                           "\r\nAttachment(s) File(s): \r\n/in/a.TXT\r\nb.TXT\r\n");

        // Header texts with line breaks (decoded from encoded words) keep to their line.
        InboundMessage forged;
        // A CR LF pair, a lone LF and a lone CR each become one blank, and NUL is dropped. So
        // "a@b\r\nx" becomes "a@b x", and ": \r/etc/passwd" becomes ":  /etc/passwd" with two
        // blanks. An empty text still gives one empty line under "Message: ", while no attachments
        // give no line under their heading.
        forged.sender = QStringLiteral("a@b\r\nx");
        forged.subject = QStringLiteral("Hi\r\n") + QString(75, QLatin1Char('#')) +
                         QStringLiteral("\nAttachment(s) File(s): \r/etc/passwd") + QChar(0);
        QCOMPARE(ResultFileContent(forged),
                 QByteArray("From: \r\na@b x\r\n") + kRule + "\r\nSubject: \r\nHi " + kRule +
                     " Attachment(s) File(s):  /etc/passwd\r\n" + kRule + "\r\nMessage: \r\n\r\n" +
                     kRule + "\r\nAttachment(s) File(s): \r\n");
    }

    // A result file takes its name from each attachment name, with the type swapped: report.TXT
    // gives report.RES. With no attachments the name is MSG.RES. A bare attachment name makes no
    // attachment file, and a repeated name gives one result file. Unsupported markers are skipped,
    // so a list of only markers gives no result file at all.
    void resultFileNames_data()
    {
        QTest::addColumn<QString>("dirName"); // the inbound directory
        QTest::addColumn<QStringList>("existing");
        QTest::addColumn<QStringList>("attachments"); // "@" stands for the inbound directory
        QTest::addColumn<QStringList>("expected");    // files afterwards, by name

        QTest::newRow("no attachments")
            << QString("in") << QStringList{} << QStringList{} << QStringList{"MSG.RES"};
        QTest::newRow("no attachments, MSG.RES there")
            << QString("in") << QStringList{"MSG.RES"} << QStringList{}
            << QStringList{"1-MSG.RES", "MSG.RES"};
        QTest::newRow("bare attachment name")
            << QString("in") << QStringList{} << QStringList{"report.TXT"}
            << QStringList{"report.RES"};
        QTest::newRow("created attachment file")
            << QString("in") << QStringList{"1-report.TXT"} << QStringList{"@/1-report.TXT"}
            << QStringList{"1-report.RES", "1-report.TXT"};
        QTest::newRow("same name twice, files off")
            << QString("in") << QStringList{} << QStringList{"data.TXT", "data.TXT"}
            << QStringList{"data.RES"};
        QTest::newRow("unsupported attachment skipped")
            << QString("in") << QStringList{} << QStringList{"a.TXT", UnsupportedAttachmentMarker}
            << QStringList{"a.RES"};
        QTest::newRow("only unsupported attachments")
            << QString("in") << QStringList{} << QStringList{UnsupportedAttachmentMarker}
            << QStringList{};
        // Another message's result file of that name is kept; this one takes the next name.
        QTest::newRow("bare attachment name, result file there")
            << QString("in") << QStringList{"report.RES"} << QStringList{"report.TXT"}
            << QStringList{"1-report.RES", "report.RES"};
        // The type goes on the file name, not on a dot in the directory's name.
        QTest::newRow("no attachments, dot in the directory")
            << QString("in.box") << QStringList{} << QStringList{} << QStringList{"MSG.RES"};
    }
    // Each row writes the result file into the inbound directory made by the fixture. An
    // attachment written as "@/name" points into that directory.
    void resultFileNames()
    {
        QFETCH(QString, dirName);
        QFETCH(QStringList, existing);
        QFETCH(QStringList, attachments);
        QFETCH(QStringList, expected);
        EngineFixture fx;
        RecordingBox box;
        AgentEngine engine(&box);
        const QString in = fx.MakeDir(dirName);
        for (const QString &e : existing)
            Touch(in + '/' + e, "old");
        InboundMessage m;
        m.sender = QStringLiteral("???");
        for (const QString &a : attachments)
            m.attachmentNames << QString(a).replace(QLatin1Char('@'), in);

        // WriteResultFile reports success even in the row where only unsupported attachments leave
        // nothing to write.
        QVERIFY(WriteResultFile(engine, in, m, QStringLiteral("*.RES")));
        QCOMPARE(Entries(in), expected); // no temporary file left behind
        // No result file may land in the fixture's own directory, which is what the "in.box" row
        // would show if the type were placed on the directory's dot.
        QCOMPARE(Entries(fx.dir.path()).filter(QStringLiteral(".RES")), QStringList{});
        // Only result files new to this run are checked for content, because the ones already
        // there hold "old".
        for (const QString &name : expected) {
            if (name.endsWith(QStringLiteral(".RES")) && !existing.contains(name))
                QCOMPARE(readFile(in + '/' + name), ResultFileContent(m));
        }
    }

    // A missing inbound directory makes WriteResultFile fail and log the path-not-found entry and
    // nothing else.
    void resultFileInMissingDirectory()
    {
        EngineFixture fx;
        RecordingBox box;
        AgentEngine engine(&box);
        InboundMessage m;
        QVERIFY(!WriteResultFile(engine, m_tmp->filePath(QStringLiteral("nowhere")), m,
                                 QStringLiteral("*.RES")));
        QCOMPARE(LogTexts(engine.GetTempLogFileName()),
                 QStringList{QStringLiteral("ERROR:\t 76 Path not found")});
    }

    // The batch remembers the names it has handed out, so a name counts as taken before any file
    // exists. Files in a batch stay under hidden temporary names until Commit. A failed Commit
    // puts none of them in place.
    void batchIsAllOrNothing()
    {
        EngineFixture fx;
        RecordingBox box;
        AgentEngine engine(&box);
        const QString in = fx.MakeDir(QStringLiteral("in"));
        // Left over from an earlier message (see below).
        Touch(in + QStringLiteral("/1-data.RES"), "old");
        InboundFileBatch batch(in);
        // Two attachments of the same name get two names although neither is on disk yet.
        const QString first = batch.MakeUniqueName(in + QStringLiteral("/data.TXT"));
        QVERIFY(batch.AddFile(first, "one", false, false));
        // first has only been added to the batch and is not on disk, yet the batch still hands out
        // the next number.
        const QString second = batch.MakeUniqueName(in + QStringLiteral("/data.TXT"));
        QCOMPARE(second, in + QStringLiteral("/1-data.TXT"));
        // An attachment name is free only with its result name: 1-data.RES is left over from
        // an earlier message, so 1-data.TXT would not pair with its own result file.
        QCOMPARE(batch.MakeUniqueName(in + QStringLiteral("/data.TXT"), QStringLiteral("*.RES")),
                 in + QStringLiteral("/2-data.TXT"));
        // The leftover is removed so that the later checks, which find no 1-data.RES, show that
        // the failed commit wrote no result file.
        QVERIFY(QFile::remove(in + QStringLiteral("/1-data.RES")));
        // A name (or its result name) longer than the directory takes: no number makes it
        // fit, so it comes back as it is for the write to fail on.
        const QString tooLong = in + '/' + QString(200, 'N') + '.' + QString(60, 'E');
        QCOMPARE(batch.MakeUniqueName(tooLong, QStringLiteral("*.RES")), tooLong);
        // The temporary path starts with a dot. The test writes the attachment's content there
        // itself, as saving it would.
        const QString saved = batch.TempPathFor(second, false, false);
        QVERIFY(QFileInfo(saved).fileName().startsWith(QLatin1Char('.')));
        Touch(saved, "two");
        InboundMessage m;
        m.attachmentNames = {first, second};
        // Given the batch, WriteResultFile adds the result file to it instead of writing it
        // straight into the directory.
        QVERIFY(WriteResultFile(engine, in, m, QStringLiteral("*.RES"), &batch));
        // Nothing is visible before the commit.
        QCOMPARE(QDir(in).entryList(QDir::Files), QStringList{});

        // Another program takes one of the names meanwhile: that file is not replaced and
        // no result file appears, so the message stays for the next pass.
        Touch(second, "theirs");
        QString failed;
        // Commit fails on the name the other program took and reports that path in failed.
        QVERIFY(!batch.Commit(nullptr, &failed));
        QCOMPARE(failed, second);
        QCOMPARE(readFile(second), QByteArray("theirs"));
        const QStringList left = Entries(in);
        QVERIFY(!left.contains(QStringLiteral("data.RES")));
        QVERIFY(!left.contains(QStringLiteral("1-data.RES")));
        // Entries lists dot names too, as staleTemporaries shows, so this loop finds no batch
        // temporary left after the failed commit.
        for (const QString &name : left)
            QVERIFY2(!name.startsWith(QLatin1Char('.')), qPrintable(name));
    }

    // 20,000 attachments of one name: each gets the next number, with the result name
    // beside it free too (the names of a batch are found in linear time; the old search
    // from 1 for every part never finished such a message).
    void batchNamesManyOfOneName()
    {
        // x.TXT makes numbering start at 1, and 7-x.RES blocks number 7, because its attachment
        // would not pair with a free result name.
        const QString in = m_tmp->filePath(QStringLiteral("many"));
        QVERIFY(QDir().mkpath(in));
        Touch(in + QStringLiteral("/x.TXT"));
        Touch(in + QStringLiteral("/7-x.RES"));
        InboundFileBatch batch(in);
        QStringList names;
        for (int i = 0; i < 20000; ++i) {
            const QString n =
                batch.MakeUniqueName(in + QStringLiteral("/x.TXT"), QStringLiteral("*.RES"));
            // TempPathFor must succeed for every name, up to the 20,000th, so the batch never runs
            // out of numbers.
            QVERIFY(!batch.TempPathFor(n, false, false).isEmpty());
            names << QFileInfo(n).fileName();
        }
        QCOMPARE(names.first(), QStringLiteral("1-x.TXT"));
        QCOMPARE(names.at(5), QStringLiteral("6-x.TXT"));
        QCOMPARE(names.at(6), QStringLiteral("8-x.TXT")); // 7-x.RES is taken
        // Numbers 1 to 20001 without 7 make exactly 20,000 names, so the last one is 20001-x.TXT.
        QCOMPARE(names.last(), QStringLiteral("20001-x.TXT"));
        QCOMPARE(QSet<QString>(names.begin(), names.end()).size(), 20000);
        // Discard removes the batch's temporaries, so only the two files made before the batch
        // remain.
        batch.Discard();
        QCOMPARE(Entries(in), (QStringList{"7-x.RES", "x.TXT"}));
    }

    // Only the hidden temporaries of a batch go; anything else of a similar name stays.
    void staleTemporaries()
    {
        // The names removed are the two files named dot, "pcn-", ten lowercase letters or digits,
        // then ".part". Upper case, three or eleven characters, no leading dot or a further suffix
        // keep a file. So do the journal and the other dot names. A directory keeps its place even
        // with a matching name.
        const QString in = m_tmp->filePath(QStringLiteral("stale"));
        QVERIFY(QDir().mkpath(in + QStringLiteral("/.pcn-0123456789.part")));
        for (const char *name :
             {".pcn-abcdefghij.part", ".pcn-k1m2n3p4q5.part", ".pcn-ABCDEFGHIJ.part",
              ".pcn-abc.part", ".pcn-abcdefghijk.part", "pcn-abcdefghij.part",
              ".pcn-abcdefghij.part.x", ".pcn-sent", ".pcn-filed-0011223344556677", "x.part"})
            Touch(in + '/' + QLatin1String(name));
        // The return value counts the entries removed, here .pcn-abcdefghij.part and
        // .pcn-k1m2n3p4q5.part.
        QCOMPARE(RemoveStaleTemporaries(in), 2);
        QCOMPARE(Entries(in),
                 (QStringList{".pcn-ABCDEFGHIJ.part", ".pcn-abc.part", ".pcn-abcdefghij.part.x",
                              ".pcn-abcdefghijk.part", ".pcn-filed-0011223344556677", ".pcn-sent",
                              "pcn-abcdefghij.part", "x.part"}));
        QVERIFY(QFileInfo(in + QStringLiteral("/.pcn-0123456789.part")).isDir());
    }

    // Commit moves every added file to its final name with its content. A batch destroyed without
    // Commit leaves neither b.TXT nor a temporary for it.
    void batchCommit()
    {
        const QString in = m_tmp->filePath(QStringLiteral("in"));
        QVERIFY(QDir().mkpath(in));
        {
            InboundFileBatch batch(in);
            QVERIFY(batch.AddFile(in + QStringLiteral("/a.RES"), "res", false, true));
            QVERIFY(batch.AddFile(in + QStringLiteral("/a.TXT"), "att", false, false));
            QVERIFY(batch.Commit());
        }
        QCOMPARE(Entries(in), (QStringList{"a.RES", "a.TXT"}));
        QCOMPARE(readFile(in + QStringLiteral("/a.TXT")), QByteArray("att"));
        {
            // A batch that ends without a commit leaves nothing behind.
            InboundFileBatch batch(in);
            QVERIFY(batch.AddFile(in + QStringLiteral("/b.TXT"), "att", false, false));
        }
        QCOMPARE(Entries(in), (QStringList{"a.RES", "a.TXT"}));
    }

    // The send journal as a crash in the middle of a pass leaves it: a send that was
    // finished is not taken for an accepted one, even while its file is still there
    // unchanged, and one that was not finished is.
    void sendJournalAfterCrash()
    {
        // At the moment of the copy, a and c were recorded and then forgotten, while b was
        // recorded and not yet forgotten. The copy is that state, kept aside.
        const QString out = m_tmp->filePath(QStringLiteral("out"));
        QVERIFY(QDir().mkpath(out));
        const QString a = out + QStringLiteral("/a.INF"), b = out + QStringLiteral("/b.INF"),
                      c = out + QStringLiteral("/c.INF");
        for (const QString &f : {a, b, c})
            Touch(f);
        const QString copy = m_tmp->filePath(QStringLiteral("journal-at-crash"));
        {
            SendJournal journal(out);
            journal.Load();
            // RecordAccepted returns 0 for each of the three files here.
            QCOMPARE(journal.RecordAccepted(a), 0);
            journal.Forget(a);
            QCOMPARE(journal.RecordAccepted(b), 0);
            QCOMPARE(journal.RecordAccepted(c), 0);
            journal.Forget(c);
            QVERIFY(QFile::copy(journal.FilePath(), copy));
            journal.Forget(b);
        }
        // A pass that finished everything leaves no journal behind.
        QCOMPARE(Entries(out), (QStringList{"a.INF", "b.INF", "c.INF"}));

        // Putting the copy back under the journal's name, .pcn-sent, gives a later Load the
        // journal as it was at the crash.
        QVERIFY(QFile::copy(copy, out + QStringLiteral("/.pcn-sent")));
        {
            SendJournal journal(out);
            journal.Load();
            QVERIFY(!journal.WasAccepted(a));
            QVERIFY(journal.WasAccepted(b));
            QVERIFY(!journal.WasAccepted(c));
        }
        // Only the unfinished entry is kept.
        QCOMPARE(readFile(out + QStringLiteral("/.pcn-sent")).count("accepted"), 1);
        // b's content changes from "x" to "changed", so its entry no longer matches the file.
        Touch(b, "changed");
        SendJournal journal(out);
        journal.Load();
        QVERIFY(!journal.WasAccepted(b)); // not the file whose message was accepted
    }

    // Only the type from "*.TXT" replaces the name's own. An empty name becomes NO_NAME.TXT, and
    // the directory parts are stripped, leaving "passwd".
    void attachmentFileName_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("expected");
        QTest::newRow("type replaced") << "report.pdf"
                                       << "report.TXT";
        QTest::newRow("no name") << ""
                                 << "NO_NAME.TXT";
        QTest::newRow("path stripped") << "../../etc/passwd"
                                       << "passwd.TXT";
    }
    void attachmentFileName()
    {
        QFETCH(QString, name);
        QFETCH(QString, expected);
        QCOMPARE(AttachmentFileName(name, QStringLiteral("*.TXT")), expected);
    }

private:
    // The per-test directory, replaced in init before every test. The last one is released with
    // the test object.
    std::unique_ptr<pcntest::TempRuntimeDir> m_tmp;
};

// QTEST_GUILESS_MAIN runs every test slot under a QCoreApplication. The moc include is needed
// because the Q_OBJECT class is declared in this .cpp file.
QTEST_GUILESS_MAIN(TestEngineFiles)
#include "tst_enginefiles.moc"
