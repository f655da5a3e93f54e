#pragma once

#include <QListWidget>

// The processing log as a list of its lines, in file order. A load appends only what the
// file gained since the last one: the list remembers which file it follows and how much of
// it it has read.
class ListLogView : public QListWidget
{
    Q_OBJECT
public:
    explicit ListLogView(QWidget *parent = nullptr);

    // Appends the whole lines written to the file since the last load. Another file than
    // the last one is read from its start (a cleared log starts a new file). False when
    // the file cannot be read; the list then stays as it is.
    bool LoadNewLines(const QString &path);
    // Empties the list and forgets the file.
    void ClearLines();

    // The selected line's row, -1 when none.
    int SelectedRow() const;
    void SelectRow(int row);

private:
    QString m_path;
    qint64 m_consumed = 0;
    bool m_afterCr = false;
};
