// pcnconf3's command line, run as the real program on a configuration of its own.
#include "config/store/MdlRegistry.h"
#include "config/store/Mdl_FicheiroConf.h"
#include "config/store/ProfileText.h"
#include "config/store/ProfileValidation.h"
#include "tests/common/ScriptedHttpServer.h"
#include "tests/common/TestFiles.h"

#include <QDir>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

namespace
{

// Every file comparison in this test reads through this one helper, always passing "<missing>" as
// the second argument to pcntest::readFile.
QByteArray readAll(const QString &path)
{
    return pcntest::readFile(path, "<missing>");
}

// Result of one pcnconf3 run. Status stays -1 when the program did not start, did not end within
// the deadline, or did not exit normally, so -1 never matches the 0, 1 or 2 the tests expect.
struct Run {
    int Status = -1;
    QByteArray Out, Err;
};

} // namespace

class TestPcnconf3Cli : public QObject
{
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> m_tmp;
    // Configuration directory chosen by the last useConfig call; the failed-import test checks
    // that it was never created.
    QString m_config;
    // Environment given to every child process. init builds it from the system environment minus
    // the two password variables, then useConfig and setPasswords add to it.
    QProcessEnvironment m_env;

    // Points both the child processes and this process's own store at a new directory under the
    // temporary one, so a configuration exported from one can be imported into an empty one.
    // XDG_CONFIG_HOME gets a sibling directory with "-xdg" appended, e.g. ".../first-xdg".
    void useConfig(const QString &name)
    {
        m_config = m_tmp->path() + u'/' + name;
        m_env.insert(QStringLiteral("PARCELON_CONFIG_DIR"), m_config);
        m_env.insert(QStringLiteral("XDG_CONFIG_HOME"), m_config + QStringLiteral("-xdg"));
        // The store in this process reads the same configuration.
        qputenv("PARCELON_CONFIG_DIR", QFile::encodeName(m_config));
    }

    // Starts the built program with the arguments and feeds input to its standard input. It then
    // closes the channel, so the program reaches end of input after the given lines: with "only
    // one\n" it gets one line and then nothing.
    Run pcnconf3(const QStringList &args, const QByteArray &input = QByteArray())
    {
        QProcess p;
        p.setProcessEnvironment(m_env);
        p.start(QStringLiteral(PCN_BIN_DIR "/pcnconf3"), args);
        Run r;
        if (!p.waitForStarted())
            return r;
        p.write(input);
        p.closeWriteChannel();
        // The event loop runs meanwhile: a scripted server of this test may be its peer.
        QDeadlineTimer deadline(60000);
        // Polls in 20 ms rounds, at most 60 s in all.
        while (p.state() != QProcess::NotRunning && !deadline.hasExpired()) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
            p.waitForFinished(20);
        }
        // Still running after the deadline: returns Status -1 with no output, and the QProcess
        // destructor then kills the program.
        if (p.state() != QProcess::NotRunning)
            return r;
        // A crash counts as -1, the same as a timeout.
        r.Status = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
        r.Out = p.readAllStandardOutput();
        r.Err = p.readAllStandardError();
        return r;
    }

    // Two profiles with texts that need quoting; their directories exist.
    QByteArray configurationText()
    {
        // Both directories are made by init, so the import finds them. In the text, MailPassword
        // and WinMsgPassword name variables instead of holding passwords. FromName keeps spaces
        // inside quotes, and SendMessageText holds a literal backslash-r backslash-n escape. The
        // text is 35 lines long, which the line numbers in the import error messages below rely
        // on.
        const QByteArray in = m_tmp->path().toUtf8() + "/in";
        const QByteArray out = m_tmp->path().toUtf8() + "/out";
        return "[GlobalConfig]\nAutoExit=-1\nUseLogFile=1\nLogFileName=" + m_tmp->path().toUtf8() +
               "/parcelon.log\n\n"
               "[Profile]\nProfileName=Orders\nSmtpServer=smtp.example.org\n"
               "Pop3Server=pop.example.org\nMailUserName=orders\nMailPassword=$PCN_PASSWORD_1\n"
               "FromName=\" Orders Desk \"\nFromAddress=orders@example.org\n"
               "SmtpAuthentication=-1\nSmtpPort=587\nSmtpSecurity=1\nInboundDir=" +
               in + "\nOutboundDir=" + out +
               "\nOutboundMode=2\nAddressLine=1\nAddressSep1=TO=[\nAddressSep2=]\n"
               "ProcessedFileType=PRC\n\n"
               "[Profile]\nProfileName=Reports\nEnabled=0\nMailSystem=1\n"
               "WinMsgProfile=~/Maildir\nWinMsgPassword=$PCN_LOCALMAIL_PASSWORD_2\n"
               "ProcessInbound=0\nOutboundDir=" +
               out +
               "\nOutboundFileType=*.CSV\nSendRecipient=boss@example.org\n"
               "SendMessageText=\"Attached.\\r\\nRegards\"\n";
    }

    // Values for the two variables the text names, so an import takes no passwords from standard
    // input.
    void setPasswords()
    {
        m_env.insert(QStringLiteral("PCN_PASSWORD_1"), QStringLiteral("pop-secret-1"));
        m_env.insert(QStringLiteral("PCN_LOCALMAIL_PASSWORD_2"), QStringLiteral("md-secret-2"));
    }

    // Imports configurationText() into the current configuration.
    void importConfiguration()
    {
        // The text file lives in the temporary directory, outside the configuration directory
        // being filled.
        setPasswords();
        QVERIFY(pcntest::writeFile(m_tmp->path() + "/conf.txt", configurationText()));
        const Run r = pcnconf3({"--import", m_tmp->path() + "/conf.txt"});
        QVERIFY2(r.Status == 0, r.Err.constData());
    }

    // Record 1 of the profile file is the header; its RecordNumber is the number of the last
    // record, so profiles are records 2 to RecordNumber. A missing header gives an empty vector.
    // An unreadable record is skipped, which the callers' size checks would show.
    static std::vector<ProfileRecord> storedProfiles()
    {
        std::vector<ProfileRecord> out;
        const QString path = Mdl_FicheiroConf::profileFilePath();
        HeaderRecord h;
        if (!Mdl_FicheiroConf::ReadProfileRecord(path, h, 1))
            return out;
        for (qint32 n = 2; n <= h.RecordNumber; ++n) {
            ProfileRecord r;
            if (Mdl_FicheiroConf::ReadProfileRecord(path, r, n))
                out.push_back(r);
        }
        return out;
    }

private slots:
    // Each test gets a fresh temporary directory. The password variables are removed so they come
    // only from setPasswords or from standard input.
    void init()
    {
        m_tmp = std::make_unique<QTemporaryDir>();
        QVERIFY(m_tmp->isValid());
        QVERIFY(QDir().mkpath(m_tmp->path() + "/in") && QDir().mkpath(m_tmp->path() + "/out"));
        m_env = QProcessEnvironment::systemEnvironment();
        for (const char *v : {"PCN_PASSWORD_1", "PCN_LOCALMAIL_PASSWORD_2"})
            m_env.remove(QLatin1String(v));
        useConfig(QStringLiteral("first"));
    }

    // Export, import into an empty configuration, export again: the same text. The profile
    // file the import wrote reads back, field for field, as the profiles that were exported.
    void exportImportExport()
    {
        // The import normalises and unquotes: "PRC" is stored as "*.PRC", and FromName keeps its
        // leading and trailing spaces.
        importConfiguration();
        const std::vector<ProfileRecord> original = storedProfiles();
        QCOMPARE(original.size(), size_t(2));
        QCOMPARE(original[0].MailPassword, QStringLiteral("pop-secret-1"));
        QCOMPARE(original[0].ProcessedFileType, QStringLiteral("*.PRC"));
        QCOMPARE(original[0].FromName, QStringLiteral(" Orders Desk "));

        const QString first = m_tmp->path() + "/first.txt";
        Run r = pcnconf3({"--export", first});
        QVERIFY2(r.Status == 0, r.Err.constData());
        const QByteArray text = readAll(first);
        // The export writes the variable references back, never the passwords themselves.
        QVERIFY(!text.contains("pop-secret-1"));
        QVERIFY(!text.contains("md-secret-2"));
        QVERIFY(text.contains("\nMailPassword=$PCN_PASSWORD_1\n"));

        // "second" is a new, empty configuration; the export from "first" is imported into it.
        useConfig(QStringLiteral("second"));
        r = pcnconf3({"--import", first});
        QVERIFY2(r.Status == 0, r.Err.constData());
        const QString second = m_tmp->path() + "/second.txt";
        r = pcnconf3({"--export", second});
        QVERIFY2(r.Status == 0, r.Err.constData());
        // The round trip is byte for byte identical.
        QCOMPARE(readAll(second), text);

        const std::vector<ProfileRecord> back = storedProfiles();
        QCOMPARE(back.size(), original.size());
        for (size_t i = 0; i < back.size(); ++i) {
            ProfileRecord expected = original[i];
            // WinMsgPassword is stored scrambled and compared in its unscrambled form. It is then
            // copied over so that operator== checks every other field exactly.
            QCOMPARE(Mdl_FicheiroConf::UnscrambleText(back[i].WinMsgPassword),
                     Mdl_FicheiroConf::UnscrambleText(expected.WinMsgPassword));
            expected.WinMsgPassword = back[i].WinMsgPassword;
            QVERIFY2(back[i] == expected, qPrintable(back[i].ProfileName));
        }
        // The global section travels too: AutoExit=-1 from the text reaches the store.
        QCOMPARE(MdlRegistry::ReadProductValue("GlobalConfig", "AutoExit"), QStringLiteral("-1"));
    }

    // Passwords whose variables are not set come from standard input, one line each.
    void passwordsFromStandardInput()
    {
        // No setPasswords here, so both variables are unset. The two lines answer them in the
        // order they appear in the file, and the "\r\n" ending is dropped from "typed one".
        QVERIFY(pcntest::writeFile(m_tmp->path() + "/conf.txt", configurationText()));
        Run r = pcnconf3({"--import", m_tmp->path() + "/conf.txt"}, "typed one\r\ntyped two\n");
        QVERIFY2(r.Status == 0, r.Err.constData());
        const std::vector<ProfileRecord> back = storedProfiles();
        QCOMPARE(back.at(0).MailPassword, QStringLiteral("typed one"));
        QCOMPARE(Mdl_FicheiroConf::UnscrambleText(back.at(1).WinMsgPassword),
                 QStringLiteral("typed two"));
        // Typed passwords are not echoed to either output.
        QVERIFY(!r.Out.contains("typed") && !r.Err.contains("typed"));

        // Too few lines: the import stops before anything is written.
        useConfig(QStringLiteral("short"));
        r = pcnconf3({"--import", m_tmp->path() + "/conf.txt"}, "only one\n");
        QCOMPARE(r.Status, 1);
        QVERIFY2(r.Err.contains("conf.txt:30: WinMsgPassword: no password for "
                                "$PCN_LOCALMAIL_PASSWORD_2"),
                 r.Err.constData());
        // The failure happens before the configuration directory is even created.
        QVERIFY(!QFileInfo::exists(m_config));
    }

    // One invalid profile: the dialog's message with the line, a failure status, and the
    // configuration as it was.
    void invalidImportChangesNothing_data()
    {
        QTest::addColumn<QByteArray>("extra");
        QTest::addColumn<QByteArray>("message");
        QTest::newRow("smtp server") << QByteArray("[Profile]\nProfileName=Bad\nSmtpServer=\n")
                                     << QByteArray(":39: Invalid SMTP Server\n");
        QTest::newRow("existing name, added twice")
            << QByteArray("[Profile]\nProfileName=New\nMailSystem=1\nWinMsgProfile=x\n"
                          "ProcessInbound=0\nOutboundDir=/tmp\nSendRecipient=a@b\n"
                          "[Profile]\nProfileName=New\n")
            << QByteArray(":45: This profile already exists: New\n");
        // The program gets no input, and the expected text ends with the directory question
        // answered No, with no newline after it.
        QTest::newRow("question answered No")
            << QByteArray("[Profile]\nProfileName=Bad\nMailSystem=1\nWinMsgProfile=x\n"
                          "ProcessOutbound=0\nInboundDir=/nonexistent\n")
            << QByteArray(":42: Directory not found: /nonexistent\nContinue ? No");
        QTest::newRow("IMAP, filed into the folder read")
            << QByteArray(
                   "[Profile]\nProfileName=Imap\nSmtpServer=s\nPop3Server=p\nMailUserName=u\n"
                   "MailPassword=x\nFromName=n\nFromAddress=a@b\nInboundMailProtocol=IMAP\n"
                   "AfterFiling=Move\nImapFiledFolder=inbox\n")
            << QByteArray(":47: The Folder for Filed Messages must differ from the IMAP Folder\n");
        QTest::newRow("schedule") << QByteArray("[GlobalConfig]\nAutoExit=0x\n")
                                  << QByteArray(":38: Invalid value\n");
    }
    void invalidImportChangesNothing()
    {
        QFETCH(QByteArray, extra);
        QFETCH(QByteArray, message);
        importConfiguration();
        // Snapshots of both files, and of the directory listing including hidden entries, taken
        // before the failing import so that any change or leftover file shows.
        const QByteArray settings = readAll(MdlRegistry::settingsFilePath());
        const QByteArray profiles = readAll(Mdl_FicheiroConf::profileFilePath());
        const QStringList files = QDir(m_config).entryList(QDir::AllEntries | QDir::Hidden);

        // The profiles of the first import again (they replace themselves), and one more.
        QVERIFY(pcntest::writeFile(m_tmp->path() + "/bad.txt", configurationText() + "\n" + extra));
        const Run r = pcnconf3({"--import", m_tmp->path() + "/bad.txt"});
        QCOMPARE(r.Status, 1);
        QVERIFY2(r.Err.contains("bad.txt" + message), r.Err.constData());
        // Whatever the failure, the last line of standard error is this summary.
        QVERIFY(r.Err.endsWith("pcnconf3: nothing was imported\n"));
        QCOMPARE(readAll(MdlRegistry::settingsFilePath()), settings);
        QCOMPARE(readAll(Mdl_FicheiroConf::profileFilePath()), profiles);
        QCOMPARE(QDir(m_config).entryList(QDir::AllEntries | QDir::Hidden), files);
    }

    void listShowEnableDisable()
    {
        importConfiguration();
        Run r = pcnconf3({"--list"});
        QCOMPARE(r.Status, 0);
        // One tab-separated line per profile: number, name, state, mail system. MailSystem=1 is
        // listed as Local Mail.
        QCOMPARE(r.Out, QByteArray("1\tOrders\tenabled\tInternet Mail\n"
                                   "2\tReports\tdisabled\tLocal Mail\n"));

        r = pcnconf3({"--show", "Orders"});
        QCOMPARE(r.Status, 0);
        QVERIFY(r.Out.contains("\nProfileName=Orders\n"));
        QVERIFY(r.Out.contains("\nFromName=\" Orders Desk \"\n"));
        QVERIFY(r.Out.contains("\nMailPassword=$PCN_PASSWORD_1\n"));
        QVERIFY(!r.Out.contains("pop-secret"));
        // The "--show=2" form picks a profile by number and prints the same text as picking it by
        // name.
        r = pcnconf3({"--show=2"});
        QVERIFY(r.Out.contains("\nProfileName=Reports\n"));
        QCOMPARE(pcnconf3({"--show", "Reports"}).Out, r.Out);

        QCOMPARE(pcnconf3({"--enable", "Reports"}).Status, 0);
        // A profile can also be chosen by its number.
        QCOMPARE(pcnconf3({"--disable", "1"}).Status, 0);
        QCOMPARE(pcnconf3({"--list"}).Out, QByteArray("1\tOrders\tdisabled\tInternet Mail\n"
                                                      "2\tReports\tenabled\tLocal Mail\n"));
        // Switching a profile keeps its password.
        QCOMPARE(storedProfiles().at(0).MailPassword, QStringLiteral("pop-secret-1"));

        // Names are matched case-sensitively: "orders" does not find Orders.
        r = pcnconf3({"--enable", "orders"});
        QCOMPARE(r.Status, 1);
        QVERIFY(r.Err.startsWith("pcnconf3: no profile orders in "));
    }

    // An IMAP profile through --import, --show and the profile file.
    void imapProfile()
    {
        setPasswords();
        // The lowercase "imap" and "keep" are normalised on --show to "IMAP" and "Keep". The
        // ImapFiledFolder left out here shows as "Filed", and the quoted leading space of the
        // folder is kept.
        const QByteArray imap =
            "\n[Profile]\nProfileName=Mailbox\nSmtpServer=s\nPop3Server=imap.example.org\n"
            "MailUserName=u\nMailPassword=x\nFromName=n\nFromAddress=a@b\n"
            "ProcessOutbound=0\nInboundDir=" +
            m_tmp->path().toUtf8() +
            "/in\nInboundMailProtocol=imap\nImapFolder=\" Shared/Orders\"\n"
            "AfterFiling=keep\n";
        QVERIFY(pcntest::writeFile(m_tmp->path() + "/conf.txt", configurationText() + imap));
        Run r = pcnconf3({"--import", m_tmp->path() + "/conf.txt"});
        QVERIFY2(r.Status == 0, r.Err.constData());
        r = pcnconf3({"--show", "Mailbox"});
        QCOMPARE(r.Status, 0);
        QVERIFY(r.Out.contains("\nInboundMailProtocol=IMAP\nImapFolder=\" Shared/Orders\"\n"
                               "AfterFiling=Keep\nImapFiledFolder=Filed\n"));
        const std::vector<ProfileRecord> stored = storedProfiles();
        QCOMPARE(stored.size(), size_t(3));
        QCOMPARE(stored[2].InboundMailProtocol, InboundProtocol::Imap);
        QCOMPARE(stored[2].ImapFolder, QStringLiteral(" Shared/Orders"));
        QCOMPARE(stored[2].AfterFiling, AfterFilingAction::KeepMarkSeen);
        // A profile without InboundMailProtocol is stored and shown as POP3.
        QCOMPARE(stored[0].InboundMailProtocol, InboundProtocol::Pop3);
        QVERIFY(pcnconf3({"--show", "Orders"}).Out.contains("\nInboundMailProtocol=POP3\n"));
    }

    void setAndUsage()
    {
        // Several --set options in one run; the value "yes" is stored as "1".
        Run r = pcnconf3({"--set", "AutoExit=52", "--set", "ShowErrorMsgs=yes"});
        QVERIFY2(r.Status == 0, r.Err.constData());
        QCOMPARE(MdlRegistry::ReadProductValue("GlobalConfig", "AutoExit"), QStringLiteral("52"));
        QCOMPARE(MdlRegistry::ReadProductValue("GlobalConfig", "ShowErrorMsgs"),
                 QStringLiteral("1"));

        // The second --set fails, and the first is not applied either: UseLogFile stays empty. The
        // "--set=..." form is accepted as well.
        r = pcnconf3({"--set", "UseLogFile=1", "--set=LogFileName=/nonexistent/x.log"});
        QCOMPARE(r.Status, 1);
        QCOMPARE(r.Err, QByteArray("pcnconf3: --set LogFileName=/nonexistent/x.log: Directory "
                                   "not found: \"/nonexistent\"\n"));
        QCOMPARE(MdlRegistry::ReadProductValue("GlobalConfig", "UseLogFile"), QString());

        // Status 2 marks usage errors: a --set without "=", an unknown option, two actions
        // together, and --show without a profile.
        QCOMPARE(pcnconf3({"--set", "AutoExit"}).Status, 2);
        QCOMPARE(pcnconf3({"--frobnicate"}).Status, 2);
        QCOMPARE(pcnconf3({"--list", "--export", "-"}).Status, 2);
        QCOMPARE(pcnconf3({"--show"}).Status, 2);
        r = pcnconf3({"--help"});
        QCOMPARE(r.Status, 0);
        QVERIFY(r.Out.startsWith("usage: pcnconf3"));
        r = pcnconf3({"--version"});
        QCOMPARE(r.Status, 0);
        QVERIFY(r.Out.startsWith("pcnconf3 (Parcelon) 3."));
    }

    // The manual names every field that --show prints and --import reads.
    void manualNamesEveryField()
    {
        // Each field name must appear in the manual's source wrapped in asterisks.
        const QByteArray page = readAll(PCN_SOURCE_DIR "/packaging/man/pcnconf3.1.scd");
        for (const QString &field : ProfileText::FieldNames())
            QVERIFY2(page.contains("*" + field.toUtf8() + "*"), qPrintable(field));
    }

    // An OAuth 2.0 profile: fields set with --profile --set, signed in on the terminal with
    // the device flow against a scripted authorization server, shown by --list, never
    // exported, signed out again.
    void oauthSignIn()
    {
        // This test uses its own configuration, "oauth", so the sign-in files start from nothing.
        useConfig(QStringLiteral("oauth"));
        importConfiguration();
        ScriptedHttpServer server;
        const QStringList fields = {"--profile", "Orders",
                                    "--set",     "MailLogOn=OAuth2",
                                    "--set",     "OAuthProvider=Other",
                                    "--set",     "OAuthSignInMethod=Device",
                                    "--set",     "OAuthClientId=client-1",
                                    "--set",     "OAuthTokenUrl=" + server.url("/token"),
                                    "--set",     "OAuthDeviceUrl=" + server.url("/device"),
                                    "--set",     "OAuthScopes=mail"};
        // All the OAuth fields of Orders are set in a single run.
        Run r = pcnconf3(fields);
        QVERIFY2(r.Status == 0, r.Err.constData());
        r = pcnconf3({"--profile", "Orders", "--set", "OAuthTokenUrl=http://id.example/token"});
        QCOMPARE(r.Status, 1);
        QVERIFY(r.Err.contains("Invalid address: it must begin with https://"));
        // The client secret cannot be set this way; that is a usage error (status 2), not a
        // rejected value (status 1).
        r = pcnconf3({"--profile", "Orders", "--set", "OAuthClientSecret=x"});
        QCOMPARE(r.Status, 2);
        QCOMPARE(pcnconf3({"--list"}).Out,
                 QByteArray("1\tOrders\tenabled\tInternet Mail\tsign-in needed\n"
                            "2\tReports\tdisabled\tLocal Mail\n"));

        // The server answers in queue order: device authorization, one pending poll, then the
        // tokens. The expected three requests follow that order, and the first one carries the
        // scope from OAuthScopes.
        server.add(200, "{\"device_code\":\"DEV-1\",\"user_code\":\"WDJB-MJHT\","
                        "\"verification_uri\":\"https://example.com/device\","
                        "\"expires_in\":600,\"interval\":1}");
        server.add(400, "{\"error\":\"authorization_pending\"}");
        server.add(200, "{\"access_token\":\"AT-1\",\"token_type\":\"Bearer\","
                        "\"refresh_token\":\"RT-secret-77\",\"expires_in\":3600}");
        r = pcnconf3({"--sign-in", "Orders"});
        QVERIFY2(r.Status == 0, r.Err.constData());
        QVERIFY(r.Out.contains("open https://example.com/device in a browser and enter the code "
                               "WDJB-MJHT"));
        QVERIFY(r.Out.contains("Profile Orders is signed in."));
        QCOMPARE(server.requests().size(), 3);
        QCOMPARE(server.requests().at(0).form().queryItemValue("scope"), QStringLiteral("mail"));

        // The profile stores a 32-character OAuthTokenId that names the token file under oauth/.
        // The refresh token appears neither in that file nor in any export or --show output.
        const QString key = storedProfiles().at(0).OAuthTokenId;
        QCOMPARE(key.size(), 32);
        QVERIFY(QFile::exists(m_config + "/oauth/" + key));
        QVERIFY(
            pcnconf3({"--list"}).Out.startsWith("1\tOrders\tenabled\tInternet Mail\tsigned in\n"));
        // "-" exports to standard output, which is checked like --show.
        for (const QStringList &args : {QStringList{"--export", "-"}, QStringList{"--show", "1"}}) {
            r = pcnconf3(args);
            QCOMPARE(r.Status, 0);
            QVERIFY(r.Out.contains("\nMailLogOn=OAuth2\n"));
            QVERIFY(!r.Out.contains("RT-secret-77"));
            QVERIFY(!r.Out.contains(key.toLatin1()));
        }
        QVERIFY(!readAll(m_config + "/oauth/" + key).contains("RT-secret-77"));

        // Re-importing the profile keeps its sign-in.
        r = pcnconf3({"--export", m_tmp->path() + "/again.txt"});
        QCOMPARE(r.Status, 0);
        // A re-import of the exported profile keeps the same OAuthTokenId.
        r = pcnconf3({"--import", m_tmp->path() + "/again.txt"});
        QVERIFY2(r.Status == 0, r.Err.constData());
        QCOMPARE(storedProfiles().at(0).OAuthTokenId, key);

        // Sign-out removes the token file, and --list says sign-in needed again.
        r = pcnconf3({"--sign-out", "Orders"});
        QCOMPARE(r.Status, 0);
        QVERIFY(!QFile::exists(m_config + "/oauth/" + key));
        QVERIFY(pcnconf3({"--list"}).Out.contains("\tsign-in needed\n"));

        // Declined: nothing is stored.
        server.add(200, "{\"device_code\":\"DEV-2\",\"user_code\":\"AAAA\","
                        "\"verification_uri\":\"https://example.com/device\","
                        "\"expires_in\":600,\"interval\":1}");
        // An access_denied poll ends the sign-in with status 1, and no token file is written.
        server.add(400, "{\"error\":\"access_denied\"}");
        r = pcnconf3({"--sign-in", "Orders"});
        QCOMPARE(r.Status, 1);
        QVERIFY(r.Err.contains("profile Orders was not signed in: the sign-in was declined"));
        QVERIFY(!QFile::exists(m_config + "/oauth/" + key));
        // Reports, a Local Mail profile, cannot be signed in; --browser combined with --list is a
        // usage error.
        QCOMPARE(pcnconf3({"--sign-in", "Reports"}).Status, 1);
        QCOMPARE(pcnconf3({"--browser", "--list"}).Status, 2);
    }

    // Export refuses a file that already exists and leaves its content untouched.
    void exportNeverOverwrites()
    {
        const QString file = m_tmp->path() + "/mine.txt";
        QVERIFY(pcntest::writeFile(file, "hand written\n"));
        const Run r = pcnconf3({"--export", file});
        QCOMPARE(r.Status, 1);
        QVERIFY(r.Err.contains("already exists"));
        QCOMPARE(readAll(file), QByteArray("hand written\n"));
    }
};

// The test runs without a GUI application; pcnconf3 itself runs only as a child process.
QTEST_GUILESS_MAIN(TestPcnconf3Cli)
#include "tst_pcnconf3_cli.moc"
