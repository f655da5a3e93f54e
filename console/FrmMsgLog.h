#pragma once

#include <QDialog>

class QPlainTextEdit;
class QPushButton;

// One log line in a small window, with buttons that move through the console's list.
class FrmMsgLog : public QDialog
{
    Q_OBJECT
public:
    explicit FrmMsgLog(QWidget *owner);

    // Puts the text into the window and shows it modally.
    void ShowMsg(const QString &text);
    void SetText(const QString &text);
    QString Text() const;

signals:
    void MovePrevious();
    void MoveNext();

private:
    QPlainTextEdit *TxtMsgLog;
};
