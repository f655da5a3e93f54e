#pragma once

#include "config/PrfDialogSupport.h"

#include <QDialog>

class QLineEdit;
class QPlainTextEdit;

// The fixed recipient, subject and text of the messages sent in send-from-directory mode.
// Loads from and writes to the editor's pending values; Cancel leaves them unchanged.
class FrmOutSendOptions : public QDialog
{
    Q_OBJECT
public:
    enum class Msg { InvalidEmailAddress };

    explicit FrmOutSendOptions(QWidget *parent = nullptr);

    static const QList<DialogText> &Texts();
    static QString Message(Msg msg);
    static QString HelpTopic();

    // OK: a blank recipient is refused; otherwise the pending values take the texts as
    // typed and the dialog is accepted.
    bool cmdOK_Click();

private:
    QLineEdit *m_recipient = nullptr;
    QLineEdit *m_subject = nullptr;
    QPlainTextEdit *m_text = nullptr;
    // The message text as stored and as the box showed it after loading: an untouched text
    // goes back byte for byte.
    QString m_storedText;
    QString m_shownText;
};
