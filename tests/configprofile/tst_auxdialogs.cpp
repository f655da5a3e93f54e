// The three smaller dialogs of the profile editor (Part 3.5): their texts, their checks
// with the Part's messages, and OK/Cancel on the editor's pending values.

#include "DialogTestSupport.h"

#include "config/FrmInfFileContens.h"
#include "config/FrmOutSendOptions.h"
#include "config/PendingValues.h"

#include <QCheckBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QtTest>

using namespace prftest;
using K = DialogText::Kind;

class TestAuxDialogs : public QObject
{
    Q_OBJECT
private slots:
    // Qt Test calls init before every test function, so each test starts from reset aux values.
    // The failure paths compare PendingValues::Values with a default-constructed AuxValues and
    // rely on this reset having removed whatever an earlier test's OK stored.
    void init() { PendingValues::ResetAuxValues(); }

    // Each name ending in _data feeds rows to the test function of the same name. Qt Test runs
    // that function once per row, with QFETCH reading the row's columns.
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
    void sendOptionsCancelKeepsPending();
};

// ---- FrmInfFileContens ---------------------------------------------------------------------

void TestAuxDialogs::contentsTexts()
{
    // Each row holds an object name, a kind, an index and the expected text. BuddyLabel rows name
    // a line edit (the same names appear in kContentBoxes as QLineEdits), not a label. An
    // ampersand marks the mnemonic letter, so every box in the dialog gets a different one: L, i,
    // n, e.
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
    // This checks in two steps. First the static table must equal the literal list, then a built
    // dialog must show the table's texts. So a change to the table alone fails here, and a widget
    // that ignores the table fails in the second step.
    compareTables(FrmInfFileContens::Texts(), expected);
    FrmInfFileContens dlg;
    compareTexts(&dlg, FrmInfFileContens::Texts());
    QCOMPARE(FrmInfFileContens::HelpTopic(), QStringLiteral("html/ConteudoFileInf.htm"));
    // The title bar may have neither a close button nor minimise and maximise buttons.
    QVERIFY(!(dlg.windowFlags() & Qt::WindowCloseButtonHint));
    QVERIFY(!(dlg.windowFlags() & Qt::WindowMinMaxButtonsHint));
}

namespace
{
// There are four groups of three boxes each: address, subject, message text, attachment file. Each
// group is a line-number box followed by the first and second separator. Index i % 3 == 0 is
// therefore a line box, as contentsLimits relies on. The input rows are built in this order.
const char *const kContentBoxes[12] = {"TxtAdressLin",  "TxtAdress1Sep",  "TxtAdress2Sep",
                                       "TxtSubjectLin", "TxtSubject1Sep", "TxtSubject2Sep",
                                       "TxtMsgLin",     "TxtMsg1Sep",     "TxtMsg2Sep",
                                       "TxtFileLin",    "TxtFile1Sep",    "TxtFile2Sep"};
}

void TestAuxDialogs::contentsChecks_data()
{
    QTest::addColumn<QStringList>("input"); // the twelve boxes, in kContentBoxes order
    QTest::addColumn<QString>("message");   // "" when OK passes
    QTest::addColumn<QString>("focus");

    // A valid address group starts most rows because the address is required: the "nothing" row
    // fails on TxtAdressLin. The other groups can stay wholly blank.
    const QStringList address = {"1", "<", ">"};
    const QStringList none = {"", "", ""};
    // Joins four three-entry groups into the twelve inputs. For example, row(address, none, none,
    // none) gives "1", "<", ">" followed by nine empty strings.
    auto row = [](const QStringList &a, const QStringList &s, const QStringList &m,
                  const QStringList &f) { return a + s + m + f; };
    const QString line = "Invalid line number";
    const QString sep = "Invalid separator";

    QTest::newRow("address only") << row(address, none, none, none) << ""
                                  << "";
    QTest::newRow("all four") << row(address, {"2", "S:", "|"}, {"3", "T:", "|"}, {"4", "F:", "|"})
                              << ""
                              << "";
    // Every blank box fails on the address line, so an empty profile of this dialog is never
    // accepted.
    QTest::newRow("nothing") << row(none, none, none, none) << line << "TxtAdressLin";
    QTest::newRow("address line 0")
        << row({"0", "<", ">"}, none, none, none) << line << "TxtAdressLin";
    QTest::newRow("address line word")
        << row({"ab", "<", ">"}, none, none, none) << line << "TxtAdressLin";
    QTest::newRow("address sep1") << row({"1", "", ">"}, none, none, none) << sep
                                  << "TxtAdress1Sep";
    QTest::newRow("address sep2") << row({"1", "<", ""}, none, none, none) << sep
                                  << "TxtAdress2Sep";
    // Only the subject's first separator is filled, yet the error lands on its line box. One
    // non-empty box makes the whole group subject to the checks, starting with its line number.
    QTest::newRow("subject only sep1")
        << row(address, {"", "x", ""}, none, none) << line << "TxtSubjectLin";
    QTest::newRow("subject sep1") << row(address, {"2", "", ">"}, none, none) << sep
                                  << "TxtSubject1Sep";
    QTest::newRow("subject sep2") << row(address, {"2", "<", ""}, none, none) << sep
                                  << "TxtSubject2Sep";
    QTest::newRow("text line") << row(address, none, {"0", "<", ">"}, none) << line << "TxtMsgLin";
    QTest::newRow("text sep1") << row(address, none, {"3", "", ">"}, none) << sep << "TxtMsg1Sep";
    QTest::newRow("text sep2") << row(address, none, {"3", "<", ""}, none) << sep << "TxtMsg2Sep";
    // Only the file's second separator is typed, which likewise puts the whole file group under
    // check and fails first on its empty line box.
    QTest::newRow("file line") << row(address, none, none, {"", "", "x"}) << line << "TxtFileLin";
    QTest::newRow("file sep1") << row(address, none, none, {"4", "", ">"}) << sep << "TxtFile1Sep";
    QTest::newRow("file sep2") << row(address, none, none, {"4", "<", ""}) << sep << "TxtFile2Sep";
    QTest::newRow("subject before text")
        << row(address, {"2", "", ""}, {"0", "", ""}, none) << sep << "TxtSubject1Sep";
    // Separators made only of spaces pass, so separators are not trimmed before the emptiness
    // check.
    QTest::newRow("blank separators") << row({"1", " ", " "}, none, none, none) << ""
                                      << "";
    // "-1" passes while "0" and "ab" fail. The line check rejects zero and non-numbers, but not
    // negative numbers.
    QTest::newRow("negative line") << row({"-1", "<", ">"}, none, none, none) << ""
                                   << "";
}

void TestAuxDialogs::contentsChecks()
{
    QFETCH(QStringList, input);
    QFETCH(QString, message);
    QFETCH(QString, focus);

    FrmInfFileContens dlg;
    // Boxes records every message box the dialog raises. For each one it keeps the text, the icon,
    // the object name of the focused widget and the selected text at the moment it was shown.
    Boxes boxes(&dlg);
    QVERIFY(showActive(&dlg));
    for (int i = 0; i < 12; ++i)
        typeInto(child<QLineEdit>(&dlg, kContentBoxes[i]), input[i]);
    QTest::mouseClick(child<QPushButton>(&dlg, "cmdOK"), Qt::LeftButton);

    if (message.isEmpty()) {
        // The joined texts of any unexpected boxes become the failure message.
        QVERIFY2(boxes.shown.isEmpty(), qPrintable(boxes.texts().join('|')));
        QCOMPARE(dlg.result(), int(QDialog::Accepted));
        QVERIFY(!dlg.isVisible());
        return;
    }
    // A failing row must raise exactly one warning and keep the dialog open. Focus goes to the
    // offending box with its whole text selected, both while the warning shows and afterwards.
    QCOMPARE(boxes.texts(), QStringList{message});
    QCOMPARE(boxes.shown[0].icon, QMessageBox::Warning);
    QCOMPARE(boxes.shown[0].focus, focus);
    QVERIFY(dlg.isVisible());
    QCOMPARE(dlg.focusWidget()->objectName(), focus);
    auto *box = child<QLineEdit>(&dlg, qPrintable(focus));
    // For an empty offending box, selectedText and text are both empty, so this comparison also
    // holds when nothing can be selected.
    QCOMPARE(box->selectedText(), box->text());
    QCOMPARE(boxes.shown[0].selected, box->text());
    QCOMPARE(PendingValues::Values, PendingValues::AuxValues()); // nothing taken
}

void TestAuxDialogs::contentsLoadsPending()
{
    // After a reset: empty boxes, delete checked.
    {
        FrmInfFileContens dlg;
        for (const char *name : kContentBoxes)
            QCOMPARE(child<QLineEdit>(&dlg, name)->text(), QString());
        // After a reset the delete box starts checked, so the single click below unchecks it and
        // DeleteAttachmentFile is expected false.
        QVERIFY(child<QCheckBox>(&dlg, "ChkDeleteInterchange")->isChecked());
    }
    // OK takes numbers as they begin, separators exactly as typed.
    {
        FrmInfFileContens dlg;
        Boxes boxes(&dlg);
        QVERIFY(showActive(&dlg));
        const QStringList input = {"-1", " ", "  ", "2x", "Subject:", ";",
                                   "",   "",  "",   "7",  "<",        ">"};
        for (int i = 0; i < 12; ++i)
            typeInto(child<QLineEdit>(&dlg, kContentBoxes[i]), input[i]);
        QTest::mouseClick(child<QCheckBox>(&dlg, "ChkDeleteInterchange"), Qt::LeftButton);
        QTest::mouseClick(child<QPushButton>(&dlg, "cmdOK"), Qt::LeftButton);
        QVERIFY(boxes.shown.isEmpty());
    }
    // Fields not set here keep their default values, so the blank message-text group must store
    // nothing.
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
    // "2x" comes back as "2" because only the parsed number was stored, not the typed text.
    const QStringList shown = {"-1", " ", "  ", "2", "Subject:", ";", "", "", "", "7", "<", ">"};
    for (int i = 0; i < 12; ++i)
        QCOMPARE(child<QLineEdit>(&again, kContentBoxes[i])->text(), shown[i]);
    QVERIFY(!child<QCheckBox>(&again, "ChkDeleteInterchange")->isChecked());
}

void TestAuxDialogs::contentsCancelKeepsPending()
{
    // These values are set before the dialog opens, so the dialog loads them and the test can show
    // that edits made in it are dropped.
    PendingValues::Values.AddressLine = 3;
    PendingValues::Values.AddressSep1 = "To:";
    PendingValues::Values.AddressSep2 = ";";
    const PendingValues::AuxValues before = PendingValues::Values;
    // Pass 0 leaves with Cancel, pass 1 with Escape in a line edit. Both must reject without
    // storing the typed line numbers or the toggled checkbox.
    for (int how = 0; how < 2; ++how) {
        FrmInfFileContens dlg;
        QVERIFY(showActive(&dlg));
        typeInto(child<QLineEdit>(&dlg, "TxtAdressLin"), "9");
        typeInto(child<QLineEdit>(&dlg, "TxtMsgLin"), "4");
        QTest::mouseClick(child<QCheckBox>(&dlg, "ChkDeleteInterchange"), Qt::LeftButton);
        if (how == 0)
            QTest::mouseClick(child<QPushButton>(&dlg, "cmdCancel"), Qt::LeftButton);
        else
            QTest::keyClick(child<QLineEdit>(&dlg, "TxtMsgLin"), Qt::Key_Escape);
        QCOMPARE(dlg.result(), int(QDialog::Rejected));
        QVERIFY(!dlg.isVisible());
        QCOMPARE(PendingValues::Values, before);
    }
    FrmInfFileContens again;
    // A newly built dialog shows the values set before the loop, not the "9" typed in either pass.
    QCOMPARE(child<QLineEdit>(&again, "TxtAdressLin")->text(), QStringLiteral("3"));
    QCOMPARE(child<QLineEdit>(&again, "TxtAdress1Sep")->text(), QStringLiteral("To:"));
}

void TestAuxDialogs::contentsLimits()
{
    FrmInfFileContens dlg;
    QVERIFY(showActive(&dlg));
    for (int i = 0; i < 12; ++i) {
        auto *box = child<QLineEdit>(&dlg, kContentBoxes[i]);
        // Thirteen characters are typed into every box. Line boxes (i % 3 == 0) keep 3 of them and
        // separator boxes keep 10, which shows the two length limits.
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
    QCOMPARE(FrmOutSendOptions::HelpTopic(), QStringLiteral("Html/Cfg_Outbound_SndOptions.htm"));
    // Unlike the other dialog, only the close button is checked here; minimise and maximise hints
    // are not tested.
    QVERIFY(!(dlg.windowFlags() & Qt::WindowCloseButtonHint));
}

void TestAuxDialogs::sendOptionsChecks_data()
{
    QTest::addColumn<QString>("recipient");
    QTest::addColumn<QString>("message"); // "" when OK passes

    QTest::newRow("empty") << ""
                           << "Invalid Email Address";
    // A recipient made only of spaces is rejected like an empty one, while the stored value of an
    // accepted recipient keeps its spaces (see sendOptionsLoadsPending).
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
        // An accepted recipient is stored exactly as typed.
        QCOMPARE(PendingValues::Values.SendRecipient, recipient);
        return;
    }
    QCOMPARE(boxes.texts(), QStringList{message});
    QCOMPARE(boxes.shown[0].icon, QMessageBox::Warning);
    // The warning puts focus on the recipient box with its whole text selected, and nothing
    // reaches the pending values.
    QCOMPARE(boxes.shown[0].focus, QStringLiteral("TxtRecAddress"));
    QCOMPARE(boxes.shown[0].selected, recipient);
    QVERIFY(dlg.isVisible());
    QCOMPARE(PendingValues::Values, PendingValues::AuxValues());
}

void TestAuxDialogs::sendOptionsLoadsPending()
{
    {
        FrmOutSendOptions dlg;
        QVERIFY(showActive(&dlg));
        // The leading and trailing spaces must survive into the stored value.
        typeInto(child<QLineEdit>(&dlg, "TxtRecAddress"), " a@example.org;b@example.org ");
        typeInto(child<QLineEdit>(&dlg, "TxtSubject"), "  Daily report ");
        auto *text = child<QPlainTextEdit>(&dlg, "TxtMsgText");
        text->setFocus();
        QTest::keyClicks(text, "Line one");
        // Return inside the message text adds a line break rather than accepting the dialog, as
        // the stored "Line one\nLine two" shows.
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
    // A lone CR counts as a break as well: "a\r\nb\rc" shows as three lines, a, b and c.
    FrmOutSendOptions crlf;
    QCOMPARE(child<QPlainTextEdit>(&crlf, "TxtMsgText")->toPlainText(), QStringLiteral("a\nb\nc"));
}

void TestAuxDialogs::sendOptionsCancelKeepsPending()
{
    // This value is set before the dialog opens, so both passes below must leave it untouched.
    PendingValues::Values.SendRecipient = "keep@example.org";
    const PendingValues::AuxValues before = PendingValues::Values;
    // Pass 0 uses Cancel and pass 1 uses Escape in the subject box. Neither may store the typed
    // recipient or subject.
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

// QTEST_MAIN supplies main, which creates the application object and runs every private slot. The
// moc include is needed because the Q_OBJECT class is declared in this .cpp file.
QTEST_MAIN(TestAuxDialogs)
#include "tst_auxdialogs.moc"
