#pragma once

#include "config/PrfDialogSupport.h"

#include <QDialog>

class QCheckBox;
class QLineEdit;

// Where the recipient address, subject, message text and attachment path stand in an
// information file: a line number and two separators each. Loads from and writes to the
// editor's pending values (PendingValues); Cancel leaves them unchanged.
class FrmInfFileContens : public QDialog
{
    Q_OBJECT
public:
    explicit FrmInfFileContens(QWidget *parent = nullptr);

    // Every text the dialog shows (its messages come from ProfileValidation).
    static const QList<DialogText> &Texts();
    static QString HelpTopic();

    // OK: the checks in order; when they pass, the pending values are set and the dialog
    // is accepted. False (dialog open) after a failed check.
    bool cmdOK_Click();

private:
    struct LineGroup {
        QLineEdit *line;
        QLineEdit *sep1;
        QLineEdit *sep2;
    };
    void loadPending();

    LineGroup m_address{};
    LineGroup m_subject{};
    LineGroup m_message{};
    LineGroup m_file{};
    QCheckBox *m_delete = nullptr;
};
