/*
 * Runs a file dialog limited to directories, starting in the home directory. It keeps the chosen
 * folder, cleaned and cut to 260 characters, or clears it on cancel.
 */
#include "config/DlgBrowse.h"

#include <QDir>
#include <QFileDialog>

void DlgBrowse::Show()
{
    QFileDialog dialog(hWnd, Title, QDir::homePath());
    dialog.setFileMode(QFileDialog::Directory);
    dialog.setOption(QFileDialog::ShowDirsOnly, true);
    if (dialog.exec() == QDialog::Accepted && !dialog.selectedFiles().isEmpty())
        m_folder = QDir::cleanPath(dialog.selectedFiles().constFirst()).left(260);
    else
        m_folder.clear();
}
