/*
 * Checks the path and file-name helpers of FileFunctions and the pattern matching and listing of
 * FileList, row by row. Path splitting, reading and replacing extensions, and shortening work on
 * strings alone. The existence checks run against a temporary fixture that initTestCase builds
 * once, before any other slot. Rows name fixture files with "@", and at() turns that into the
 * fixture path just before each call. listMatchingFiles builds a temporary directory of its own,
 * so the fixture rows do not affect its expected lists.
 */
#include "support/fileops/FileFunctions.h"
#include "support/fileops/FileList.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include <sys/stat.h>

// Rows that name files use "@" for the fixture directory:
//   @/In/a.TXT  @/In/b.inf  @/In/c;d.txt  @/In/.hidden.txt  @/In/sub/  @/In/.hiddendir/
//   @/In/fifo.txt (a FIFO)  @/Empty/only/ (a directory holding only a directory)
class TestFileFunctions : public QObject
{
    Q_OBJECT

    QTemporaryDir m_tmp;
    // s is taken by value, so the fetched row string is left as it was; every '@' in it becomes
    // the temporary path.
    QString at(QString s) const { return s.replace(u'@', m_tmp.path()); }
    // rel must begin with "/", because it is appended to the path with no separator in between.
    void touch(const QString &rel)
    {
        QFile f(m_tmp.path() + rel);
        // A failed QVERIFY here returns from touch only, but the failure is still recorded and
        // initTestCase fails.
        QVERIFY(f.open(QIODevice::WriteOnly));
        // One byte is written, so each fixture file is a non-empty regular file.
        f.write("x");
    }

private slots:
    void initTestCase()
    {
        QVERIFY(m_tmp.isValid());
        QDir d(m_tmp.path());
        // mkpath also creates missing parents, so "In" exists before touch writes into it; "Empty"
        // ends up holding only the directory "only".
        QVERIFY(d.mkpath("In/sub") && d.mkpath("In/.hiddendir") && d.mkpath("Empty/only"));
        touch("/In/a.TXT");
        touch("/In/b.inf");
        touch("/In/c;d.txt");
        touch("/In/.hidden.txt");
        // mkfifo returns 0 on success. The FIFO gives the fileExists rows an entry that is neither
        // a regular file nor a directory.
        QCOMPARE(::mkfifo(QFile::encodeName(m_tmp.path() + "/In/fifo.txt").constData(), 0600), 0);
    }

    void pathParts_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("dir");
        QTest::addColumn<QString>("name");
        QTest::newRow("full path") << "/In/a.txt"
                                   << "/In/"
                                   << "a.txt";
        QTest::newRow("directory only") << "/In/"
                                        << "/In/"
                                        << "";
        // A name with no separator yields an empty directory and, by this row, an empty name as
        // well.
        QTest::newRow("bare name") << "a.txt"
                                   << ""
                                   << "";
        QTest::newRow("empty") << ""
                               << ""
                               << "";
        QTest::newRow("root file") << "/a.txt"
                                   << "/"
                                   << "a.txt";
        // Only "/" splits a path here, so the backslash stays inside the name.
        QTest::newRow("backslash is ordinary") << "/In/x\\y.txt"
                                               << "/In/"
                                               << "x\\y.txt";
    }
    void pathParts()
    {
        QFETCH(QString, path);
        QFETCH(QString, dir);
        QFETCH(QString, name);
        QCOMPARE(FileFunctions::GetPathOfFile(path), dir);
        QCOMPARE(FileFunctions::GetFileNameFromPath(path), name);
    }

    void extension_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("ext");
        // The extension is whatever follows the last dot of the whole path, not of the last
        // component, so a dot in a directory name counts.
        QTest::newRow("dot in directory") << "/a.b/file"
                                          << "b/file";
        QTest::newRow("my.dir") << "/my.dir/readme"
                                << "dir/readme";
        QTest::newRow("last dot") << "x.tar.gz"
                                  << "gz";
        // A dot at the very end gives an empty extension, while a leading dot, as in ".cfg", does
        // count.
        QTest::newRow("trailing dot") << "file."
                                      << "";
        QTest::newRow("leading dot") << ".cfg"
                                     << "cfg";
        QTest::newRow("none") << "/In/readme"
                              << "";
        QTest::newRow("empty") << ""
                               << "";
    }
    void extension()
    {
        QFETCH(QString, name);
        QFETCH(QString, ext);
        QCOMPARE(FileFunctions::GetFileNameExtention(name), ext);
    }

    // The new extension is passed in and out. It is cut to what follows its first dot, so "*.PRC"
    // becomes "PRC" and "a.b.c" becomes "b.c". The name is cut after its last dot, which gives
    // "/a.b/m1" plus "PRC" = "/a.PRC".
    void modifyExtension_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("newExt");
        QTest::addColumn<QString>("result");
        QTest::addColumn<QString>("extAfter");
        QTest::newRow("pattern") << "/Out/m1.inf"
                                 << "*.PRC"
                                 << "/Out/m1.PRC"
                                 << "PRC";
        QTest::newRow("no extension") << "/Out/m1"
                                      << "PRC"
                                      << "/Out/m1.PRC"
                                      << "PRC";
        QTest::newRow("trailing dot") << "m1."
                                      << "RES"
                                      << "m1.RES"
                                      << "RES";
        // An empty new extension still leaves the dot, so "m1.inf" becomes "m1.".
        QTest::newRow("empty new") << "m1.inf"
                                   << ""
                                   << "m1."
                                   << "";
        QTest::newRow("dot in directory") << "/a.b/m1"
                                          << "PRC"
                                          << "/a.PRC"
                                          << "PRC";
        QTest::newRow("my.dir") << "/my.dir/readme"
                                << "PRC"
                                << "/my.PRC"
                                << "PRC";
        QTest::newRow("leading dot") << "m1.inf"
                                     << ".res"
                                     << "m1.res"
                                     << "res";
        QTest::newRow("*.RES") << "/In/x.txt"
                               << "*.RES"
                               << "/In/x.RES"
                               << "RES";
        QTest::newRow("first dot only") << "m1.inf"
                                        << "a.b.c"
                                        << "m1.b.c"
                                        << "b.c";
        // An empty name gets the dot and the extension alone: ".PRC".
        QTest::newRow("empty name") << ""
                                    << "PRC"
                                    << ".PRC"
                                    << "PRC";
    }
    void modifyExtension()
    {
        QFETCH(QString, name);
        QFETCH(QString, newExt);
        QFETCH(QString, result);
        QFETCH(QString, extAfter);
        // ModifiFileExtention rewrites ext, so it works on a copy and the copy is then compared
        // with extAfter.
        QString ext = newExt;
        QCOMPARE(FileFunctions::ModifiFileExtention(name, ext), result);
        QCOMPARE(ext, extAfter);
    }

    void truncFileName_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<int>("maxLen");
        QTest::addColumn<QString>("result");
        // The first directory and the file name are kept, with "/.../" in between:
        // "/Data/Mail/In/a.txt" (19 characters) at a limit of 15 gives "/Data/.../a.txt", exactly
        // 15.
        QTest::newRow("middle dirs") << "/Data/Mail/In/a.txt" << 15 << "/Data/.../a.txt";
        QTest::newRow("network path") << "//srv/share/dir/f.log" << 12 << "//srv/.../f.log";
        // When the name alone is longer than the limit, only the bare name is returned.
        QTest::newRow("long name alone")
            << "/Data/Mail/In/averylongname.txt" << 10 << "averylongname.txt";
        QTest::newRow("name over max") << "/a.txt" << 3 << "a.txt";
        // The result can be longer than the input: "/Data/a.txt" is 11 characters, over the limit
        // of 10, and becomes the 15-character "/Data/.../a.txt".
        QTest::newRow("grows") << "/Data/a.txt" << 10 << "/Data/.../a.txt";
        QTest::newRow("max equals length") << "/Data/Mail/In/a.txt" << 19 << "/Data/Mail/In/a.txt";
        QTest::newRow("relative") << "Data/Mail/In/a.txt" << 10 << "Data/.../a.txt";
        QTest::newRow("no separator") << "abcdefgh" << 3 << "abcdefgh";
        // A path whose only separator is the leading one comes back as the name without that
        // slash.
        QTest::newRow("only root dir") << "/abcdefgh" << 3 << "abcdefgh";
        QTest::newRow("empty") << "" << 0 << "";
        QTest::newRow("negative max") << "/Data/a.txt" << -1 << "a.txt";
    }
    void truncFileName()
    {
        QFETCH(QString, path);
        QFETCH(int, maxLen);
        QFETCH(QString, result);
        // The limit is passed as qint16, so the row values must fit in 16 bits.
        QCOMPARE(FileFunctions::TruncFileName(path, qint16(maxLen)), result);
    }

    void fileExists_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<bool>("exists");
        QTest::newRow("exact") << "@/In/a.TXT" << true;
        // Names are compared without regard to case, and "?" and "*" act as wildcards.
        QTest::newRow("other case") << "@/In/A.txt" << true;
        QTest::newRow("pattern") << "@/In/*.TXT" << true;
        QTest::newRow("pattern other case") << "@/In/*.Inf" << true;
        QTest::newRow("question mark") << "@/In/?.inf" << true;
        QTest::newRow("no match") << "@/In/*.doc" << false;
        // Several patterns are separated by ";", yet the next row shows that an existing name
        // containing ";" is still found as it is.
        QTest::newRow("several patterns") << "@/In/*.doc;*.INF" << true;
        QTest::newRow("name with ;") << "@/In/c;d.txt" << true;
        // Only visible regular files count: directories, hidden files and the FIFO give false,
        // even when a pattern selects them.
        QTest::newRow("directory") << "@/In/sub" << false;
        QTest::newRow("directory pattern") << "@/In/su*" << false;
        QTest::newRow("hidden file") << "@/In/.hidden.txt" << false;
        QTest::newRow("hidden by pattern") << "@/In/*hidden*" << false;
        QTest::newRow("fifo") << "@/In/fifo.txt" << false;
        // A path ending in a separator asks whether the directory holds any file, so "In" gives
        // true and "Empty", which holds only a directory, gives false.
        QTest::newRow("trailing separator") << "@/In/" << true;
        QTest::newRow("dir holding only a dir") << "@/Empty/" << false;
        QTest::newRow("missing dir") << "@/Nowhere/x.txt" << false;
        QTest::newRow("missing root") << "/no-such-root-dir/x" << false;
        QTest::newRow("empty") << "" << false;
        QTest::newRow("NUL inside") << QString("@/In/a.TXT") + QChar(0) + "x" << false;
    }
    void fileExists()
    {
        QFETCH(QString, path);
        QFETCH(bool, exists);
        QCOMPARE(FileFunctions::FileExists(at(path)), exists);
    }

    void dirExists_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<bool>("exists");
        // DirExists also rewrites its argument: blanks are trimmed and one trailing separator is
        // removed, and "after" is the expected rewritten path.
        QTest::addColumn<QString>("after");
        QTest::newRow("plain") << "@/In" << true << "@/In";
        QTest::newRow("trailing separator") << "@/In/" << true << "@/In";
        QTest::newRow("blanks") << "  @/In/  " << true << "@/In";
        QTest::newRow("empty") << "" << false << "";
        QTest::newRow("blanks only") << "   " << false << "";
        QTest::newRow("ends with dot") << "@/In/." << false << "@/In/.";
        QTest::newRow("dot dot") << ".." << false << "..";
        // Only one trailing separator is removed, so "@/In//" leaves "@/In/", and the check gives
        // false.
        QTest::newRow("double separator") << "@/In//" << false << "@/In/";
        QTest::newRow("normal file") << "@/In/a.TXT" << true << "@/In/a.TXT";
        QTest::newRow("hidden dir") << "@/In/.hiddendir" << false << "@/In/.hiddendir";
        QTest::newRow("missing") << "@/Missing" << false << "@/Missing";
        // Wildcards work here as well: "I?" matches "In".
        QTest::newRow("wildcard") << "@/I?" << true << "@/I?";
        QTest::newRow("wildcard no match") << "@/X*" << false << "@/X*";
        // The root loses its only separator, leaving an empty path, which gives false.
        QTest::newRow("root") << "/" << false << "";
    }
    void dirExists()
    {
        QFETCH(QString, path);
        QFETCH(bool, exists);
        QFETCH(QString, after);
        QString p = at(path);
        QCOMPARE(FileFunctions::DirExists(p), exists);
        QCOMPARE(p, at(after));
    }

    void matchesPatterns_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("patterns");
        QTest::addColumn<bool>("match");
        QTest::newRow("case") << "order.inf"
                              << "*.INF" << true;
        QTest::newRow("longer extension") << "order.infx"
                                          << "*.INF" << false;
        QTest::newRow("star in middle") << "a.b.c"
                                        << "a*c" << true;
        QTest::newRow("question is one char") << "ac"
                                              << "a?c" << false;
        QTest::newRow("question") << "abc"
                                  << "a?c" << true;
        QTest::newRow("second pattern") << "x.prc"
                                        << "*.INF;*.PRC" << true;
        QTest::newRow("empty parts skipped") << "x.prc"
                                             << ";;*.PRC;" << true;
        QTest::newRow("no pattern") << "x.prc"
                                    << "" << false;
        // "*.*" also matches a name that has no dot.
        QTest::newRow("star dot star without dot") << "README"
                                                   << "*.*" << true;
        QTest::newRow("name dot star") << "README"
                                       << "READ*.*" << true;
        // Many stars against a long name that cannot match must still come out false.
        QTest::newRow("backtracking") << "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaab"
                                      << "*a*a*a*a*a*a*c" << false;
        QTest::newRow("non-ASCII case") << "ÉTÉ.TXT"
                                        << "été.txt" << true;
    }
    void matchesPatterns()
    {
        QFETCH(QString, name);
        QFETCH(QString, patterns);
        QFETCH(bool, match);
        QCOMPARE(FileList::matchesPatterns(name, patterns), match);
    }

    // Only visible regular files that match are listed. The hidden ".d.inf", the directory "e.inf"
    // and "C.INF.bak" are left out, and the result is sorted by name without regard to case.
    void listMatchingFiles()
    {
        QTemporaryDir tmp;
        QDir d(tmp.path());
        for (const char *n : {"b.INF", "A.inf", "c.inf", ".d.inf", "a.txt", "C.INF.bak"}) {
            QFile f(d.filePath(n));
            QVERIFY(f.open(QIODevice::WriteOnly));
        }
        QVERIFY(d.mkdir("e.inf"));
        QCOMPARE(FileList::listMatchingFiles(tmp.path(), "*.inf"),
                 QStringList({"A.inf", "b.INF", "c.inf"}));
        QCOMPARE(FileList::listMatchingFiles(tmp.path(), "*.TXT;*.INF"),
                 QStringList({"A.inf", "a.txt", "b.INF", "c.inf"}));
        // A directory that does not exist gives an empty list.
        QCOMPARE(FileList::listMatchingFiles(tmp.path() + "/missing", "*"), QStringList());
    }
};

// Runs the tests under a QCoreApplication, without a GUI.
QTEST_GUILESS_MAIN(TestFileFunctions)
#include "tst_filefunctions.moc"
