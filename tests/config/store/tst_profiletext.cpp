/*
 * Tests ProfileText, which writes global settings and profile records as a sectioned NAME=VALUE
 * text and reads such text back into a Configuration. The cases cover an exact round trip,
 * passwords written only as environment variable references, how single values are unquoted,
 * trimmed and taken from the environment, flags and numbers, the IMAP fields written by name,
 * errors reported with their line, and the callback that supplies passwords whose variable is
 * unset. The cases set environment variables and cleanup removes them again.
 */
#include "config/store/Mdl_FicheiroConf.h"
#include "config/store/ProfileText.h"

#include <QtTest>

namespace
{

// Every kind of field with values that need care in a line-based text.
ProfileRecord awkwardRecord()
{
    // Fields are filled to stress quoting: embedded quotes, a leading dollar, outer blanks, tabs,
    // backslashes, line breaks and non-ASCII letters.
    ProfileRecord r;
    r.Enabled = true;
    r.ProfileName = QStringLiteral("Orders \"EU\" ü");
    r.MailSystem = 2;
    r.WinMsgProfile = QStringLiteral("~/Maildir");
    // The local password is kept scrambled in the record, so the round trip compares its
    // unscrambled text instead.
    r.WinMsgPassword = Mdl_FicheiroConf::ScrambleText(QStringLiteral("local pw"));
    r.SmtpServer = QStringLiteral("smtp.example.org");
    r.Pop3Server = QStringLiteral("pop.example.org");
    r.MailUserName = QStringLiteral("$user");
    r.MailPassword = QStringLiteral("p=ss \"word\"");
    r.FromName = QStringLiteral("  padded  ");
    r.FromAddress = QStringLiteral("orders@example.org");
    r.SmtpAuthentication = -1;
    r.Pop3BeforeSmtp = 0;
    // The port field is a signed 16-bit value, so 65535 is stored through the unsigned cast; the
    // text must keep the top of the port range.
    r.Pop3Port = qint16(quint16(65535));
    r.SmtpPort = 465;
    r.ServerTimeout = 300;
    r.ProcessInbound = true;
    // A '#' in mid value must come back as part of the value.
    r.InboundDir = QStringLiteral("/srv/in # not a comment");
    r.CreateAttachmentFiles = true;
    r.InboundFileType = QStringLiteral("*.TXT");
    r.ResultFileType = QStringLiteral("*.RES");
    r.ProcessOutbound = true;
    r.OutboundMode = 2;
    r.OutboundDir = QStringLiteral("/srv/out");
    r.OutboundFileType = QStringLiteral("*.INF;*.ORD");
    r.AddressLine = -1;
    r.AddressSep1 = QStringLiteral("TO=[");
    r.AddressSep2 = QStringLiteral(" ");
    r.SubjectLine = 3;
    r.SubjectSep1 = QStringLiteral("\t");
    r.SubjectSep2 = QStringLiteral("\\");
    // CR LF and a lone LF must be escaped so the value stays on one line.
    r.SendMessageText = QStringLiteral("Dear customer,\r\n\r\nthe report.\n");
    r.SendSubject = QStringLiteral("\"quoted\"");
    r.DeleteAttachmentFile = true;
    r.Pop3Security = TlsMode::Implicit;
    r.SmtpSecurity = TlsMode::StartTls;
    r.Pop3CertificatePin = QByteArray(32, '\xab');
    r.InboundMailProtocol = InboundProtocol::Imap;
    r.ImapFolder = QStringLiteral(" Shared/Orders \"EU\" ");
    r.AfterFiling = AfterFilingAction::MoveToFolder;
    r.ImapFiledFolder = QStringLiteral("Archiv/Erledigt ü");
    return r;
}

} // namespace

// Each private slot is run by QtTest as one test function; the ones with a _data partner run once
// per row.
class TestProfileText : public QObject
{
    Q_OBJECT

private slots:
    // QtTest calls cleanup after every test function, so a variable set by one test can't satisfy
    // a "$NAME is not set" case in a later one.
    void cleanup()
    {
        qunsetenv("PCN_PASSWORD_1");
        qunsetenv("PCN_LOCALMAIL_PASSWORD_1");
        qunsetenv("PCN_TEST_VALUE");
    }

    // Written and read back: the same record, and the same text again.
    void writeReadRoundTrip()
    {
        const ProfileRecord original = awkwardRecord();
        // LogFileName is a single blank, which only survives reading if Write quotes it, since
        // unquoted values are trimmed.
        const QList<ProfileText::Setting> settings = {
            {QStringLiteral("GlobalConfig"), QStringLiteral("AutoExit"), QStringLiteral("51"), 0},
            {QStringLiteral("GlobalConfig"), QStringLiteral("LogFileName"), QStringLiteral(" "),
             0}};
        const QByteArray text = ProfileText::Write(settings, {original});

        // Write puts $PCN_PASSWORD_1 and $PCN_LOCALMAIL_PASSWORD_1 in place of the first profile's
        // passwords, so reading back needs both variables set to the clear text.
        qputenv("PCN_PASSWORD_1", original.MailPassword.toUtf8());
        qputenv("PCN_LOCALMAIL_PASSWORD_1", QByteArray("local pw"));
        ProfileText::Configuration conf;
        ProfileText::Error error;
        QVERIFY2(ProfileText::Read(text, {}, conf, error), qPrintable(error.Text));
        QCOMPARE(conf.Settings.size(), 2);
        QCOMPARE(conf.Settings[1].Value, QStringLiteral(" "));
        // Profiles has a size_t size while Settings has an int size, hence the two types in the
        // comparisons.
        QCOMPARE(conf.Profiles.size(), size_t(1));
        ProfileRecord back = conf.Profiles[0].Record;
        // Scrambling draws a new key each time; the clear text is what must survive.
        QCOMPARE(Mdl_FicheiroConf::UnscrambleText(back.WinMsgPassword), QStringLiteral("local pw"));
        // Copying the original scrambled value lets operator== check every other field unchanged.
        back.WinMsgPassword = original.WinMsgPassword;
        QVERIFY2(back == original, ProfileText::Write({}, {back}).constData());
        // Writing what was read must yield the same bytes, so the output is fixed by the data
        // alone and the fresh scramble key never shows.
        QCOMPARE(ProfileText::Write(conf.Settings, {conf.Profiles[0].Record}), text);
    }

    // Checks that clear passwords never reach the text and how the variable numbers are chosen.
    void passwordsAreNeverWritten()
    {
        ProfileRecord r = awkwardRecord();
        // The third argument numbers the first profile, so with 4 the second record here gets _5
        // in its variable names.
        QByteArray text = ProfileText::Write({}, {ProfileRecord(), r}, 4);
        QVERIFY(!text.contains("p=ss"));
        QVERIFY(!text.contains("local pw"));
        QVERIFY(text.contains("\nMailPassword=$PCN_PASSWORD_5\n"));
        QVERIFY(text.contains("\nWinMsgPassword=$PCN_LOCALMAIL_PASSWORD_5\n"));
        r.MailPassword.clear();
        // The scrambled form of an empty string is still recognised as no password.
        r.WinMsgPassword = Mdl_FicheiroConf::ScrambleText(QString());
        // A profile without passwords says so with empty values.
        text = ProfileText::Write({}, {r});
        QVERIFY(text.contains("\nMailPassword=\n"));
        QVERIFY(text.contains("\nWinMsgPassword=\n"));
    }

    // Each row is one line placed in a [Profile] section together with the value it must yield.
    void values_data()
    {
        QTest::addColumn<QByteArray>("line");
        QTest::addColumn<QString>("expected");
        QTest::newRow("plain") << QByteArray("SendSubject=Monthly report") << "Monthly report";
        QTest::newRow("blanks around") << QByteArray("  SendSubject =  x y  ") << "x y";
        QTest::newRow("empty") << QByteArray("SendSubject=") << "";
        // Only the first '=' splits name from value, so "TO=[" stays whole.
        QTest::newRow("equals inside") << QByteArray("AddressSep1=TO=[") << "TO=[";
        QTest::newRow("quoted blanks") << QByteArray("SendSubject=\"  a \"") << "  a ";
        QTest::newRow("escapes") << QByteArray(R"(SendSubject="a\nb\r\t\\\"")") << "a\nb\r\t\\\"";
        // Inside quotes a dollar sign is plain text, while an unquoted $NAME, as in the next row,
        // is read from the environment.
        QTest::newRow("quoted dollar") << QByteArray("SendSubject=\"$HOME\"") << "$HOME";
        QTest::newRow("environment") << QByteArray("SendSubject=$PCN_TEST_VALUE") << "from env";
        QTest::newRow("utf-8") << QByteArray("SendSubject=Grüße") << QStringLiteral("Grüße");
        // The CR left by a CR LF line end is dropped.
        QTest::newRow("crlf line") << QByteArray("SendSubject=x\r") << "x";
    }
    void values()
    {
        QFETCH(QByteArray, line);
        QFETCH(QString, expected);
        qputenv("PCN_TEST_VALUE", "from env");
        ProfileText::Configuration conf;
        ProfileText::Error error;
        QVERIFY2(ProfileText::Read("[Profile]\n" + line + "\n", {}, conf, error),
                 qPrintable(error.Text));
        // Each row sets only one of these two fields and the other keeps its empty default, so the
        // sum equals the single value.
        QCOMPARE(conf.Profiles[0].Record.SendSubject + conf.Profiles[0].Record.AddressSep1,
                 expected);
    }

    void numbersAndFlags()
    {
        ProfileText::Configuration conf;
        ProfileText::Error error;
        // Flags accept yes, true and -1 as set, and the port is given above the signed 16-bit
        // range.
        QVERIFY(ProfileText::Read("[Profile]\nEnabled=yes\nProcessInbound=-1\n"
                                  "ProcessOutbound=false\nSmtpAuthentication=1\n"
                                  "Pop3BeforeSmtp=true\nPop3Port=40000\nAddressLine=-2\n",
                                  {}, conf, error));
        const ProfileRecord &r = conf.Profiles[0].Record;
        QVERIFY(r.Enabled);
        QVERIFY(r.ProcessInbound);
        QVERIFY(!r.ProcessOutbound);
        // The editor stores checked switches as -1.
        QCOMPARE(r.SmtpAuthentication, qint16(-1));
        QCOMPARE(r.Pop3BeforeSmtp, qint16(-1));
        QCOMPARE(quint16(r.Pop3Port), quint16(40000));
        QCOMPARE(r.AddressLine, qint16(-2));
        QCOMPARE(conf.Profiles[0].LineOf(QStringLiteral("Pop3Port")), 7);
        QCOMPARE(conf.Profiles[0].LineOf(QStringLiteral("SmtpPort")), 1);
    }

    // The inbound protocol and the action after filing are written by name and read in any
    // case; a text from before they existed gives a POP3 profile that deletes.
    void imapSettings_data()
    {
        QTest::addColumn<QByteArray>("lines");
        QTest::addColumn<int>("protocol");
        QTest::addColumn<int>("action");
        QTest::addColumn<QString>("folder");
        QTest::newRow("older text") << QByteArray("ProfileName=Old\n") << 0 << 0 << "INBOX";
        QTest::newRow("IMAP, move")
            << QByteArray("InboundMailProtocol=IMAP\nAfterFiling=Move\nImapFolder=Orders\n") << 1
            << 1 << "Orders";
        QTest::newRow("any case, keep")
            << QByteArray("InboundMailProtocol=imap\nAfterFiling=KEEP\n") << 1 << 2 << "INBOX";
        QTest::newRow("POP3, delete")
            << QByteArray("InboundMailProtocol=Pop3\nAfterFiling=delete\n") << 0 << 0 << "INBOX";
    }
    void imapSettings()
    {
        QFETCH(QByteArray, lines);
        QFETCH(int, protocol);
        QFETCH(int, action);
        QFETCH(QString, folder);
        ProfileText::Configuration conf;
        ProfileText::Error error;
        QVERIFY2(ProfileText::Read("[Profile]\n" + lines, {}, conf, error), qPrintable(error.Text));
        const ProfileRecord &r = conf.Profiles[0].Record;
        QCOMPARE(r.InboundMailProtocol, InboundProtocol(protocol));
        QCOMPARE(r.AfterFiling, AfterFilingAction(action));
        QCOMPARE(r.ImapFolder, folder);
        // The filed-folder name is absent from every row, so "Filed" is its default for a new
        // profile.
        QCOMPARE(r.ImapFiledFolder, QStringLiteral("Filed"));

        const QByteArray text = ProfileText::Write({}, {r});
        // The arrays are indexed by the enum values: POP3 is 0 and IMAP 1; Delete is 0, Move 1 and
        // Keep 2.
        const char *protocols[] = {"POP3", "IMAP"};
        const char *actions[] = {"Delete", "Move", "Keep"};
        QVERIFY(text.contains("\nInboundMailProtocol=" + QByteArray(protocols[protocol]) + "\n"));
        QVERIFY(text.contains("\nAfterFiling=" + QByteArray(actions[action]) + "\n"));
    }

    // Each row is a text that must fail, the line the error must name and a fragment of its
    // message.
    void errors_data()
    {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<int>("line");
        QTest::addColumn<QString>("fragment");
        QTest::newRow("unknown section") << QByteArray("[Profiles]\n") << 1 << "unknown section";
        QTest::newRow("outside a section") << QByteArray("# c\nAutoExit=1\n") << 2 << "NAME=VALUE";
        QTest::newRow("no equals") << QByteArray("[Profile]\nEnabled\n") << 2 << "NAME=VALUE";
        QTest::newRow("unknown field")
            << QByteArray("[Profile]\n\nEnable=1\n") << 3 << "unknown profile field Enable";
        QTest::newRow("record number")
            << QByteArray("[Profile]\nRecordNumber=2\n") << 2 << "unknown profile field";
        QTest::newRow("twice") << QByteArray("[Profile]\nPop3Port=1\nPop3Port=2\n") << 3
                               << "Pop3Port is given twice";
        QTest::newRow("flag") << QByteArray("[Profile]\nEnabled=maybe\n") << 2 << "expected 1 or 0";
        QTest::newRow("number") << QByteArray("[Profile]\nMailSystem=two\n") << 2
                                << "expected a number";
        // ServerTimeout is a signed 16-bit number, so 40000 fails here while the same value is
        // accepted as a port.
        QTest::newRow("16 bits") << QByteArray("[Profile]\nServerTimeout=40000\n") << 2
                                 << "expected a number";
        QTest::newRow("port") << QByteArray("[Profile]\nSmtpPort=70000\n") << 2
                              << "expected a port";
        QTest::newRow("negative port")
            << QByteArray("[Profile]\nSmtpPort=-25\n") << 2 << "expected a port";
        QTest::newRow("open quote")
            << QByteArray("[Profile]\nSendSubject=\"abc\n") << 2 << "closing quote";
        QTest::newRow("bad escape")
            << QByteArray("[Profile]\nSendSubject=\"a\\qb\"\n") << 2 << "bad quoting";
        QTest::newRow("inner quote")
            << QByteArray("[Profile]\nSendSubject=\"a\"b\"\n") << 2 << "bad quoting";
        QTest::newRow("unset variable") << QByteArray("[Profile]\nMailPassword=$PCN_UNSET_X\n") << 2
                                        << "$PCN_UNSET_X is not set";
        // A dollar must start a variable name; "$5.log" has to be quoted to be taken literally.
        QTest::newRow("not a variable")
            << QByteArray("[GlobalConfig]\nLogFileName=$5.log\n") << 2 << "must be quoted";
        QTest::newRow("protocol") << QByteArray("[Profile]\nInboundMailProtocol=1\n") << 2
                                  << "expected POP3 or IMAP";
        QTest::newRow("action") << QByteArray("[Profile]\nAfterFiling=Expunge\n") << 2
                                << "expected Delete, Move or Keep";
        QTest::newRow("setting name")
            << QByteArray("[GlobalConfig]\nLog/File=1\n") << 2 << "not a setting name";
    }
    void errors()
    {
        QFETCH(QByteArray, text);
        QFETCH(int, line);
        QFETCH(QString, fragment);
        ProfileText::Configuration conf;
        // The extra setting marks the configuration, so a failed Read can be seen to leave it
        // unchanged.
        conf.Settings.append(ProfileText::Setting());
        ProfileText::Error error;
        QVERIFY(!ProfileText::Read(text, {}, conf, error));
        QCOMPARE(error.Line, line);
        QVERIFY2(error.Text.contains(fragment), qPrintable(error.Text));
        // The caller's configuration is left alone.
        QCOMPARE(conf.Settings.size(), 1);
    }

    // A password whose variable is not set is asked of the source; nothing else is.
    void passwordSource()
    {
        QStringList asked;
        ProfileText::ReadOptions options;
        // NewProfile gives the starting values for each [Profile] section, checked below through
        // ServerTimeout.
        options.NewProfile.ServerTimeout = 30;
        options.Passwords = [&asked](const QString &variable, const ProfileText::Profile &p,
                                     const QString &field, QString &password) {
            // The profile passed in already holds the fields read above the password line, so
            // ProfileName is "A" here.
            asked << variable + u' ' + p.Record.ProfileName + u' ' + field;
            password = QStringLiteral("typed");
            return true;
        };
        ProfileText::Configuration conf;
        ProfileText::Error error;
        QVERIFY(ProfileText::Read("[Profile]\nProfileName=A\nMailPassword=$PCN_PASSWORD_1\n"
                                  "WinMsgPassword=$PCN_LOCALMAIL_PASSWORD_1\n",
                                  options, conf, error));
        QCOMPARE(asked, QStringList({"PCN_PASSWORD_1 A MailPassword",
                                     "PCN_LOCALMAIL_PASSWORD_1 A WinMsgPassword"}));
        QCOMPARE(conf.Profiles[0].Record.MailPassword, QStringLiteral("typed"));
        // A password from the source is scrambled before it is stored in WinMsgPassword, like one
        // read from the environment.
        QCOMPARE(Mdl_FicheiroConf::UnscrambleText(conf.Profiles[0].Record.WinMsgPassword),
                 QStringLiteral("typed"));
        QCOMPARE(conf.Profiles[0].Record.ServerTimeout, qint16(30));

        // An unset variable in a field that is not a password fails at once, and the source is not
        // asked.
        QVERIFY(!ProfileText::Read("[Profile]\nSendSubject=$PCN_UNSET_X\n", options, conf, error));
        QCOMPARE(asked.size(), 2);

        options.Passwords = [](const QString &, const ProfileText::Profile &, const QString &,
                               QString &) { return false; };
        // When the source returns false the read fails and the message mentions standard input.
        QVERIFY(!ProfileText::Read("[Profile]\nMailPassword=$PCN_UNSET_X\n", options, conf, error));
        QVERIFY2(error.Text.contains("standard input"), qPrintable(error.Text));
    }
};

// QTEST_GUILESS_MAIN runs the tests under a QCoreApplication, and the moc include supplies the
// Q_OBJECT code for this class declared in a .cpp file.
QTEST_GUILESS_MAIN(TestProfileText)
#include "tst_profiletext.moc"
