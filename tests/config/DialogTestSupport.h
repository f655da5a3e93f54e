#pragma once
// Shared by the profile dialog tests: a temporary configuration directory per test, the
// message boxes answered and recorded through ConfModule's hook (with the dialog's state
// at the moment the box appears), and typing into text boxes as a user would.

#include "config/ConfModule.h"
#include "config/PrfDialogSupport.h"
#include "config/store/StoreMessages.h"
#include "tests/common/TempConfig.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QFile>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QList>
#include <QMultiMap>
#include <QRadioButton>
#include <QTabWidget>
#include <QTest>
#include <QWidget>

#include <memory>

namespace prftest
{

// A fresh configuration directory, made: the settings, the machine key and the profile file.
class TempConfig : public pcntest::TempConfig
{
public:
    TempConfig() { QDir().mkpath(configDir()); }
};

// One message box as it appeared.
struct Shown {
    QMessageBox::Icon icon;
    QString text;
    QMessageBox::StandardButtons buttons;
    QString focus;    // objectName of the dialog's focus widget at that moment
    QString selected; // its selected text, when it is a text box
    int tab = -1;     // current tab of the dialog's QTabWidget, when it has one
};

// Records every box of ConfModule::ShowMessage and of the store; answers from a queue
// (then Yes for questions, Ok otherwise). The dialog whose state is recorded is the
// active modal widget, else `watched`.
class Boxes
{
public:
    explicit Boxes(QWidget *watched = nullptr) : m_watched(watched)
    {
        m_previous = ConfModule::setMessageHook([this](QMessageBox::Icon icon, const QString &text,
                                                       QMessageBox::StandardButtons buttons) {
            Shown s{icon, text, buttons, {}, {}, -1};
            QWidget *dialog = m_watched;
            if (!dialog)
                dialog = QApplication::activeModalWidget();
            if (dialog) {
                if (QWidget *f = dialog->focusWidget()) {
                    s.focus = f->objectName();
                    if (auto *e = qobject_cast<QLineEdit *>(f))
                        s.selected = e->selectedText();
                }
                if (auto *t = dialog->findChild<QTabWidget *>())
                    s.tab = t->currentIndex();
            }
            shown << s;
            if (onShown)
                onShown(s);
            if (!answers.isEmpty())
                return answers.takeFirst();
            return (buttons & QMessageBox::Yes) ? QMessageBox::Yes : QMessageBox::Ok;
        });
        m_previousStore = setStoreMessageHandler([this](StoreMessageIcon, const QString &text) {
            shown << Shown{QMessageBox::Warning, text, QMessageBox::Ok, {}, {}, -1};
        });
    }
    ~Boxes()
    {
        ConfModule::setMessageHook(m_previous);
        setStoreMessageHandler(m_previousStore);
    }
    void watch(QWidget *w) { m_watched = w; }
    QStringList texts() const
    {
        QStringList out;
        for (const Shown &s : shown)
            out << s.text;
        return out;
    }

    QList<Shown> shown;
    QList<QMessageBox::StandardButton> answers;
    std::function<void(const Shown &)> onShown;

private:
    QWidget *m_watched;
    ConfModule::MessageHook m_previous;
    StoreMessageHandler m_previousStore;
};

// Types text as a user would: one key per character (characters beyond ASCII as the
// keyboard would send them, with their text).
inline void typeKeys(QWidget *w, const QString &text)
{
    for (const QChar ch : text) {
        if (ch.unicode() < 128)
            QTest::keyClick(w, char(ch.unicode()));
        else
            QTest::sendKeyEvent(QTest::Click, w, Qt::Key_unknown, QString(ch), Qt::NoModifier);
    }
}

// Clicks a button where a user would: a check box or an option on its indicator (the
// widget may be wider than its text, and clicks beside the text do nothing).
inline void clickButton(QAbstractButton *b)
{
    if (qobject_cast<QCheckBox *>(b) || qobject_cast<QRadioButton *>(b))
        QTest::mouseClick(b, Qt::LeftButton, {}, QPoint(b->height() / 2, b->height() / 2));
    else
        QTest::mouseClick(b, Qt::LeftButton);
}

// Replaces the text of a box as a user would: select all, then type.
inline void typeInto(QLineEdit *box, const QString &text)
{
    box->setFocus();
    box->selectAll();
    QTest::keyClick(box, Qt::Key_Backspace);
    typeKeys(box, text);
}

// Chooses entry `index` of a drop-down list from the keyboard, as a user would.
inline void chooseEntry(QComboBox *box, int index)
{
    box->setFocus();
    QTest::keyClick(box, Qt::Key_Home);
    for (int i = 0; i < index; ++i)
        QTest::keyClick(box, Qt::Key_Down);
}

template <typename T> T *child(QWidget *root, const char *name)
{
    T *w = root->findChild<T *>(QLatin1String(name));
    if (!w)
        qWarning("no control %s", name);
    return w;
}

// Shows a dialog and makes it the active window, so focus moves as for a user.
inline bool showActive(QWidget *w)
{
    w->show();
    QApplication::setActiveWindow(w);
    w->activateWindow();
    return QTest::qWaitForWindowActive(w);
}

// Every row of a dialog's text table is what the dialog shows.
inline void compareTexts(QWidget *root, const QList<DialogText> &table)
{
    for (const DialogText &row : table) {
        const QString shown = ShownDialogText(root, row);
        QVERIFY2(!shown.isNull(), row.control);
        QCOMPARE(shown, row.text);
    }
}

// The same rows as the dialog's texts, written out in the test: control, kind, index, text.
inline void compareTables(const QList<DialogText> &code, const QList<DialogText> &expected)
{
    QCOMPARE(code.size(), expected.size());
    for (int i = 0; i < code.size(); ++i) {
        QCOMPARE(QLatin1String(code[i].control), QLatin1String(expected[i].control));
        QCOMPARE(int(code[i].kind), int(expected[i].kind));
        QCOMPARE(code[i].index, expected[i].index);
        QCOMPARE(code[i].text, expected[i].text);
    }
}

// The accelerator letters of the controls a user can reach now (visible and enabled, or a
// label whose buddy is), upper case, with the control that carries each.
inline QMultiMap<QChar, QString> accelerators(QWidget *root)
{
    QMultiMap<QChar, QString> out;
    auto add = [&out](const QString &text, const QString &name) {
        const qsizetype amp = text.indexOf(u'&');
        if (amp >= 0 && amp + 1 < text.size() && text[amp + 1] != u'&')
            out.insert(text[amp + 1].toUpper(), name);
    };
    for (QAbstractButton *b : root->findChildren<QAbstractButton *>()) {
        if (b->isVisibleTo(root))
            add(b->text(), b->objectName());
    }
    for (QLabel *l : root->findChildren<QLabel *>()) {
        if (l->isVisibleTo(root) && l->buddy())
            add(l->text(), l->objectName());
    }
    for (QGroupBox *g : root->findChildren<QGroupBox *>()) {
        if (g->isVisibleTo(root))
            add(g->title(), g->objectName());
    }
    return out;
}

inline void compareUniqueAccelerators(QWidget *root)
{
    const QMultiMap<QChar, QString> keys = accelerators(root);
    for (const QChar &k : keys.uniqueKeys())
        QVERIFY2(keys.count(k) == 1,
                 qPrintable(QStringLiteral("accelerator %1 on %2")
                                .arg(k)
                                .arg(QStringList(keys.values(k)).join(QStringLiteral(", ")))));
}

} // namespace prftest
