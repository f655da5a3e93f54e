#pragma once

#include "config/store/ProfileValidation.h"

#include <QList>
#include <QString>

#include <functional>

class QDialog;
class QHBoxLayout;
class QLabel;
class QLineEdit;
class QPushButton;
class QWidget;

// Helpers shared by the profile editor and its smaller dialogs.

// One text a user sees in a dialog, found by the objectName of its control. A dialog keeps
// all of its texts in one list of these, so a test can walk the list against the widgets.
struct DialogText {
    enum class Kind {
        Caption,    // window title, button, check box, option, group box title, label text
        BuddyLabel, // the text of the label whose buddy is the control
        ToolTip,    // the control's tool tip
        Tab,        // tab `index` of a QTabWidget
        TabToolTip, // tool tip of tab `index`
        Item,       // entry `index` of a QComboBox
        Content     // initial text of a text box
    };
    const char *control;
    Kind kind;
    int index;
    QString text;
};

// Sets every text of the list on the widgets below root (root itself included).
void ApplyDialogTexts(QWidget *root, const QList<DialogText> &texts);
// The text the widgets below root show for one row; a null QString when the control is
// missing or has no text of that kind.
QString ShownDialogText(QWidget *root, const DialogText &row);

// The header of a dialog: an image and a caption label in bold 12 pt of the default sans
// font, dark blue. The label gets labelName as its objectName.
QWidget *MakeDialogHeader(QWidget *parent, const QString &labelName, QLabel **label);

// Text boxes of the dialogs: the "select" of a validation (whole text selected, focus).
void SelectWholeText(QLineEdit *box);

// How a dialog shows what a ProfileValidation check reports: showPage brings the tab
// to the front (none for a dialog without tabs), the text box named by the issue is selected
// and focused, the box appears (a question with Yes and No; true for Yes), then followUp
// opens the dialog the issue asks for.
ProfileValidation::Reporter
DialogReporter(QWidget *dialog, std::function<void(ProfileValidation::Tab)> showPage = {},
               std::function<void(ProfileValidation::FollowUp)> followUp = {});

// A text box that takes digits only (typed or pasted), at most maxDigits of them.
void MakeDigitsOnly(QLineEdit *box, int maxDigits);

// Window of a fixed dialog: title bar without minimize and maximize boxes; with or without
// the close box. The size follows the layout.
void SetFixedDialogWindow(QDialog *dialog, bool closeBox);

// The row of cmdOK "OK", cmdCancel "Cancel" (which rejects the dialog, as Esc does) and
// cmdHelp "Help" at the foot of a dialog. F1 without modifiers and cmdHelp call help.
QHBoxLayout *MakeDialogButtons(QDialog *dialog, const std::function<void()> &help);

// A text box wide enough for n characters of its font.
void SetWidthInChars(QLineEdit *box, int n);

// A label for control with the given text and the objectName "lbl" + control's name.
QLabel *MakeBuddyLabel(QWidget *control, const QString &text = QString());
