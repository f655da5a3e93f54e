#pragma once
// Shared pieces of the configuration dialog tests: a private configuration directory per
// test, message boxes answered through ConfModule's hook, and profile files written with
// the store.

#include "config/ConfModule.h"
#include "config/store/MdlRegistry.h"
#include "config/store/Mdl_FicheiroConf.h"
#include "tests/common/ProfileBuilder.h"
#include "tests/common/TempConfig.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QTimer>
#include <QtTest>

#include <deque>
#include <functional>
#include <memory>

namespace conftest
{

// One message box as the dialog asked for it, with what had the focus at that moment.
struct Shown {
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    QString text;
    QMessageBox::StandardButtons buttons;
    QString focus;    // objectName of the focus widget
    QString selected; // its selected text, when it is a line edit
    QString text_of_focus;
};

// Answers the message boxes: the next queued answer, else Ok / Yes for a question that
// nobody planned (the test then sees it in shown()).
class MessageBoxes
{
public:
    MessageBoxes()
    {
        m_previous = ConfModule::setMessageHook([this](QMessageBox::Icon icon, const QString &text,
                                                       QMessageBox::StandardButtons buttons) {
            Shown s;
            s.icon = icon;
            s.text = text;
            s.buttons = buttons;
            if (QWidget *w = QApplication::focusWidget()) {
                s.focus = w->objectName();
                if (auto *e = qobject_cast<QLineEdit *>(w)) {
                    s.selected = e->selectedText();
                    s.text_of_focus = e->text();
                }
            }
            m_shown.push_back(s);
            if (!m_answers.empty()) {
                const QMessageBox::StandardButton a = m_answers.front();
                m_answers.pop_front();
                return a;
            }
            return buttons.testFlag(QMessageBox::Yes) ? QMessageBox::Yes : QMessageBox::Ok;
        });
    }
    ~MessageBoxes() { ConfModule::setMessageHook(m_previous); }

    void answer(QMessageBox::StandardButton b) { m_answers.push_back(b); }
    const std::vector<Shown> &shown() const { return m_shown; }
    QStringList texts() const
    {
        QStringList t;
        for (const Shown &s : m_shown)
            t << s.text;
        return t;
    }
    void clear() { m_shown.clear(); }

private:
    ConfModule::MessageHook m_previous;
    std::vector<Shown> m_shown;
    std::deque<QMessageBox::StandardButton> m_answers;
};

// A configuration directory and XDG config home of the test's own, and the dialogs' state
// of a first start.
class Environment : public pcntest::TempConfig
{
public:
    Environment()
    {
        QVERIFY(isValid());
        ConfModule::ProfilesFilePath.clear();
        ConfModule::DialogActive = false;
        ConfModule::ConfigChanged = false;
        ConfModule::EditorCancelled = false;
    }
    QString autostartFile() const { return xdgConfigHome() + "/autostart/parcelon.desktop"; }

    static QString global(const QString &name)
    {
        return MdlRegistry::ReadProductValue("GlobalConfig", name);
    }
    static void setGlobal(const QString &name, const QString &value)
    {
        QVERIFY(MdlRegistry::WriteProductValue("GlobalConfig", name, value));
    }

    // A profile file with one Internet Mail or local mail profile per name; a name that
    // begins with "-" is stored inactive, one that begins with "~" is local mail.
    void writeProfiles(const QStringList &names) const
    {
        QVERIFY(QDir().mkpath(configDir()));
        QList<ProfileRecord> profiles;
        for (QString name : names) {
            const bool enabled = !name.startsWith('-');
            if (!enabled)
                name.remove(0, 1);
            const bool local = name.startsWith('~');
            if (local)
                name.remove(0, 1);
            ProfileRecord r = pcntest::ProfileBuilder(name).inbound(path());
            r.Enabled = enabled;
            r.MailSystem = local ? 1 : 2;
            profiles << r;
        }
        QVERIFY(pcntest::writeProfileFile(profileFile(), profiles));
    }
    // The profiles of the file, in file order, "-" before an inactive one.
    QStringList profiles() const
    {
        QStringList out;
        HeaderRecord h;
        if (!Mdl_FicheiroConf::ReadProfileRecord(profileFile(), h, 1))
            return {QStringLiteral("<unreadable>")};
        for (qint32 n = 2; n <= h.RecordNumber; ++n) {
            ProfileRecord r;
            if (!Mdl_FicheiroConf::ReadProfileRecord(profileFile(), r, n))
                return out << QStringLiteral("<unreadable>");
            out << (r.Enabled ? QString() : QStringLiteral("-")) + r.ProfileName;
        }
        return out;
    }
};

// While it lives, waits for a visible top-level widget of type T (a modal call such as
// ShowConf or AddProfile shows one) and runs script on it once. Going out of scope, or
// stop(), ends the waiting, so a script never reaches a dialog of a later step or test.
template <typename T> class WhenShown
{
public:
    explicit WhenShown(std::function<void(T *)> script) : m_script(std::move(script))
    {
        QObject::connect(&m_timer, &QTimer::timeout, &m_timer, [this] {
            for (QWidget *w : QApplication::topLevelWidgets()) {
                if (auto *t = qobject_cast<T *>(w); t && t->isVisible()) {
                    m_timer.stop();
                    m_ran = true;
                    m_script(t);
                    return;
                }
            }
        });
        m_timer.start(10);
    }
    ~WhenShown() { m_timer.stop(); }
    WhenShown(const WhenShown &) = delete;
    WhenShown &operator=(const WhenShown &) = delete;

    bool ran() const { return m_ran; }
    void stop() { m_timer.stop(); }

private:
    std::function<void(T *)> m_script;
    QTimer m_timer;
    bool m_ran = false;
};

} // namespace conftest
