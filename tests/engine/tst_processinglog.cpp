/*
 * Tests ProcessingLog, the writer of timestamped log lines to a temporary file and, when
 * UseLogFile is set, to a permanent file. Each test builds a fresh ProcessingLog around a
 * RecordingBox, so any error box it would show is captured in lists instead of displayed. The
 * tests cover the exact bytes of a line, which texts are cleaned or dropped, which lines reach
 * only the permanent file, and the errors for an unwritable permanent file or a missing temporary
 * directory. They also check that the temporary file is created on the first write and removed by
 * ClearTempLog or Unload, and how its directory is chosen from the environment.
 */
#include "engine/ProcessingLog.h"

#include "engine/EngineMessageBox.h"
#include "tests/common/TempConfig.h"
#include "tests/common/TestFiles.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QtTest>

namespace
{

// Stands in for the engine's message box: each Show call appends its text, icon and title to three
// parallel lists, so index i of each list belongs to the same call and an empty texts list means
// no box was shown.
class RecordingBox : public EngineMessageBox
{
public:
    void Show(const QString &text, BoxIcon icon, const QString &title) override
    {
        texts << text;
        icons << icon;
        titles << title;
    }
    QStringList texts;
    QList<BoxIcon> icons;
    QStringList titles;
};

} // namespace

using pcntest::readFile;

class TestProcessingLog : public QObject
{
    Q_OBJECT
private slots:
    // QtTest runs init before every test function; resetting first drops the previous test's
    // directory before the next one is made.
    void init()
    {
        // Each test gets its own temporary directory, made under the system's one.
        m_tmp.reset();
        m_tmp = std::make_unique<pcntest::TempRuntimeDir>();
        QVERIFY(m_tmp->isValid());
    }

    void lineFormatAndTemporaryFile()
    {
        RecordingBox box;
        ProcessingLog log(&box);
        // A fixed clock makes the timestamp predictable; the expected bytes below show it
        // formatted as day-month-year, then hours, minutes and seconds.
        log.Now = [] { return QDateTime(QDate(2026, 12, 14), QTime(8, 45, 19)); };
        // The temporary file is created lazily: before the first write there is no name at all.
        QVERIFY(log.TempLogFileName().isEmpty());

        log.WriteLog(QStringLiteral("INFORMATION: Parcelon Agent Started"));
        log.WriteLog(QStringLiteral("ERROR:\t x"));

        const QString temp = log.TempLogFileName();
        const QFileInfo info(temp);
        QCOMPARE(info.absolutePath(), QDir(m_tmp->path()).absolutePath());
        // The temporary log's name always has the TDX prefix and the .tmp suffix.
        QVERIFY(info.fileName().startsWith(QStringLiteral("TDX")));
        QVERIFY(info.fileName().endsWith(QStringLiteral(".tmp")));
        // UTF-8, the text from the 23rd character, CR LF after each line.
        QCOMPARE(readFile(temp), QByteArray("14-12-2026 08:45:19 \xC2\xBB INFORMATION: Parcelon "
                                            "Agent Started\r\n"
                                            "14-12-2026 08:45:19 \xC2\xBB ERROR:\t x\r\n"));
        // A successful write shows no box.
        QVERIFY(box.texts.isEmpty());
    }

    void textIsCleaned_data()
    {
        QTest::addColumn<QString>("text");
        // Rows with an empty expected text check that nothing is written and no temporary file is
        // created.
        QTest::addColumn<QByteArray>("written"); // the text part of the line, empty: no line

        QTest::newRow("blank") << QStringLiteral("   ") << QByteArray();
        QTest::newRow("empty") << QString() << QByteArray();
        // Only a CR immediately followed by LF is removed; a lone CR, a lone LF or an LF before a
        // CR stay in the text as they are.
        QTest::newRow("CR LF pair removed") << QStringLiteral("a\r\nb") << QByteArray("ab");
        QTest::newRow("lone CR stays") << QStringLiteral("a\rb") << QByteArray("a\rb");
        QTest::newRow("lone LF stays") << QStringLiteral("a\nb") << QByteArray("a\nb");
        QTest::newRow("LF CR is no pair") << QStringLiteral("a\n\rb") << QByteArray("a\n\rb");
    }
    void textIsCleaned()
    {
        QFETCH(QString, text);
        QFETCH(QByteArray, written);
        RecordingBox box;
        ProcessingLog log(&box);
        // A copy is kept because WriteLog takes the text by reference and changes the caller's
        // variable.
        const QString original = text;
        log.WriteLog(text);
        // A blank or empty text leaves no trace: no file name and no file in the directory.
        if (written.isEmpty()) {
            QVERIFY(log.TempLogFileName().isEmpty());
            QVERIFY(QDir(m_tmp->path()).entryList(QDir::Files).isEmpty());
            return;
        }
        // The caller's variable loses its pairs too.
        QCOMPARE(text, QString(original).remove(QStringLiteral("\r\n")));
        const QByteArray line = readFile(log.TempLogFileName());
        // The timestamp is 19 characters, then a space, "»" and a space, so the text starts at
        // character 23 (index 22); "»" takes two bytes in UTF-8, so in bytes the text starts at
        // index 23.
        QCOMPARE(line.mid(23), written + "\r\n"); // "»" is two bytes
    }

    void ruleLineGoesOnlyToThePermanentFile()
    {
        RecordingBox box;
        ProcessingLog log(&box);
        // The rule line alone, with no permanent file configured, creates no temporary file.
        log.WriteLog(ProcessingLog::RuleLine());
        QVERIFY(log.TempLogFileName().isEmpty());

        const QString permanent = m_tmp->filePath(QStringLiteral("agent.log"));
        log.UseLogFile = true;
        log.LogFileName = permanent;
        log.WriteLog(ProcessingLog::RuleLine());
        log.WriteLog(QStringLiteral("INFORMATION: Starting Parcelon Agent"));
        const QByteArray content = readFile(permanent);
        // The rule line is 88 '#' characters followed by CR LF.
        QVERIFY(content.startsWith(QByteArray(88, '#') + "\r\n"));
        QVERIFY(content.endsWith(" \xC2\xBB INFORMATION: Starting Parcelon Agent\r\n"));
        // The information line still reaches the temporary log, but the rule does not.
        QCOMPARE(readFile(log.TempLogFileName()).count('#'), 0);
    }

    // The permanent file's directory does not exist, so every write to it fails while the
    // temporary log keeps working.
    void permanentFileInMissingDirectory()
    {
        RecordingBox box;
        ProcessingLog log(&box);
        log.UseLogFile = true;
        log.LogFileName = m_tmp->filePath(QStringLiteral("missing/agent.log"));
        log.WriteLog(QStringLiteral("INFORMATION: one"));
        log.WriteLog(QStringLiteral("INFORMATION: two"));

        // Each failed write shows its own box; there is no suppression after the first.
        QCOMPARE(box.texts.size(), 2);
        QCOMPARE(box.icons, (QList<BoxIcon>{BoxIcon::Error, BoxIcon::Error}));
        QCOMPARE(box.titles.first(), QStringLiteral("Parcelon"));
        // The box text starts with the error number and a CR and ends with the permanent file's
        // path.
        QVERIFY(box.texts.first().startsWith(QStringLiteral("Error :76\r")));
        QVERIFY(box.texts.first().endsWith(QStringLiteral(": ") + log.LogFileName));
        const QByteArray temp = readFile(log.TempLogFileName());
        // Both lines still reach the temporary log despite the permanent file's failures.
        QCOMPARE(temp.count("\r\n"), 2);
        QVERIFY(temp.contains("INFORMATION: two\r\n"));
    }

    void clearLogFile()
    {
        RecordingBox box;
        ProcessingLog log(&box);
        log.ClearTempLog();
        QVERIFY(log.TempLogFileName().isEmpty());

        log.WriteLog(QStringLiteral("INFORMATION: first"));
        const QString first = log.TempLogFileName();
        QVERIFY(QFileInfo::exists(first));
        // ClearTempLog deletes the file and forgets its name; the next write then creates a new
        // file with a different name.
        log.ClearTempLog();
        QVERIFY(log.TempLogFileName().isEmpty());
        QVERIFY(!QFileInfo::exists(first));

        log.WriteLog(QStringLiteral("INFORMATION: second"));
        const QString second = log.TempLogFileName();
        QVERIFY(!second.isEmpty());
        QVERIFY(second != first);
        QVERIFY(readFile(second).endsWith("INFORMATION: second\r\n"));

        // Unload removes the temporary file as well.
        log.Unload();
        QVERIFY(!QFileInfo::exists(second));
    }

    void noTemporaryDirectory()
    {
        RecordingBox box;
        ProcessingLog log(&box);
        // Both variables name a directory that does not exist, so no temporary file can be
        // created.
        qputenv("TMPDIR", m_tmp->filePath(QStringLiteral("gone")).toUtf8());
        qputenv("XDG_RUNTIME_DIR", m_tmp->filePath(QStringLiteral("gone")).toUtf8());
        const QString permanent = m_tmp->filePath(QStringLiteral("agent.log"));
        log.UseLogFile = true;
        log.LogFileName = permanent;
        log.WriteLog(QStringLiteral("INFORMATION: lost"));
        // The line goes nowhere, not even to the permanent file.
        QVERIFY(log.TempLogFileName().isEmpty());
        // When the temporary file cannot be made, the line is dropped altogether, and the
        // permanent file is not created either.
        QVERIFY(!QFileInfo::exists(permanent));
        QCOMPARE(box.texts, QStringList{QStringLiteral("Error Creating Temporary File!!!")});
    }

    // The temporary log goes where it is removed with the session: the runtime directory;
    // without one a temporary directory chosen on purpose, else the user's cache.
    void temporaryLogDirectory_data()
    {
        QTest::addColumn<bool>("runtime");
        QTest::addColumn<bool>("tmpdir");
        QTest::addColumn<QString>("expected"); // below the test's directory

        QTest::newRow("runtime directory first") << true << true << QStringLiteral("run");
        QTest::newRow("then TMPDIR") << false << true << QStringLiteral("tmp");
        QTest::newRow("then the cache") << false << false << QStringLiteral("cache/parcelon");
    }

    void temporaryLogDirectory()
    {
        QFETCH(bool, runtime);
        QFETCH(bool, tmpdir);
        QFETCH(QString, expected);
        const QDir base(m_tmp->path());
        // All three candidate directories exist, so only the environment decides which one is
        // chosen.
        for (const char *sub : {"run", "tmp", "cache"})
            QVERIFY(base.mkpath(QLatin1String(sub)));
        // XDG_CACHE_HOME is saved so that it can be put back after the write.
        const QByteArray oldCache = qgetenv("XDG_CACHE_HOME");
        qputenv("XDG_CACHE_HOME", base.filePath(QStringLiteral("cache")).toUtf8());
        if (runtime)
            qputenv("XDG_RUNTIME_DIR", base.filePath(QStringLiteral("run")).toUtf8());
        else
            qunsetenv("XDG_RUNTIME_DIR");
        if (tmpdir)
            qputenv("TMPDIR", base.filePath(QStringLiteral("tmp")).toUtf8());
        else
            qunsetenv("TMPDIR");

        RecordingBox box;
        ProcessingLog log(&box);
        log.WriteLog(QStringLiteral("INFORMATION: x"));
        const QString temp = log.TempLogFileName();
        // Restored before the checks, because a failing QCOMPARE returns from the function and
        // would skip the restore.
        qputenv("XDG_CACHE_HOME", oldCache);
        // The cache case expects a subdirectory below the cache directory, not the cache directory
        // itself.
        QCOMPARE(QFileInfo(temp).absolutePath(), base.filePath(expected));
        log.Unload();
        QVERIFY(!QFileInfo::exists(temp));
        QVERIFY(box.texts.isEmpty());
    }

private:
    std::unique_ptr<pcntest::TempRuntimeDir> m_tmp;
};

QTEST_GUILESS_MAIN(TestProcessingLog)
#include "tst_processinglog.moc"
