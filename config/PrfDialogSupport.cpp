/*
 * Helpers the profile editor's dialogs share for their texts, headers, button rows and text boxes.
 * ApplyDialogTexts and ShownDialogText find each row's control by objectName with the same lookup
 * and handle the same kinds, so a test can set a dialog's texts and read them back row by row.
 * MakeDialogHeader sizes its drawn image from the caption font. DialogReporter turns one
 * ProfileValidation issue into a page switch, a text selection, a message box and a follow-up, in
 * that order.
 */
#include "config/PrfDialogSupport.h"

#include "config/ConfModule.h"

#include <QAbstractButton>
#include <QApplication>
#include <QComboBox>
#include <QDialog>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QPainter>
#include <QPainterPath>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRegularExpressionValidator>
#include <QShortcut>
#include <QTabWidget>

namespace
{
// The root is checked first because findChild searches only descendants, recursively; when names
// repeat, one of the matches is returned.
QWidget *findControl(QWidget *root, const char *name)
{
    if (root->objectName() == QLatin1String(name))
        return root;
    return root->findChild<QWidget *>(QLatin1String(name));
}

// Scans every QLabel below root and returns the first whose buddy is control, or null when none
// is.
QLabel *buddyLabelOf(QWidget *root, QWidget *control)
{
    const QList<QLabel *> labels = root->findChildren<QLabel *>();
    for (QLabel *label : labels) {
        if (label->buddy() == control)
            return label;
    }
    return nullptr;
}

// The header image: a letter, drawn so that it scales with the caption's font.
QPixmap headerImage(int size, const QColor &color)
{
    // The pixmap holds size × ratio device pixels but keeps a logical size of size, so it stays
    // sharp on high-DPI screens.
    const qreal ratio = qApp->devicePixelRatio();
    QPixmap pixmap(QSize(size, size) * ratio);
    pixmap.setDevicePixelRatio(ratio);
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    // The body is 70% as tall as the image and centred vertically: size 40 gives h 28 and top 6,
    // with x running from 1.5 to 38.5, inset by half the 1.5 pen width so the stroke stays inside.
    const qreal w = size, h = size * 0.7, top = (size - h) / 2;
    const QRectF body(1.5, top, w - 3, h);
    p.setPen(QPen(color, 1.5));
    p.setBrush(QColor(0xf4, 0xf6, 0xff));
    p.drawRoundedRect(body, 2, 2);
    QPainterPath flap;
    flap.moveTo(body.topLeft());
    // The flap's tip sits at the body's centre line, 55% of the body's height below its top.
    flap.lineTo(body.center().x(), body.top() + h * 0.55);
    flap.lineTo(body.topRight());
    p.setBrush(Qt::NoBrush);
    p.drawPath(flap);
    return pixmap;
}
} // namespace

// A row whose control is missing, or whose control has the wrong type for its kind, is skipped
// without notice.
void ApplyDialogTexts(QWidget *root, const QList<DialogText> &texts)
{
    for (const DialogText &row : texts) {
        QWidget *w = findControl(root, row.control);
        if (!w)
            continue;
        switch (row.kind) {
        case DialogText::Kind::Caption:
            // The root or any window gets the title; otherwise the first matching type among
            // button, group box and label takes the text.
            if (w == root || w->isWindow())
                w->setWindowTitle(row.text);
            else if (auto *b = qobject_cast<QAbstractButton *>(w))
                b->setText(row.text);
            else if (auto *g = qobject_cast<QGroupBox *>(w))
                g->setTitle(row.text);
            else if (auto *l = qobject_cast<QLabel *>(w))
                l->setText(row.text);
            break;
        case DialogText::Kind::BuddyLabel:
            if (QLabel *l = buddyLabelOf(root, w))
                l->setText(row.text);
            break;
        case DialogText::Kind::ToolTip:
            w->setToolTip(row.text);
            break;
        case DialogText::Kind::Tab:
            if (auto *t = qobject_cast<QTabWidget *>(w))
                t->setTabText(row.index, row.text);
            break;
        case DialogText::Kind::TabToolTip:
            if (auto *t = qobject_cast<QTabWidget *>(w))
                t->setTabToolTip(row.index, row.text);
            break;
        case DialogText::Kind::Item:
            if (auto *c = qobject_cast<QComboBox *>(w)) {
                // Pads the combo box with empty entries until index exists: with a count of 1 and
                // index 3, three entries are added, then entry 3 gets the text.
                while (c->count() <= row.index)
                    c->addItem(QString());
                c->setItemText(row.index, row.text);
            }
            break;
        case DialogText::Kind::Content:
            if (auto *e = qobject_cast<QLineEdit *>(w))
                e->setText(row.text);
            else if (auto *pe = qobject_cast<QPlainTextEdit *>(w))
                pe->setPlainText(row.text);
            break;
        }
    }
}

// Uses the same lookup and type order as ApplyDialogTexts, so each row reads back what applying it
// set.
QString ShownDialogText(QWidget *root, const DialogText &row)
{
    QWidget *w = findControl(root, row.control);
    if (!w)
        return QString();
    switch (row.kind) {
    case DialogText::Kind::Caption:
        if (w == root || w->isWindow())
            return w->windowTitle();
        if (auto *b = qobject_cast<QAbstractButton *>(w))
            return b->text();
        if (auto *g = qobject_cast<QGroupBox *>(w))
            return g->title();
        if (auto *l = qobject_cast<QLabel *>(w))
            return l->text();
        return QString();
    case DialogText::Kind::BuddyLabel:
        if (QLabel *l = buddyLabelOf(root, w))
            return l->text();
        return QString();
    case DialogText::Kind::ToolTip:
        return w->toolTip();
    case DialogText::Kind::Tab:
        if (auto *t = qobject_cast<QTabWidget *>(w))
            return t->tabText(row.index);
        return QString();
    case DialogText::Kind::TabToolTip:
        if (auto *t = qobject_cast<QTabWidget *>(w))
            return t->tabToolTip(row.index);
        return QString();
    case DialogText::Kind::Item:
        // Unlike applying, reading adds no entries: an index past the end gives a null string.
        if (auto *c = qobject_cast<QComboBox *>(w); c && row.index < c->count())
            return c->itemText(row.index);
        return QString();
    case DialogText::Kind::Content:
        if (auto *e = qobject_cast<QLineEdit *>(w))
            return e->text();
        if (auto *pe = qobject_cast<QPlainTextEdit *>(w))
            return pe->toPlainText();
        return QString();
    }
    // Reached only when kind holds a value outside the enum.
    return QString();
}

QWidget *MakeDialogHeader(QWidget *parent, const QString &labelName, QLabel **label)
{
    auto *header = new QWidget(parent);
    header->setObjectName(labelName + QStringLiteral("Header"));
    auto *row = new QHBoxLayout(header);
    row->setContentsMargins(0, 0, 0, 0);

    QFont font = QApplication::font();
    font.setStyleHint(QFont::SansSerif);
    font.setPointSize(12);
    font.setBold(true);
    const QColor darkBlue(Qt::darkBlue);

    auto *caption = new QLabel(header);
    caption->setObjectName(labelName);
    caption->setFont(font);
    QPalette palette = caption->palette();
    palette.setColor(QPalette::WindowText, darkBlue);
    caption->setPalette(palette);
    caption->setTextFormat(Qt::PlainText);

    auto *image = new QLabel(header);
    image->setObjectName(labelName + QStringLiteral("Image"));
    // The image is a square twice the caption font's line height (a height of 20 gives 40 pixels)
    // and cannot be resized.
    const int size = QFontMetrics(font).height() * 2;
    image->setPixmap(headerImage(size, darkBlue));
    image->setFixedSize(size, size);

    row->addWidget(image);
    row->addSpacing(QFontMetrics(font).averageCharWidth());
    // Stretch 1 lets the caption take all the width the image leaves.
    row->addWidget(caption, 1);
    if (label)
        *label = caption;
    return header;
}

void SelectWholeText(QLineEdit *box)
{
    box->selectAll();
    box->setFocus(Qt::OtherFocusReason);
}

ProfileValidation::Reporter
DialogReporter(QWidget *dialog, std::function<void(ProfileValidation::Tab)> showPage,
               std::function<void(ProfileValidation::FollowUp)> followUp)
{
    using namespace ProfileValidation;
    // The page is shown before the box is selected, so the box being focused is on the visible
    // tab.
    return [dialog, showPage = std::move(showPage),
            followUp = std::move(followUp)](const Issue &issue) {
        if (showPage)
            showPage(issue.Page);
        if (!issue.Control.isEmpty()) {
            if (auto *box = dialog->findChild<QLineEdit *>(issue.Control))
                SelectWholeText(box);
        }
        // A Question icon changes only the picture; whether Yes and No are offered depends on Kind
        // alone.
        const QMessageBox::Icon icon =
            issue.Icon == IssueIcon::Question ? QMessageBox::Question : QMessageBox::Warning;
        const bool question = issue.Kind == IssueKind::Question;
        const QMessageBox::StandardButton answer = ConfModule::ShowMessage(
            dialog, icon, issue.Text,
            question ? QMessageBox::Yes | QMessageBox::No : QMessageBox::Ok);
        // The follow-up runs after the box has closed, whatever the answer was.
        if (issue.Then != FollowUp::None && followUp)
            followUp(issue.Then);
        // True only for a question answered Yes; an Ok-only box always gives false.
        return question && answer == QMessageBox::Yes;
    };
}

void MakeDigitsOnly(QLineEdit *box, int maxDigits)
{
    // The length limit and the pattern together cap the digits: maxDigits 5 gives the pattern
    // [0-9]{0,5}. An empty box is accepted, and the validator, parented to box, is deleted with
    // it.
    box->setMaxLength(maxDigits);
    box->setValidator(new QRegularExpressionValidator(
        QRegularExpression(QStringLiteral("[0-9]{0,%1}").arg(maxDigits)), box));
}

void SetFixedDialogWindow(QDialog *dialog, bool closeBox)
{
    // CustomizeWindowHint keeps only the hints listed here, so no minimize or maximize box
    // appears.
    Qt::WindowFlags flags = Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint;
    if (closeBox)
        flags |= Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint;
    dialog->setWindowFlags(flags);
    dialog->setSizeGripEnabled(false);
    // The size is fixed only when a layout is already set, so this must be called after the layout
    // is installed.
    if (dialog->layout())
        dialog->layout()->setSizeConstraint(QLayout::SetFixedSize);
}

QHBoxLayout *MakeDialogButtons(QDialog *dialog, const std::function<void()> &help)
{
    auto *row = new QHBoxLayout;
    row->addStretch(1);
    auto *ok = new QPushButton(QStringLiteral("OK"), dialog);
    ok->setObjectName(QStringLiteral("cmdOK"));
    // OK is the default for Enter but is connected to nothing here; its click is the caller's to
    // handle.
    ok->setDefault(true);
    auto *cancel = new QPushButton(QStringLiteral("Cancel"), dialog);
    cancel->setObjectName(QStringLiteral("cmdCancel"));
    // Cancel and Help do not become the default when focused, so Enter keeps reaching OK.
    cancel->setAutoDefault(false);
    auto *helpButton = new QPushButton(QStringLiteral("Help"), dialog);
    helpButton->setObjectName(QStringLiteral("cmdHelp"));
    helpButton->setAutoDefault(false);
    row->addWidget(ok);
    row->addWidget(cancel);
    row->addWidget(helpButton);
    QObject::connect(cancel, &QPushButton::clicked, dialog, &QDialog::reject);
    QObject::connect(helpButton, &QPushButton::clicked, dialog, help);
    auto *f1 = new QShortcut(QKeySequence(Qt::Key_F1), dialog);
    f1->setObjectName(QStringLiteral("keyF1"));
    // WindowShortcut makes F1 work wherever the focus is inside the dialog's window.
    f1->setContext(Qt::WindowShortcut);
    QObject::connect(f1, &QShortcut::activated, dialog, help);
    // The row has no parent layout yet; the caller adds it to the dialog's layout.
    return row;
}

void SetWidthInChars(QLineEdit *box, int n)
{
    const QFontMetrics fm(box->font());
    // Width is n zeros in the box's font plus two average characters and 8 pixels: n 5, with a
    // 7-pixel zero and an average of 6, gives 35 + 12 + 8 = 55.
    const int text = fm.horizontalAdvance(QString(n, QLatin1Char('0')));
    box->setFixedWidth(text + fm.averageCharWidth() * 2 + 8);
}

QLabel *MakeBuddyLabel(QWidget *control, const QString &text)
{
    // The label shares control's parent, so control needs a parent for the label to sit beside it
    // in the same widget.
    auto *label = new QLabel(text, control->parentWidget());
    label->setObjectName(QStringLiteral("lbl") + control->objectName());
    label->setBuddy(control);
    return label;
}
