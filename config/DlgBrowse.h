#pragma once

#include <QString>

class QWidget;

// The folder browser wrapper of the configuration dialogs, over QFileDialog.
class DlgBrowse
{
public:
    QWidget *hWnd = nullptr;
    QString Title;
    // The chosen directory, or "" when the browser was cancelled.
    QString Folder() const { return m_folder; }
    void Show();

private:
    QString m_folder;
};
