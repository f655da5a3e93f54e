// Export and import of a whole configuration through the store, with the dialogs' checks.
#include "config/store/ConfigTransfer.h"
#include "config/store/MdlRegistry.h"
#include "config/store/MdlRegistryConfEngine.h"
#include "config/store/Mdl_FicheiroConf.h"
#include "config/store/ProfileValidation.h"
#include "config/store/StoreMessages.h"
#include "tests/common/TestFiles.h"

#include <QDir>
#include <QTemporaryDir>
#include <QtTest>

using ProfileValidation::Issue;
using ProfileValidation::IssueKind;

namespace
{

// Used by failedWriteChangesNothing to snapshot the settings file and the profile file before and
// after a failing write; the second argument gives a file that cannot be read a fixed text to
// compare, so before and after still match.
QByteArray readAll(const QString &path)
{
    return pcntest::readFile(path, "<missing>");
}

} // namespace

// Each test runs on a new temporary configuration made by init(), so it starts with no settings
// and no profile file. The inbound and outbound directories in m_dirs are made once and stay for
// the whole run.
class TestConfigTransfer : public QObject
{
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> m_tmp;
    QTemporaryDir m_dirs; // inbound and outbound directories, for the data tables too
    // Created in initTestCase and never removed, so directory checks on profiles that name them
    // pass.
    QString m_in, m_out;
    QStringList m_issues;  // "line: text" of every refusal and question, in order
    bool m_answer = false; // the answer to questions

    // Both variables are pointed at subdirectories of m_tmp named after name, so the store reads
    // and writes inside the temporary directory. Switching from "a" to "b" gives an empty
    // configuration with nothing inherited.
    void useConfig(const QString &name)
    {
        qputenv("PARCELON_CONFIG_DIR", QFile::encodeName(m_tmp->path() + u'/' + name));
        qputenv("XDG_CONFIG_HOME", QFile::encodeName(m_tmp->path() + u'/' + name + "-xdg"));
    }

    // Logs every refusal and question as "line: text". The return value is the answer: true only
    // for a question while m_answer is set, so refusals always stop the import and questions stop
    // it too unless a test sets m_answer. Example: an empty MailPassword logs "6: Password is
    // empty. Continue?" and, with m_answer false, Prepare fails.
    ConfigTransfer::IssueReporter reporter()
    {
        return [this](const Issue &i, int line) {
            m_issues << QString::number(line) + QStringLiteral(": ") + i.Text;
            return i.Kind == IssueKind::Question && m_answer;
        };
    }

    // The password holds a space and double quotes, so the export's quoting and its dropping of
    // passwords are both exercised. The message separators are a single and a double blank, which
    // a round trip must keep exactly.
    ProfileRecord internetProfile()
    {
        ProfileRecord r = ProfileValidation::NewProfileRecord();
        r.ProfileName = QStringLiteral("Orders");
        r.SmtpServer = QStringLiteral("smtp.example.org");
        r.Pop3Server = QStringLiteral("pop.example.org");
        r.MailUserName = QStringLiteral("orders");
        r.MailPassword = QStringLiteral("s3cret \"x\"");
        r.FromName = QStringLiteral("Orders Desk");
        r.FromAddress = QStringLiteral("orders@example.org");
        r.SmtpAuthentication = -1;
        r.SmtpPort = 465;
        r.SmtpSecurity = TlsMode::Implicit;
        r.InboundDir = m_in;
        r.OutboundDir = m_out;
        r.OutboundMode = 2;
        r.OutboundFileType = QStringLiteral("*.INF");
        r.ProcessedFileType = QStringLiteral("*.PRC");
        r.AddressLine = 1;
        r.AddressSep1 = QStringLiteral("TO=[");
        r.AddressSep2 = QStringLiteral("]");
        r.MessageLine = 4;
        r.MessageSep1 = QStringLiteral(" ");
        r.MessageSep2 = QStringLiteral("  ");
        return r;
    }

    // Disabled, Local Mail (MailSystem 1), with its password stored scrambled, as the store keeps
    // it, and the server fields emptied or zeroed.
    ProfileRecord localMailProfile()
    {
        ProfileRecord r = ProfileValidation::NewProfileRecord();
        r.Enabled = false;
        r.ProfileName = QStringLiteral("Reports");
        r.MailSystem = 1;
        r.WinMsgProfile = QStringLiteral("~/Maildir");
        r.WinMsgPassword = Mdl_FicheiroConf::ScrambleText(QStringLiteral("maildir pw"));
        r.SmtpServer.clear();
        r.Pop3Port = r.SmtpPort = r.ServerTimeout = 0;
        r.ProcessInbound = false;
        r.InboundDir = m_in;
        r.OutboundDir = m_out;
        r.OutboundFileType = QStringLiteral("*.CSV");
        r.SendRecipient = QStringLiteral("boss@example.org");
        r.SendSubject = QStringLiteral("$ report");
        r.SendMessageText = QStringLiteral("Attached.\r\nRegards\r\n");
        return r;
    }

    // The configuration the round trip starts from, written through the store.
    void writeOriginal(const std::vector<ProfileRecord> &profiles)
    {
        // Written straight through MdlRegistry rather than through ConfigTransfer, so the export
        // starts from what the store holds; ConfigFlag is read back at the end of roundTrip.
        const QString g = QStringLiteral("GlobalConfig");
        QVERIFY(MdlRegistry::WriteProductValue(g, QStringLiteral("AutoExit"), "51"));
        QVERIFY(MdlRegistry::WriteProductValue(g, QStringLiteral("UseLogFile"), "1"));
        QVERIFY(MdlRegistry::WriteProductValue(g, QStringLiteral("LogFileName"),
                                               m_tmp->path() + "/parcelon.log"));
        QVERIFY(MdlRegistry::WriteProductValue(g, QStringLiteral("ConfigFlag"), "1"));
        // The file is created first, then each record is appended; the loop takes each record by
        // value, so the caller's vector is left unchanged whatever AddProfileRecord does to its
        // argument.
        const QString path = MdlRegistryConfEngine::GetProfilesConfigFile();
        QVERIFY(Mdl_FicheiroConf::CreateProfileFile(path));
        for (ProfileRecord p : profiles)
            QVERIFY(Mdl_FicheiroConf::AddProfileRecord(path, p));
    }

    // Two stages: ProfileText::Read parses the text, and a parse error is logged with its line and
    // stops here; otherwise Prepare checks the parsed configuration against the current profile
    // file and fills plan, asking reporter() about each issue. NewProfile supplies the values of
    // fields the text leaves out.
    bool import(const QByteArray &text, ConfigTransfer::Plan &plan)
    {
        ProfileText::ReadOptions options;
        options.NewProfile = ProfileValidation::NewProfileRecord();
        ProfileText::Configuration conf;
        ProfileText::Error error;
        if (!ProfileText::Read(text, options, conf, error)) {
            m_issues << QString::number(error.Line) + QStringLiteral(": ") + error.Text;
            return false;
        }
        return ConfigTransfer::Prepare(conf, MdlRegistryConfEngine::GetProfilesConfigFile(),
                                       reporter(), plan);
    }

    // A valid Internet Mail profile that sends files from m_out; each line of fields
    // replaces the base line of the same name in its place or is added at the end.
    QByteArray profileText(const QByteArray &fields) const
    {
        // The base lines are numbered 1 to 11 in the text ([Profile] 1, ProfileName 2, SmtpServer
        // 3, Pop3Server 4, MailUserName 5, MailPassword 6, FromName 7, FromAddress 8,
        // ProcessInbound 9, SendRecipient 10, OutboundDir 11), which is where the refusals' line
        // numbers come from. Inbound processing is off, so only outbound checks apply by default.
        QList<QByteArray> lines = {"[Profile]",
                                   "ProfileName=New",
                                   "SmtpServer=s",
                                   "Pop3Server=p",
                                   "MailUserName=u",
                                   "MailPassword=pw",
                                   "FromName=n",
                                   "FromAddress=a@b",
                                   "ProcessInbound=0",
                                   "SendRecipient=r@b",
                                   "OutboundDir=" + m_out.toUtf8()};
        for (const QByteArray &f : fields.split('\n')) {
            if (f.isEmpty())
                continue;
            // The key keeps its '=', so "ProfileName=" matches only that field and not a longer
            // name that starts the same way.
            const QByteArray key = f.left(f.indexOf('=') + 1);
            auto it = std::find_if(lines.begin(), lines.end(),
                                   [&key](const QByteArray &l) { return l.startsWith(key); });
            if (it != lines.end())
                *it = f;
            else
                lines << f;
        }
        // The trailing newline lets two texts be concatenated into a file of several profiles, as
        // "name given twice" and importUpdatesByName do.
        return lines.join('\n') + '\n';
    }

private slots:
    // Runs once, before any test; the directories live as long as m_dirs, which is a member of the
    // test object.
    void initTestCase()
    {
        m_in = m_dirs.path() + "/in";
        m_out = m_dirs.path() + "/out";
        QVERIFY(QDir().mkpath(m_in) && QDir().mkpath(m_out));
    }
    // A new m_tmp for each test means the configuration starts empty, which refusals relies on to
    // check that no profile file was created; m_answer goes back to false so questions are refused
    // unless a test says otherwise.
    void init()
    {
        m_tmp = std::make_unique<QTemporaryDir>();
        QVERIFY(m_tmp->isValid());
        useConfig(QStringLiteral("a"));
        m_issues.clear();
        m_answer = false;
    }
    // roundTrip sets these to supply the passwords the export leaves out; they are removed so
    // later imports do not pick them up. Their suffixes follow the order of the exported profiles:
    // first and third Internet Mail, second Local Mail.
    void cleanup()
    {
        qunsetenv("PCN_PASSWORD_1");
        qunsetenv("PCN_PASSWORD_3");
        qunsetenv("PCN_LOCALMAIL_PASSWORD_2");
    }

    // Export, import into an empty configuration, export again: the same text, and the
    // profile file holds the same profiles field for field.
    void roundTrip()
    {
        ProfileRecord imap = internetProfile();
        imap.ProfileName = QStringLiteral("Orders IMAP");
        imap.InboundMailProtocol = InboundProtocol::Imap;
        imap.ImapFolder = QStringLiteral("Shared/Orders");
        imap.AfterFiling = AfterFilingAction::MoveToFolder;
        imap.ImapFiledFolder = QStringLiteral("Shared/Orders/Done");
        // The order fixes the record numbers checked below: Orders, then the Local Mail profile,
        // then the IMAP one.
        const std::vector<ProfileRecord> original = {internetProfile(), localMailProfile(), imap};
        writeOriginal(original);
        QByteArray first;
        QString error;
        QVERIFY(ConfigTransfer::ExportText(MdlRegistryConfEngine::GetProfilesConfigFile(), first,
                                           error));
        // The export leaves passwords out, which is why the import below needs them from the
        // environment.
        QVERIFY(!first.contains("s3cret"));

        // From here the store points at configuration "b", which is empty.
        useConfig(QStringLiteral("b"));
        // Same values as the originals, so the imported profiles can be compared field for field.
        qputenv("PCN_PASSWORD_1", "s3cret \"x\"");
        qputenv("PCN_LOCALMAIL_PASSWORD_2", "maildir pw");
        qputenv("PCN_PASSWORD_3", "s3cret \"x\"");
        ConfigTransfer::Plan plan;
        QVERIFY2(import(first, plan), qPrintable(m_issues.join(u'\n')));
        const QString path = MdlRegistryConfEngine::GetProfilesConfigFile();
        // Confirms the store now follows the changed environment variable and not the path it used
        // for "a".
        QVERIFY(path.startsWith(m_tmp->path() + "/b/"));
        QVERIFY2(ConfigTransfer::Apply(plan, path, error), qPrintable(error));

        QByteArray second;
        QVERIFY(ConfigTransfer::ExportText(path, second, error));
        // Export, import and export again give identical bytes, so the text form is stable.
        QCOMPARE(second, first);

        std::vector<ProfileRecord> back;
        QVERIFY(ConfigTransfer::ReadProfiles(path, back, error));
        QCOMPARE(back.size(), original.size());
        for (size_t i = 0; i < back.size(); ++i) {
            ProfileRecord expected = original[i];
            // Record numbers in the file start at 2 for the first profile, so the third profile is
            // record 4.
            expected.RecordNumber = qint32(i + 2);
            // The Local Mail password is compared by its plain text; its stored form is then
            // copied over so the whole-record comparison below checks only the other fields.
            QCOMPARE(Mdl_FicheiroConf::UnscrambleText(back[i].WinMsgPassword),
                     Mdl_FicheiroConf::UnscrambleText(expected.WinMsgPassword));
            back[i].WinMsgPassword = expected.WinMsgPassword;
            QCOMPARE(back[i].MailPassword, expected.MailPassword);
            // On failure the message shows both records written out as profile text, one after the
            // other.
            QVERIFY2(back[i] == expected, ProfileText::Write({}, {back[i], expected}).constData());
        }
        QCOMPARE(MdlRegistry::ReadProductValue("GlobalConfig", "ConfigFlag"), QStringLiteral("1"));
    }

    // The first failing check of the import, with the dialog's message and the line.
    void refusals_data()
    {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<QString>("issue");
        const QByteArray inDirs = "ProcessInbound=1\nInboundDir=" + m_in.toUtf8() + "\n";
        QTest::newRow("blank name") << profileText("ProfileName= \n") << "2: Invalid profile name";
        QTest::newRow("name given twice")
            << profileText("") + "[Profile]\nProfileName=New\nMailSystem=1\nWinMsgProfile=x\n"
            << "13: This profile already exists: New";
        // MailSystem=1 without a WinMsgProfile: a check on the profile as a whole, reported at its
        // [Profile] line.
        QTest::newRow("local mail profile")
            << profileText("MailSystem=1\n") << "1: Invalid Local Mail profile name";
        QTest::newRow("smtp server") << profileText("SmtpServer= \n") << "3: Invalid SMTP Server";
        QTest::newRow("pop3 server") << profileText("Pop3Server=\n") << "4: Invalid POP3 Server";
        QTest::newRow("user name") << profileText("MailUserName=\n") << "5: Invalid UserName";
        QTest::newRow("empty password, No")
            << profileText("MailPassword=\n") << "6: Password is empty. Continue?";
        QTest::newRow("from name")
            << profileText("FromName=\n") << "7: Invalid Name for User Information";
        QTest::newRow("from address")
            << profileText("FromAddress= \n") << "8: Invalid E-Mail Address for User Information";
        QTest::newRow("time-out") << profileText("ServerTimeout=301\n")
                                  << "12: Invalid Timeout Value: ( 0 < Timeout <= 300)";
        const QByteArray imap = "InboundMailProtocol=IMAP\n";
        QTest::newRow("imap server")
            << profileText(imap + "Pop3Server=\n") << "4: Invalid IMAP Server";
        QTest::newRow("imap folder blank")
            << profileText(imap + "ImapFolder= \n") << "13: Invalid IMAP Folder";
        QTest::newRow("imap folder with a line break")
            << profileText(imap + "ImapFolder=\"In\\nbox\"\n")
            << "13: Invalid IMAP Folder: a folder name cannot hold a line break or a NUL character";
        QTest::newRow("filed folder blank")
            << profileText(imap + "AfterFiling=Move\nImapFiledFolder=\n")
            << "14: Invalid Folder for Filed Messages";
        QTest::newRow("filed folder with CR")
            << profileText(imap + "AfterFiling=Move\nImapFiledFolder=\"Done\\r\"\n")
            << "14: Invalid Folder for Filed Messages: a folder name cannot hold a line break or a "
               "NUL character";
        QTest::newRow("filed into the folder read")
            << profileText(imap + "AfterFiling=Move\nImapFolder=inbox\nImapFiledFolder=INBOX\n")
            << "15: The Folder for Filed Messages must differ from the IMAP Folder";
        QTest::newRow("filed folder too long")
            << profileText(imap + "ImapFiledFolder=" + QByteArray(255, 'f') + "\n")
            << "13: ImapFiledFolder: longer than 254 characters";
        // The trailing slash is dropped in the message, and the question ends with a carriage
        // return before "Continue ?".
        QTest::newRow("inbound dir missing")
            << profileText("ProcessInbound=1\nInboundDir=/nonexistent/in/\n")
            << "12: Directory not found: /nonexistent/in\rContinue ?";
        QTest::newRow("inbound dir blank")
            << profileText("ProcessInbound=1\n") << "1: Invalid Inbound directory\rContinue ?";
        QTest::newRow("no inbound files")
            << profileText(inDirs + "CreateResultFiles=0\nCreateAttachmentFiles=0\n")
            << "1: WARNING!\r\nNo files will be created for inbound messages.\r\nContinue ?";
        QTest::newRow("result type any") << profileText(inDirs + "ResultFileType=*.*\n")
                                         << "13: This type of file cannot be used: *.*";
        QTest::newRow("result type as inbound type")
            << profileText(inDirs + "ResultFileType=txt\n")
            << "13: This type of file cannot be used because this is de type of inbound files ";
        QTest::newRow("outbound dir blank")
            << profileText("OutboundDir=\n") << "11: Invalid Outbound directory\rContinue ?";
        // The type is normalised to "*.BAD" before it is refused, so the message shows the
        // upper-case form.
        QTest::newRow("outbound BAD") << profileText("OutboundFileType=*.bad\n")
                                      << "12: This type of file cannot be used: *.BAD";
        QTest::newRow("outbound any")
            << profileText("OutboundFileType=*.*\n") << "12: This type of file cannot be used: *.*";
        QTest::newRow("processed any") << profileText("ProcessedFileType=*.*\n")
                                       << "12: This type of file cannot be used: *.*";
        QTest::newRow("processed BAD") << profileText("ProcessedFileType=Bad\n")
                                       << "12: This type of file cannot be used: *.BAD";
        // ".TXT" becomes "*.TXT", the same type as the information files, and is refused at the
        // ProcessedFileType line.
        QTest::newRow("processed as outbound")
            << profileText("OutboundFileType=*.txt\nProcessedFileType=.TXT\n")
            << "13: This type of file cannot be used because this is de type of information "
               "files ";
        QTest::newRow("no send options")
            << profileText("SendRecipient= \n") << "10: Configure the Send Options!";
        QTest::newRow("no contents")
            << profileText("OutboundMode=2\n") << "1: Configure the contents of information file!";
        QTest::newRow("address separator")
            << profileText("OutboundMode=2\nAddressLine=1\nAddressSep1=[\n")
            << "1: Invalid separator";
        QTest::newRow("subject line")
            << profileText("OutboundMode=2\nAddressLine=1\nAddressSep1=[\nAddressSep2=]\n"
                           "SubjectSep1=S\n")
            << "1: Invalid line number";
        QTest::newRow("nothing processed")
            << profileText("ProcessOutbound=0\n")
            << "1: Please select 'Process Inbound Messages' or 'Process Outbound Messages'";
        QTest::newRow("mail system")
            << profileText("MailSystem=0\n")
            << "12: MailSystem: expected 1 (Local Mail) or 2 (Internet Mail)";
        QTest::newRow("name length") << profileText("ProfileName=" + QByteArray(101, 'n') + "\n")
                                     << "2: ProfileName: longer than 100 characters";
        QTest::newRow("schedule") << QByteArray("[GlobalConfig]\nAutoExit=01\n")
                                  << "2: Invalid value";
        QTest::newRow("schedule form")
            << QByteArray("[GlobalConfig]\nAutoExit=5 minutes\n") << "2: Invalid value";
        QTest::newRow("log file") << QByteArray("[GlobalConfig]\nUseLogFile=1\nLogFileName=\n")
                                  << "3: Invalid Log File";
        // The directory is reported at the LogFileName line, 2, although UseLogFile=1 comes after
        // it.
        QTest::newRow("log directory")
            << QByteArray("[GlobalConfig]\nLogFileName=/nonexistent/x.log\nUseLogFile=1\n")
            << "2: Directory not found: \"/nonexistent\"";
        QTest::newRow("flag") << QByteArray("[GlobalConfig]\nUseLogFile=2\n")
                              << "2: UseLogFile: expected 1 or 0";
        QTest::newRow("unknown setting")
            << QByteArray("\n[GlobalConfig]\nAutoexit=0\n")
            << "3: unknown setting Autoexit (known: RunAtSysStartup, "
               "AutoInit, AutoExit, ShowErrorMsgs, InitMinimized, "
               "HideWhenMinimized, UseLogFile, LogFileName, "
               "ConfigFlag, SendmailCommand, MaxMessageSizeMB, SendRetryPeriod, "
               "ReplyFloorRate)";
        // The accepted range is 1 to 1048576 megabytes; 0 is refused.
        QTest::newRow("message size limit")
            << QByteArray("[GlobalConfig]\nMaxMessageSizeMB=0\n")
            << "2: MaxMessageSizeMB: expected a number of megabytes from 1 to 1048576";
    }
    // The first failing check stops the import: exactly one issue is logged, and no profile file
    // is created.
    void refusals()
    {
        QFETCH(QByteArray, text);
        QFETCH(QString, issue);
        ConfigTransfer::Plan plan;
        QVERIFY(!import(text, plan));
        QCOMPARE(m_issues, QStringList{issue});
        QVERIFY(!QFileInfo::exists(MdlRegistryConfEngine::GetProfilesConfigFile()));
    }

    // A question answered Yes lets the value through as it stands.
    void questionsAnsweredYes()
    {
        // Three questions are asked here (empty password, missing inbound directory, no inbound
        // files created); answered Yes, each value stays as written, the directory included.
        m_answer = true;
        ConfigTransfer::Plan plan;
        QVERIFY(import(profileText("MailPassword=\nProcessInbound=1\nInboundDir=/nonexistent/in\n"
                                   "CreateResultFiles=0\nCreateAttachmentFiles=0\n"),
                       plan));
        QCOMPARE(m_issues.size(), 3);
        QCOMPARE(plan.Profiles.size(), size_t(1));
        QCOMPARE(plan.Profiles[0].InboundDir, QStringLiteral("/nonexistent/in"));
        QCOMPARE(plan.Profiles[0].MailPassword, QString());
    }

    // What the editor does to a profile on OK: types normalised, only the fields of the
    // chosen mail system and outbound mode kept; unset fields as a new profile has them.
    void savedAsTheEditorSavesIt()
    {
        // A Local Mail profile with outbound mode 2: the SMTP server and timeout belong to
        // Internet Mail, and SendRecipient to the send options, so both come back empty. "done."
        // and "res" become "*.done" and "*.res", case kept; OutboundFileType comes out as "*.INF"
        // though the text names none; Enabled and DeleteAttachmentFile are not in the text and
        // come out true.
        ConfigTransfer::Plan plan;
        QVERIFY(import("[Profile]\nProfileName=L\nMailSystem=1\nWinMsgProfile=~/Maildir\n"
                       "SmtpServer=ignored\nProcessInbound=0\nOutboundDir=" +
                           m_out.toUtf8() +
                           "\nOutboundMode=2\nAddressLine=1\nAddressSep1=[\nAddressSep2=]\n"
                           "SendRecipient=dropped\nProcessedFileType=done.\nResultFileType=res\n",
                       plan));
        const ProfileRecord &r = plan.Profiles.at(0);
        QCOMPARE(r.SmtpServer, QString());
        QCOMPARE(r.ServerTimeout, qint16(0));
        QCOMPARE(r.SendRecipient, QString());
        QCOMPARE(r.OutboundFileType, QStringLiteral("*.INF"));
        QCOMPARE(r.ProcessedFileType, QStringLiteral("*.done"));
        QCOMPARE(r.ResultFileType, QStringLiteral("*.res"));
        QVERIFY(r.Enabled);
        QVERIFY(r.DeleteAttachmentFile);
    }

    // A profile of the same name is rewritten in its slot; the others stay, new ones are
    // appended.
    void importUpdatesByName()
    {
        // Orders becomes record 2 and Reports record 3; importing Reports again replaces record 3,
        // and Third is appended as record 4.
        writeOriginal({internetProfile(), localMailProfile()});
        ConfigTransfer::Plan plan;
        QVERIFY2(
            import(profileText("ProfileName=Reports\n") + profileText("ProfileName=Third\n"), plan),
            qPrintable(m_issues.join(u'\n')));
        const QString path = MdlRegistryConfEngine::GetProfilesConfigFile();
        QString error;
        QVERIFY(ConfigTransfer::Apply(plan, path, error));
        std::vector<ProfileRecord> back;
        QVERIFY(ConfigTransfer::ReadProfiles(path, back, error));
        QCOMPARE(back.size(), size_t(3));
        // Orders is not in the import, so it must come back exactly as written, record number
        // included.
        QCOMPARE(back[0], [this] {
            ProfileRecord r = internetProfile();
            r.RecordNumber = 2;
            return r;
        }());
        QCOMPARE(back[1].ProfileName, QStringLiteral("Reports"));
        // The imported Reports is an Internet Mail profile (2), replacing the Local Mail one in
        // the same slot.
        QCOMPARE(back[1].MailSystem, qint16(2));
        QCOMPARE(back[1].RecordNumber, 3);
        QCOMPARE(back[2].ProfileName, QStringLiteral("Third"));
        QCOMPARE(back[2].RecordNumber, 4);
    }

    // A write that fails part-way leaves the settings and the profile file as they were,
    // and no copy behind.
    void failedWriteChangesNothing()
    {
        // With no profiles, the profile file holds only its header.
        writeOriginal({});
        const QString path = MdlRegistryConfEngine::GetProfilesConfigFile();
        // A header that does not count itself: nothing can be appended to the file.
        {
            // Opened without truncation, so the four zero bytes overwrite the start of the header
            // and leave the rest.
            QFile f(path);
            QVERIFY(f.open(QIODevice::ReadWrite));
            QVERIFY(f.write(QByteArray(4, '\0')) == 4);
        }
        // Snapshots of the settings file, the profile file and the directory listing, compared
        // after the failed Apply.
        const QString settings = MdlRegistry::settingsFilePath();
        const QByteArray settingsBefore = readAll(settings);
        const QByteArray fileBefore = readAll(path);
        const QDir dir(QFileInfo(path).path());
        const QStringList filesBefore = dir.entryList(QDir::Files | QDir::Hidden);

        ConfigTransfer::Plan plan;
        // The import passes validation; the failure comes only when Apply writes. AutoExit=-1
        // means the settings would change too, so both stores are checked for rollback.
        QVERIFY(import("[GlobalConfig]\nAutoExit=-1\n" + profileText(""), plan));
        QString error;
        QVERIFY(!ConfigTransfer::Apply(plan, path, error));
        QCOMPARE(error, "Error writing configuration file: \"" + path + '"');
        QCOMPARE(readAll(settings), settingsBefore);
        QCOMPARE(readAll(path), fileBefore);
        // Hidden files are listed too, so a temporary copy left beside the profile file would show
        // up here.
        QCOMPARE(dir.entryList(QDir::Files | QDir::Hidden), filesBefore);
    }

    // stored is what the settings must hold afterwards; empty means the value was refused and
    // nothing was written.
    void setGlobalSetting_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("value");
        QTest::addColumn<QString>("stored"); // empty: refused
        // AutoExit ends in a unit digit after the count: "51" is kept, "-1" is accepted as
        // written, "1" has no count and "53" has a unit that is refused.
        QTest::newRow("schedule") << "AutoExit"
                                  << "51"
                                  << "51";
        QTest::newRow("once") << "AutoExit"
                              << "-1"
                              << "-1";
        QTest::newRow("no count") << "AutoExit"
                                  << "1"
                                  << "";
        QTest::newRow("unit") << "AutoExit"
                              << "53"
                              << "";
        // Flag words are stored as "1" or "0".
        QTest::newRow("flag word") << "ShowErrorMsgs"
                                   << "yes"
                                   << "1";
        QTest::newRow("flag off") << "ShowErrorMsgs"
                                  << "off"
                                  << "0";
        // UseLogFile=1 is refused while no log file name is set.
        QTest::newRow("log without file") << "UseLogFile"
                                          << "1"
                                          << "";
        // Periods keep their unit as written; "w" is refused.
        QTest::newRow("retry period") << "SendRetryPeriod"
                                      << "36h"
                                      << "36h";
        QTest::newRow("retry period, no unit known") << "SendRetryPeriod"
                                                     << "3w"
                                                     << "";
        QTest::newRow("floor rate") << "ReplyFloorRate"
                                    << "512"
                                    << "512";
        QTest::newRow("floor rate negative") << "ReplyFloorRate"
                                             << "-1"
                                             << "";
        // A name that is not a known global setting is refused and not stored.
        QTest::newRow("unknown") << "ProfilesConfigFile"
                                 << "/tmp/x"
                                 << "";
    }
    void setGlobalSetting()
    {
        QFETCH(QString, name);
        QFETCH(QString, value);
        QFETCH(QString, stored);
        QString error;
        // One setting at a time: the result must match whether a stored value is expected, and a
        // refusal logs exactly one issue.
        const bool ok = ConfigTransfer::SetGlobalSettings({{name, value}}, reporter(), error);
        QCOMPARE(ok, !stored.isEmpty());
        QCOMPARE(MdlRegistry::ReadProductValue("GlobalConfig", name), stored);
        QCOMPARE(m_issues.size(), ok ? 0 : 1);
    }

    // RunAtSysStartup carries the start-up entry with it, as the dialog's save does.
    void startupEntryFollowsTheSetting()
    {
        // After each call the start-up entry must exist exactly when RunAtSysStartup is 1.
        QString error;
        QVERIFY(ConfigTransfer::SetGlobalSettings({{"RunAtSysStartup", "1"}}, reporter(), error));
        QVERIFY(MdlRegistryConfEngine::StartupEntryExists());
        QVERIFY(ConfigTransfer::SetGlobalSettings({{"RunAtSysStartup", "0"}}, reporter(), error));
        QVERIFY(!MdlRegistryConfEngine::StartupEntryExists());
    }

    // An empty result means the type is refused: "*.*" and a text of dots only. Otherwise blanks,
    // dots and stars are stripped and "*." put in front, so "A*B" gives "*.AB".
    void fileTypeBox_data()
    {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("normalised");
        QTest::newRow("bare") << "TXT"
                              << "*.TXT";
        QTest::newRow("leading dot") << ".RES"
                                     << "*.RES";
        QTest::newRow("as it should be") << "*.PRC"
                                         << "*.PRC";
        QTest::newRow("trailing dot") << " PRC. "
                                      << "*.PRC";
        QTest::newRow("any") << "*.*"
                             << "";
        QTest::newRow("inner star") << "A*B"
                                    << "*.AB";
        QTest::newRow("dots only") << "..."
                                   << "";
    }
    void fileTypeBox()
    {
        QFETCH(QString, typed);
        QFETCH(QString, normalised);
        QCOMPARE(ProfileValidation::SetFileTypeExtention(typed), normalised);
    }

    // The General tab as LoadGlobalParams fills it, and AutoExit as its save writes it.
    void generalTab_data()
    {
        // unit is -1 and interval empty unless every is true; saved is what AutoExitValue writes
        // back.
        QTest::addColumn<QString>("autoExit");
        QTest::addColumn<bool>("exitAfter");
        QTest::addColumn<bool>("every");
        QTest::addColumn<QString>("interval");
        QTest::addColumn<int>("unit");
        QTest::addColumn<QString>("saved");
        // "51" reads as every 5, unit 1; "0072" keeps its interval as text "007" with unit 2, and
        // is saved as "72" without the zeros; both "0" and an absent value save as "0".
        QTest::newRow("every 5 minutes") << "51" << false << true << "5" << 1 << "51";
        QTest::newRow("exit") << "-1" << true << false << "" << -1 << "-1";
        QTest::newRow("once") << "0" << false << false << "" << -1 << "0";
        QTest::newRow("absent") << "" << false << false << "" << -1 << "0";
        QTest::newRow("leading zeros") << "0072" << false << true << "007" << 2 << "72";
    }
    void generalTab()
    {
        QFETCH(QString, autoExit);
        QFETCH(bool, exitAfter);
        QFETCH(bool, every);
        QFETCH(QString, interval);
        QFETCH(int, unit);
        QFETCH(QString, saved);
        // The lambda stands for the stored settings: AutoExit from the row, a LogFileName of one
        // blank, and "1" for every other name, so UseLogFile and AutoInit must read as true.
        const auto p = ProfileValidation::GlobalParamsFromSettings([&](const QString &name) {
            if (name == u"AutoExit")
                return autoExit;
            return name == u"LogFileName" ? QStringLiteral(" ") : QStringLiteral("1");
        });
        QCOMPARE(p.ExitAfterProcessing, exitAfter);
        QCOMPARE(p.CheckEvery, every);
        QCOMPARE(p.Interval, interval);
        QCOMPARE(p.IntervalUnit, unit);
        // A file name of one blank is read as no file name.
        QCOMPARE(p.LogFileName, QString());
        QVERIFY(p.UseLogFile && p.AutoInit);
        // Rebuilding AutoExit from the parsed parameters gives the row's saved form.
        QCOMPARE(ProfileValidation::AutoExitValue(p), saved);
    }
};

// Runs without a GUI application; none of these tests opens a window.
QTEST_GUILESS_MAIN(TestConfigTransfer)
#include "tst_configtransfer.moc"
