#include "config/DlgOpenSave.h"

#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QStringList>

namespace
{
// Flag bits of the file dialogs that change what QFileDialog does.
constexpr int FlagOverwritePrompt = 0x2;
constexpr int FlagPathMustExist = 0x800;
constexpr int FlagFileMustExist = 0x1000;

// "Text|pattern|Text|pattern" becomes QFileDialog's "Text (pattern);;..." list. A text
// that already names its patterns in brackets keeps them.
QStringList nameFilters(const QString &filter)
{
    const QStringList parts = filter.split(QLatin1Char('|'));
    QStringList filters;
    for (int i = 0; i + 1 < parts.size(); i += 2) {
        QString text = parts.at(i);
        const QString patterns =
            QString(parts.at(i + 1)).replace(QLatin1Char(';'), QLatin1Char(' '));
        const int open = text.indexOf(QLatin1Char('('));
        if (open >= 0)
            text = text.left(open).trimmed();
        filters << text + QStringLiteral(" (") + patterns + QLatin1Char(')');
    }
    if (filters.isEmpty())
        filters << QStringLiteral("All Files (*)");
    return filters;
}
} // namespace

QString DlgOpenSave::Filter() const
{
    return m_filter;
}

void DlgOpenSave::setFilter(const QString &filter)
{
    QString f = filter;
    while (f.endsWith(QLatin1Char('|')))
        f.chop(1);
    m_filter = f;
}

bool DlgOpenSave::ShowOpen()
{
    return show(false);
}

bool DlgOpenSave::ShowSave()
{
    return show(true);
}

bool DlgOpenSave::show(bool save)
{
    m_errorNumber = 0;
    m_errorText.clear();

    QFileDialog dialog(hWnd, DialogTitle);
    dialog.setAcceptMode(save ? QFileDialog::AcceptSave : QFileDialog::AcceptOpen);
    // A file that does not exist yet is accepted unless the flags ask for an existing one.
    dialog.setFileMode(!save && (Flags & FlagFileMustExist) ? QFileDialog::ExistingFile
                                                            : QFileDialog::AnyFile);
    if (save && !(Flags & FlagOverwritePrompt))
        dialog.setOption(QFileDialog::DontConfirmOverwrite, true);
    const QStringList filters = nameFilters(m_filter);
    dialog.setNameFilters(filters);
    if (FilterIndex >= 1 && FilterIndex <= filters.size())
        dialog.selectNameFilter(filters.at(FilterIndex - 1));
    if (!DefaultExt.isEmpty())
        dialog.setDefaultSuffix(DefaultExt);

    QString dir = InitDir;
    if (dir.isEmpty() || !QFileInfo(dir).isDir())
        dir = QDir::homePath();
    const QString start = FileName.left(MaxFileSize);
    if (!start.isEmpty() && QFileInfo(start).isAbsolute()) {
        dialog.setDirectory(QFileInfo(start).absolutePath());
        dialog.selectFile(QFileInfo(start).fileName());
    } else {
        dialog.setDirectory(dir);
        if (!start.isEmpty())
            dialog.selectFile(start);
    }

    for (;;) {
        if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) {
            if (CancelError) {
                m_errorNumber = 32755;
                m_errorText = QStringLiteral("Cancel was selected");
            }
            return false;
        }
        const QString chosen = dialog.selectedFiles().constFirst();
        // The path must exist: the directory the file is in, not the file.
        if ((Flags & FlagPathMustExist) && !QFileInfo(QFileInfo(chosen).absolutePath()).isDir())
            continue;
        FileName = chosen.trimmed();
        FileTitle = QFileInfo(FileName).fileName().trimmed();
        FilterIndex = int(filters.indexOf(dialog.selectedNameFilter())) + 1;
        const int dot = FileTitle.lastIndexOf(QLatin1Char('.'));
        // Position (from 0) of the extension within the chosen path; 0 when it has none.
        FileExt = dot > 0 ? int(FileName.size() - FileTitle.size()) + dot + 1 : 0;
        return true;
    }
}
