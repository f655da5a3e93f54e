/*
 * Edits, for each of the recipient address, subject, message text and attachment path, the line of
 * an information file and the two separators around the value, plus whether the attachment is
 * deleted afterwards. The constructor builds one row of three boxes per item and names every
 * widget after its entry in kTexts, so that ApplyDialogTexts can give each one its caption.
 * loadPending then copies PendingValues::Values into the boxes. OK reads the boxes into a
 * ProfileForm and has ProfileValidation check it. Only when the check passes are the same fields
 * written to PendingValues::Values and the dialog accepted.
 */
#include "config/FrmInfFileContens.h"

#include "config/ConfHelp.h"
#include "config/PendingValues.h"
#include "config/store/AutoExitSetting.h"

#include <QCheckBox>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace
{
using K = DialogText::Kind;

// Maximum length and display width of a line-number box: three characters, so at most 999, or -99
// with a sign.
constexpr int LineNumberChars = 3;
// Maximum length and width of each separator box.
constexpr int SeparatorChars = 10;

// "Nº" and the blank before the colon are the established spelling.
const QList<DialogText> kTexts = {
    {"FrmInfFileContens", K::Caption, 0, QStringLiteral("Information Files Contents")},
    {"LblCaption", K::Caption, 0, QStringLiteral("Information Files Contents")},
    {"FraAdress", K::Caption, 0, QStringLiteral("Recipient Address")},
    {"TxtAdressLin", K::BuddyLabel, 0, QStringLiteral("&Line Nº :")},
    {"TxtAdress1Sep", K::BuddyLabel, 0, QStringLiteral("Between:")},
    {"TxtAdress2Sep", K::BuddyLabel, 0, QStringLiteral("And")},
    {"FraMessage", K::Caption, 0, QStringLiteral("Message")},
    {"FraSubject", K::Caption, 0, QStringLiteral("Subject")},
    {"TxtSubjectLin", K::BuddyLabel, 0, QStringLiteral("L&ine Nº :")},
    {"TxtSubject1Sep", K::BuddyLabel, 0, QStringLiteral("Between:")},
    {"TxtSubject2Sep", K::BuddyLabel, 0, QStringLiteral("And")},
    {"FraMsgText", K::Caption, 0, QStringLiteral("Message Text")},
    {"TxtMsgLin", K::BuddyLabel, 0, QStringLiteral("Li&ne Nº :")},
    {"TxtMsg1Sep", K::BuddyLabel, 0, QStringLiteral("Between:")},
    {"TxtMsg2Sep", K::BuddyLabel, 0, QStringLiteral("And")},
    {"FraFile", K::Caption, 0, QStringLiteral("Attachment File path")},
    {"TxtFileLin", K::BuddyLabel, 0, QStringLiteral("Lin&e Nº :")},
    {"TxtFile1Sep", K::BuddyLabel, 0, QStringLiteral("Between:")},
    {"TxtFile2Sep", K::BuddyLabel, 0, QStringLiteral("And")},
    {"ChkDeleteInterchange", K::Caption, 0,
     QStringLiteral("&Delete Attachment File After Message Processing")},
    {"cmdOK", K::Caption, 0, QStringLiteral("OK")},
    {"cmdCancel", K::Caption, 0, QStringLiteral("Cancel")},
    {"cmdHelp", K::Caption, 0, QStringLiteral("Help")},
};

// The length limit and the width in characters are the same number, so the whole allowed text is
// visible. The object name is the key that the BuddyLabel entries of kTexts use to label the box.
QLineEdit *makeBox(QWidget *parent, const char *name, int maxLength)
{
    auto *box = new QLineEdit(parent);
    box->setObjectName(QLatin1String(name));
    box->setMaxLength(maxLength);
    SetWidthInChars(box, maxLength);
    return box;
}

// A stored 0 shows as an empty box rather than "0". For example, 7 gives "7" and 0 gives "".
QString lineText(qint16 line)
{
    return line != 0 ? QString::number(line) : QString();
}
} // namespace

const QList<DialogText> &FrmInfFileContens::Texts()
{
    return kTexts;
}

QString FrmInfFileContens::HelpTopic()
{
    return QStringLiteral("html/ConteudoFileInf.htm");
}

// Widgets are created before ApplyDialogTexts runs, because it finds them by object name. The
// pending values are loaded last, into boxes that already exist.
FrmInfFileContens::FrmInfFileContens(QWidget *parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("FrmInfFileContens"));
    auto *top = new QVBoxLayout(this);
    top->addWidget(MakeDialogHeader(this, QStringLiteral("LblCaption"), nullptr));

    // One row: line number, then the two separators.
    auto makeGroup = [this](QWidget *parent, const char *frame, const char *line, const char *sep1,
                            const char *sep2, LineGroup &group) {
        // The group box takes the frame's name so that its Caption entry titles it. The three
        // boxes are stored through the LineGroup reference, which is how m_address, m_subject,
        // m_message and m_file get their pointers.
        auto *box = new QGroupBox(parent);
        box->setObjectName(QLatin1String(frame));
        auto *row = new QHBoxLayout(box);
        group.line = makeBox(box, line, LineNumberChars);
        group.sep1 = makeBox(box, sep1, SeparatorChars);
        group.sep2 = makeBox(box, sep2, SeparatorChars);
        row->addWidget(MakeBuddyLabel(group.line));
        row->addWidget(group.line);
        // A gap between the line number and the separator pair.
        row->addSpacing(12);
        row->addWidget(MakeBuddyLabel(group.sep1));
        row->addWidget(group.sep1);
        row->addWidget(MakeBuddyLabel(group.sep2));
        row->addWidget(group.sep2);
        // The stretch keeps the boxes packed to the left instead of spread across the row.
        row->addStretch(1);
        return box;
    };

    top->addWidget(
        makeGroup(this, "FraAdress", "TxtAdressLin", "TxtAdress1Sep", "TxtAdress2Sep", m_address));
    // The subject, message text and attachment rows share one frame; the address row stays outside
    // it.
    auto *message = new QGroupBox(this);
    message->setObjectName(QStringLiteral("FraMessage"));
    auto *messageRows = new QVBoxLayout(message);
    messageRows->addWidget(makeGroup(message, "FraSubject", "TxtSubjectLin", "TxtSubject1Sep",
                                     "TxtSubject2Sep", m_subject));
    messageRows->addWidget(
        makeGroup(message, "FraMsgText", "TxtMsgLin", "TxtMsg1Sep", "TxtMsg2Sep", m_message));
    messageRows->addWidget(
        makeGroup(message, "FraFile", "TxtFileLin", "TxtFile1Sep", "TxtFile2Sep", m_file));
    top->addWidget(message);

    m_delete = new QCheckBox(this);
    m_delete->setObjectName(QStringLiteral("ChkDeleteInterchange"));
    top->addWidget(m_delete);

    top->addLayout(MakeDialogButtons(this, [] { ConfHelp::ShowHelpTopic(HelpTopic()); }));
    // The OK button is looked up by the name "cmdOK", which MakeDialogButtons gives it, so it must
    // run first.
    connect(findChild<QPushButton *>(QStringLiteral("cmdOK")), &QPushButton::clicked, this,
            &FrmInfFileContens::cmdOK_Click);

    // Fills captions, buddy labels and the window title from kTexts now that every named widget
    // exists.
    ApplyDialogTexts(this, kTexts);
    SetFixedDialogWindow(this, false);
    loadPending();
}

void FrmInfFileContens::loadPending()
{
    // Reads the editor's shared pending values; nothing is changed until OK.
    const PendingValues::AuxValues &v = PendingValues::Values;
    auto load = [](const LineGroup &g, qint16 line, const QString &s1, const QString &s2) {
        g.line->setText(lineText(line));
        g.sep1->setText(s1);
        g.sep2->setText(s2);
    };
    load(m_address, v.AddressLine, v.AddressSep1, v.AddressSep2);
    load(m_subject, v.SubjectLine, v.SubjectSep1, v.SubjectSep2);
    load(m_message, v.MessageLine, v.MessageSep1, v.MessageSep2);
    load(m_file, v.AttachmentLine, v.AttachmentSep1, v.AttachmentSep2);
    // The delete flag has no box of its own and is loaded separately from the four groups.
    m_delete->setChecked(v.DeleteAttachmentFile);
}

// Only the line number 0 is refused: a negative number passes. Blanks are valid separators. An
// optional group holding any text is checked.
bool FrmInfFileContens::cmdOK_Click()
{
    // The record and the pending values share the field names; a line number is the number
    // its box begins with.
    auto collect = [this](auto &to) {
        // The number is narrowed to qint16, the type the record uses. The three-character box
        // keeps it within range.
        auto take = [](const LineGroup &g, qint16 &line, QString &s1, QString &s2) {
            line = qint16(AutoExitSetting::LeadingNumber(g.line->text()));
            s1 = g.sep1->text();
            s2 = g.sep2->text();
        };
        take(m_address, to.AddressLine, to.AddressSep1, to.AddressSep2);
        take(m_subject, to.SubjectLine, to.SubjectSep1, to.SubjectSep2);
        take(m_message, to.MessageLine, to.MessageSep1, to.MessageSep2);
        take(m_file, to.AttachmentLine, to.AttachmentSep1, to.AttachmentSep2);
    };
    // A group counts as typed if any one of its three boxes holds text, even a single blank
    // separator.
    auto typed = [](const LineGroup &g) {
        return !g.line->text().isEmpty() || !g.sep1->text().isEmpty() || !g.sep2->text().isEmpty();
    };
    ProfileValidation::ProfileForm form;
    // The check runs on a separate record, so a refused OK leaves the pending values untouched.
    collect(form.Record);
    // Only the three groups inside the Message frame are flagged, in the order subject, message
    // text, attachment. The address group is not part of this array.
    form.ContentsTyped = std::array<bool, 3>{typed(m_subject), typed(m_message), typed(m_file)};
    if (!ProfileValidation::TesteInfFileContensValues(form, DialogReporter(this)))
        return false;

    PendingValues::AuxValues &v = PendingValues::Values;
    // The same collect lambda, reused now that the checks have passed.
    collect(v);
    // The delete flag is not in the checked record, so it is written only here.
    v.DeleteAttachmentFile = m_delete->isChecked();
    accept();
    return true;
}
