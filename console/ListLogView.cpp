/*
 * Keeps a list widget in step with a growing log file by reading from the byte offset it stopped
 * at, passing those bytes to SplitLogLines and appending only complete lines. The path, the offset
 * and the pending-CR flag together form the read position, and ClearLines resets all three along
 * with the items.
 */
#include "console/ListLogView.h"

#include "console/LogLines.h"

#include <QFile>

ListLogView::ListLogView(QWidget *parent) : QListWidget(parent)
{
    setObjectName(QStringLiteral("ListLogView"));
    setSelectionMode(QAbstractItemView::SingleSelection);
    setUniformItemSizes(true);
    // Whole lines, with a horizontal scroll bar when they are wider than the list.
    setTextElideMode(Qt::ElideNone);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
}

bool ListLogView::LoadNewLines(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    // A different path, or a file now shorter than what was already read, restarts at offset 0;
    // e.g. with 500 bytes consumed and a 120-byte file, reading starts again from 0.
    if (path != m_path || file.size() < m_consumed) {
        m_path = path;
        m_consumed = 0;
        m_afterCr = false;
    }
    if (!file.seek(m_consumed))
        return false;
    const QByteArray data = file.readAll();
    if (file.error() != QFileDevice::NoError)
        return false;
    const LogLines got = SplitLogLines(data, m_afterCr);
    m_consumed += got.consumed;
    // With nothing consumed, an earlier trailing CR still waits for its possible LF, so the flag
    // is kept.
    if (got.consumed > 0)
        m_afterCr = got.endsWithCr;
    addItems(got.lines);
    return true;
}

void ListLogView::ClearLines()
{
    clear();
    m_path.clear();
    m_consumed = 0;
    m_afterCr = false;
}

int ListLogView::SelectedRow() const
{
    const QList<QListWidgetItem *> items = selectedItems();
    return items.isEmpty() ? -1 : row(items.first());
}

void ListLogView::SelectRow(int row)
{
    if (count() == 0)
        return;
    // Rows past either end stay on the first or last line.
    row = qBound(0, row, count() - 1);
    setCurrentRow(row, QItemSelectionModel::ClearAndSelect);
    scrollToItem(item(row));
}
