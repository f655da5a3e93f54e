/*
 * Tests the settings store behind the registry-style API: the product-value calls and the
 * RegReadValue/RegRemoveValue calls under the product key map each section to a group of one INI
 * file. The file sits in the directory named by PARCELON_CONFIG_DIR, or else under the XDG config
 * home. Before every test function QtTest runs init, which replaces the temporary configuration,
 * so each test starts from a fresh directory. The helpers build the section and key names that
 * both kinds of call take. The tests cover round trips of awkward text, absent and foreign-typed
 * values, fresh reads from the file on every call, owner-only permissions, reported write
 * failures, the profiles-file fallback and the autostart desktop entry.
 */
#include "config/store/MdlRegistry.h"
#include "config/store/MdlRegistryConfEngine.h"
#include "config/store/StoreMessages.h"
#include "tests/common/TempConfig.h"

#include <QFile>
#include <QFileInfo>
#include <QSettings>
#include <QtTest>

using namespace MdlRegistry;

// Every test runs against its own configuration directory and XDG config home.
class TestSettingsStore : public QObject
{
    Q_OBJECT

    std::unique_ptr<pcntest::TempConfig> m_tmp;
    // The directory the temporary configuration sets up; configLocation shows that the settings
    // file lies directly in it while PARCELON_CONFIG_DIR stays set.
    QString cfg() const { return m_tmp->configDir(); }
    // Section argument for WriteProductValue and ReadProductValue; sectionsAreIniGroups shows that
    // it becomes the INI group named GlobalConfig.
    QString gc() const { return QString::fromLatin1(SectionGlobalConfig); }
    // Builds the key path that the registry-style calls take under HKEY_LOCAL_MACHINE: the product
    // key, a backslash, then the section. roundTrip shows that reading
    // product(SectionGlobalConfig) sees what WriteProductValue(gc(), ...) wrote.
    static QString product(const char *section)
    {
        return QString::fromLatin1(ProductKey) + '\\' + section;
    }
    // Permission flags of a file or directory; settingsFileIsPrivate masks them before comparing.
    static QFileDevice::Permissions mode(const QString &p) { return QFileInfo(p).permissions(); }
    static constexpr auto OwnerRW = QFileDevice::ReadOwner | QFileDevice::WriteOwner;

private slots:
    // Destroying the old TempConfig and making a new one gives every test its own directory, so
    // files and environment settings left by the previous test are replaced.
    void init()
    {
        m_tmp = std::make_unique<pcntest::TempConfig>();
        // Fails the test at once if the temporary directory could not be prepared, before any
        // store call touches the disk.
        QVERIFY(m_tmp->isValid());
    }

    void configLocation()
    {
        // With the variable set by the temporary configuration, the file is parcelon.ini directly
        // inside that directory.
        QCOMPARE(settingsFilePath(), cfg() + "/parcelon.ini");
        // Without PARCELON_CONFIG_DIR the store falls back to the XDG config home, which the
        // expected value shows is path()/xdg here, plus a parcelon subdirectory.
        qunsetenv("PARCELON_CONFIG_DIR");
        QCOMPARE(settingsFilePath(), m_tmp->path() + "/xdg/parcelon/parcelon.ini");
        // GetAppPath is the directory that holds the fallback settings file, without the file
        // name.
        QCOMPARE(MdlRegistryConfEngine::GetAppPath(), m_tmp->path() + "/xdg/parcelon");
    }

    // Columns: the text written, what the caller's variable holds after the write (it is passed by
    // reference and can be changed), whether RegReadValue succeeds, and the text it returns.
    void roundTrip_data()
    {
        QTest::addColumn<QString>("written");
        QTest::addColumn<QString>("callerAfter");
        QTest::addColumn<bool>("readOk");
        QTest::addColumn<QString>("read");
        QTest::newRow("text") << "51"
                              << "51" << true << "51";
        // An empty string is stored as one blank, and the caller's own string becomes " " too, so
        // a written empty value reads back as " " and not as an absent one.
        QTest::newRow("empty becomes blank") << ""
                                             << " " << true << " ";
        // Stored whole: a byte count taken from the character count would cut this short.
        QTest::newRow("non-ASCII")
            << "/home/zoë/Caixa de saída/€"
            << "/home/zoë/Caixa de saída/€" << true << "/home/zoë/Caixa de saída/€";
        // Commas, semicolons, equals signs, quotes, hash, brackets and QSettings' @Variant prefix
        // must all come back literally, not as INI syntax or a typed value.
        QTest::newRow("INI specials")
            << "a,b;c=d \"q\" #x [s] @Variant(x)"
            << "a,b;c=d \"q\" #x [s] @Variant(x)" << true << "a,b;c=d \"q\" #x [s] @Variant(x)";
        // 1024 one-byte characters is the longest text that reads back.
        QTest::newRow("1024 bytes")
            << QString(1024, 'x') << QString(1024, 'x') << true << QString(1024, 'x');
        // 1022 'x', an 'é' that takes two bytes in UTF-8, then 'x': 1024 characters but 1025
        // bytes. The write still succeeds, but RegReadValue fails and clears its output, so the
        // limit is counted in UTF-8 bytes.
        QTest::newRow("over 1024 bytes")
            << QString(1022, 'x') + "éx" << QString(1022, 'x') + "éx" << false << "";
    }
    void roundTrip()
    {
        QFETCH(QString, written);
        QFETCH(QString, callerAfter);
        QFETCH(bool, readOk);
        QFETCH(QString, read);
        // A copy, because WriteProductValue may rewrite its argument, as in the empty row.
        QString value = written;
        QVERIFY(WriteProductValue(gc(), "LogFileName", value));
        QCOMPARE(value, callerAfter);
        // Pre-filled so the test can tell whether the reader overwrites or clears the output,
        // including on failure, where it must come back as the row's read value.
        QString got = "stale";
        QCOMPARE(RegReadValue(RegRoot::HKEY_LOCAL_MACHINE, product(SectionGlobalConfig),
                              "LogFileName", got),
                 readOk);
        QCOMPARE(got, read);
        // The product-value reader returns the same text as the registry-style reader, or an empty
        // string where that reader fails.
        QCOMPARE(ReadProductValue(gc(), "LogFileName"), read);
    }

    // A section name maps to an INI group of the same name, checked by reading the file with a
    // separate QSettings. A key set in one section is not visible from another: AutoExit read from
    // AppSettings comes back empty.
    void sectionsAreIniGroups()
    {
        QVERIFY(WriteProductValue(gc(), "AutoExit", QString("51")));
        QVERIFY(WriteProductValue("AppSettings", "TdConsolePosLeft", QString("10")));
        QSettings raw(settingsFilePath(), QSettings::IniFormat);
        QCOMPARE(raw.value("GlobalConfig/AutoExit").toString(), QString("51"));
        QCOMPARE(raw.value("AppSettings/TdConsolePosLeft").toString(), QString("10"));
        QCOMPARE(ReadProductValue("AppSettings", "AutoExit"), QString());
    }

    // A missing value makes RegReadValue return false and clear its output. A missing key in an
    // existing section and a missing section both read as an empty string.
    void absentValues()
    {
        QString got = "stale";
        QVERIFY(!RegReadValue(RegRoot::HKEY_LOCAL_MACHINE, product(SectionGlobalConfig), "AutoInit",
                              got));
        QCOMPARE(got, QString());
        // The failed read must not create the settings file as a side effect.
        QVERIFY(!QFileInfo::exists(settingsFilePath())); // reading creates nothing
        // The write creates the file, so the two reads after it look up a missing key and a
        // missing section in a file that exists.
        QVERIFY(WriteProductValue(gc(), "AutoInit", QString("1")));
        QCOMPARE(ReadProductValue(gc(), "UseLogFile"), QString());
        QCOMPARE(ReadProductValue("NoSuchSection", "AutoInit"), QString());
    }

    void typedValuesFromOtherTools()
    {
        {
            // In its own scope so raw is destroyed, and its changes written out, before the store
            // reads the file.
            QSettings raw(settingsFilePath(), QSettings::IniFormat);
            // Other tools may store non-string values: QSettings writes the byte array and the
            // integer in its own typed forms.
            raw.setValue("GlobalConfig/Blob", QByteArray("\x01\x02", 2));
            raw.setValue("GlobalConfig/Number", 256);
        }
        // A binary value has no text: the caller's text stays, so the product-key reader
        // (which passes the empty text) gives "".
        QString got = "caller's";
        QVERIFY(
            RegReadValue(RegRoot::HKEY_LOCAL_MACHINE, product(SectionGlobalConfig), "Blob", got));
        QCOMPARE(got, QString("caller's"));
        QCOMPARE(ReadProductValue(gc(), "Blob"), QString());
        // An integer written by another tool reads back as its decimal text.
        QCOMPARE(ReadProductValue(gc(), "Number"), QString("256"));
    }

    // RegRemoveValue returns true when it deletes a value and false when there is nothing left to
    // delete. A removed value reads as an empty string.
    void removeValue()
    {
        QVERIFY(WriteProductValue(gc(), "ShowErrorMsgs", QString("1")));
        QVERIFY(RegRemoveValue(RegRoot::HKEY_LOCAL_MACHINE, product(SectionGlobalConfig),
                               "ShowErrorMsgs"));
        QCOMPARE(ReadProductValue(gc(), "ShowErrorMsgs"), QString());
        QVERIFY(!RegRemoveValue(RegRoot::HKEY_LOCAL_MACHINE, product(SectionGlobalConfig),
                                "ShowErrorMsgs"));
    }

    // Each call opens and closes the file: a write is on disk when the call returns, and
    // a change made by another program is seen by the next read.
    void noCaching()
    {
        QVERIFY(WriteProductValue(gc(), "AutoExit", QString("100")));
        QFile f(settingsFilePath());
        QVERIFY(f.open(QIODevice::ReadOnly));
        // The raw bytes already hold the key=value line right after WriteProductValue returns.
        QVERIFY(f.readAll().contains("AutoExit=100"));
        f.close();
        QCOMPARE(ReadProductValue(gc(), "AutoExit"), QString("100"));
        // The file is replaced from outside the store, with a value changed and a key added.
        QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write("[GlobalConfig]\nAutoExit=-1\nAutoInit=1\n");
        f.close();
        QCOMPARE(ReadProductValue(gc(), "AutoExit"), QString("-1"));
        QCOMPARE(ReadProductValue(gc(), "AutoInit"), QString("1"));
    }

    // 0x7777 keeps the four QFileDevice permission groups (owner, user, group, other). Only read
    // and write for the owner and the current user may remain, after the file is first created and
    // again after later writes rewrite it.
    void settingsFileIsPrivate()
    {
        QVERIFY(WriteProductValue(gc(), "AutoInit", QString("1")));
        QCOMPARE(mode(settingsFilePath()) & 0x7777,
                 OwnerRW | QFileDevice::ReadUser | QFileDevice::WriteUser);
        QVERIFY(WriteProductValue(gc(), "AutoInit", QString("0")));
        QVERIFY(WriteProductValue(gc(), "ConfigFlag", QString("1")));
        QCOMPARE(mode(settingsFilePath()) & 0x7777,
                 OwnerRW | QFileDevice::ReadUser | QFileDevice::WriteUser);
        // 0x0077 selects the group and other flags; the configuration directory must have none of
        // them.
        QCOMPARE(mode(cfg()) & 0x0077, QFileDevice::Permissions());
    }

    void writeFailureReported()
    {
        // The configuration directory cannot be made: its parent is a file.
        QFile blocker(m_tmp->path() + "/blocker");
        QVERIFY(blocker.open(QIODevice::WriteOnly));
        blocker.close();
        // The directory is asked for inside a regular file, so it cannot be created and every
        // write fails.
        qputenv("PARCELON_CONFIG_DIR", QFile::encodeName(blocker.fileName() + "/cfg"));
        QString v = "1";
        // The failure is returned as false; no handler is installed yet, so this call's messages
        // are not counted.
        QVERIFY(!WriteProductValue(gc(), "AutoInit", v));

        QList<QPair<StoreMessageIcon, QString>> shown;
        // Collects each message the store raises instead of showing it. The previous handler is
        // returned so that it can be put back at 177 and later tests are unaffected.
        const auto previous =
            setStoreMessageHandler([&](StoreMessageIcon icon, const QString &text) {
                shown.append({icon, text});
            });
        // Asking for the profiles file with no value stored makes the getter try to store its
        // fallback; that write fails, the getter returns an empty string, and exactly one error
        // message is raised.
        QCOMPARE(MdlRegistryConfEngine::GetProfilesConfigFile(), QString());
        setStoreMessageHandler(previous);
        QCOMPARE(shown.size(), 1);
        QCOMPARE(shown[0].first, StoreMessageIcon::Error);
        QCOMPARE(shown[0].second, QString("Error writing Registry!"));
    }

    // kept means that the configured path comes back unchanged; otherwise the getter returns
    // cfg()/PCN3PF.PCF. The rows show that only an existing regular file whose name matches in
    // exact letter case is kept: a missing file, another case, a wildcard pattern and a directory
    // all fall back.
    void profilesConfigFile_data()
    {
        QTest::addColumn<QString>("configured"); // "@" is the temporary directory
        QTest::addColumn<bool>("kept");
        QTest::newRow("unset") << "" << false;
        QTest::newRow("existing file") << "@/profiles/My.pcf" << true;
        QTest::newRow("missing file") << "@/gone/PCN3PF.PCF" << false;
        QTest::newRow("other letter case") << "@/profiles/my.PCF" << false;
        QTest::newRow("pattern") << "@/profiles/*.pcf" << false;
        QTest::newRow("directory") << "@/profiles" << false;
    }
    void profilesConfigFile()
    {
        QFETCH(QString, configured);
        QFETCH(bool, kept);
        // Puts the temporary directory in place of the @ placeholder.
        configured.replace('@', m_tmp->path());
        // Creates the one profile file that exists for every row: profiles/My.pcf.
        QVERIFY(QDir().mkpath(m_tmp->path() + "/profiles"));
        QFile f(m_tmp->path() + "/profiles/My.pcf");
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.close();
        // The unset row stores nothing, so the getter meets an absent value.
        if (!configured.isEmpty())
            QVERIFY(MdlRegistryConfEngine::SetProfilesConfigFile(configured));

        const QString expected = kept ? configured : cfg() + "/PCN3PF.PCF";
        QCOMPARE(MdlRegistryConfEngine::GetProfilesConfigFile(), expected);
        // The getter writes the path it settles on back to the store, so the stored value matches
        // it afterwards, even in the unset row.
        QCOMPARE(ReadProductValue(gc(), "ProfilesConfigFile"), expected);
    }

    // The start-up entry is a desktop file under the XDG config home's autostart directory.
    void startupEntry()
    {
        const QString entry = m_tmp->path() + "/xdg/autostart/parcelon.desktop";
        QCOMPARE(MdlRegistryConfEngine::startupEntryPath(), entry);
        // A program path with a space checks that Exec quotes the path.
        QVERIFY(MdlRegistryConfEngine::SetStartupEntry(true, "/opt/my apps/pcn3"));
        QVERIFY(MdlRegistryConfEngine::StartupEntryExists());
        QFile f(entry);
        QVERIFY(f.open(QIODevice::ReadOnly));
        const QByteArray body = f.readAll();
        QVERIFY(body.startsWith("[Desktop Entry]\n"));
        QVERIFY(body.contains("\nType=Application\n"));
        QVERIFY(body.contains("\nExec=\"/opt/my apps/pcn3\"\n"));
        // A session's start-up list shows the program by its icon and name.
        QVERIFY(body.contains("\nIcon=parcelon\n"));
        QVERIFY(body.contains("\nName=Parcelon V3\n"));
        // Turning the entry off deletes the file.
        QVERIFY(MdlRegistryConfEngine::SetStartupEntry(false));
        QVERIFY(!QFileInfo::exists(entry));
        QVERIFY(MdlRegistryConfEngine::SetStartupEntry(false)); // absent: silent success
    }
};

// Runs the tests under a QCoreApplication, with no widgets.
QTEST_GUILESS_MAIN(TestSettingsStore)
#include "tst_settingsstore.moc"
