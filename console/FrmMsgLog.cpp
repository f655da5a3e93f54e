/*
 * Shows one text, read-only, in a modal dialog of fixed size. Previous and Next do not change the
 * text themselves. They only emit MovePrevious and MoveNext, so whoever holds the dialog answers
 * by calling SetText while the dialog stays open. ShowMsg sets the text first and then blocks in
 * exec until OK or close.
 */
#include "console/FrmMsgLog.h"

#include <QHBoxLayout>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>

// The edit is created with the dialog as its parent, so the dialog owns and deletes it.
FrmMsgLog::FrmMsgLog(QWidget *owner) : QDialog(owner), TxtMsgLog(new QPlainTextEdit(this))
{
    setObjectName(QStringLiteral("FrmMsgLog"));
    setWindowTitle(QStringLiteral("Log Message"));
    // A dialog of its owner: not in the task bar, centred on the owner when shown.
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                   Qt::WindowCloseButtonHint);

    TxtMsgLog->setObjectName(QStringLiteral("TxtMsgLog"));
    TxtMsgLog->setReadOnly(true);
    TxtMsgLog->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    QPalette pal = TxtMsgLog->palette();
    // The text area takes the button colour as its background, which sets the read-only text apart
    // from an editable field.
    pal.setColor(QPalette::Base, pal.color(QPalette::Button));
    TxtMsgLog->setPalette(pal);

    auto *previous = new QPushButton(QStringLiteral("<< &Previous"), this);
    previous->setObjectName(QStringLiteral("cmdPrevious"));
    // With autoDefault off, Enter goes to OK rather than to whichever move button has the focus.
    previous->setAutoDefault(false);
    auto *next = new QPushButton(QStringLiteral("&Next >>"), this);
    next->setObjectName(QStringLiteral("cmdNext"));
    next->setAutoDefault(false);
    auto *ok = new QPushButton(QStringLiteral("OK"), this);
    ok->setObjectName(QStringLiteral("cmdOK"));
    ok->setDefault(true);
    connect(previous, &QPushButton::clicked, this, &FrmMsgLog::MovePrevious);
    connect(next, &QPushButton::clicked, this, &FrmMsgLog::MoveNext);
    connect(ok, &QPushButton::clicked, this, &QDialog::accept);

    auto *buttons = new QHBoxLayout;
    buttons->addWidget(previous);
    buttons->addWidget(next);
    buttons->addStretch();
    buttons->addWidget(ok);
    auto *layout = new QVBoxLayout(this);
    layout->addWidget(TxtMsgLog);
    layout->addLayout(buttons);
    setFixedSize(520, 200);
    // OK takes the focus, so Enter or Space closes the dialog at once.
    ok->setFocus();
}

void FrmMsgLog::ShowMsg(const QString &text)
{
    SetText(text);
    exec();
}

void FrmMsgLog::SetText(const QString &text)
{
    TxtMsgLog->setPlainText(text);
}

QString FrmMsgLog::Text() const
{
    return TxtMsgLog->toPlainText();
}
