/*
 * Builds the send-options dialog: a recipient line, a subject line and a multi-line message text,
 * each filled from PendingValues::Values when it is constructed. ApplyDialogTexts finds controls
 * by objectName, so the objectNames set in the constructor must match the rows of kTexts. OK
 * refuses a blank recipient, then writes all three fields back to the pending values and accepts
 * the dialog. A message text the user left untouched goes back exactly as stored; an edited one is
 * given the stored text's line-end style through storedLines.
 */
#include "config/FrmOutSendOptions.h"

#include "config/ConfHelp.h"
#include "config/ConfModule.h"
#include "config/PendingValues.h"

#include <QFormLayout>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace
{
using K = DialogText::Kind;

// Rows are keyed by objectName; a BuddyLabel row captions the label that MakeBuddyLabel places
// beside that edit.
const QList<DialogText> kTexts = {
    {"FrmOutSendOptions", K::Caption, 0, QStringLiteral("Send Options")},
    {"LblCaption", K::Caption, 0, QStringLiteral("Send Options")},
    {"TxtRecAddress", K::BuddyLabel, 0, QStringLiteral("&Recipient Address:")},
    {"TxtSubject", K::BuddyLabel, 0, QStringLiteral("&Subject:")},
    {"FraMsgText", K::Caption, 0, QStringLiteral("&Message Text")},
    {"cmdOK", K::Caption, 0, QStringLiteral("OK")},
    {"cmdCancel", K::Caption, 0, QStringLiteral("Cancel")},
    {"cmdHelp", K::Caption, 0, QStringLiteral("Help")},
};

// The text box breaks lines at LF only.
QString shownLines(QString stored)
{
    // CR LF is replaced first so the pair becomes one LF rather than two, then any lone CR:
    // "a\r\nb\rc" shows as "a\nb\nc".
    return stored.replace(QStringLiteral("\r\n"), QStringLiteral("\n")).replace(u'\r', u'\n');
}

// An edited text keeps the line ends the stored one had (the first break decides), so a
// text written with CR LF stays so.
QString storedLines(QString edited, const QString &stored)
{
    const qsizetype cr = stored.indexOf(u'\r');
    const qsizetype lf = stored.indexOf(u'\n');
    // Only the first break counts. For stored "x\ny\r\n", lf is 1 and cr is 3, so the edit keeps
    // its LFs; a stored text with no CR at all also keeps them.
    if (cr < 0 || (lf >= 0 && lf < cr))
        return edited;
    // For stored "x\r\ny", cr is 1 and mid(1, 2) is "\r\n", so an edited "p\nq" becomes "p\r\nq";
    // a lone CR instead gives "p\rq".
    const bool crlf = stored.mid(cr, 2) == QStringLiteral("\r\n");
    return edited.replace(u'\n', crlf ? QStringLiteral("\r\n") : QStringLiteral("\r"));
}
} // namespace

const QList<DialogText> &FrmOutSendOptions::Texts()
{
    return kTexts;
}

QString FrmOutSendOptions::Message(Msg msg)
{
    switch (msg) {
    case Msg::InvalidEmailAddress:
        return QStringLiteral("Invalid Email Address");
    }
    return QString();
}

QString FrmOutSendOptions::HelpTopic()
{
    return QStringLiteral("Html/Cfg_Outbound_SndOptions.htm");
}

FrmOutSendOptions::FrmOutSendOptions(QWidget *parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("FrmOutSendOptions"));
    auto *top = new QVBoxLayout(this);
    top->addWidget(MakeDialogHeader(this, QStringLiteral("LblCaption"), nullptr));

    auto *form = new QFormLayout;
    m_recipient = new QLineEdit(this);
    m_recipient->setObjectName(QStringLiteral("TxtRecAddress"));
    m_subject = new QLineEdit(this);
    m_subject->setObjectName(QStringLiteral("TxtSubject"));
    // About 48 average characters wide. Only the recipient gets this minimum width.
    const int width = QFontMetrics(font()).averageCharWidth() * 48;
    m_recipient->setMinimumWidth(width);
    form->addRow(MakeBuddyLabel(m_recipient), m_recipient);
    form->addRow(MakeBuddyLabel(m_subject), m_subject);
    top->addLayout(form);

    // The group's accelerator moves the focus into the text.
    auto *group = new QGroupBox(this);
    group->setObjectName(QStringLiteral("FraMsgText"));
    auto *groupRows = new QVBoxLayout(group);
    m_text = new QPlainTextEdit(group);
    m_text->setObjectName(QStringLiteral("TxtMsgText"));
    // Tab moves the focus on instead of inserting a tab character into the message.
    m_text->setTabChangesFocus(true);
    m_text->setMinimumHeight(QFontMetrics(font()).lineSpacing() * 8);
    groupRows->addWidget(m_text);
    top->addWidget(group, 1);

    top->addLayout(MakeDialogButtons(this, [] { ConfHelp::ShowHelpTopic(HelpTopic()); }));
    // The OK button comes from MakeDialogButtons and is found here by its objectName "cmdOK".
    connect(findChild<QPushButton *>(QStringLiteral("cmdOK")), &QPushButton::clicked, this,
            &FrmOutSendOptions::cmdOK_Click);

    ApplyDialogTexts(this, kTexts);
    SetFixedDialogWindow(this, false);

    const PendingValues::AuxValues &v = PendingValues::Values;
    m_recipient->setText(v.SendRecipient);
    m_subject->setText(v.SendSubject);
    // A text stored with CR LF (or CR) line ends shows each break once.
    m_storedText = v.SendMessageText;
    m_text->setPlainText(shownLines(m_storedText));
    // The shown text is read back from the box rather than from shownLines, so the comparison at
    // OK sets like against like.
    m_shownText = m_text->toPlainText();
}

bool FrmOutSendOptions::cmdOK_Click()
{
    // The address is not checked further here: the engine does that when it sends.
    if (m_recipient->text().trimmed().isEmpty()) {
        SelectWholeText(m_recipient);
        ConfModule::ShowMessage(this, QMessageBox::Warning, Message(Msg::InvalidEmailAddress));
        return false;
    }
    PendingValues::AuxValues &v = PendingValues::Values;
    v.SendRecipient = m_recipient->text();
    v.SendSubject = m_subject->text();
    const QString shown = m_text->toPlainText();
    // When the text is unchanged, the stored text goes back with its CR LF intact. Any edit is
    // passed through storedLines instead.
    v.SendMessageText = shown == m_shownText ? m_storedText : storedLines(shown, m_storedText);
    accept();
    return true;
}
