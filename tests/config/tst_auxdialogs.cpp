// The three smaller dialogs of the profile editor: their texts, their checks
// with their messages, and OK/Cancel on the editor's pending values.

#include "DialogTestSupport.h"

#include "config/FrmInfFileContens.h"
#include "config/FrmIntMailMoreSettings.h"
#include "config/FrmOutSendOptions.h"
#include "config/PendingValues.h"
#include "config/store/OAuthTokenStore.h"
#include "tests/common/ScriptedHttpServer.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QtTest>

using namespace prftest;
using K = DialogText::Kind;

// Each test starts with a fresh temporary configuration and with PendingValues::Values reset, so a
// test that refuses OK can compare the pending values with a default AuxValues.
class TestAuxDialogs : public QObject
{
    Q_OBJECT
    std::unique_ptr<TempConfig> m_config;

private slots:
    void init()
    {
        m_config = std::make_unique<TempConfig>();
        PendingValues::ResetAuxValues();
    }
    // Drops the temporary configuration after each test, before the next init makes a new one.
    void cleanup() { m_config.reset(); }

    // Each slot ending in _data supplies the rows for the slot of the same name without the
    // suffix.
    void contentsTexts();
    void contentsChecks_data();
    void contentsChecks();
    void contentsLoadsPending();
    void contentsCancelKeepsPending();
    void contentsLimits();

    void sendOptionsTexts();
    void sendOptionsChecks_data();
    void sendOptionsChecks();
    void sendOptionsLoadsPending();
    void sendOptionsKeepsStoredText_data();
    void sendOptionsKeepsStoredText();
    void sendOptionsCancelKeepsPending();

    void moreSettingsTexts();
    void moreSettingsLoads_data();
    void moreSettingsLoads();
    void moreSettingsDigitsOnly();
    void moreSettingsChecks_data();
    void moreSettingsChecks();
    void moreSettingsStores();
    void moreSettingsCancelKeepsPending();
    void moreSettingsOAuth();
    void moreSettingsSignInState_data();
    void moreSettingsSignInState();
    void moreSettingsSignInNeedsClientId();
    void moreSettingsSignOutWithoutRevocation_data();
    void moreSettingsSignOutWithoutRevocation();
    void imapSettings();
    void imapChecks_data();
    void imapChecks();
    void protocolProposesPort_data();
    void protocolProposesPort();
    void portModeProposal_data();
    void portModeProposal();
    void useDefaults_data();
    void useDefaults();
};

// ---- FrmInfFileContens ---------------------------------------------------------------------

void TestAuxDialogs::contentsTexts()
{
    // Each entry gives the object name, the kind of text, an index for combo items, and the text
    // shown. BuddyLabel is the label attached to the named box, and the & marks its accelerator.
    const QList<DialogText> expected = {
        {"FrmInfFileContens", K::Caption, 0, "Information Files Contents"},
        {"LblCaption", K::Caption, 0, "Information Files Contents"},
        {"FraAdress", K::Caption, 0, "Recipient Address"},
        {"TxtAdressLin", K::BuddyLabel, 0, "&Line Nº :"},
        {"TxtAdress1Sep", K::BuddyLabel, 0, "Between:"},
        {"TxtAdress2Sep", K::BuddyLabel, 0, "And"},
        {"FraMessage", K::Caption, 0, "Message"},
        {"FraSubject", K::Caption, 0, "Subject"},
        {"TxtSubjectLin", K::BuddyLabel, 0, "L&ine Nº :"},
        {"TxtSubject1Sep", K::BuddyLabel, 0, "Between:"},
        {"TxtSubject2Sep", K::BuddyLabel, 0, "And"},
        {"FraMsgText", K::Caption, 0, "Message Text"},
        {"TxtMsgLin", K::BuddyLabel, 0, "Li&ne Nº :"},
        {"TxtMsg1Sep", K::BuddyLabel, 0, "Between:"},
        {"TxtMsg2Sep", K::BuddyLabel, 0, "And"},
        {"FraFile", K::Caption, 0, "Attachment File path"},
        {"TxtFileLin", K::BuddyLabel, 0, "Lin&e Nº :"},
        {"TxtFile1Sep", K::BuddyLabel, 0, "Between:"},
        {"TxtFile2Sep", K::BuddyLabel, 0, "And"},
        {"ChkDeleteInterchange", K::Caption, 0, "&Delete Attachment File After Message Processing"},
        {"cmdOK", K::Caption, 0, "OK"},
        {"cmdCancel", K::Caption, 0, "Cancel"},
        {"cmdHelp", K::Caption, 0, "Help"},
    };
    // Checks the dialog's own table first, then that the built widgets show it, then that no
    // accelerator letter is used twice.
    compareTables(FrmInfFileContens::Texts(), expected);
    FrmInfFileContens dlg;
    compareTexts(&dlg, FrmInfFileContens::Texts());
    compareUniqueAccelerators(&dlg);
    QCOMPARE(FrmInfFileContens::HelpTopic(), QStringLiteral("html/ConteudoFileInf.htm"));
    // The title bar offers no close or minimise/maximise buttons, so the tests dismiss the dialog
    // through its buttons or Escape.
    QVERIFY(!(dlg.windowFlags() & Qt::WindowCloseButtonHint));
    QVERIFY(!(dlg.windowFlags() & Qt::WindowMinMaxButtonsHint));
}

namespace
{
// Four groups of three boxes: the line number, then the first and second separator, for the
// address, subject, message text and attachment file. Input lists use this order, and
// contentsLimits treats every index divisible by 3 as a line box.
const char *const kContentBoxes[12] = {"TxtAdressLin",  "TxtAdress1Sep",  "TxtAdress2Sep",
                                       "TxtSubjectLin", "TxtSubject1Sep", "TxtSubject2Sep",
                                       "TxtMsgLin",     "TxtMsg1Sep",     "TxtMsg2Sep",
                                       "TxtFileLin",    "TxtFile1Sep",    "TxtFile2Sep"};
}

void TestAuxDialogs::contentsChecks_data()
{
    // Twelve strings, in kContentBoxes order.
    QTest::addColumn<QStringList>("input"); // the twelve boxes, in kContentBoxes order
    QTest::addColumn<QString>("message");   // "" when OK passes
    QTest::addColumn<QString>("focus");

    const QStringList address = {"1", "<", ">"};
    const QStringList none = {"", "", ""};
    // Joins the four three-box groups into the twelve entries the test types.
    auto row = [](const QStringList &a, const QStringList &s, const QStringList &m,
                  const QStringList &f) { return a + s + m + f; };
    const QString line = "Invalid line number";
    const QString sep = "Invalid separator";

    // Only the address group is required; empty groups are skipped.
    QTest::newRow("address only") << row(address, none, none, none) << ""
                                  << "";
    QTest::newRow("all four") << row(address, {"2", "S:", "|"}, {"3", "T:", "|"}, {"4", "F:", "|"})
                              << ""
                              << "";
    // With every box empty, the address group still fails on its line number.
    QTest::newRow("nothing") << row(none, none, none, none) << line << "TxtAdressLin";
    // A line number of 0, or text that does not start with a number, is refused.
    QTest::newRow("address line 0")
        << row({"0", "<", ">"}, none, none, none) << line << "TxtAdressLin";
    QTest::newRow("address line word")
        << row({"ab", "<", ">"}, none, none, none) << line << "TxtAdressLin";
    // A group that is used needs both separators; the missing one gets the focus.
    QTest::newRow("address sep1") << row({"1", "", ">"}, none, none, none) << sep
                                  << "TxtAdress1Sep";
    QTest::newRow("address sep2") << row({"1", "<", ""}, none, none, none) << sep
                                  << "TxtAdress2Sep";
    // Filling only a separator makes the subject group count as used, so its missing line number
    // is reported first.
    QTest::newRow("subject only sep1")
        << row(address, {"", "x", ""}, none, none) << line << "TxtSubjectLin";
    // A group typed into is checked even though its values read as an unused group.
    QTest::newRow("subject line 0 alone")
        << row(address, {"0", "", ""}, none, none) << line << "TxtSubjectLin";
    QTest::newRow("subject sep1") << row(address, {"2", "", ">"}, none, none) << sep
                                  << "TxtSubject1Sep";
    QTest::newRow("subject sep2") << row(address, {"2", "<", ""}, none, none) << sep
                                  << "TxtSubject2Sep";
    QTest::newRow("text line") << row(address, none, {"0", "<", ">"}, none) << line << "TxtMsgLin";
    QTest::newRow("text sep1") << row(address, none, {"3", "", ">"}, none) << sep << "TxtMsg1Sep";
    QTest::newRow("text sep2") << row(address, none, {"3", "<", ""}, none) << sep << "TxtMsg2Sep";
    QTest::newRow("file line") << row(address, none, none, {"", "", "x"}) << line << "TxtFileLin";
    QTest::newRow("file sep1") << row(address, none, none, {"4", "", ">"}) << sep << "TxtFile1Sep";
    QTest::newRow("file sep2") << row(address, none, none, {"4", "<", ""}) << sep << "TxtFile2Sep";
    QTest::newRow("subject before text")
        << row(address, {"2", "", ""}, {"0", "", ""}, none) << sep << "TxtSubject1Sep";
    // A separator made of one blank counts as filled.
    QTest::newRow("blank separators") << row({"1", " ", " "}, none, none, none) << ""
                                      << "";
    // A negative line number passes; only 0 and text without a leading number are refused.
    QTest::newRow("negative line") << row({"-1", "<", ">"}, none, none, none) << ""
                                   << "";
}

// Types the row's twelve values and clicks OK. If the row passes, the dialog is accepted and
// hidden. Otherwise exactly one warning appears, the named box has the focus with its whole text
// selected, the dialog stays open, and nothing reaches the pending values.
void TestAuxDialogs::contentsChecks()
{
    QFETCH(QStringList, input);
    QFETCH(QString, message);
    QFETCH(QString, focus);

    FrmInfFileContens dlg;
    // Boxes records each message box the dialog raises: its text, icon, the box that had the focus
    // and the text that was selected.
    Boxes boxes(&dlg);
    // The dialog must be shown and active before simulated typing and focus checks mean anything.
    QVERIFY(showActive(&dlg));
    for (int i = 0; i < 12; ++i)
        typeInto(child<QLineEdit>(&dlg, kContentBoxes[i]), input[i]);
    QTest::mouseClick(child<QPushButton>(&dlg, "cmdOK"), Qt::LeftButton);

    if (message.isEmpty()) {
        // On failure the message prints the texts of any unexpected boxes.
        QVERIFY2(boxes.shown.isEmpty(), qPrintable(boxes.texts().join('|')));
        QCOMPARE(dlg.result(), int(QDialog::Accepted));
        QVERIFY(!dlg.isVisible());
        return;
    }
    QCOMPARE(boxes.texts(), QStringList{message});
    QCOMPARE(boxes.shown[0].icon, QMessageBox::Warning);
    QCOMPARE(boxes.shown[0].focus, focus);
    QVERIFY(dlg.isVisible());
    QCOMPARE(dlg.focusWidget()->objectName(), focus);
    auto *box = child<QLineEdit>(&dlg, qPrintable(focus));
    // The offending box's whole text is selected, so the user's next keystroke replaces it.
    QCOMPARE(box->selectedText(), box->text());
    QCOMPARE(boxes.shown[0].selected, box->text());
    // The pending values are still the defaults that init's reset left.
    QCOMPARE(PendingValues::Values, PendingValues::AuxValues()); // nothing taken
}

void TestAuxDialogs::contentsLoadsPending()
{
    // After a reset: empty boxes, delete checked.
    {
        FrmInfFileContens dlg;
        for (const char *name : kContentBoxes)
            QCOMPARE(child<QLineEdit>(&dlg, name)->text(), QString());
        // After a reset the delete-attachment box is checked.
        QVERIFY(child<QCheckBox>(&dlg, "ChkDeleteInterchange")->isChecked());
    }
    // OK takes numbers as they begin, separators exactly as typed.
    {
        FrmInfFileContens dlg;
        Boxes boxes(&dlg);
        QVERIFY(showActive(&dlg));
        // Tests a negative line, separators made only of blanks, a line "2x" that starts with a
        // number, and an empty message group.
        const QStringList input = {"-1", " ", "  ", "2x", "Subject:", ";",
                                   "",   "",  "",   "7",  "<",        ">"};
        for (int i = 0; i < 12; ++i)
            typeInto(child<QLineEdit>(&dlg, kContentBoxes[i]), input[i]);
        clickButton(child<QCheckBox>(&dlg, "ChkDeleteInterchange"));
        QTest::mouseClick(child<QPushButton>(&dlg, "cmdOK"), Qt::LeftButton);
        QVERIFY(boxes.shown.isEmpty());
    }
    PendingValues::AuxValues expected;
    expected.AddressLine = -1;
    expected.AddressSep1 = " ";
    expected.AddressSep2 = "  ";
    expected.SubjectLine = 2;
    expected.SubjectSep1 = "Subject:";
    expected.SubjectSep2 = ";";
    expected.AttachmentLine = 7;
    expected.AttachmentSep1 = "<";
    expected.AttachmentSep2 = ">";
    expected.DeleteAttachmentFile = false;
    QCOMPARE(PendingValues::Values, expected);

    // Reopened: the values entered; a line number 0 stays empty.
    FrmInfFileContens again;
    const QStringList shown = {"-1", " ", "  ", "2", "Subject:", ";", "", "", "", "7", "<", ">"};
    for (int i = 0; i < 12; ++i)
        QCOMPARE(child<QLineEdit>(&again, kContentBoxes[i])->text(), shown[i]);
    QVERIFY(!child<QCheckBox>(&again, "ChkDeleteInterchange")->isChecked());
}

// Both ways out, the Cancel button (how 0) and Escape (how 1), reject the dialog and leave the
// pending values as they were.
void TestAuxDialogs::contentsCancelKeepsPending()
{
    PendingValues::Values.AddressLine = 3;
    PendingValues::Values.AddressSep1 = "To:";
    PendingValues::Values.AddressSep2 = ";";
    const PendingValues::AuxValues before = PendingValues::Values;
    for (int how = 0; how < 2; ++how) {
        FrmInfFileContens dlg;
        QVERIFY(showActive(&dlg));
        typeInto(child<QLineEdit>(&dlg, "TxtAdressLin"), "9");
        typeInto(child<QLineEdit>(&dlg, "TxtMsgLin"), "4");
        clickButton(child<QCheckBox>(&dlg, "ChkDeleteInterchange"));
        if (how == 0)
            QTest::mouseClick(child<QPushButton>(&dlg, "cmdCancel"), Qt::LeftButton);
        else
            QTest::keyClick(child<QLineEdit>(&dlg, "TxtMsgLin"), Qt::Key_Escape);
        QCOMPARE(dlg.result(), int(QDialog::Rejected));
        QVERIFY(!dlg.isVisible());
        QCOMPARE(PendingValues::Values, before);
    }
    // A dialog opened afterwards shows the stored 3 and "To:", not the typed 9.
    FrmInfFileContens again;
    QCOMPARE(child<QLineEdit>(&again, "TxtAdressLin")->text(), QStringLiteral("3"));
    QCOMPARE(child<QLineEdit>(&again, "TxtAdress1Sep")->text(), QStringLiteral("To:"));
}

// Thirteen digits typed into each box: line boxes keep 3 characters and separator boxes keep 10.
void TestAuxDialogs::contentsLimits()
{
    FrmInfFileContens dlg;
    QVERIFY(showActive(&dlg));
    for (int i = 0; i < 12; ++i) {
        auto *box = child<QLineEdit>(&dlg, kContentBoxes[i]);
        typeInto(box, "1234567890123");
        QCOMPARE(box->text().size(), i % 3 == 0 ? 3 : 10);
    }
}

// ---- FrmOutSendOptions ---------------------------------------------------------------------

void TestAuxDialogs::sendOptionsTexts()
{
    const QList<DialogText> expected = {
        {"FrmOutSendOptions", K::Caption, 0, "Send Options"},
        {"LblCaption", K::Caption, 0, "Send Options"},
        {"TxtRecAddress", K::BuddyLabel, 0, "&Recipient Address:"},
        {"TxtSubject", K::BuddyLabel, 0, "&Subject:"},
        {"FraMsgText", K::Caption, 0, "&Message Text"},
        {"cmdOK", K::Caption, 0, "OK"},
        {"cmdCancel", K::Caption, 0, "Cancel"},
        {"cmdHelp", K::Caption, 0, "Help"},
    };
    compareTables(FrmOutSendOptions::Texts(), expected);
    FrmOutSendOptions dlg;
    compareTexts(&dlg, FrmOutSendOptions::Texts());
    compareUniqueAccelerators(&dlg);
    QCOMPARE(FrmOutSendOptions::HelpTopic(), QStringLiteral("Html/Cfg_Outbound_SndOptions.htm"));
    QVERIFY(!(dlg.windowFlags() & Qt::WindowCloseButtonHint));
}

// Only an empty or all-blank recipient is refused.
void TestAuxDialogs::sendOptionsChecks_data()
{
    QTest::addColumn<QString>("recipient");
    QTest::addColumn<QString>("message"); // "" when OK passes

    QTest::newRow("empty") << ""
                           << "Invalid Email Address";
    QTest::newRow("blanks") << "   "
                            << "Invalid Email Address";
    QTest::newRow("an address") << "orders@example.org"
                                << "";
    // Not checked further here.
    QTest::newRow("not an address") << "x"
                                    << "";
}

void TestAuxDialogs::sendOptionsChecks()
{
    QFETCH(QString, recipient);
    QFETCH(QString, message);

    FrmOutSendOptions dlg;
    Boxes boxes(&dlg);
    QVERIFY(showActive(&dlg));
    typeInto(child<QLineEdit>(&dlg, "TxtRecAddress"), recipient);
    QTest::mouseClick(child<QPushButton>(&dlg, "cmdOK"), Qt::LeftButton);
    if (message.isEmpty()) {
        QVERIFY(boxes.shown.isEmpty());
        QCOMPARE(dlg.result(), int(QDialog::Accepted));
        // The recipient is stored exactly as typed.
        QCOMPARE(PendingValues::Values.SendRecipient, recipient);
        return;
    }
    QCOMPARE(boxes.texts(), QStringList{message});
    QCOMPARE(boxes.shown[0].icon, QMessageBox::Warning);
    QCOMPARE(boxes.shown[0].focus, QStringLiteral("TxtRecAddress"));
    // For the blanks row the three blanks are what is selected.
    QCOMPARE(boxes.shown[0].selected, recipient);
    QVERIFY(dlg.isVisible());
    QCOMPARE(PendingValues::Values, PendingValues::AuxValues());
}

// Recipient and subject are stored untrimmed, and Return in the message text gives a "\n" break.
void TestAuxDialogs::sendOptionsLoadsPending()
{
    {
        FrmOutSendOptions dlg;
        QVERIFY(showActive(&dlg));
        typeInto(child<QLineEdit>(&dlg, "TxtRecAddress"), " a@example.org;b@example.org ");
        typeInto(child<QLineEdit>(&dlg, "TxtSubject"), "  Daily report ");
        auto *text = child<QPlainTextEdit>(&dlg, "TxtMsgText");
        text->setFocus();
        QTest::keyClicks(text, "Line one");
        QTest::keyClick(text, Qt::Key_Return);
        QTest::keyClicks(text, "Line two");
        // Tab leaves the text instead of going into it.
        QTest::keyClick(text, Qt::Key_Tab);
        QVERIFY(!text->hasFocus());
        QTest::mouseClick(child<QPushButton>(&dlg, "cmdOK"), Qt::LeftButton);
        QCOMPARE(dlg.result(), int(QDialog::Accepted));
    }
    PendingValues::AuxValues expected;
    expected.SendRecipient = " a@example.org;b@example.org "; // as typed
    expected.SendSubject = "  Daily report ";
    expected.SendMessageText = "Line one\nLine two";
    QCOMPARE(PendingValues::Values, expected);

    FrmOutSendOptions again;
    QCOMPARE(child<QLineEdit>(&again, "TxtRecAddress")->text(), expected.SendRecipient);
    QCOMPARE(child<QLineEdit>(&again, "TxtSubject")->text(), expected.SendSubject);
    QCOMPARE(child<QPlainTextEdit>(&again, "TxtMsgText")->toPlainText(), expected.SendMessageText);

    // A text stored with CR LF line ends shows each break once.
    PendingValues::Values.SendMessageText = "a\r\nb\rc";
    // A lone CR counts as a break too: CR LF and CR both show as one newline.
    FrmOutSendOptions crlf;
    QCOMPARE(child<QPlainTextEdit>(&crlf, "TxtMsgText")->toPlainText(), QStringLiteral("a\nb\nc"));
}

// The message text shows each line break once; OK gives the stored text back byte for byte
// unless it was edited, and an edited text keeps the stored text's line ends.
void TestAuxDialogs::sendOptionsKeepsStoredText_data()
{
    QTest::addColumn<QString>("stored");
    QTest::addColumn<QString>("keys"); // typed at the end: \n is Return, \b Backspace
    QTest::addColumn<QString>("shown");
    QTest::addColumn<QString>("expected");

    // Two lines with CR LF ends and the same text with LF ends; both show as the LF form.
    const QString crlf = "Dear customer,\r\nthe report is attached.\r\n";
    const QString shown = "Dear customer,\nthe report is attached.\n";
    QTest::newRow("CR LF") << crlf << "" << shown << crlf;
    QTest::newRow("LF") << shown << "" << shown << shown;
    QTest::newRow("CR") << "a\rb"
                        << ""
                        << "a\nb"
                        << "a\rb";
    QTest::newRow("mixed") << "a\r\nb\nc\rd"
                           << ""
                           << "a\nb\nc\nd"
                           << "a\r\nb\nc\rd";
    // The dialog shows a no-break space as a plain space, but since the text is unedited, OK gives
    // back the stored U+00A0.
    QTest::newRow("no-break space") << "a\u00A0b"
                                    << ""
                                    << "a b"
                                    << "a\u00A0b";
    // Typing a character and deleting it leaves the shown text as it was, so OK still gives back
    // the stored CR LF text.
    QTest::newRow("typed and taken back") << crlf << "x\b" << shown << crlf;
    QTest::newRow("CR LF, a line added") << crlf << "Regards" << shown << crlf + "Regards";
    // A break typed into a CR LF text is stored as CR LF; in an LF text it stays LF (next row).
    QTest::newRow("CR LF, a break added") << "a\r\nb"
                                          << "\nc"
                                          << "a\nb"
                                          << "a\r\nb\r\nc";
    QTest::newRow("LF, a break added") << "a\nb"
                                       << "\nc"
                                       << "a\nb"
                                       << "a\nb\nc";
}

// The recipient is set so OK passes the address check. The cursor goes to the end, then each
// character of keys is typed, with "\n" as Return and "\b" as Backspace.
void TestAuxDialogs::sendOptionsKeepsStoredText()
{
    QFETCH(QString, stored);
    QFETCH(QString, keys);
    QFETCH(QString, shown);
    QFETCH(QString, expected);
    PendingValues::Values.SendRecipient = "orders@example.org";
    PendingValues::Values.SendMessageText = stored;
    FrmOutSendOptions dlg;
    QVERIFY(showActive(&dlg));
    auto *text = child<QPlainTextEdit>(&dlg, "TxtMsgText");
    QCOMPARE(text->toPlainText(), shown);
    text->setFocus();
    text->moveCursor(QTextCursor::End);
    for (const QChar c : keys) {
        if (c == u'\n')
            QTest::keyClick(text, Qt::Key_Return);
        else if (c == u'\b')
            QTest::keyClick(text, Qt::Key_Backspace);
        else
            QTest::keyClicks(text, QString(c));
    }
    QTest::mouseClick(child<QPushButton>(&dlg, "cmdOK"), Qt::LeftButton);
    QCOMPARE(dlg.result(), int(QDialog::Accepted));
    QCOMPARE(PendingValues::Values.SendMessageText, expected);
}

// Both Cancel and Escape leave the pending values exactly as they were, whatever was typed into
// the recipient and subject.
void TestAuxDialogs::sendOptionsCancelKeepsPending()
{
    PendingValues::Values.SendRecipient = "keep@example.org";
    const PendingValues::AuxValues before = PendingValues::Values;
    for (int how = 0; how < 2; ++how) {
        FrmOutSendOptions dlg;
        QVERIFY(showActive(&dlg));
        typeInto(child<QLineEdit>(&dlg, "TxtRecAddress"), "other@example.org");
        typeInto(child<QLineEdit>(&dlg, "TxtSubject"), "S");
        if (how == 0)
            QTest::mouseClick(child<QPushButton>(&dlg, "cmdCancel"), Qt::LeftButton);
        else
            QTest::keyClick(child<QLineEdit>(&dlg, "TxtSubject"), Qt::Key_Escape);
        QCOMPARE(dlg.result(), int(QDialog::Rejected));
        QCOMPARE(PendingValues::Values, before);
    }
}

// ---- FrmIntMailMoreSettings ----------------------------------------------------------------

namespace
{
// OK of the additional settings refused: the one warning, its box selected and focused, the
// dialog still open, and nothing taken into the pending values.
void refusedWith(const QDialog &dlg, const Boxes &boxes, const QString &message,
                 const QString &focus)
{
    QCOMPARE(boxes.texts(), QStringList{message});
    QCOMPARE(boxes.shown[0].icon, QMessageBox::Warning);
    QCOMPARE(boxes.shown[0].focus, focus);
    // Finds the box by its object name, so selected must equal that box's whole text.
    QCOMPARE(boxes.shown[0].selected, dlg.findChild<QLineEdit *>(focus)->text());
    QVERIFY(dlg.isVisible());
    QCOMPARE(PendingValues::Values, PendingValues::AuxValues());
}
} // namespace

// Items carry their combo index. Several labels have no accelerator, such as the sign-in button
// and the address and code boxes.
void TestAuxDialogs::moreSettingsTexts()
{
    const QList<DialogText> expected = {
        {"FrmIntMailMoreSettings", K::Caption, 0, "Internet Mail Additional Settings"},
        {"LblCaption", K::Caption, 0, "Internet Mail Additional Settings"},
        {"ckSmtpLogin", K::Caption, 0, "SMTP Requires &Authentication"},
        {"ckPop3Login", K::Caption, 0, "&Logon to POP3 Before Sending Mail"},
        {"ckPop3Login", K::ToolTip, 0, "Use Login Authorization When Connecting to a Host"},
        {"FraLogOn", K::Caption, 0, "Log on with"},
        {"OptLogOnPassword", K::Caption, 0, "Pass&word"},
        {"OptLogOnOAuth", K::Caption, 0, "OAut&h 2.0"},
        {"CboOAuthProvider", K::BuddyLabel, 0, "Provid&er:"},
        {"CboOAuthProvider", K::Item, 0, "Other"},
        {"CboOAuthProvider", K::Item, 1, "Microsoft 365"},
        {"CboOAuthProvider", K::Item, 2, "Google"},
        {"TxtOAuthClientId", K::BuddyLabel, 0, "&Client ID:"},
        {"CboOAuthSignIn", K::BuddyLabel, 0, "Toke&ns from:"},
        {"CboOAuthSignIn", K::Item, 0, "Sign-in with the browser"},
        {"CboOAuthSignIn", K::Item, 1, "Sign-in on another device"},
        {"CboOAuthSignIn", K::Item, 2, "Token command"},
        {"TxtOAuthTokenCommand", K::BuddyLabel, 0, "Token Co&mmand:"},
        {"CmdOAuthSignIn", K::Caption, 0, "Sign in..."},
        {"CmdOAuthSignOut", K::Caption, 0, "Sign o&ut"},
        {"TxtOAuthVerificationUrl", K::BuddyLabel, 0, "Address:"},
        {"TxtOAuthUserCode", K::BuddyLabel, 0, "Code:"},
        {"CmdOAuthCancel", K::Caption, 0, "Cancel Sign-in"},
        {"FraInboundMail", K::Caption, 0, "Inbound Mail"},
        {"CboInboundProtocol", K::BuddyLabel, 0, "Pr&otocol:"},
        {"CboInboundProtocol", K::Item, 0, "POP3"},
        {"CboInboundProtocol", K::Item, 1, "IMAP"},
        {"TxtImapFolder", K::BuddyLabel, 0, "IMAP &Folder:"},
        {"CboAfterFiling", K::BuddyLabel, 0, "After Filin&g:"},
        {"CboAfterFiling", K::Item, 0, "Delete"},
        {"CboAfterFiling", K::Item, 1, "Move to folder"},
        {"CboAfterFiling", K::Item, 2, "Keep and mark as seen"},
        {"TxtImapFiledFolder", K::BuddyLabel, 0, "Mo&ve to Folder:"},
        {"FraTcpPorts", K::Caption, 0, "TCP Ports"},
        {"txtPop3TcpPort", K::BuddyLabel, 0, "&POP3:"},
        {"txtSmtpTcpPort", K::BuddyLabel, 0, "&SMTP:"},
        {"CboPop3Security", K::BuddyLabel, 0, "Securit&y:"},
        {"CboPop3Security", K::Item, 0, "None"},
        {"CboPop3Security", K::Item, 1, "STARTTLS"},
        {"CboPop3Security", K::Item, 2, "SSL/TLS"},
        {"CboSmtpSecurity", K::BuddyLabel, 0, "Secu&rity:"},
        {"CboSmtpSecurity", K::Item, 0, "None"},
        {"CboSmtpSecurity", K::Item, 1, "STARTTLS"},
        {"CboSmtpSecurity", K::Item, 2, "SSL/TLS"},
        {"CmdDefTcpPorts", K::Caption, 0, "Use &Defaults"},
        {"FraTimeouts", K::Caption, 0, "Server Timeouts"},
        {"TxtServerTimeOut", K::BuddyLabel, 0, "Seconds"},
        {"cmdOK", K::Caption, 0, "OK"},
        {"cmdCancel", K::Caption, 0, "Cancel"},
        {"cmdHelp", K::Caption, 0, "Help"},
    };
    compareTables(FrmIntMailMoreSettings::Texts(), expected);
    FrmIntMailMoreSettings dlg;
    compareTexts(&dlg, FrmIntMailMoreSettings::Texts());
    compareUniqueAccelerators(&dlg);
    // Eighteen accelerators in all with POP3 chosen.
    QCOMPARE(accelerators(&dlg).size(), 18);
    // With IMAP chosen the inbound port names it, and its accelerator stays unique.
    QVERIFY(showActive(&dlg));
    // Choosing IMAP (index 1) renames the inbound port label to "&IMAP:", and its accelerator must
    // still clash with none.
    chooseEntry(child<QComboBox>(&dlg, "CboInboundProtocol"), 1);
    QCOMPARE(child<QLabel>(&dlg, "lbltxtPop3TcpPort")->text(), QStringLiteral("&IMAP:"));
    compareUniqueAccelerators(&dlg);
    QCOMPARE(child<QComboBox>(&dlg, "CboPop3Security")->count(), 3);
    QCOMPARE(child<QComboBox>(&dlg, "CboSmtpSecurity")->count(), 3);
    QCOMPARE(FrmIntMailMoreSettings::HelpTopic(), QStringLiteral("Html/IMail_AdicSettings.htm"));
    QVERIFY(!(dlg.windowFlags() & Qt::WindowCloseButtonHint));
}

// Stored port 0 shows the effective port for the mode, so STARTTLS shows the plain port. Ports
// above 32767 arrive as negative qint16 values and show unsigned. A timeout outside 1..300 shows
// 30, and a mode outside 0..2 selects None.
void TestAuxDialogs::moreSettingsLoads_data()
{
    QTest::addColumn<int>("pop3Port"); // pending values, as the record stores them
    QTest::addColumn<int>("smtpPort");
    QTest::addColumn<int>("pop3Mode");
    QTest::addColumn<int>("smtpMode");
    QTest::addColumn<int>("timeout");
    QTest::addColumn<QString>("pop3Shown");
    QTest::addColumn<QString>("smtpShown");
    QTest::addColumn<QString>("timeoutShown");

    QTest::newRow("reset") << 110 << 25 << 0 << 0 << 30 << "110"
                           << "25"
                           << "30";
    QTest::newRow("own ports") << 1110 << 2525 << 0 << 0 << 300 << "1110"
                               << "2525"
                               << "300";
    QTest::newRow("0 plain") << 0 << 0 << 0 << 0 << 1 << "110"
                             << "25"
                             << "1";
    QTest::newRow("0 STARTTLS") << 0 << 0 << 1 << 1 << 30 << "110"
                                << "25"
                                << "30";
    QTest::newRow("0 TLS") << 0 << 0 << 2 << 2 << 30 << "995"
                           << "465"
                           << "30";
    // 40000 and 65535 as their 16-bit patterns: -25536 and -1.
    QTest::newRow("above 32767") << int(qint16(quint16(40000))) << int(qint16(quint16(65535))) << 0
                                 << 0 << 30 << "40000"
                                 << "65535"
                                 << "30";
    QTest::newRow("timeout 0") << 110 << 25 << 0 << 0 << 0 << "110"
                               << "25"
                               << "30";
    QTest::newRow("timeout 301") << 110 << 25 << 0 << 0 << 301 << "110"
                                 << "25"
                                 << "30";
    QTest::newRow("timeout -5") << 110 << 25 << 0 << 0 << -5 << "110"
                                << "25"
                                << "30";
    QTest::newRow("unknown mode") << 110 << 25 << 7 << -1 << 30 << "110"
                                  << "25"
                                  << "30";
}

void TestAuxDialogs::moreSettingsLoads()
{
    QFETCH(int, pop3Port);
    QFETCH(int, smtpPort);
    QFETCH(int, pop3Mode);
    QFETCH(int, smtpMode);
    QFETCH(int, timeout);
    QFETCH(QString, pop3Shown);
    QFETCH(QString, smtpShown);
    QFETCH(QString, timeoutShown);

    PendingValues::Values.Pop3Port = qint16(pop3Port);
    PendingValues::Values.SmtpPort = qint16(smtpPort);
    PendingValues::Values.Pop3Security = qint16(pop3Mode);
    PendingValues::Values.SmtpSecurity = qint16(smtpMode);
    PendingValues::Values.ServerTimeout = qint16(timeout);
    FrmIntMailMoreSettings dlg;
    QCOMPARE(child<QLineEdit>(&dlg, "txtPop3TcpPort")->text(), pop3Shown);
    QCOMPARE(child<QLineEdit>(&dlg, "txtSmtpTcpPort")->text(), smtpShown);
    QCOMPARE(child<QLineEdit>(&dlg, "TxtServerTimeOut")->text(), timeoutShown);
    // Modes outside 0..2 are expected at index 0.
    const int expectPop3Mode = pop3Mode >= 0 && pop3Mode <= 2 ? pop3Mode : 0;
    const int expectSmtpMode = smtpMode >= 0 && smtpMode <= 2 ? smtpMode : 0;
    QCOMPARE(child<QComboBox>(&dlg, "CboPop3Security")->currentIndex(), expectPop3Mode);
    QCOMPARE(child<QComboBox>(&dlg, "CboSmtpSecurity")->currentIndex(), expectSmtpMode);
    // After a reset neither login box is checked; setting both flags and opening again shows them
    // checked.
    QVERIFY(!child<QCheckBox>(&dlg, "ckSmtpLogin")->isChecked());
    QVERIFY(!child<QCheckBox>(&dlg, "ckPop3Login")->isChecked());

    PendingValues::Values.SmtpAuthentication = true;
    PendingValues::Values.Pop3BeforeSmtp = true;
    FrmIntMailMoreSettings checked;
    QVERIFY(child<QCheckBox>(&checked, "ckSmtpLogin")->isChecked());
    QVERIFY(child<QCheckBox>(&checked, "ckPop3Login")->isChecked());
}

// The port boxes keep only digits, up to five; the timeout box keeps only digits, up to three. For
// example "9a9-5 " becomes "995" and "1e2" becomes "12". Backspace then still removes the last
// digit.
void TestAuxDialogs::moreSettingsDigitsOnly()
{
    FrmIntMailMoreSettings dlg;
    QVERIFY(showActive(&dlg));
    // Each row gives a box, the keys typed into it and the text that must remain.
    struct {
        const char *box;
        QString typed;
        QString kept;
    } rows[] = {
        {"txtPop3TcpPort", "9a9-5 ", "995"},   {"txtPop3TcpPort", "1234567", "12345"},
        {"txtSmtpTcpPort", "+25x8.7", "2587"}, {"txtSmtpTcpPort", "465465", "46546"},
        {"TxtServerTimeOut", "1e2", "12"},     {"TxtServerTimeOut", "3000", "300"},
    };
    for (const auto &row : rows) {
        auto *box = child<QLineEdit>(&dlg, row.box);
        typeInto(box, row.typed);
        QCOMPARE(box->text(), row.kept);
        QTest::keyClick(box, Qt::Key_Backspace);
        QCOMPARE(box->text(), row.kept.chopped(1));
    }
}

// Ports must be 1..65535 and the timeout 1..300; "00000" counts as 0. The checks run POP3 port,
// SMTP port, then timeout and stop at the first failure, so "pop3 99999" reports only the POP3 box
// although its other values are wrong too.
void TestAuxDialogs::moreSettingsChecks_data()
{
    QTest::addColumn<QString>("pop3");
    QTest::addColumn<QString>("smtp");
    QTest::addColumn<QString>("timeout");
    QTest::addColumn<QString>("message"); // "" when OK passes
    QTest::addColumn<QString>("focus");

    const QString port = "Invalid Tcp Port";
    const QString time = "Invalid Timeout Value: ( 0 < Timeout <= 300)";
    QTest::newRow("defaults") << "110"
                              << "25"
                              << "30"
                              << ""
                              << "";
    QTest::newRow("limits") << "1"
                            << "65535"
                            << "300"
                            << ""
                            << "";
    QTest::newRow("timeout 1") << "995"
                               << "465"
                               << "1"
                               << ""
                               << "";
    QTest::newRow("pop3 empty") << ""
                                << "25"
                                << "30" << port << "txtPop3TcpPort";
    QTest::newRow("pop3 0") << "0"
                            << "25"
                            << "30" << port << "txtPop3TcpPort";
    QTest::newRow("pop3 00000") << "00000"
                                << "25"
                                << "30" << port << "txtPop3TcpPort";
    QTest::newRow("pop3 65536") << "65536"
                                << "25"
                                << "30" << port << "txtPop3TcpPort";
    QTest::newRow("pop3 99999") << "99999"
                                << "0"
                                << "0" << port << "txtPop3TcpPort";
    QTest::newRow("smtp empty") << "110"
                                << ""
                                << "30" << port << "txtSmtpTcpPort";
    QTest::newRow("smtp 0") << "110"
                            << "0"
                            << "0" << port << "txtSmtpTcpPort";
    QTest::newRow("smtp 70000") << "110"
                                << "70000"
                                << "30" << port << "txtSmtpTcpPort";
    QTest::newRow("timeout empty") << "110"
                                   << "25"
                                   << "" << time << "TxtServerTimeOut";
    QTest::newRow("timeout 0") << "110"
                               << "25"
                               << "0" << time << "TxtServerTimeOut";
    QTest::newRow("timeout 301") << "110"
                                 << "25"
                                 << "301" << time << "TxtServerTimeOut";
    QTest::newRow("timeout 999") << "110"
                                 << "25"
                                 << "999" << time << "TxtServerTimeOut";
}

void TestAuxDialogs::moreSettingsChecks()
{
    QFETCH(QString, pop3);
    QFETCH(QString, smtp);
    QFETCH(QString, timeout);
    QFETCH(QString, message);
    QFETCH(QString, focus);

    FrmIntMailMoreSettings dlg;
    Boxes boxes(&dlg);
    QVERIFY(showActive(&dlg));
    typeInto(child<QLineEdit>(&dlg, "txtPop3TcpPort"), pop3);
    typeInto(child<QLineEdit>(&dlg, "txtSmtpTcpPort"), smtp);
    typeInto(child<QLineEdit>(&dlg, "TxtServerTimeOut"), timeout);
    QTest::mouseClick(child<QPushButton>(&dlg, "cmdOK"), Qt::LeftButton);
    if (message.isEmpty()) {
        QVERIFY2(boxes.shown.isEmpty(), qPrintable(boxes.texts().join('|')));
        QCOMPARE(dlg.result(), int(QDialog::Accepted));
        // Compared as unsigned 16-bit values because the pending ports hold the 16-bit pattern,
        // for example 65535 as -1.
        QCOMPARE(quint16(PendingValues::Values.Pop3Port), quint16(pop3.toUInt()));
        QCOMPARE(quint16(PendingValues::Values.SmtpPort), quint16(smtp.toUInt()));
        QCOMPARE(int(PendingValues::Values.ServerTimeout), timeout.toInt());
        return;
    }
    refusedWith(dlg, boxes, message, focus);
}

// The modes are chosen before the ports are typed, so any port a mode change proposes is
// overwritten. "0587" is stored as 587.
void TestAuxDialogs::moreSettingsStores()
{
    FrmIntMailMoreSettings dlg;
    QVERIFY(showActive(&dlg));
    clickButton(child<QCheckBox>(&dlg, "ckSmtpLogin"));
    clickButton(child<QCheckBox>(&dlg, "ckPop3Login"));
    chooseEntry(child<QComboBox>(&dlg, "CboPop3Security"), 2);
    chooseEntry(child<QComboBox>(&dlg, "CboSmtpSecurity"), 1);
    typeInto(child<QLineEdit>(&dlg, "txtPop3TcpPort"), "40000");
    typeInto(child<QLineEdit>(&dlg, "txtSmtpTcpPort"), "0587");
    typeInto(child<QLineEdit>(&dlg, "TxtServerTimeOut"), "120");
    QTest::mouseClick(child<QPushButton>(&dlg, "cmdOK"), Qt::LeftButton);
    QCOMPARE(dlg.result(), int(QDialog::Accepted));

    PendingValues::AuxValues expected;
    expected.SmtpAuthentication = true;
    expected.Pop3BeforeSmtp = true;
    expected.Pop3Security = 2;
    expected.SmtpSecurity = 1;
    expected.Pop3Port = qint16(-25536); // 40000 as the engine reads it: the 16-bit pattern
    expected.SmtpPort = 587;
    expected.ServerTimeout = 120;
    QCOMPARE(PendingValues::Values, expected);

    // Reopened: what was set.
    FrmIntMailMoreSettings again;
    // The stored -25536 shows as 40000 again.
    QCOMPARE(child<QLineEdit>(&again, "txtPop3TcpPort")->text(), QStringLiteral("40000"));
    QCOMPARE(child<QLineEdit>(&again, "txtSmtpTcpPort")->text(), QStringLiteral("587"));
    QCOMPARE(child<QComboBox>(&again, "CboPop3Security")->currentText(), QStringLiteral("SSL/TLS"));
    QCOMPARE(child<QComboBox>(&again, "CboSmtpSecurity")->currentText(),
             QStringLiteral("STARTTLS"));
    QVERIFY(child<QCheckBox>(&again, "ckSmtpLogin")->isChecked());
}

// Log on with OAuth 2.0: the provider, client ID and token source are stored with the
// other OAuth fields kept; a sign-in without a client ID is refused; the boxes that do not
// apply are greyed.
void TestAuxDialogs::moreSettingsOAuth()
{
    PendingValues::Values.OAuthFields.OAuthTokenId =
        QStringLiteral("0123456789abcdef0123456789abcdef");
    FrmIntMailMoreSettings dlg;
    Boxes boxes(&dlg);
    QVERIFY(showActive(&dlg));
    // Password is the default log-on, and the client ID box stays greyed until OAuth is chosen.
    QVERIFY(child<QRadioButton>(&dlg, "OptLogOnPassword")->isChecked());
    QVERIFY(!child<QLineEdit>(&dlg, "TxtOAuthClientId")->isEnabled());
    clickButton(child<QRadioButton>(&dlg, "OptLogOnOAuth"));
    QVERIFY(child<QLineEdit>(&dlg, "TxtOAuthClientId")->isEnabled());
    // With browser sign-in, the default token source, the token command box stays greyed.
    QVERIFY(!child<QLineEdit>(&dlg, "TxtOAuthTokenCommand")->isEnabled());
    // Index 2 is Google in the provider list.
    chooseEntry(child<QComboBox>(&dlg, "CboOAuthProvider"), 2);
    // OAuth with an empty client ID is refused. The pending log-on method stays Password, so
    // nothing from the refused OK was taken.
    QTest::mouseClick(child<QPushButton>(&dlg, "cmdOK"), Qt::LeftButton);
    QCOMPARE(boxes.texts(), QStringList{QStringLiteral("Invalid Client ID")});
    QCOMPARE(boxes.shown[0].focus, QStringLiteral("TxtOAuthClientId"));
    QVERIFY(dlg.isVisible());
    QCOMPARE(PendingValues::Values.OAuthFields.MailLogOn, LogOnMethod::Password);

    // Cleared so the second OK is judged only by the boxes it raises.
    boxes.shown.clear();
    typeInto(child<QLineEdit>(&dlg, "TxtOAuthClientId"), "client-1.apps.example");
    QTest::mouseClick(child<QPushButton>(&dlg, "cmdOK"), Qt::LeftButton);
    QVERIFY2(boxes.shown.isEmpty(), qPrintable(boxes.texts().join('|')));
    QCOMPARE(dlg.result(), int(QDialog::Accepted));
    const ProfileRecord &r = PendingValues::Values.OAuthFields;
    QCOMPARE(r.MailLogOn, LogOnMethod::OAuth2);
    QCOMPARE(r.OAuthProvider, OAuth::Provider::Google);
    QCOMPARE(r.OAuthClientId, QStringLiteral("client-1.apps.example"));
    QCOMPARE(r.OAuthSignInMethod, OAuthSignIn::Browser);
    // OK keeps the token ID stored before the dialog opened.
    QCOMPARE(r.OAuthTokenId, QStringLiteral("0123456789abcdef0123456789abcdef"));

    FrmIntMailMoreSettings again;
    QVERIFY(showActive(&again));
    QVERIFY(child<QRadioButton>(&again, "OptLogOnOAuth")->isChecked());
    // Choosing the token command (index 2) greys the client ID and enables the command box.
    chooseEntry(child<QComboBox>(&again, "CboOAuthSignIn"), 2);
    QVERIFY(!child<QLineEdit>(&again, "TxtOAuthClientId")->isEnabled());
    QVERIFY(child<QLineEdit>(&again, "TxtOAuthTokenCommand")->isEnabled());
}

// Both Cancel and Escape leave the pending values untouched, whatever was changed in the login
// box, the SMTP mode and the timeout.
void TestAuxDialogs::moreSettingsCancelKeepsPending()
{
    PendingValues::Values.SmtpPort = 2525;
    const PendingValues::AuxValues before = PendingValues::Values;
    for (int how = 0; how < 2; ++how) {
        FrmIntMailMoreSettings dlg;
        QVERIFY(showActive(&dlg));
        clickButton(child<QCheckBox>(&dlg, "ckSmtpLogin"));
        chooseEntry(child<QComboBox>(&dlg, "CboSmtpSecurity"), 2);
        typeInto(child<QLineEdit>(&dlg, "TxtServerTimeOut"), "99");
        if (how == 0)
            QTest::mouseClick(child<QPushButton>(&dlg, "cmdCancel"), Qt::LeftButton);
        else
            QTest::keyClick(child<QLineEdit>(&dlg, "TxtServerTimeOut"), Qt::Key_Escape);
        QCOMPARE(dlg.result(), int(QDialog::Rejected));
        QCOMPARE(PendingValues::Values, before);
    }
}

// Choosing a mode proposes its usual port when the box holds the usual port of a mode
// (110/995; 25/587/465); a port of the user's own choosing stays.
void TestAuxDialogs::portModeProposal_data()
{
    QTest::addColumn<QString>("box");
    QTest::addColumn<QString>("combo");
    QTest::addColumn<QString>("port");
    QTest::addColumn<int>("mode");
    QTest::addColumn<QString>("proposed");

    const QString p = "txtPop3TcpPort", pm = "CboPop3Security";
    const QString s = "txtSmtpTcpPort", sm = "CboSmtpSecurity";
    QTest::newRow("pop3 110 tls") << p << pm << "110" << 2 << "995";
    QTest::newRow("pop3 110 starttls") << p << pm << "110" << 1 << "110";
    QTest::newRow("pop3 995 none") << p << pm << "995" << 0 << "110";
    QTest::newRow("pop3 995 starttls") << p << pm << "995" << 1 << "110";
    QTest::newRow("pop3 own tls") << p << pm << "1110" << 2 << "1110";
    // Another service's usual port does not trigger a proposal and stays.
    QTest::newRow("pop3 smtp's 465 tls") << p << pm << "465" << 2 << "465";
    // An empty box stays empty.
    QTest::newRow("pop3 empty tls") << p << pm << "" << 2 << "";
    QTest::newRow("smtp 25 starttls") << s << sm << "25" << 1 << "587";
    QTest::newRow("smtp 25 tls") << s << sm << "25" << 2 << "465";
    QTest::newRow("smtp 587 tls") << s << sm << "587" << 2 << "465";
    QTest::newRow("smtp 587 none") << s << sm << "587" << 0 << "25";
    QTest::newRow("smtp 465 none") << s << sm << "465" << 0 << "25";
    QTest::newRow("smtp 465 starttls") << s << sm << "465" << 1 << "587";
    QTest::newRow("smtp own tls") << s << sm << "2525" << 2 << "2525";
    QTest::newRow("smtp pop3's 995 tls") << s << sm << "995" << 2 << "995";
}

void TestAuxDialogs::portModeProposal()
{
    QFETCH(QString, box);
    QFETCH(QString, combo);
    QFETCH(QString, port);
    QFETCH(int, mode);
    QFETCH(QString, proposed);

    FrmIntMailMoreSettings dlg;
    QVERIFY(showActive(&dlg));
    auto *comboBox = child<QComboBox>(&dlg, qPrintable(combo));
    // Start from a mode other than the one chosen, with the port typed by the user.
    chooseEntry(comboBox, mode == 0 ? 2 : 0);
    // The port is typed after the starting mode is chosen, so that first choice's proposal cannot
    // replace it.
    typeInto(child<QLineEdit>(&dlg, qPrintable(box)), port);
    chooseEntry(comboBox, mode);
    QCOMPARE(comboBox->currentIndex(), mode);
    QCOMPARE(child<QLineEdit>(&dlg, qPrintable(box))->text(), proposed);
}

// Use Defaults fills both boxes with the default for each box's current mode, whatever they hold,
// including the 7110 and the empty box typed by the test.
void TestAuxDialogs::useDefaults_data()
{
    QTest::addColumn<int>("pop3Mode");
    QTest::addColumn<int>("smtpMode");
    QTest::addColumn<QString>("pop3");
    QTest::addColumn<QString>("smtp");

    QTest::newRow("none none") << 0 << 0 << "110"
                               << "25";
    QTest::newRow("starttls starttls") << 1 << 1 << "110"
                                       << "587";
    QTest::newRow("tls tls") << 2 << 2 << "995"
                             << "465";
    QTest::newRow("tls none") << 2 << 0 << "995"
                              << "25";
}

void TestAuxDialogs::useDefaults()
{
    QFETCH(int, pop3Mode);
    QFETCH(int, smtpMode);
    QFETCH(QString, pop3);
    QFETCH(QString, smtp);

    FrmIntMailMoreSettings dlg;
    QVERIFY(showActive(&dlg));
    chooseEntry(child<QComboBox>(&dlg, "CboPop3Security"), pop3Mode);
    chooseEntry(child<QComboBox>(&dlg, "CboSmtpSecurity"), smtpMode);
    typeInto(child<QLineEdit>(&dlg, "txtPop3TcpPort"), "7110");
    typeInto(child<QLineEdit>(&dlg, "txtSmtpTcpPort"), "");
    QTest::mouseClick(child<QPushButton>(&dlg, "CmdDefTcpPorts"), Qt::LeftButton);
    QCOMPARE(child<QLineEdit>(&dlg, "txtPop3TcpPort")->text(), pop3);
    QCOMPARE(child<QLineEdit>(&dlg, "txtSmtpTcpPort")->text(), smtp);
    // The accelerator does the same (a button's accelerator clicks it after a short delay).
    typeInto(child<QLineEdit>(&dlg, "txtPop3TcpPort"), "1");
    // Alt+D is the & key of "Use &Defaults".
    QTest::keyClick(child<QLineEdit>(&dlg, "txtPop3TcpPort"), Qt::Key_D, Qt::AltModifier);
    QTRY_COMPARE(child<QLineEdit>(&dlg, "txtPop3TcpPort")->text(), pop3);
}

// The IMAP settings: greyed for POP3, the filed folder only for "Move to folder"; loaded from
// and stored to the pending values.
void TestAuxDialogs::moreSettingsSignInState_data()
{
    QTest::addColumn<int>("logOn");      // LogOnMethod
    QTest::addColumn<int>("method");     // OAuthSignIn
    QTest::addColumn<QString>("stored"); // none, token, refused
    QTest::addColumn<QString>("account");
    QTest::addColumn<QString>("shown");
    QTest::addColumn<bool>("canSignIn");
    QTest::addColumn<bool>("canSignOut");

    const int oauth = int(LogOnMethod::OAuth2);
    const int browser = int(OAuthSignIn::Browser);
    QTest::newRow("never signed in") << oauth << browser << "none"
                                     << ""
                                     << "Not signed in" << true << false;
    QTest::newRow("signed in") << oauth << int(OAuthSignIn::Device) << "token"
                               << ""
                               << "Signed in" << true << true;
    QTest::newRow("signed in, account named") << oauth << browser << "token"
                                              << "ann@corp.example"
                                              << "Signed in as ann@corp.example" << true << true;
    QTest::newRow("refused by the provider") << oauth << browser << "refused"
                                             << "ann@corp.example"
                                             << "Sign-in needed" << true << true;
    QTest::newRow("token command") << oauth << int(OAuthSignIn::Command) << "token"
                                   << ""
                                   << "Signed in" << false << false;
    QTest::newRow("password") << int(LogOnMethod::Password) << browser << "token"
                              << ""
                              << "Signed in" << false << false;
}

// The state the stored sign-in gives, and which buttons a user can reach.
void TestAuxDialogs::moreSettingsSignInState()
{
    QFETCH(int, logOn);
    QFETCH(int, method);
    QFETCH(QString, stored);
    QFETCH(QString, account);
    QFETCH(QString, shown);
    QFETCH(bool, canSignIn);
    QFETCH(bool, canSignOut);
    // Only the OAuth part of the pending values is set; the client ID is filled so the state does
    // not depend on it.
    ProfileRecord &r = PendingValues::Values.OAuthFields;
    r.MailLogOn = LogOnMethod(logOn);
    r.OAuthSignInMethod = OAuthSignIn(method);
    r.OAuthClientId = QStringLiteral("client");
    r.OAuthTokenId = OAuthTokenStore::newTokenId();
    QString why;
    // The token record holds a refresh token "RT", the refused flag and the account name; it is
    // saved under a new ID before the dialog reads the state.
    if (stored != u"none")
        QVERIFY(OAuthTokenStore::save(r.OAuthTokenId,
                                      {QStringLiteral("RT"), stored == u"refused", account}, why));
    FrmIntMailMoreSettings dlg;
    QVERIFY(showActive(&dlg));
    QCOMPARE(child<QLabel>(&dlg, "LblOAuthState")->text(), shown);
    QCOMPARE(child<QLabel>(&dlg, "LblOAuthState")->isEnabled(), canSignIn);
    QCOMPARE(child<QPushButton>(&dlg, "CmdOAuthSignIn")->isEnabled(), canSignIn);
    QCOMPARE(child<QPushButton>(&dlg, "CmdOAuthSignOut")->isEnabled(), canSignOut);
    // No sign-in is running, so the waiting frame with the address and code stays hidden.
    QVERIFY(!child<QWidget>(&dlg, "FraOAuthWait")->isVisible());
    compareUniqueAccelerators(&dlg);
}

// The checks of OK come first: no client ID, no sign-in started.
void TestAuxDialogs::moreSettingsSignInNeedsClientId()
{
    FrmIntMailMoreSettings dlg;
    Boxes boxes(&dlg);
    QVERIFY(showActive(&dlg));
    clickButton(child<QRadioButton>(&dlg, "OptLogOnOAuth"));
    QTest::mouseClick(child<QPushButton>(&dlg, "CmdOAuthSignIn"), Qt::LeftButton);
    QCOMPARE(boxes.texts(), QStringList{QStringLiteral("Invalid Client ID")});
    QCOMPARE(boxes.shown[0].focus, QStringLiteral("TxtOAuthClientId"));
    // The refused check leaves no sign-in running, and the state label is unchanged.
    QVERIFY(!dlg.signingIn());
    QCOMPARE(child<QLabel>(&dlg, "LblOAuthState")->text(), QStringLiteral("Not signed in"));
}

// Sign out where the provider cannot be told, or refuses: the sign-in is forgotten here
// all the same, and the message says what the provider was told. (Revocation itself is
// shown against the OAuth test stack.)
void TestAuxDialogs::moreSettingsSignOutWithoutRevocation_data()
{
    QTest::addColumn<bool>("microsoft");
    QTest::addColumn<QString>("told");
    QTest::newRow("Microsoft 365: no revocation")
        << true
        << "Signed out: the provider offers no revocation, so the sign-in stays valid there "
           "until it expires or is revoked in the account's settings.";
    QTest::newRow("revocation refused")
        << false << "Signed out: the provider could not revoke the sign-in (HTTP status 503).";
}

void TestAuxDialogs::moreSettingsSignOutWithoutRevocation()
{
    QFETCH(bool, microsoft);
    QFETCH(QString, told);
    // An issuer whose discovery document names a revocation endpoint that fails.
    ScriptedHttpServer issuer;
    const QString base = issuer.url(QString());
    // First scripted reply: a discovery document whose token and revocation endpoints are built
    // from the server's own base URL. Second reply: 503 for the revocation request.
    issuer.add(200, QStringLiteral("{\"issuer\":\"%1\",\"token_endpoint\":\"%1/token\","
                                   "\"revocation_endpoint\":\"%1/revoke\"}")
                        .arg(base)
                        .toUtf8());
    issuer.add(503, "{}");
    ProfileRecord &r = PendingValues::Values.OAuthFields;
    r.MailLogOn = LogOnMethod::OAuth2;
    // Microsoft 365 makes no request to the issuer at all. Other fetches the discovery document
    // and then posts the revocation, whose form carries token=RT.
    r.OAuthProvider = microsoft ? OAuth::Provider::Microsoft365 : OAuth::Provider::Other;
    r.OAuthIssuer = base;
    r.OAuthClientId = QStringLiteral("client");
    r.OAuthTokenId = OAuthTokenStore::newTokenId();
    QString why;
    // The saved token has no refused flag and no account name.
    QVERIFY(OAuthTokenStore::save(r.OAuthTokenId, {QStringLiteral("RT"), false, {}}, why));

    FrmIntMailMoreSettings dlg;
    Boxes boxes(&dlg);
    QVERIFY(showActive(&dlg));
    QTest::mouseClick(child<QPushButton>(&dlg, "CmdOAuthSignOut"), Qt::LeftButton);
    QCOMPARE(boxes.texts(), QStringList{told});
    QCOMPARE(child<QLabel>(&dlg, "LblOAuthState")->text(), QStringLiteral("Not signed in"));
    // The stored token file is deleted even though the provider never revoked it.
    QVERIFY(!QFile::exists(OAuthTokenStore::directory() + u'/' + r.OAuthTokenId));
    QCOMPARE(issuer.requests().size(), microsoft ? 0 : 2);
    if (!microsoft)
        QCOMPARE(issuer.requests().at(1).form().queryItemValue(QStringLiteral("token")),
                 QStringLiteral("RT"));
}

// Defaults: POP3, folder INBOX, action Delete, filed folder "Filed", and all IMAP boxes greyed for
// POP3.
void TestAuxDialogs::imapSettings()
{
    FrmIntMailMoreSettings dlg;
    QVERIFY(showActive(&dlg));
    auto *protocol = child<QComboBox>(&dlg, "CboInboundProtocol");
    auto *action = child<QComboBox>(&dlg, "CboAfterFiling");
    auto *folder = child<QLineEdit>(&dlg, "TxtImapFolder");
    auto *filed = child<QLineEdit>(&dlg, "TxtImapFiledFolder");
    QCOMPARE(protocol->currentText(), QStringLiteral("POP3"));
    QCOMPARE(folder->text(), QStringLiteral("INBOX"));
    QCOMPARE(action->currentText(), QStringLiteral("Delete"));
    QCOMPARE(filed->text(), QStringLiteral("Filed"));
    QVERIFY(!folder->isEnabled() && !action->isEnabled() && !filed->isEnabled());

    // IMAP enables the folder and the action. The filed folder opens only for "Move to folder"
    // (index 1) and is greyed again by "Keep and mark as seen".
    chooseEntry(protocol, 1);
    QVERIFY(folder->isEnabled() && action->isEnabled());
    QVERIFY(!filed->isEnabled());
    chooseEntry(action, 1);
    QVERIFY(filed->isEnabled());
    chooseEntry(action, 2);
    QVERIFY(!filed->isEnabled());
    chooseEntry(action, 1);
    typeInto(folder, "Orders");
    typeInto(filed, "Orders/Done");
    QTest::mouseClick(child<QPushButton>(&dlg, "cmdOK"), Qt::LeftButton);
    QCOMPARE(dlg.result(), int(QDialog::Accepted));

    PendingValues::AuxValues expected;
    expected.InboundMailProtocol = InboundProtocol::Imap;
    expected.ImapFolder = "Orders";
    expected.AfterFiling = AfterFilingAction::MoveToFolder;
    expected.ImapFiledFolder = "Orders/Done";
    // Switching to IMAP turned the reset 110 into 143, which OK stored with the rest.
    expected.Pop3Port = 143; // proposed when IMAP was chosen
    QCOMPARE(PendingValues::Values, expected);

    FrmIntMailMoreSettings again;
    QCOMPARE(child<QComboBox>(&again, "CboInboundProtocol")->currentText(), QStringLiteral("IMAP"));
    QCOMPARE(child<QComboBox>(&again, "CboAfterFiling")->currentText(),
             QStringLiteral("Move to folder"));
    QCOMPARE(child<QLineEdit>(&again, "TxtImapFolder")->text(), QStringLiteral("Orders"));
    QCOMPARE(child<QLineEdit>(&again, "TxtImapFiledFolder")->text(), QStringLiteral("Orders/Done"));
    // Reopened with IMAP stored, the inbound port label already reads "&IMAP:" and the filed
    // folder is enabled.
    QCOMPARE(child<QLabel>(&again, "lbltxtPop3TcpPort")->text(), QStringLiteral("&IMAP:"));
    QVERIFY(child<QLineEdit>(&again, "TxtImapFiledFolder")->isEnabled());
}

// OK refuses an IMAP profile without a folder, and "Move to folder" without a folder of its
// own; a POP3 profile's IMAP values are not checked.
void TestAuxDialogs::imapChecks_data()
{
    QTest::addColumn<int>("protocol");
    QTest::addColumn<int>("action");
    QTest::addColumn<QString>("folder");
    QTest::addColumn<QString>("filed");
    QTest::addColumn<QString>("message"); // "" when OK passes
    QTest::addColumn<QString>("focus");
    QTest::newRow("IMAP, delete") << 1 << 0 << "INBOX"
                                  << ""
                                  << ""
                                  << "";
    QTest::newRow("IMAP, keep, no filed folder") << 1 << 2 << "Orders"
                                                 << ""
                                                 << ""
                                                 << "";
    QTest::newRow("POP3, blank folder") << 0 << 1 << ""
                                        << ""
                                        << ""
                                        << "";
    // A folder made only of blanks counts as empty.
    QTest::newRow("IMAP, blank folder") << 1 << 0 << "  "
                                        << "Filed"
                                        << "Invalid IMAP Folder"
                                        << "TxtImapFolder";
    QTest::newRow("move, blank filed folder") << 1 << 1 << "INBOX"
                                              << ""
                                              << "Invalid Folder for Filed Messages"
                                              << "TxtImapFiledFolder";
    // INBOX matches in any letter case, so "Inbox" and "INBOX" are the same folder; other names
    // are compared exactly, so "Orders" and "orders" differ (next row).
    QTest::newRow("move into the folder read")
        << 1 << 1 << "Inbox"
        << "INBOX"
        << "The Folder for Filed Messages must differ from the IMAP Folder"
        << "TxtImapFiledFolder";
    QTest::newRow("move, other case of a folder") << 1 << 1 << "Orders"
                                                  << "orders"
                                                  << ""
                                                  << "";
}

void TestAuxDialogs::imapChecks()
{
    QFETCH(int, protocol);
    QFETCH(int, action);
    QFETCH(QString, folder);
    QFETCH(QString, filed);
    QFETCH(QString, message);
    QFETCH(QString, focus);

    FrmIntMailMoreSettings dlg;
    Boxes boxes(&dlg);
    QVERIFY(showActive(&dlg));
    chooseEntry(child<QComboBox>(&dlg, "CboInboundProtocol"), 1); // the boxes take typing
    chooseEntry(child<QComboBox>(&dlg, "CboAfterFiling"), 1);
    typeInto(child<QLineEdit>(&dlg, "TxtImapFolder"), folder);
    typeInto(child<QLineEdit>(&dlg, "TxtImapFiledFolder"), filed);
    chooseEntry(child<QComboBox>(&dlg, "CboAfterFiling"), action);
    // The row's action and protocol are chosen last, after typing; a POP3 row therefore keeps its
    // blank folder, which OK does not check.
    chooseEntry(child<QComboBox>(&dlg, "CboInboundProtocol"), protocol);
    QTest::mouseClick(child<QPushButton>(&dlg, "cmdOK"), Qt::LeftButton);
    if (message.isEmpty()) {
        QVERIFY2(boxes.shown.isEmpty(), qPrintable(boxes.texts().join('|')));
        QCOMPARE(dlg.result(), int(QDialog::Accepted));
        QCOMPARE(int(PendingValues::Values.InboundMailProtocol), protocol);
        QCOMPARE(int(PendingValues::Values.AfterFiling), action);
        QCOMPARE(PendingValues::Values.ImapFolder, folder);
        QCOMPARE(PendingValues::Values.ImapFiledFolder, filed);
        return;
    }
    refusedWith(dlg, boxes, message, focus);
}

// The inbound port follows the protocol as it follows the mode: a usual port of POP3 or
// IMAP becomes the usual port of the protocol and mode chosen; "Use Defaults" too.
void TestAuxDialogs::protocolProposesPort_data()
{
    QTest::addColumn<int>("mode");
    QTest::addColumn<QString>("port");
    QTest::addColumn<int>("protocol");
    QTest::addColumn<QString>("proposed");
    QTest::addColumn<QString>("defaults");
    QTest::newRow("110 to IMAP") << 0 << "110" << 1 << "143"
                                 << "143";
    QTest::newRow("110 STARTTLS to IMAP") << 1 << "110" << 1 << "143"
                                          << "143";
    QTest::newRow("995 to IMAP") << 2 << "995" << 1 << "993"
                                 << "993";
    QTest::newRow("143 to POP3") << 0 << "143" << 0 << "110"
                                 << "110";
    QTest::newRow("993 to POP3") << 2 << "993" << 0 << "995"
                                 << "995";
    QTest::newRow("own port to IMAP") << 0 << "1143" << 1 << "1143"
                                      << "143";
    QTest::newRow("SMTP's 587 to IMAP") << 2 << "587" << 1 << "587"
                                        << "993";
}

void TestAuxDialogs::protocolProposesPort()
{
    QFETCH(int, mode);
    QFETCH(QString, port);
    QFETCH(int, protocol);
    QFETCH(QString, proposed);
    QFETCH(QString, defaults);

    FrmIntMailMoreSettings dlg;
    QVERIFY(showActive(&dlg));
    auto *protocolBox = child<QComboBox>(&dlg, "CboInboundProtocol");
    // Starts from the other protocol so that the final choice is a real change, then sets the mode
    // and types the port.
    chooseEntry(protocolBox, 1 - protocol);
    chooseEntry(child<QComboBox>(&dlg, "CboPop3Security"), mode);
    auto *portBox = child<QLineEdit>(&dlg, "txtPop3TcpPort");
    typeInto(portBox, port);
    chooseEntry(protocolBox, protocol);
    QCOMPARE(portBox->text(), proposed);
    // A protocol change touches only the inbound box; the SMTP box keeps its 25.
    QCOMPARE(child<QLineEdit>(&dlg, "txtSmtpTcpPort")->text(), QStringLiteral("25"));
    QTest::mouseClick(child<QPushButton>(&dlg, "CmdDefTcpPorts"), Qt::LeftButton);
    QCOMPARE(portBox->text(), defaults);
}

// QTEST_MAIN creates a QApplication, which the dialogs' widgets need.
QTEST_MAIN(TestAuxDialogs)
#include "tst_auxdialogs.moc"
