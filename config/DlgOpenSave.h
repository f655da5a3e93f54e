#pragma once

#include <QString>

class QWidget;

// The file dialog wrapper of the configuration dialogs, over QFileDialog.
class DlgOpenSave
{
public:
    bool CancelError = false;
    QString DefaultExt;
    QString DialogTitle;
    QString FileName;
    QString FileTitle;
    int FilterIndex = 1;
    int Flags = 0;
    QString InitDir; // empty: the user's home directory
    int MaxFileSize = 260;
    QWidget *hWnd = nullptr;
    int FileExt = 0; // set by the dialog

    // Filter in the "Text (pattern)|pattern|..." form, read back without a trailing "|".
    QString Filter() const;
    void setFilter(const QString &filter);

    // False when the dialog was cancelled (nothing changes then); with CancelError true
    // the error 32755 "Cancel was selected" is also left in lastErrorNumber/Text.
    bool ShowOpen();
    bool ShowSave();

    int lastErrorNumber() const { return m_errorNumber; }
    QString lastErrorText() const { return m_errorText; }

private:
    bool show(bool save);

    QString m_filter = QStringLiteral("All Files (*.*)|*.*");
    int m_errorNumber = 0;
    QString m_errorText;
};
