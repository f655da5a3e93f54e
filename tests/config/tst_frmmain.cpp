// The configuration dialog driven as a user drives it: typing, clicking, keys, and the
// message boxes answered through the module's hook. Settings and profiles are read back
// with the store.
#include "ConfigTestSupport.h"

#include "config/ConfHelp.h"
#include "config/DlgBrowse.h"
#include "config/DlgOpenSave.h"
#include "config/FrmConfigPrf.h"
#include "config/FrmMain.h"
#include "config/TdrConf.h"
#include "config/store/OAuthTokenStore.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDesktopServices>
#include <QDir>
#include <QFileDialog>
#include <QGroupBox>
#include <QHeaderView>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QScreen>
#include <QTabWidget>
#include <QTreeWidget>
#include <QWindow>

using namespace conftest;

// Registers the text id type with Qt's meta-type system so that QTest::addColumn<Id> and QFETCH
// can carry it through the rows of texts_data into texts.
Q_DECLARE_METATYPE(FrmMainTexts::Id)

namespace
{
// Opens the help pages handed to the desktop.
class UrlRecorder : public QObject
{
    Q_OBJECT
public:
    // Every URL handed to open, in the order it arrived; keys() compares the whole list, so an
    // extra, missing or reordered page open fails that comparison.
    QList<QUrl> urls;
public slots:
    // Installed as the handler for "file" URLs through QDesktopServices::setUrlHandler with the
    // slot name "open", so a help request lands here instead of starting a program; it only
    // records the URL.
    void open(const QUrl &url) { urls << url; }
};

// Looks up a descendant of the form by type and object name; on a miss it warns with both and
// returns null, so the crash or failure that follows can be traced to the name. T must carry a
// staticMetaObject, that is, a QObject subclass with Q_OBJECT.
template <typename T> T *child(QWidget *form, const char *name)
{
    // findChild searches recursively, so controls on tab pages and inside group boxes are found
    // from the top-level form.
    T *w = form->findChild<T *>(QLatin1String(name));
    if (!w)
        qWarning("no %s named %s", T::staticMetaObject.className(), name);
    return w;
}

// The user pastes the path into the file dialog's name box and presses Enter. (Typed key by
// key, the box's completer would put its own proposals in between.)
void typeFileName(QFileDialog *fd, const QString &path)
{
    // The widget-based QFileDialog names its file name box "fileNameEdit". A failed QVERIFY here
    // returns only from this helper, while the test is still marked failed.
    auto *edit = fd->findChild<QLineEdit *>("fileNameEdit");
    QVERIFY(edit);
    // Setting the whole text at once, then Return, accepts the dialog with exactly this path, also
    // for a file or folder that does not exist yet.
    edit->setText(path);
    QTest::keyClick(edit, Qt::Key_Return);
}

} // namespace

// Each test starts from a fresh Environment and MessageBoxes made in init; the dialog under test
// is built by open() and owned here, so every test reaches its controls by object name, as a user
// would see them.
class TestFrmMain : public QObject
{
    Q_OBJECT

    std::unique_ptr<Environment> m_env;
    // Catches the message boxes shown through the module's hook, answers them with whatever
    // answer() last set, and keeps them for texts() and shown(). The answer stays set for later
    // boxes, which removeProfile relies on.
    std::unique_ptr<MessageBoxes> m_boxes;
    // Owns the dialog. A second open() replaces it and destroys the first, which several tests use
    // to reload and see what was stored.
    std::unique_ptr<FrmMain> m_form;

    // A loaded dialog, shown and active, as ShowConf leaves it.
    FrmMain *open()
    {
        // make_unique followed by assignment builds the new dialog before it destroys the old one,
        // so the store is loaded again from scratch each time.
        m_form = std::make_unique<FrmMain>();
        // A failed load yields null, so QVERIFY(open()) stops the test before any control lookup
        // dereferences a missing widget.
        if (!m_form->Form_Load())
            return nullptr;
        m_form->show();
        // Key clicks, Ctrl+Tab and Alt mnemonics go to the active window. A window that never
        // becomes active only raises a warning here, so the test then fails at the first key step
        // instead.
        if (!QTest::qWaitForWindowActive(m_form.get()))
            qWarning("dialog not active");
        return m_form.get();
    }
    // Shorthand for child() on the current dialog; m_form must already be set by open().
    template <typename T> T *w(const char *name) { return child<T>(m_form.get(), name); }
    // Index 0 is the General tab and index 1 the Profiles tab, as the tab index checks in
    // validation, keys and okWithoutProfiles show.
    QTabWidget *tabs() { return w<QTabWidget>("TabStrip"); }
    // A user's click on a check box or button.
    void click(QAbstractButton *b)
    {
        // A click on a hidden or disabled control would be dropped without any sign, so the helper
        // refuses it. Being a QVERIFY in a void helper, it returns only from the helper.
        QVERIFY(b->isVisible() && b->isEnabled());
        // The click lands 4 pixels from the left edge at half height rather than in the centre.
        // The centre of a wide check box can fall past its text, where the box does not take the
        // click.
        QTest::mouseClick(b, Qt::LeftButton, {}, QPoint(4, b->height() / 2));
    }
    // Clears and retypes like a user: focus, select all, one Backspace, then key by key. maxLength
    // and the textEdited signals therefore see real input, so "abcd" in the 3-character interval
    // box would keep only "abc".
    void type(QLineEdit *e, const QString &text)
    {
        // setFocus comes first because the key events QTest sends are read by the focused widget's
        // editing code.
        e->setFocus();
        e->selectAll();
        QTest::keyClick(e, Qt::Key_Backspace);
        QTest::keyClicks(e, text);
    }
    // Makes profile name log on with OAuth 2.0, its token stored as given ("none",
    // "token", "refused"); returns its token key.
    QString oauthProfile(const QString &name, OAuthSignIn method, const char *stored)
    {
        // Record 1 is the file's header, and its RecordNumber counts the records. The profiles
        // follow from record 2, in the order writeProfiles wrote them.
        HeaderRecord h;
        Mdl_FicheiroConf::ReadProfileRecord(m_env->profileFile(), h, 1);
        ProfileRecord r;
        // Stops on the first record whose ProfileName matches. The name must be one written by
        // writeProfiles, because r is then written back as it stands.
        for (qint32 n = 2; n <= h.RecordNumber; ++n) {
            if (Mdl_FicheiroConf::ReadProfileRecord(m_env->profileFile(), r, n) &&
                r.ProfileName == name)
                break;
        }
        // Only the sign-in fields change; every other field keeps what writeProfiles stored, such
        // as the directories and the enabled flag.
        r.MailLogOn = LogOnMethod::OAuth2;
        r.OAuthSignInMethod = method;
        r.OAuthClientId = QStringLiteral("client");
        // A new key on each call, so every OAuth profile has its own token file;
        // removeProfileForgetsSignIn depends on A and B having separate files.
        r.OAuthTokenId = OAuthTokenStore::newTokenId();
        QString why;
        // "none" stores no token at all. The other two save a refresh token whose second member is
        // false for "token" and true for "refused", which the list shows as "Signed in" and
        // "Sign-in needed".
        if (qstrcmp(stored, "none") != 0 &&
            !OAuthTokenStore::save(
                r.OAuthTokenId, {QStringLiteral("RT"), qstrcmp(stored, "refused") == 0, {}}, why))
            qWarning("%s", qPrintable(why));
        // The record goes back with its own RecordNumber, read from the file. The return value is
        // not checked here.
        Mdl_FicheiroConf::UpdateProfileRecord(m_env->profileFile(), r);
        return r.OAuthTokenId;
    }
    // One entry per row as "name=column 2 text", so a profile without an OAuth state reads like
    // "Pass=".
    QStringList signInColumn()
    {
        QStringList out;
        QTreeWidget *lst = w<QTreeWidget>("LstProfiles");
        for (int i = 0; i < lst->topLevelItemCount(); ++i)
            out << lst->topLevelItem(i)->text(0) + u'=' + lst->topLevelItem(i)->text(2);
        return out;
    }

    // Picks a unit by keyboard, as a user would, so the combo's own change signals fire. For index
    // 2: Home selects Seconds, then two Downs reach Minutes and then Hours.
    void chooseUnit(int index)
    {
        QComboBox *cbo = w<QComboBox>("CboPrcInterval");
        cbo->setFocus();
        QTest::keyClick(cbo, Qt::Key_Home);
        for (int i = 0; i < index; ++i)
            QTest::keyClick(cbo, Qt::Key_Down);
    }
    // Each row as "[x] name | type" or "[ ] name | type", from column 0's check state and column
    // 1's text. Empty when the list has no rows.
    QStringList listRows()
    {
        QStringList rows;
        QTreeWidget *lst = w<QTreeWidget>("LstProfiles");
        for (int i = 0; i < lst->topLevelItemCount(); ++i) {
            QTreeWidgetItem *it = lst->topLevelItem(i);
            // The check box in column 0 carries the profile's enabled state; a leading "-" in a
            // writeProfiles name gives "[ ]", as profileList shows.
            rows << (it->checkState(0) == Qt::Checked ? "[x] " : "[ ] ") + it->text(0) + " | " +
                        it->text(1);
        }
        return rows;
    }
    void selectRow(int row)
    {
        QTreeWidget *lst = w<QTreeWidget>("LstProfiles");
        // visualItemRect is in viewport coordinates, so the click goes to the viewport, not to the
        // tree. The row must be scrolled into view, or the rectangle is empty.
        const QRect r = lst->visualItemRect(lst->topLevelItem(row));
        QTest::mouseClick(lst->viewport(), Qt::LeftButton, {}, r.center());
        // Proves that the click made the row current; Edit and Remove act on the current row.
        QCOMPARE(lst->currentItem(), lst->topLevelItem(row));
    }

private slots:
    // QtTest calls init before each test function and before each data row. Every row therefore
    // starts with an empty store and no recorded boxes.
    void init()
    {
        m_env = std::make_unique<Environment>();
        m_boxes = std::make_unique<MessageBoxes>();
    }
    // The dialog goes first, then the box recorder, then the environment the dialog was loaded
    // from: the reverse of the order they were made in.
    void cleanup()
    {
        m_form.reset();
        m_boxes.reset();
        m_env.reset();
    }

    // Every text of the dialog, against the texts users' files and scripts compare.
    void texts_data()
    {
        using namespace FrmMainTexts;
        // Table is indexed by Id. Each row checks the text that text() returns and, where the text
        // belongs to a control, what that control shows.
        QTest::addColumn<Id>("id");
        QTest::addColumn<QString>("expected");
        const QList<QPair<Id, QString>> rows = {
            {Caption, "Parcelon Configuration"},
            {LblTitle, "Configuration"},
            {TabGeneral, "General"},
            {TabGeneralTip, "General Configuration"},
            {TabProfiles, "Profiles"},
            {TabProfilesTip, "Profiles Configuration"},
            {GroupGeneral, "General"},
            {RunAtSysStartup, "&Run PCN at System Startup"},
            {InitAuto, "&Auto Start Messages Processing"},
            {InitMinimized, "&Starts Minimized"},
            {HideWhenMinimized, "&Hide When Minimized"},
            {ExitTandril, "&Exit PCN After Messages Processing"},
            {ChkNewMsgEvery, "&Check For New Messages Every :"},
            {UnitSeconds, "Seconds"},
            {UnitMinutes, "Minutes"},
            {UnitHours, "Hours"},
            {GroupLogMessages, "Log Messages"},
            {ShowDialogErrors, "S&how Error Messages"},
            {UseLogFile, "Save Processing Information in &Log File:"},
            {SetLogFile, "..."},
            {GroupProfiles, "List of Profiles"},
            {ColumnName, "     Name"},
            {ColumnType, "Type"},
            {TypeLocalMail, "Local Mail"},
            {TypeInternetMail, "Internet Mail"},
            {ColumnSignIn, "Sign-in"},
            {StateSignedIn, "Signed in"},
            {StateNotSignedIn, "Not signed in"},
            {StateSignInNeeded, "Sign-in needed"},
            {Add, "&Add"},
            {Edit, "&Edit"},
            {Remove, "&Remove"},
            {OK, "OK"},
            {Cancel, "Cancel"},
            {Help, "Help"},
            {MsgInvalidValue, "Invalid value"},
            {MsgInvalidLogFile, "Invalid Log File"},
            {MsgDirectoryNotFound, "Directory not found: "},
            {MsgNoProfiles, "Parcelon dont have any configured profile.\r\nContinue ?"},
            {MsgRemoveProfile, "Are you sure you want to remove the profile: "},
            {MsgRemoveProfileEnd, " ?"},
            {MsgReadError, "Error reading configuration file: "},
            {MsgWriteError, "Error writing configuration file: "},
            {MsgRegistryError, "Error writing Registry!"},
            {MsgHelpNotFound, "Help page not found: "},
            {LogFileDialogTitle, "Select Log File"},
            {LogFileDialogFilter, "Log Files (*.Log)|*.log"},
            {TopicGeneral, "Html/ConfigGeral.htm"},
            {TopicProfiles, "html/ConfigPerfis.htm"},
        };
        // The row count must equal Count, so a new Id added without an expected text fails here
        // and is not skipped.
        QCOMPARE(rows.size(), int(Count));
        // Rows are tagged with the id's number and the control named in the table, so a failing
        // row points at its control.
        for (const auto &[id, expected] : rows)
            QTest::addRow("%d %s", int(id), Table[id].control) << id << expected;
    }
    void texts()
    {
        using namespace FrmMainTexts;
        QFETCH(Id, id);
        QFETCH(QString, expected);
        // This first check needs no dialog; rows of kind Other are tested by it alone.
        QCOMPARE(text(id), expected);

        // The control shows the table's text.
        m_env->writeProfiles({"~Local", "Net"});
        QVERIFY(open());
        const Text &row = Table[id];
        const QString name = QLatin1String(row.control);
        // The table names the form itself for the dialog's caption, and findChild never returns
        // the object it is called on, so that case is handled first.
        QWidget *control =
            name == m_form->objectName() ? m_form.get() : m_form->findChild<QWidget *>(name);
        if (row.kind == Kind::Other)
            return;
        QVERIFY2(control, qPrintable(name));
        // indexOf gives -1 unless the control is a tab page; for a tab page the text the user sees
        // is on the tab bar, not on the page widget.
        const int tab = tabs()->indexOf(control);
        QString shown;
        switch (row.kind) {
        // The order of the casts matters: tab pages are plain widgets, so they are checked first,
        // then buttons, group boxes and labels, and for the form itself the window title.
        case Kind::Caption:
            if (tab >= 0)
                shown = tabs()->tabText(tab);
            else if (auto *b = qobject_cast<QAbstractButton *>(control))
                shown = b->text();
            else if (auto *g = qobject_cast<QGroupBox *>(control))
                shown = g->title();
            else if (auto *l = qobject_cast<QLabel *>(control))
                shown = l->text();
            else
                shown = control->windowTitle();
            break;
        case Kind::ToolTip:
            // Tooltip rows name tab pages. For any other control the index is -1, the text is
            // empty, and the final compare fails.
            shown = tabs()->tabToolTip(tab);
            break;
        // For an Item row the text need only appear among the combo's entries or the tree's header
        // texts, so shown is then set to expected, and the final compare holds whenever the
        // containment check passes.
        case Kind::Item: {
            QStringList items;
            if (auto *c = qobject_cast<QComboBox *>(control)) {
                for (int i = 0; i < c->count(); ++i)
                    items << c->itemText(i);
            } else if (auto *t = qobject_cast<QTreeWidget *>(control)) {
                for (int i = 0; i < t->columnCount(); ++i)
                    items << t->headerItem()->text(i);
            }
            QVERIFY(items.contains(expected));
            shown = expected;
            break;
        }
        // Value texts appear in list rows, not in a fixed control, so the two rows made above are
        // compared whole instead.
        case Kind::Value:
            QCOMPARE(listRows(),
                     QStringList({"[x] Local | Local Mail", "[x] Net | Internet Mail"}));
            shown = expected;
            break;
        case Kind::Other:
            break;
        }
        QCOMPARE(shown, expected);
    }

    void header()
    {
        QVERIFY(open());
        QLabel *title = w<QLabel>("LblTitle");
        // The title is 12 point bold in the application's font family, drawn in the colour (0, 0,
        // 128).
        QCOMPARE(title->font().pointSize(), 12);
        QVERIFY(title->font().bold());
        QCOMPARE(title->font().family(), QApplication::font().family());
        QCOMPARE(title->palette().color(title->foregroundRole()), QColor(0, 0, 128));
        // As painted: the middle of the "C" is dark blue.
        const QImage shot = title->grab().toImage();
        // Scans one row of pixels at half height for one pixel of exactly that colour. Antialiased
        // edge pixels differ, but the solid middle of a bold glyph matches.
        bool blue = false;
        for (int x = 0; x < shot.width() && !blue; ++x)
            blue = shot.pixelColor(x, shot.height() / 2) == QColor(0, 0, 128);
        QVERIFY(blue);
        QVERIFY(!w<QLabel>("LblTitleImage")->pixmap().isNull());
        // The interval box takes at most 3 characters and the log file name at most 254.
        QCOMPARE(w<QLineEdit>("TxtPrcInterval")->maxLength(), 3);
        QCOMPARE(w<QLineEdit>("TxtLogFile")->maxLength(), 254);
        // Fixed size, no minimize or maximize box.
        QVERIFY(!(m_form->windowFlags() & Qt::WindowMinMaxButtonsHint));
        // Equal minimum and maximum sizes mean the user cannot resize the dialog.
        QCOMPARE(m_form->minimumSize(), m_form->maximumSize());
    }

    // One row per message of TesteGlobalParams: what the user enters, then OK.
    void validation_data()
    {
        // Each row sets up the General tab, presses OK, and then expects either acceptance or one
        // warning naming a box that keeps the focus.
        QTest::addColumn<bool>("exitAfter");
        QTest::addColumn<bool>("every");
        QTest::addColumn<QString>("interval");
        QTest::addColumn<bool>("useLog");
        QTest::addColumn<QString>("logFile"); // "%T" stands for the test's directory
        QTest::addColumn<QString>("message"); // empty: accepted
        QTest::addColumn<QString>("focus");

        // A count of 0, a word, an empty box or a negative number are all refused with the same
        // warning.
        QTest::newRow("interval 0") << false << true << "0" << false << ""
                                    << "Invalid value"
                                    << "TxtPrcInterval";
        QTest::newRow("interval a word") << false << true << "abc" << false << ""
                                         << "Invalid value"
                                         << "TxtPrcInterval";
        QTest::newRow("interval empty") << false << true << "" << false << ""
                                        << "Invalid value"
                                        << "TxtPrcInterval";
        QTest::newRow("interval negative") << false << true << "-5" << false << ""
                                           << "Invalid value"
                                           << "TxtPrcInterval";
        // Only the leading digits are read, so "5x" counts as 5 and is accepted; saveGeneral shows
        // it stored as 5 minutes.
        QTest::newRow("interval 5 and a letter") << false << true << "5x" << false << ""
                                                 << ""
                                                 << "";
        // With exit-after-processing checked, the interval box is cleared and disabled, so its
        // empty text is not checked.
        QTest::newRow("interval ignored after exit") << true << false << "" << false << ""
                                                     << ""
                                                     << "";
        QTest::newRow("log file empty") << false << false << "" << true << ""
                                        << "Invalid Log File"
                                        << "TxtLogFile";
        // A name of blanks only is refused like an empty one, so it is trimmed before the test.
        QTest::newRow("log file blank") << false << false << "" << true << "   "
                                        << "Invalid Log File"
                                        << "TxtLogFile";
        QTest::newRow("log directory missing") << false << false << "" << true << "%T/none/pcn.log"
                                               << "Directory not found: \"%T/none\""
                                               << "TxtLogFile";
        // A bare file name has an empty directory part, which the message shows as two quotes with
        // nothing between them.
        QTest::newRow("log file without a directory") << false << false << "" << true << "pcn.log"
                                                      << "Directory not found: \"\""
                                                      << "TxtLogFile";
        // Only the directory must exist; the log file itself may be created later.
        QTest::newRow("log file not there yet") << false << false << "" << true << "%T/new.log"
                                                << ""
                                                << "";
        QTest::newRow("log file off, name ignored") << false << false << "" << false << "pcn.log"
                                                    << ""
                                                    << "";
    }
    // Drives the tab by mouse and keys only, then reads the single box the hook caught.
    void validation()
    {
        QFETCH(bool, exitAfter);
        QFETCH(bool, every);
        QFETCH(QString, interval);
        QFETCH(bool, useLog);
        QFETCH(QString, logFile);
        QFETCH(QString, message);
        QFETCH(QString, focus);
        // The same substitution goes into the expected message, so the quoted directory matches
        // the real temporary path.
        logFile.replace("%T", m_env->path());
        message.replace("%T", m_env->path());

        m_env->writeProfiles({"A"});
        QVERIFY(open());
        if (exitAfter)
            click(w<QCheckBox>("ChkExitTandril"));
        if (every) {
            // The interval box and unit list are enabled only once the every box is checked, so
            // the click comes before typing.
            click(w<QCheckBox>("Chk_ChkNewMsgEvery"));
            type(w<QLineEdit>("TxtPrcInterval"), interval);
        }
        if (useLog) {
            click(w<QCheckBox>("ChkUseLogFile"));
        } else {
            // The name stays in the box, disabled, and is not checked.
            click(w<QCheckBox>("ChkUseLogFile"));
            type(w<QLineEdit>("TxtLogFile"), logFile);
            click(w<QCheckBox>("ChkUseLogFile"));
        }
        if (useLog)
            type(w<QLineEdit>("TxtLogFile"), logFile);
        // Validation brings the General tab back to the front.
        QTest::keyClick(m_form.get(), Qt::Key_Tab, Qt::ControlModifier);
        QCOMPARE(tabs()->currentIndex(), 1);

        click(w<QPushButton>("cmdOK"));
        if (message.isEmpty()) {
            // On acceptance no box may appear; the joined texts of any boxes become the failure
            // message.
            QVERIFY2(m_boxes->shown().empty(), qPrintable(m_boxes->texts().join('|')));
            QCOMPARE(m_form->result(), int(QDialog::Accepted));
            // ConfigFlag "1" is what the save writes, so it shows that OK went on to store the
            // settings.
            QCOMPARE(Environment::global("ConfigFlag"), QString("1"));
            return;
        }
        // Exactly one box, with exactly this text.
        QCOMPARE(m_boxes->texts(), QStringList{message});
        const Shown &s = m_boxes->shown().front();
        QCOMPARE(s.icon, QMessageBox::Warning);
        QCOMPARE(s.buttons, QMessageBox::StandardButtons(QMessageBox::Ok));
        QCOMPARE(tabs()->currentIndex(), 0);
        // The focused control's object name, as recorded when the box was shown; the following
        // check shows that the whole of that box's text was selected.
        QCOMPARE(s.focus, focus);
        QCOMPARE(s.selected, s.text_of_focus);
        QVERIFY(m_form->isVisible());
        // An empty ConfigFlag means nothing was stored: validation runs before any write.
        QCOMPARE(Environment::global("ConfigFlag"), QString()); // nothing saved
    }

    // AutoExit and the other stored values as the General tab shows them.
    void loadGeneral_data()
    {
        // The rows show how AutoExit is read. The last digit is the unit index and the digits
        // before it the count, so "51" is 5 with unit 1 (Minutes), "100" is 10 with unit 0
        // (Seconds) and "12" is 1 with unit 2 (Hours).
        QTest::addColumn<QString>("autoExit"); // "<absent>": not stored
        QTest::addColumn<QString>("autoInit");
        // exit box, every box, interval text, unit index, auto-start box: "checked/enabled"
        QTest::addColumn<QString>("exitBox");
        QTest::addColumn<QString>("everyBox");
        QTest::addColumn<QString>("interval");
        QTest::addColumn<int>("unit");
        QTest::addColumn<QString>("autoInitBox");

        // When the every box loads checked, auto start shows checked and disabled ("x/off") even
        // though the stored AutoInit is "0".
        QTest::newRow("51: every 5 minutes") << "51"
                                             << "0"
                                             << "-/on"
                                             << "x/on"
                                             << "5/on" << 1 << "x/off";
        QTest::newRow("100: every 10 seconds") << "100"
                                               << "1"
                                               << "-/on"
                                               << "x/on"
                                               << "10/on" << 0 << "x/off";
        QTest::newRow("12: every hour") << "12"
                                        << "1"
                                        << "-/on"
                                        << "x/on"
                                        << "1/on" << 2 << "x/off";
        // "-1" checks the exit box and disables the every box; the interval stays empty with no
        // unit (index -1), and auto start follows AutoInit and is free.
        QTest::newRow("-1: exit after processing") << "-1"
                                                   << "1"
                                                   << "x/on"
                                                   << "-/off"
                                                   << "/off" << -1 << "x/on";
        QTest::newRow("0: once") << "0"
                                 << "0"
                                 << "-/on"
                                 << "-/on"
                                 << "/off" << -1 << "-/on";
        // A missing AutoExit and a blank one both load as no schedule, with every box enabled but
        // unchecked.
        QTest::newRow("absent") << "<absent>"
                                << "1"
                                << "-/on"
                                << "-/on"
                                << "/off" << -1 << "x/on";
        // A blank AutoInit loads auto start unchecked.
        QTest::newRow("blank") << " "
                               << ""
                               << "-/on"
                               << "-/on"
                               << "/off" << -1 << "-/on";
    }
    void loadGeneral()
    {
        QFETCH(QString, autoExit);
        QFETCH(QString, autoInit);
        QFETCH(QString, exitBox);
        QFETCH(QString, everyBox);
        QFETCH(QString, interval);
        QFETCH(int, unit);
        QFETCH(QString, autoInitBox);
        // Leaving AutoExit unset covers the absent row; AutoInit is always written, even when it
        // is blank.
        if (autoExit != "<absent>")
            Environment::setGlobal("AutoExit", autoExit);
        Environment::setGlobal("AutoInit", autoInit);
        QVERIFY(open());
        // Each box as "x" or "-" for checked, then "/on" or "/off" for enabled, matching the row
        // strings.
        auto box = [](QCheckBox *c) {
            return QString(c->isChecked() ? "x" : "-") + (c->isEnabled() ? "/on" : "/off");
        };
        QCOMPARE(box(w<QCheckBox>("ChkExitTandril")), exitBox);
        QCOMPARE(box(w<QCheckBox>("Chk_ChkNewMsgEvery")), everyBox);
        QLineEdit *txt = w<QLineEdit>("TxtPrcInterval");
        QCOMPARE(txt->text() + (txt->isEnabled() ? "/on" : "/off"), interval);
        QComboBox *cbo = w<QComboBox>("CboPrcInterval");
        QCOMPARE(cbo->currentIndex(), unit);
        // The unit list is enabled exactly when the interval box is.
        QCOMPARE(cbo->isEnabled(), txt->isEnabled());
        QCOMPARE(box(w<QCheckBox>("ChkInitAuto")), autoInitBox);
    }

    void loadFlagsAndLogFile_data()
    {
        QTest::addColumn<QString>("flag");
        QTest::addColumn<QString>("logName");
        QTest::addColumn<bool>("checked");
        QTest::addColumn<QString>("shownName");
        // The same flag value is written to all six keys and must check or uncheck all six boxes
        // together.
        QTest::newRow("on") << "1"
                            << "/var/log/pcn.log" << true << "/var/log/pcn.log";
        // With the flag off, the log name still loads into the box, which is then disabled.
        QTest::newRow("off") << "0"
                             << "/var/log/pcn.log" << false << "/var/log/pcn.log";
        QTest::newRow("blank name") << "1"
                                    << " " << true << "";
        // The stored name is trimmed, so "  /tmp/a.log " shows as "/tmp/a.log" and " " shows as
        // nothing.
        QTest::newRow("name with blanks around") << "1"
                                                 << "  /tmp/a.log " << true << "/tmp/a.log";
        // Only a value read as 1 turns a box on: "2" does not, while " 1x" does, because leading
        // blanks are skipped and only the leading number counts.
        QTest::newRow("not exactly 1") << "2"
                                       << "" << false << "";
        QTest::newRow("leading number 1") << " 1x"
                                          << "" << true << "";
    }
    void loadFlagsAndLogFile()
    {
        QFETCH(QString, flag);
        QFETCH(QString, logName);
        QFETCH(bool, checked);
        QFETCH(QString, shownName);
        // The store keys and the boxes below pair up in the same order.
        for (const char *name : {"RunAtSysStartup", "AutoInit", "ShowErrorMsgs", "InitMinimized",
                                 "HideWhenMinimized", "UseLogFile"})
            Environment::setGlobal(name, flag);
        Environment::setGlobal("LogFileName", logName);
        QVERIFY(open());
        for (const char *name : {"Chk_RunMeAtSysStartup", "ChkInitAuto", "ChkShowDialogErrors",
                                 "ChkInitMinimized", "ChkHideWhenMinimized", "ChkUseLogFile"})
            QVERIFY2(w<QCheckBox>(name)->isChecked() == checked, name);
        QCOMPARE(w<QLineEdit>("TxtLogFile")->text(), shownName);
        // The name box and its "..." button are enabled only while the log box is checked.
        QCOMPARE(w<QLineEdit>("TxtLogFile")->isEnabled(), checked);
        QCOMPARE(w<QPushButton>("CmdSetLogFile")->isEnabled(), checked);
    }

    // What OK stores, for each form of the schedule.
    void saveGeneral_data()
    {
        // Each row starts from the stored AutoExit, applies the actions, presses OK, and reads
        // back what was stored.
        QTest::addColumn<QString>("stored"); // AutoExit before
        QTest::addColumn<QString>("actions");
        QTest::addColumn<QString>("autoExit");
        QTest::addColumn<QString>("autoInit");

        // actions: e = click the exit box, c = click the every box, t<text> = type the
        // interval, u<n> = choose unit n
        QTest::newRow("exit after processing") << "0"
                                               << "e"
                                               << "-1"
                                               << "0";
        // Loading "51" forces auto start on, and clearing the every box leaves it checked but free
        // (see scheduleBoxes), so AutoInit is stored as "1" although it was loaded as "0".
        QTest::newRow("neither box") << "51"
                                     << "c"
                                     << "0"
                                     << "1";
        // Checking the every box from nothing proposes 1 Minutes, which is stored as count 1
        // followed by unit 1: "11".
        QTest::newRow("proposed: 1 minute") << "0"
                                            << "c"
                                            << "11"
                                            << "1";
        QTest::newRow("5 and a letter: count 5") << "0"
                                                 << "c t5x u1"
                                                 << "51"
                                                 << "1";
        // Leading zeros fall away: "007" with unit 2 is stored as "72".
        QTest::newRow("007: count 7") << "0"
                                      << "c t007 u2"
                                      << "72"
                                      << "1";
        QTest::newRow("10 seconds") << "0"
                                    << "c t10 u0"
                                    << "100"
                                    << "1";
        // With nothing touched, the loaded value goes back unchanged: "9992" is 999 with unit 2, a
        // count that still fits the 3-character box.
        QTest::newRow("kept as loaded") << "9992"
                                        << ""
                                        << "9992"
                                        << "1";
        // The exit box wins: checking it clears the schedule loaded from "51", so "-1" is stored,
        // while auto start keeps the "1" that the loaded schedule forced.
        QTest::newRow("exit wins over every") << "51"
                                              << "e"
                                              << "-1"
                                              << "1";
    }
    void saveGeneral()
    {
        QFETCH(QString, stored);
        QFETCH(QString, actions);
        QFETCH(QString, autoExit);
        QFETCH(QString, autoInit);
        Environment::setGlobal("AutoExit", stored);
        Environment::setGlobal("AutoInit", "0");
        m_env->writeProfiles({"A"});
        QVERIFY(open());
        // SkipEmptyParts makes the empty action string a no-op. The actions run in order, which
        // matters: t and u act only after c has enabled their controls.
        for (const QString &a : actions.split(' ', Qt::SkipEmptyParts)) {
            if (a == "e")
                click(w<QCheckBox>("ChkExitTandril"));
            else if (a == "c")
                click(w<QCheckBox>("Chk_ChkNewMsgEvery"));
            else if (a.startsWith('t'))
                type(w<QLineEdit>("TxtPrcInterval"), a.mid(1));
            else if (a.startsWith('u'))
                chooseUnit(a.mid(1).toInt());
        }
        click(w<QPushButton>("cmdOK"));
        // No box may appear on any of these saves.
        QVERIFY2(m_boxes->shown().empty(), qPrintable(m_boxes->texts().join('|')));
        QCOMPARE(Environment::global("AutoExit"), autoExit);
        QCOMPARE(Environment::global("AutoInit"), autoInit);
        QCOMPARE(Environment::global("ConfigFlag"), QString("1"));
    }

    // A new account: the General tab proposes a pass every 5 minutes and a log file in the
    // user's state directory; OK stores them as shown.
    void firstStartProposesSettings()
    {
        // The proposed log file lives under XDG_STATE_HOME, which is set only for the load and
        // then unset, so the proposal is made when the dialog loads, not when OK is pressed.
        const QString state = m_env->path() + "/state";
        qputenv("XDG_STATE_HOME", QFile::encodeName(state));
        QVERIFY(open());
        qunsetenv("XDG_STATE_HOME");
        QCOMPARE(w<QLineEdit>("TxtPrcInterval")->text(), QString("5"));
        QCOMPARE(w<QComboBox>("CboPrcInterval")->currentText(), QString("Minutes"));
        QVERIFY(w<QCheckBox>("ChkUseLogFile")->isChecked());
        QVERIFY(w<QLineEdit>("TxtLogFile")->isEnabled());
        QCOMPARE(w<QLineEdit>("TxtLogFile")->text(), state + "/parcelon/parcelon.log");
        // With no profile file, OK asks whether to go on; answering Yes closes the dialog after
        // the settings are stored.
        m_boxes->answer(QMessageBox::Yes); // no profile yet: saved all the same
        click(w<QPushButton>("cmdOK"));
        QCOMPARE(m_boxes->texts(),
                 QStringList{"Parcelon dont have any configured profile.\r\nContinue ?"});
        // The proposed 5 Minutes is stored as "51".
        QCOMPARE(Environment::global("AutoExit"), QString("51"));
        QCOMPARE(Environment::global("UseLogFile"), QString("1"));
        QCOMPARE(Environment::global("LogFileName"), state + "/parcelon/parcelon.log");
        // Saving creates the proposed log directory under the state home.
        QVERIFY(QFileInfo(state + "/parcelon").isDir());

        // Saved once: the tab shows what was saved, nothing is proposed any more.
        Environment::setGlobal("UseLogFile", "0");
        QVERIFY(open());
        QVERIFY(!w<QCheckBox>("ChkUseLogFile")->isChecked());
    }

    void saveAllValues()
    {
        m_env->writeProfiles({"A"});
        QVERIFY(open());
        // Each click toggles a box, here turning each one on from its loaded state; the log box
        // also enables the name box typed into next.
        for (const char *name : {"Chk_RunMeAtSysStartup", "ChkInitMinimized",
                                 "ChkHideWhenMinimized", "ChkShowDialogErrors", "ChkUseLogFile"})
            click(w<QCheckBox>(name));
        type(w<QLineEdit>("TxtLogFile"), m_env->path() + "/pcn.log");
        click(w<QPushButton>("cmdOK"));
        QVERIFY2(m_boxes->shown().empty(), qPrintable(m_boxes->texts().join('|')));
        for (const char *name : {"RunAtSysStartup", "ShowErrorMsgs", "InitMinimized",
                                 "HideWhenMinimized", "UseLogFile"})
            QCOMPARE(Environment::global(name), QString("1"));
        QCOMPARE(Environment::global("AutoInit"), QString("0"));
        QCOMPARE(Environment::global("AutoExit"), QString("0"));
        QCOMPARE(Environment::global("LogFileName"), m_env->path() + "/pcn.log");
        // Turning on run-at-startup creates the autostart file that the environment points to.
        QVERIFY(QFileInfo::exists(m_env->autostartFile()));

        // Off again: the start-up entry goes; without one, unchecking is no error either.
        for (int round = 0; round < 2; ++round) {
            QVERIFY(open());
            // Round 0 starts with run-at-startup checked from the save above, and round 1 starts
            // with it already off.
            QVERIFY(w<QCheckBox>("Chk_RunMeAtSysStartup")->isChecked() == (round == 0));
            if (round == 0)
                click(w<QCheckBox>("Chk_RunMeAtSysStartup"));
            // Toggles the log box each round: off in round 0, and back on in round 1 with the
            // stored name still in the box, so validation passes both times.
            click(w<QCheckBox>("ChkUseLogFile"));
            click(w<QPushButton>("cmdOK"));
            QVERIFY2(m_boxes->shown().empty(), qPrintable(m_boxes->texts().join('|')));
            QCOMPARE(Environment::global("RunAtSysStartup"), QString("0"));
            // In round 1 there is no entry left to remove, and the empty box list above shows that
            // this is no error.
            QVERIFY(!QFileInfo::exists(m_env->autostartFile()));
        }
        // An empty log file name is stored as the store stores empty texts.
        QCOMPARE(Environment::global("LogFileName"), m_env->path() + "/pcn.log");
    }

    void registryWriteFails()
    {
        m_env->writeProfiles({"A"});
        QVERIFY(open());
        // The settings cannot be written any more: a file stands where the directory goes.
        QFile blocker(m_env->path() + "/blocker");
        QVERIFY(blocker.open(QIODevice::WriteOnly));
        blocker.close();
        // Set only after the dialog has loaded, so the load works and only OK's write fails.
        qputenv("PARCELON_CONFIG_DIR", QFile::encodeName(blocker.fileName() + "/cfg"));
        click(w<QPushButton>("cmdOK"));
        QCOMPARE(m_boxes->texts(), QStringList{"Error writing Registry!"});
        QCOMPARE(m_boxes->shown().front().icon, QMessageBox::Critical);
        // The save's failure does not keep the dialog open.
        QCOMPARE(m_form->result(), int(QDialog::Accepted));
        QVERIFY(ConfModule::ConfigChanged);
    }

    void startupEntryFails()
    {
        m_env->writeProfiles({"A"});
        // The environment's autostart location must pass through this path, which is now a plain
        // file.
        QFile blocker(m_env->path() + "/xdg");
        QVERIFY(blocker.open(QIODevice::WriteOnly)); // no autostart folder can be made
        blocker.close();
        QVERIFY(open());
        // Run-at-startup triggers the autostart write; InitMinimized is stored after it, so it
        // shows where the save stopped.
        click(w<QCheckBox>("Chk_RunMeAtSysStartup"));
        click(w<QCheckBox>("ChkInitMinimized"));
        click(w<QPushButton>("cmdOK"));
        QCOMPARE(m_boxes->texts(), QStringList{"Error writing Registry!"});
        QCOMPARE(m_boxes->shown().front().icon, QMessageBox::Critical);
        // RunAtSysStartup is stored before the autostart entry is attempted, so it keeps its new
        // value.
        QCOMPARE(Environment::global("RunAtSysStartup"), QString("1"));
        // Stopped at the failure: nothing after it was written.
        QCOMPARE(Environment::global("InitMinimized"), QString());
        QCOMPARE(Environment::global("ConfigFlag"), QString());
    }

    void scheduleBoxes()
    {
        Environment::setGlobal("AutoExit", "0"); // not a new account: nothing proposed
        QVERIFY(open());
        QCheckBox *exitBox = w<QCheckBox>("ChkExitTandril");
        QCheckBox *every = w<QCheckBox>("Chk_ChkNewMsgEvery");
        QCheckBox *autoInit = w<QCheckBox>("ChkInitAuto");
        QLineEdit *txt = w<QLineEdit>("TxtPrcInterval");
        QComboBox *cbo = w<QComboBox>("CboPrcInterval");
        QVERIFY(!autoInit->isChecked());

        // Checking the every box proposes 1 Minutes, enables both interval controls, and forces
        // auto start on and locks it.
        click(every);
        QCOMPARE(txt->text(), QString("1"));
        QCOMPARE(cbo->currentText(), QString("Minutes"));
        QVERIFY(txt->isEnabled() && cbo->isEnabled());
        QVERIFY(autoInit->isChecked() && !autoInit->isEnabled());
        type(txt, "30");
        // Seconds is picked, so the next step shows that unchecking clears a changed unit too, not
        // just the proposal.
        chooseUnit(0);

        // Unchecking empties the interval and sets the unit list to no selection (index -1).
        click(every); // off: the interval goes, auto start stays checked but free
        QCOMPARE(txt->text(), QString());
        QCOMPARE(cbo->currentIndex(), -1);
        QVERIFY(!txt->isEnabled() && !cbo->isEnabled());
        QVERIFY(autoInit->isChecked() && autoInit->isEnabled());

        click(every);
        // The every box is checked when exit is clicked, and exit unchecks and disables it as well
        // as clearing the interval.
        click(exitBox); // exit after processing takes the interval's place
        QVERIFY(!every->isChecked() && !every->isEnabled());
        QCOMPARE(txt->text(), QString());
        QCOMPARE(cbo->currentIndex(), -1);
        QVERIFY(!txt->isEnabled() && !cbo->isEnabled());
        QVERIFY(autoInit->isEnabled());

        // Clearing exit re-enables the every box but does not check it again, so the interval
        // stays disabled.
        click(exitBox);
        QVERIFY(every->isEnabled() && !every->isChecked());
        QVERIFY(!txt->isEnabled());

        QCheckBox *useLog = w<QCheckBox>("ChkUseLogFile");
        // The log name box starts disabled because AutoExit "0" marks an existing account, for
        // which no log file is proposed.
        QVERIFY(!w<QLineEdit>("TxtLogFile")->isEnabled());
        click(useLog);
        QVERIFY(w<QLineEdit>("TxtLogFile")->isEnabled());
        QVERIFY(w<QPushButton>("CmdSetLogFile")->isEnabled());
        click(useLog);
        QVERIFY(!w<QPushButton>("CmdSetLogFile")->isEnabled());
    }

    void keys()
    {
        QVERIFY(open());
        QTabWidget *t = tabs();
        QCOMPARE(t->currentIndex(), 0);
        QWidget *geral = w<QWidget>("Geral");
        QWidget *perfis = w<QWidget>("Perfis");
        // Only the tab in front has its page enabled; accelerators depends on this so that
        // mnemonics on the hidden page cannot fire.
        QVERIFY(geral->isEnabled() && !perfis->isEnabled());

        // Ctrl+Tab from inside a box goes to the next tab and round to the first.
        QLineEdit *log = w<QLineEdit>("TxtLogFile");
        // A disabled box cannot take the focus, so the log box is checked first to enable the name
        // box.
        click(w<QCheckBox>("ChkUseLogFile"));
        log->setFocus();
        QTest::keyClick(log, Qt::Key_Tab, Qt::ControlModifier);
        QCOMPARE(t->currentIndex(), 1);
        QVERIFY(!geral->isEnabled() && perfis->isEnabled());
        // The focus moved with the tab, so the next Ctrl+Tab goes to whatever widget now holds it.
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab, Qt::ControlModifier);
        QCOMPARE(t->currentIndex(), 0);
        QVERIFY(geral->isEnabled() && !perfis->isEnabled());

        // F1 opens the tab's page; the folder is spelt "Html/" and "html/".
        QTemporaryDir help;
        // The folder and file names on disk differ in case from the topics
        // ("Html/ConfigGeral.htm", "html/ConfigPerfis.htm"); the recorded URLs show that the
        // lookup matches them regardless of case and opens the spelling on disk.
        QVERIFY(QDir(help.path()).mkpath("HTML"));
        for (const char *page : {"HTML/configgeral.htm", "HTML/ConfigPerfis.htm"}) {
            // Opening for writing creates an empty file, which is all the lookup needs; the QFile
            // closes it when it goes out of scope in each pass.
            QFile f(help.path() + '/' + page);
            QVERIFY(f.open(QIODevice::WriteOnly));
        }
        qputenv("PARCELON_HELP_DIR", QFile::encodeName(help.path()));
        UrlRecorder recorder;
        QDesktopServices::setUrlHandler("file", &recorder, "open");
        // F1 on a General control opens the General topic, then the Help button with Profiles in
        // front opens the Profiles topic.
        QTest::keyClick(w<QCheckBox>("ChkInitAuto"), Qt::Key_F1);
        QTest::keyClick(m_form.get(), Qt::Key_Tab, Qt::ControlModifier);
        click(w<QPushButton>("cmdHelp"));
        // A help page that is not there says so.
        qputenv("PARCELON_HELP_DIR", QFile::encodeName(help.path() + "/none"));
        QTest::keyClick(w<QTreeWidget>("LstProfiles"), Qt::Key_F1);
        // The handler is removed before the last part, so that part takes the real opening route
        // instead of the recorder.
        QDesktopServices::unsetUrlHandler("file");
        qunsetenv("PARCELON_HELP_DIR");
        QCOMPARE(recorder.urls,
                 (QList<QUrl>{QUrl::fromLocalFile(help.path() + "/HTML/configgeral.htm"),
                              QUrl::fromLocalFile(help.path() + "/HTML/ConfigPerfis.htm")}));
        QCOMPARE(m_boxes->texts(), QStringList{"Help page not found: html/ConfigPerfis.htm"});
        QVERIFY(m_form->isVisible());

        // A page that is there but that nothing can open (no xdg-open on the PATH) says so,
        // and names what to install; it is not "not found".
        m_boxes->clear();
        qputenv("PARCELON_HELP_DIR", QFile::encodeName(help.path()));
        const QByteArray path = qgetenv("PATH");
        // A PATH holding only the help folder leaves no program to open the page with; the old
        // PATH is restored right after the key press.
        qputenv("PATH", QFile::encodeName(help.path()));
        QTest::keyClick(w<QTreeWidget>("LstProfiles"), Qt::Key_F1);
        qputenv("PATH", path);
        qunsetenv("PARCELON_HELP_DIR");
        QCOMPARE(m_boxes->texts(),
                 QStringList{"The help page " + help.path() +
                             "/HTML/ConfigPerfis.htm could not be opened: no program to show it "
                             "was found. Install the package xdg-utils (and a web browser)."});
    }

    // Alt+letter reaches the control of the tab in front only: the other page is disabled,
    // so "&Run PCN ..." and "&Remove" do not collide.
    void accelerators()
    {
        m_env->writeProfiles({"A"});
        QVERIFY(open());
        // Alt+R, Alt+E and Alt+L trigger the General tab's run-at-startup, exit and log boxes,
        // because that tab's page is the only one enabled.
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_R, Qt::AltModifier);
        // A mnemonic clicks as a mouse would, after the button was shown pressed.
        QTRY_VERIFY(w<QCheckBox>("Chk_RunMeAtSysStartup")->isChecked());
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_E, Qt::AltModifier);
        QTRY_VERIFY(w<QCheckBox>("ChkExitTandril")->isChecked());
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_L, Qt::AltModifier);
        QTRY_VERIFY(w<QCheckBox>("ChkUseLogFile")->isChecked());
        // None of these boxes leads to a message.
        QVERIFY(m_boxes->shown().empty());

        // With Profiles in front, Alt+R now reaches Remove and asks about the selected profile;
        // the No answer leaves the profile in place.
        QTest::keyClick(m_form.get(), Qt::Key_Tab, Qt::ControlModifier);
        m_boxes->answer(QMessageBox::No);
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_R, Qt::AltModifier);
        QTRY_COMPARE(m_boxes->texts(),
                     QStringList{"Are you sure you want to remove the profile: \"A\" ?"});
        // The run-at-startup box is still checked, so the second Alt+R did not reach it.
        QVERIFY(w<QCheckBox>("Chk_RunMeAtSysStartup")->isChecked());
    }

    void escapeCancels()
    {
        m_env->writeProfiles({"A"});
        QVERIFY(open());
        click(w<QCheckBox>("ChkInitMinimized"));
        // Escape from a control inside the dialog rejects it, so the changed box is not stored.
        QTest::keyClick(w<QCheckBox>("ChkInitMinimized"), Qt::Key_Escape);
        QVERIFY(!m_form->isVisible());
        QCOMPARE(m_form->result(), int(QDialog::Rejected));
        QCOMPARE(Environment::global("InitMinimized"), QString());
        QCOMPARE(Environment::global("ConfigFlag"), QString());
        // After a cancel the module still counts the dialog as active and the configuration as
        // unchanged; confAsChanged shows the same through TdrConf.
        QVERIFY(ConfModule::DialogActive);
        QVERIFY(!ConfModule::ConfigChanged);
    }

    void okWithoutProfiles()
    {
        QVERIFY(open());
        QTreeWidget *lst = w<QTreeWidget>("LstProfiles");
        QCOMPARE(lst->topLevelItemCount(), 0);
        QVERIFY(!w<QPushButton>("CmdEdit")->isEnabled());
        QVERIFY(!w<QPushButton>("CmdDelete")->isEnabled());
        // A child of a disabled page reports isEnabled() false, so Add can only be checked this
        // way while General is in front.
        QVERIFY(w<QPushButton>("CmdAdicionar")->isEnabled() || tabs()->currentIndex() == 0);

        m_boxes->answer(QMessageBox::No);
        click(w<QPushButton>("cmdOK"));
        QCOMPARE(m_boxes->texts(),
                 QStringList{"Parcelon dont have any configured profile.\r\nContinue ?"});
        // A question with Yes and No, unlike the warnings, which carry only OK.
        QCOMPARE(m_boxes->shown().front().icon, QMessageBox::Question);
        QCOMPARE(m_boxes->shown().front().buttons, QMessageBox::Yes | QMessageBox::No);
        // No: still open, on the Profiles tab, the settings already saved.
        QVERIFY(m_form->isVisible());
        // No brings the Profiles tab to the front so the user can add a profile, but the settings
        // were stored before the question was asked.
        QCOMPARE(tabs()->currentIndex(), 1);
        QCOMPARE(Environment::global("ConfigFlag"), QString("1"));
        QVERIFY(ConfModule::DialogActive);

        m_boxes->answer(QMessageBox::Yes);
        click(w<QPushButton>("cmdOK"));
        // The second OK asks again, and this time the Yes answer closes the dialog and clears
        // DialogActive.
        QCOMPARE(m_boxes->shown().size(), size_t(2));
        QCOMPARE(m_form->result(), int(QDialog::Accepted));
        QVERIFY(!ConfModule::DialogActive);
        QVERIFY(ConfModule::ConfigChanged);
    }

    void profileList()
    {
        // "-~Maildir" gives an unchecked local-mail row; the names without a prefix are enabled
        // internet-mail profiles.
        m_env->writeProfiles({"Orders", "-~Maildir", "Reports"});
        QVERIFY(open());
        QTreeWidget *lst = w<QTreeWidget>("LstProfiles");
        QCOMPARE(listRows(), QStringList({"[x] Orders | Internet Mail", "[ ] Maildir | Local Mail",
                                          "[x] Reports | Internet Mail"}));
        // The first row is current right after loading, so Edit and Delete have a row to act on.
        QCOMPARE(lst->currentItem(), lst->topLevelItem(0));
        QTest::keyClick(m_form.get(), Qt::Key_Tab, Qt::ControlModifier);
        // Checked only after switching tabs, because on the General tab the disabled Profiles page
        // disables every button on it.
        QVERIFY(w<QPushButton>("CmdEdit")->isEnabled());
        QVERIFY(w<QPushButton>("CmdDelete")->isEnabled());
    }

    // A header that counts more records than the file holds: the rows read so far stay.
    void profileListReadError()
    {
        m_env->writeProfiles({"A", "B"});
        HeaderRecord h;
        // Record 1 is the header; its count is raised to 5 while only two profile records follow.
        QVERIFY(Mdl_FicheiroConf::ReadProfileRecord(m_env->profileFile(), h, 1));
        h.RecordNumber = 5;
        QFile f(m_env->profileFile());
        // ReadWrite opens without truncating, so the write at offset 0 replaces only the header's
        // RecordLength bytes and leaves the profile records intact.
        QVERIFY(f.open(QIODevice::ReadWrite));
        QCOMPARE(f.write(Mdl_FicheiroConf::encodeRecord(h)),
                 qint64(Mdl_FicheiroConf::RecordLength));
        f.close();
        QVERIFY(open());
        // Reading stops at the first record it cannot read, yet the two good rows stay in the
        // list; one warning names the quoted file path.
        QCOMPARE(listRows(), QStringList({"[x] A | Internet Mail", "[x] B | Internet Mail"}));
        const QString msg = "Error reading configuration file: \"" + m_env->profileFile() + '"';
        QCOMPARE(m_boxes->texts(), QStringList{msg});
        QCOMPARE(m_boxes->shown().front().icon, QMessageBox::Warning);

        // An unreadable header: no rows.
        QVERIFY(f.resize(10));
        m_boxes->clear();
        QVERIFY(open());
        QCOMPARE(listRows(), QStringList());
        QCOMPARE(m_boxes->texts(), QStringList{msg});
    }

    void removeProfile()
    {
        m_env->writeProfiles({"A", "B", "C"});
        QVERIFY(open());
        QTest::keyClick(m_form.get(), Qt::Key_Tab, Qt::ControlModifier);
        // Row 1 is B, which the question names in quotes.
        selectRow(1);
        m_boxes->answer(QMessageBox::No);
        click(w<QPushButton>("CmdDelete"));
        QCOMPARE(m_boxes->texts(),
                 QStringList{"Are you sure you want to remove the profile: \"B\" ?"});
        QCOMPARE(m_boxes->shown().front().icon, QMessageBox::Question);
        QCOMPARE(m_boxes->shown().front().buttons, QMessageBox::Yes | QMessageBox::No);
        // After No the file is untouched and nothing counts as changed.
        QCOMPARE(m_env->profiles(), QStringList({"A", "B", "C"}));
        QVERIFY(!ConfModule::ConfigChanged);

        m_boxes->answer(QMessageBox::Yes);
        click(w<QPushButton>("CmdDelete"));
        // After Yes both the file and the list lose B, and the removal counts as a change at once,
        // before any OK.
        QCOMPARE(m_env->profiles(), QStringList({"A", "C"}));
        QCOMPARE(listRows(), QStringList({"[x] A | Internet Mail", "[x] C | Internet Mail"}));
        QVERIFY(ConfModule::ConfigChanged);

        // Each pass removes the first remaining row; the Yes answer set above still holds.
        for (int i = 0; i < 2; ++i) {
            selectRow(0);
            click(w<QPushButton>("CmdDelete")); // answered Yes
        }
        QCOMPARE(m_env->profiles(), QStringList());
        QCOMPARE(listRows(), QStringList());
        // With the list empty, Edit and Delete have no row and are disabled.
        QVERIFY(!w<QPushButton>("CmdEdit")->isEnabled());
        QVERIFY(!w<QPushButton>("CmdDelete")->isEnabled());
    }

    // OAuth profiles: the sign-in column shows what the stored sign-in says, read again each
    // time the list is loaded; a removed profile's token file goes with it, unless another
    // profile still carries its key.
    void signInColumnShown()
    {
        // Pass keeps its password log-on; the others become OAuth below, with the sign-in method
        // and stored token each row names.
        m_env->writeProfiles({"Pass", "In", "Refused", "Never", "Command", "~Local"});
        const QString in = oauthProfile(QStringLiteral("In"), OAuthSignIn::Device, "token");
        oauthProfile(QStringLiteral("Refused"), OAuthSignIn::Browser, "refused");
        oauthProfile(QStringLiteral("Never"), OAuthSignIn::Browser, "none");
        oauthProfile(QStringLiteral("Command"), OAuthSignIn::Command, "none");
        QVERIFY(open());
        QCOMPARE(w<QTreeWidget>("LstProfiles")->headerItem()->text(2), QStringLiteral("Sign-in"));
        // The column is empty for a password profile, for a local one and for Command sign-in;
        // otherwise a stored token shows "Signed in", a refused one "Sign-in needed", and none at
        // all "Not signed in".
        QCOMPARE(signInColumn(), QStringList({"Pass=", "In=Signed in", "Refused=Sign-in needed",
                                              "Never=Not signed in", "Command=", "Local="}));

        // The engine marks the token refused while the dialog is closed: shown when it opens.
        m_form.reset();
        QString why;
        // Overwrites In's token with the refused flag set, as a processing engine would.
        QVERIFY(OAuthTokenStore::save(in, {QStringLiteral("RT"), true, {}}, why));
        QVERIFY(open());
        QCOMPARE(signInColumn().at(1), QStringLiteral("In=Sign-in needed"));
    }

    // Signed out in the editor's additional settings, the editor then cancelled: the
    // sign-out stands, and the list says so.
    void signInColumnAfterCancelledEditor()
    {
        m_env->writeProfiles({"A"});
        const QString key = oauthProfile(QStringLiteral("A"), OAuthSignIn::Device, "token");
        QVERIFY(open());
        QTest::keyClick(m_form.get(), Qt::Key_Tab, Qt::ControlModifier);
        QCOMPARE(signInColumn(), QStringList{"A=Signed in"});
        // The callback runs when the profile editor is shown. Removing the token there, then
        // cancelling, imitates a sign-out followed by Cancel.
        WhenShown<FrmConfigPrf> editing([&](FrmConfigPrf *e) {
            QString why;
            OAuthTokenStore::remove(key, why); // what Sign out leaves
            click(child<QPushButton>(e, "cmdCancel"));
        });
        selectRow(0);
        click(w<QPushButton>("CmdEdit"));
        // The editor reports itself cancelled, and the list was reloaded all the same, since it
        // shows the sign-out.
        QVERIFY(ConfModule::EditorCancelled);
        QCOMPARE(signInColumn(), QStringList{"A=Not signed in"});
    }

    void removeProfileForgetsSignIn()
    {
        m_env->writeProfiles({"A", "B", "C"});
        const QString a = oauthProfile(QStringLiteral("A"), OAuthSignIn::Device, "token");
        const QString b = oauthProfile(QStringLiteral("B"), OAuthSignIn::Device, "token");
        // C carries B's key (a profile file edited by hand): B's removal leaves the token.
        ProfileRecord c;
        // Records: 1 is the header, 2 is A, 3 is B and 4 is C. C is read and gets B's OAuth
        // fields, B's key included.
        QVERIFY(Mdl_FicheiroConf::ReadProfileRecord(m_env->profileFile(), c, 4));
        Mdl_FicheiroConf::CopyOAuthFields(
            [&] {
                ProfileRecord r;
                Mdl_FicheiroConf::ReadProfileRecord(m_env->profileFile(), r, 3);
                return r;
            }(),
            c);
        // Written back, C now shares B's token file.
        QVERIFY(Mdl_FicheiroConf::UpdateProfileRecord(m_env->profileFile(), c));
        const auto file = [](const QString &key) {
            return QFile::exists(OAuthTokenStore::directory() + u'/' + key);
        };
        QVERIFY(file(a) && file(b));

        QVERIFY(open());
        QTest::keyClick(m_form.get(), Qt::Key_Tab, Qt::ControlModifier);
        m_boxes->answer(QMessageBox::Yes);
        // Row 0 is A; removing A deletes A's token file but leaves B's.
        selectRow(0);
        click(w<QPushButton>("CmdDelete"));
        QCOMPARE(m_env->profiles(), QStringList({"B", "C"}));
        QVERIFY(!file(a));
        QVERIFY(file(b));

        // B is now row 0; its removal leaves the token file, because C still carries that key.
        selectRow(0);
        click(w<QPushButton>("CmdDelete"));
        QVERIFY(file(b));
        // C is removed last, and with no profile left holding the key, B's token file goes.
        selectRow(0);
        click(w<QPushButton>("CmdDelete"));
        QVERIFY(!file(b));
        // No box mentions the sign-in in lower case: removing a token raises no message.
        QCOMPARE(m_boxes->texts().filter(QStringLiteral("sign-in")), QStringList());
    }

    void removeFails()
    {
        m_env->writeProfiles({"A", "B"});
        QVERIFY(open());
        // The file is gone and a directory holds its name: the delete cannot work.
        QVERIFY(QFile::remove(m_env->profileFile()));
        QVERIFY(QDir().mkpath(m_env->profileFile()));
        QTest::keyClick(m_form.get(), Qt::Key_Tab, Qt::ControlModifier);
        m_boxes->answer(QMessageBox::Yes);
        click(w<QPushButton>("CmdDelete"));
        // The last box reports the failed write with the quoted path; an earlier box in the list
        // is the removal question.
        QCOMPARE(m_boxes->texts().last(),
                 "Error writing configuration file: \"" + m_env->profileFile() + '"');
        QCOMPARE(m_boxes->shown().back().icon, QMessageBox::Warning);
        QCOMPARE(listRows().size(), 2);
        // A removal that failed does not count as a change.
        QVERIFY(!ConfModule::ConfigChanged);
    }

    // The row's box writes the record at once and is no change of the configuration.
    void checkBoxes()
    {
        m_env->writeProfiles({"A", "-B", "C"});
        QVERIFY(open());
        QTest::keyClick(m_form.get(), Qt::Key_Tab, Qt::ControlModifier);
        QTreeWidget *lst = w<QTreeWidget>("LstProfiles");
        selectRow(0);
        // Space toggles the current row's box and rewrites that record at once: A gains the "-"
        // prefix in the file.
        QTest::keyClick(lst, Qt::Key_Space);
        QCOMPARE(m_env->profiles(), QStringList({"-A", "-B", "C"}));
        selectRow(1);
        // Row 1 was unchecked ("-B"), so Space enables it again.
        QTest::keyClick(lst, Qt::Key_Space);
        QCOMPARE(m_env->profiles(), QStringList({"-A", "B", "C"}));
        // With the mouse, on the box itself.
        QStyleOptionViewItem option;
        option.initFrom(lst);
        option.rect = lst->visualItemRect(lst->topLevelItem(2));
        option.features = QStyleOptionViewItem::HasCheckIndicator;
        const QRect box =
            lst->style()->subElementRect(QStyle::SE_ItemViewItemCheckIndicator, &option, lst);
        QTest::mouseClick(lst->viewport(), Qt::LeftButton, {}, box.center());
        QCOMPARE(m_env->profiles(), QStringList({"-A", "B", "-C"}));
        QVERIFY(m_boxes->shown().empty());
        QVERIFY(!ConfModule::ConfigChanged);

        // The other fields of the record stay as they were.
        ProfileRecord r;
        // Record 3 is B. Its toggle rewrote the whole record, and the inbound folder and record
        // number are unchanged.
        QVERIFY(Mdl_FicheiroConf::ReadProfileRecord(m_env->profileFile(), r, 3));
        QCOMPARE(r.InboundDir, m_env->path());
        QCOMPARE(r.RecordNumber, 3);

        // A record that cannot be read: the message, and the box keeps what the file holds.
        QVERIFY(QFile::remove(m_env->profileFile()));
        selectRow(0);
        QTest::keyClick(lst, Qt::Key_Space);
        QCOMPARE(m_boxes->texts(),
                 QStringList{"Error reading configuration file: \"" + m_env->profileFile() + '"'});
        QCOMPARE(listRows().front(), QString("[ ] A | Internet Mail"));
    }

    // Add and Edit through the profile editor, as a user fills it in.
    void addAndEdit()
    {
        m_env->writeProfiles({"A"});
        QVERIFY(open());
        QTest::keyClick(m_form.get(), Qt::Key_Tab, Qt::ControlModifier);
        QString caption;
        // The callback fills the editor as a user would, then presses its OK.
        WhenShown<FrmConfigPrf> adding([&](FrmConfigPrf *e) {
            caption = e->windowTitle();
            auto box = [e](const char *n) { return child<QLineEdit>(e, n); };
            QTabWidget *tabs = child<QTabWidget>(e, "tbsOptions");
            type(box("TxtTdrProfileName"), "Orders");
            type(box("txtSmtpServer"), "smtp.example.org");
            type(box("txtPop3Server"), "pop.example.org");
            type(box("txtPop3SmtpUsername"), "alice");
            type(box("txtPop3SmtpPws"), "secret");
            type(box("txtfromname"), "Alice");
            type(box("txtfromaddress"), "alice@example.org");
            // The tab is switched directly because the boxes on hidden pages would neither take
            // the focus nor pass click's visibility check.
            tabs->setCurrentIndex(1);
            type(box("TxtInBoundDir"), m_env->path());
            tabs->setCurrentIndex(2);
            // This box starts checked, so one click turns outbound processing off.
            click(child<QCheckBox>(e, "chkPrcOutboundMessages")); // inbound only
            click(child<QPushButton>(e, "cmdOK"));
        });
        click(w<QPushButton>("CmdAdicionar"));
        QCOMPARE(caption, QString("Add Profile"));
        QVERIFY2(m_boxes->shown().empty(), qPrintable(m_boxes->texts().join('|')));
        QCOMPARE(listRows(), QStringList({"[x] A | Internet Mail", "[x] Orders | Internet Mail"}));
        QVERIFY(ConfModule::ConfigChanged);
        ProfileRecord r;
        // Record 1 is the header and record 2 is A, so the new profile is written as record 3.
        QVERIFY(Mdl_FicheiroConf::ReadProfileRecord(m_env->profileFile(), r, 3));
        QCOMPARE(r.RecordNumber, 3);
        QCOMPARE(r.ProfileName, QString("Orders"));
        QCOMPARE(r.MailSystem, qint16(2));
        QCOMPARE(r.SmtpServer, QString("smtp.example.org"));
        QCOMPARE(r.MailUserName, QString("alice"));
        QCOMPARE(r.MailPassword, QString("secret"));
        QCOMPARE(r.InboundDir, m_env->path());
        // A new profile starts enabled.
        QVERIFY(r.Enabled && r.ProcessInbound && !r.ProcessOutbound);

        // Edit, opened with a double click on its row.
        ConfModule::ConfigChanged = false;
        QTreeWidget *lst = w<QTreeWidget>("LstProfiles");
        QString shownName;
        WhenShown<FrmConfigPrf> editing([&](FrmConfigPrf *e) {
            caption = e->windowTitle();
            shownName = child<QLineEdit>(e, "TxtTdrProfileName")->text();
            type(child<QLineEdit>(e, "TxtTdrProfileName"), "Orders 2");
            type(child<QLineEdit>(e, "txtSmtpServer"), "smtp2.example.org");
            click(child<QPushButton>(e, "cmdOK"));
        });
        selectRow(1); // a double click starts with a click
        QTest::mouseDClick(lst->viewport(), Qt::LeftButton, {},
                           lst->visualItemRect(lst->topLevelItem(1)).center());
        // The edit caption names the profile as it was loaded, before the rename.
        QCOMPARE(caption, QString("Edit Profile: Orders"));
        QCOMPARE(shownName, QString("Orders"));
        QCOMPARE(listRows(),
                 QStringList({"[x] A | Internet Mail", "[x] Orders 2 | Internet Mail"}));
        QVERIFY(ConfModule::ConfigChanged);
        ProfileRecord edited;
        QVERIFY(Mdl_FicheiroConf::ReadProfileRecord(m_env->profileFile(), edited, 3));
        ProfileRecord expected = r;
        expected.ProfileName = "Orders 2";
        expected.SmtpServer = "smtp2.example.org";
        // The whole record equals the one added above with just the two edited fields changed, so
        // nothing else was lost.
        QCOMPARE(edited, expected);
        QCOMPARE(m_env->profiles(), QStringList({"A", "Orders 2"}));
    }

    // How the editor ends decides whether the list counts as changed; the close box
    // leaves the editor "not cancelled", so it counts although nothing was saved.
    void editorClosed_data()
    {
        QTest::addColumn<QString>("button"); // the list button that opens the editor
        QTest::addColumn<QString>("end");
        QTest::addColumn<bool>("changed");
        QTest::newRow("Add, Cancel") << "CmdAdicionar"
                                     << "cancel" << false;
        QTest::newRow("Add, Esc") << "CmdAdicionar"
                                  << "esc" << false;
        QTest::newRow("Add, close box") << "CmdAdicionar"
                                        << "close" << true;
        QTest::newRow("Edit, Cancel") << "CmdEdit"
                                      << "cancel" << false;
        QTest::newRow("Edit, Esc") << "CmdEdit"
                                   << "esc" << false;
        QTest::newRow("Edit, close box") << "CmdEdit"
                                         << "close" << true;
    }
    void editorClosed()
    {
        QFETCH(QString, button);
        QFETCH(QString, end);
        QFETCH(bool, changed);
        // Row 1 is "-~B", a disabled local-mail profile; its record must survive every way of
        // leaving the editor.
        m_env->writeProfiles({"A", "-~B"});
        QFile file(m_env->profileFile());
        QVERIFY(file.open(QIODevice::ReadOnly));
        // The raw bytes before opening; the compare after the editor shows that no way of ending
        // it wrote anything.
        const QByteArray before = file.readAll();
        file.close();
        QVERIFY(open());
        QTest::keyClick(m_form.get(), Qt::Key_Tab, Qt::ControlModifier);
        selectRow(1);
        // "cancel" presses Cancel, "esc" sends Escape from a box, and "close" closes the editor
        // window like its close box.
        WhenShown<FrmConfigPrf> editor([&](FrmConfigPrf *e) {
            if (end == "cancel")
                click(child<QPushButton>(e, "cmdCancel"));
            else if (end == "esc")
                QTest::keyClick(child<QLineEdit>(e, "TxtTdrProfileName"), Qt::Key_Escape);
            else
                e->close();
        });
        click(w<QPushButton>(qPrintable(button)));
        // Fails if no editor appeared, so a row cannot pass without having run.
        QVERIFY(editor.ran());
        QCOMPARE(ConfModule::ConfigChanged, changed);
        QCOMPARE(listRows(), QStringList({"[x] A | Internet Mail", "[ ] B | Local Mail"}));
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.readAll(), before);
        // Row selection survives the editor, so Edit is still enabled.
        QVERIFY(w<QPushButton>("CmdEdit")->isEnabled());
    }

    void chooseLogFile()
    {
        Environment::setGlobal("AutoExit", "0"); // not a new account: nothing proposed
        QVERIFY(open());
        // A checked log box enables the name box and the "..." button.
        click(w<QCheckBox>("ChkUseLogFile"));
        QLineEdit *log = w<QLineEdit>("TxtLogFile");
        type(log, "/var/old.log");
        const QString wanted = m_env->path() + "/not-yet.log";
        QStringList seen;
        WhenShown<QFileDialog> picker([&](QFileDialog *fd) {
            seen << fd->windowTitle() << fd->nameFilters();
            typeFileName(fd, wanted);
        });
        click(w<QPushButton>("CmdSetLogFile"));
        // The pipe-form filter "Log Files (*.Log)|*.log" reaches the dialog as "Log Files
        // (*.log)": the label with the pattern after the pipe.
        QCOMPARE(seen, QStringList({"Select Log File", "Log Files (*.log)"}));
        QCOMPARE(log->text(), wanted);

        // Cancelling leaves the name box as it was.
        WhenShown<QFileDialog> cancelled([](QFileDialog *fd) { fd->reject(); });
        click(w<QPushButton>("CmdSetLogFile"));
        QCOMPARE(log->text(), wanted);
    }

    void fileDialogWrapper()
    {
        DlgOpenSave dlg;
        // With no filter set, the wrapper has a default; a trailing "|" is dropped from a set
        // filter, and the filter index is 1.
        QCOMPARE(dlg.Filter(), QString("All Files (*.*)|*.*"));
        dlg.setFilter("Log Files (*.Log)|*.log|");
        QCOMPARE(dlg.Filter(), QString("Log Files (*.Log)|*.log"));
        QCOMPARE(dlg.FilterIndex, 1);
        QString startDir;
        WhenShown<QFileDialog> picker([&](QFileDialog *fd) {
            startDir = fd->directory().absolutePath();
            fd->reject();
        });
        // Cancel without CancelError returns false and leaves the error number at 0.
        QVERIFY(!dlg.ShowOpen());
        // With no file name set, the dialog starts in the home folder.
        QCOMPARE(startDir, QDir::homePath());
        QCOMPARE(dlg.lastErrorNumber(), 0);

        dlg.CancelError = true;
        dlg.FileName = "kept";
        WhenShown<QFileDialog> cancelled([](QFileDialog *fd) { fd->reject(); });
        // With CancelError set, a cancel sets the error number and text, and leaves FileName as it
        // was.
        QVERIFY(!dlg.ShowSave());
        QCOMPARE(dlg.lastErrorNumber(), 32755);
        QCOMPARE(dlg.lastErrorText(), QString("Cancel was selected"));
        QCOMPARE(dlg.FileName, QString("kept"));

        const QString chosen = m_env->path() + "/report.final.log";
        WhenShown<QFileDialog> picker2([&](QFileDialog *fd) { typeFileName(fd, chosen); });
        dlg.FileName.clear();
        QVERIFY(dlg.ShowOpen());
        QCOMPARE(dlg.FileName, chosen);
        // FileTitle is the name without its folder.
        QCOMPARE(dlg.FileTitle, QString("report.final.log"));
        // FileExt counts from the last dot, so the first dot in "report.final" does not count; for
        // this three-letter extension it is the length minus 3.
        QCOMPARE(dlg.FileExt, int(chosen.size() - 3));
        QCOMPARE(dlg.lastErrorNumber(), 0);
    }

    void folderBrowser()
    {
        DlgBrowse dlg;
        dlg.Title = "Select INBOUND directory";
        // The folder name holds a blank, and it comes back whole.
        const QString chosen = m_env->path() + "/in box";
        QVERIFY(QDir().mkpath(chosen));
        QString title, startDir;
        WhenShown<QFileDialog> browser([&](QFileDialog *fd) {
            title = fd->windowTitle();
            startDir = fd->directory().absolutePath();
            // Typing a folder path and pressing Return in the picker selects that folder.
            typeFileName(fd, chosen);
        });
        dlg.Show();
        QCOMPARE(title, QString("Select INBOUND directory"));
        QCOMPARE(startDir, QDir::homePath());
        QCOMPARE(dlg.Folder(), chosen);

        WhenShown<QFileDialog> cancelled([](QFileDialog *fd) { fd->reject(); });
        dlg.Show();
        // Each Show sets Folder afresh, so a cancel empties the earlier choice.
        QCOMPARE(dlg.Folder(), QString()); // cancelled: no folder
    }

    // Without the hook a real box: title "Parcelon", the icon and buttons asked for, and
    // the text's CR LF or lone CR shown as line breaks.
    void messageBoxShown()
    {
        // An empty hook lets a real QMessageBox appear. The saved hook is put back before any
        // QCOMPARE, because a failed compare returns from the test and would leave the hook unset
        // for the tests after it.
        const ConfModule::MessageHook saved = ConfModule::setMessageHook({});
        QString title, text;
        QMessageBox::Icon icon = QMessageBox::NoIcon;
        WhenShown<QMessageBox> box([&](QMessageBox *box) {
            title = box->windowTitle();
            text = box->text();
            icon = box->icon();
            // Pressing No ends the box's modal loop, so ShowMessage returns that button.
            box->button(QMessageBox::No)->click();
        });
        const auto answer =
            ConfModule::ShowMessage(nullptr, QMessageBox::Question,
                                    "Parcelon dont have any configured profile.\r\nContinue ?",
                                    QMessageBox::Yes | QMessageBox::No);
        ConfModule::setMessageHook(saved);
        QCOMPARE(answer, QMessageBox::No);
        QCOMPARE(title, QString("Parcelon"));
        QCOMPARE(icon, QMessageBox::Question);
        // The CR LF pair became a single line feed.
        QCOMPARE(text, QString("Parcelon dont have any configured profile.\nContinue ?"));
    }

    // ---------------------------------------------------------------- TdrConf

    void confAsChanged_data()
    {
        QTest::addColumn<QString>("steps");
        QTest::addColumn<bool>("changed");
        QTest::addColumn<bool>("active");
        QTest::addColumn<QStringList>("profiles");
        // OK changes the configuration and ends the dialog's activity.
        QTest::newRow("OK") << "ok" << true << false << QStringList({"A", "B"});
        QTest::newRow("Cancel") << "cancel" << false << true << QStringList({"A", "B"});
        // A removal writes at once, so it counts as a change even when the dialog is cancelled
        // afterwards.
        QTest::newRow("remove, then Cancel")
            << "remove cancel" << true << true << QStringList({"B"});
        // Unchecking a row also writes at once, but it does not count as a change, and Cancel
        // leaves the dialog active.
        QTest::newRow("uncheck, then Cancel")
            << "uncheck cancel" << false << true << QStringList({"-A", "B"});
    }
    void confAsChanged()
    {
        QFETCH(QString, steps);
        QFETCH(bool, changed);
        QFETCH(bool, active);
        QFETCH(QStringList, profiles);
        m_env->writeProfiles({"A", "B"});
        // A stale true from earlier, so the rows show that ShowConf starts the count again.
        ConfModule::ConfigChanged = true; // left from an earlier use
        TdrConf conf;
        bool seenActive = false;
        // Runs when the dialog shows, while ShowConf is still running, so the dialog is already
        // active at that point.
        WhenShown<FrmMain> dialog([&](FrmMain *f) {
            seenActive = conf.ConfDlgActive();
            f->findChild<QTabWidget *>("TabStrip")->setCurrentIndex(1);
            QTreeWidget *lst = f->findChild<QTreeWidget *>("LstProfiles");
            for (const QString &step : steps.split(' ')) {
                if (step == "ok")
                    f->findChild<QPushButton *>("cmdOK")->click();
                else if (step == "cancel")
                    QTest::keyClick(lst, Qt::Key_Escape);
                else if (step == "remove")
                    f->findChild<QPushButton *>("CmdDelete")->click();
                else if (step == "uncheck")
                    QTest::keyClick(lst, Qt::Key_Space);
            }
        });
        bool modal = true;
        conf.ShowConf(modal);
        QVERIFY(seenActive);
        QCOMPARE(conf.ConfAsChanged(), changed);
        QCOMPARE(conf.ConfDlgActive(), active);
        QCOMPARE(m_env->profiles(), profiles);
        // ShowConf does not clear the modal flag passed in.
        QVERIFY(modal);
    }

    void modeless()
    {
        TdrConf conf;
        bool modal = false;
        // With modal false, ShowConf returns while the dialog is still open.
        conf.ShowConf(modal);
        QPointer<FrmMain> form;
        // The dialog is found among the top-level widgets; a QPointer turns null when its object
        // is deleted.
        for (QWidget *w : QApplication::topLevelWidgets()) {
            if (auto *f = qobject_cast<FrmMain *>(w); f && f->isVisible())
                form = f;
        }
        QVERIFY(form);
        QVERIFY(conf.ConfDlgActive());
        QTest::keyClick(form->findChild<QTabWidget *>("TabStrip"), Qt::Key_Escape);
        // QTRY polls until the closed dialog has actually been deleted.
        QTRY_VERIFY(!form); // closed and gone
    }

    // Opened by the console, the dialog belongs to the console's window (transient for it,
    // also while the console sits hidden in the tray), so it takes no task-bar entry of its
    // own; the launcher's stands alone. Either way it is a dialog centred on the screen.
    void owner_data()
    {
        QTest::addColumn<QString>("owner");
        QTest::newRow("configuration launcher") << "";
        QTest::newRow("console") << "shown";
        QTest::newRow("console in the tray") << "hidden";
    }
    void owner()
    {
        QFETCH(QString, owner);
        QWidget console;
        // The console window gets a fixed place away from the centre, so a dialog centred on it
        // would be told apart from one centred on the screen.
        console.setGeometry(20, 20, 300, 200);
        if (owner == "shown") {
            console.show();
            QVERIFY(QTest::qWaitForWindowExposed(&console));
        }
        TdrConf conf;
        // An owner is passed only for the two console rows; the "hidden" row passes a console that
        // has never been shown.
        if (!owner.isEmpty())
            conf.hWnd = &console;
        QPointer<QWindow> transientParent;
        Qt::WindowFlags flags;
        QPoint centre;
        WhenShown<FrmMain> dialog([&](FrmMain *f) {
            transientParent = f->windowHandle()->transientParent();
            flags = f->windowFlags();
            centre = f->frameGeometry().center();
            // Rejecting from the callback ends the modal ShowConf once the window's state is read.
            f->reject();
        });
        bool modal = true;
        conf.ShowConf(modal);
        QVERIFY(dialog.ran());
        if (owner.isEmpty()) {
            QVERIFY(!transientParent);
        } else {
            QVERIFY(transientParent);
            QCOMPARE(transientParent.data(), console.windowHandle());
        }
        // The window type is Dialog, and neither minimize nor maximize hints are set.
        QCOMPARE(flags & Qt::WindowType_Mask, Qt::Dialog);
        QVERIFY(!(flags & (Qt::WindowMinimizeButtonHint | Qt::WindowMaximizeButtonHint)));
        const QPoint screenCentre = QGuiApplication::primaryScreen()->availableGeometry().center();
        // Within 2 pixels, Manhattan distance, of the centre of the primary screen's available
        // area, whatever the owner.
        QVERIFY2((centre - screenCentre).manhattanLength() <= 2,
                 qPrintable(QStringLiteral("centre %1,%2").arg(centre.x()).arg(centre.y())));
    }

    void nProfilesConfig_data()
    {
        QTest::addColumn<QString>("setup");
        QTest::addColumn<int>("expected");
        // No file, a file holding only the header, and an empty file all count 0; three written
        // profiles count 3.
        QTest::newRow("no file") << "" << 0;
        QTest::newRow("header only") << "header" << 0;
        QTest::newRow("three profiles") << "A B C" << 3;
        QTest::newRow("empty file") << "empty" << 0;
        QTest::newRow("configured file missing") << "elsewhere" << 0;
    }
    void nProfilesConfig()
    {
        QFETCH(QString, setup);
        QFETCH(int, expected);
        if (setup == "header")
            m_env->writeProfiles({});
        else if (setup == "empty")
            QVERIFY(QDir().mkpath(m_env->configDir()) &&
                    QFile(m_env->profileFile()).open(QIODevice::WriteOnly));
        else if (setup == "elsewhere")
            Environment::setGlobal("ProfilesConfigFile", m_env->path() + "/gone/PCN3PF.PCF");
        else if (!setup.isEmpty())
            m_env->writeProfiles(setup.split(' '));
        TdrConf conf;
        QCOMPARE(int(conf.NProfilesConfig()), expected);
        // The path used is the one now configured (the default after a missing file).
        QCOMPARE(Environment::global("ProfilesConfigFile"), m_env->profileFile());
        QCOMPARE(ConfModule::ProfilesFilePath, m_env->profileFile());
        // None of these cases shows a box.
        QVERIFY(m_boxes->shown().empty());
    }

    // Without a profile file path the dialog closes at once.
    void noProfilePath()
    {
        QFile blocker(m_env->path() + "/blocker");
        QVERIFY(blocker.open(QIODevice::WriteOnly));
        blocker.close();
        // The config directory cannot be created under a plain file.
        qputenv("PARCELON_CONFIG_DIR", QFile::encodeName(blocker.fileName() + "/cfg"));
        TdrConf conf;
        WhenShown<FrmMain> dialog([](FrmMain *f) { f->reject(); });
        bool modal = true;
        conf.ShowConf(modal);
        // A short wait gives any queued show a chance to run before the check that the dialog
        // never appeared.
        QTest::qWait(50);
        QVERIFY(!dialog.ran());
        QCOMPARE(m_boxes->texts(), QStringList{"Error writing Registry!"});
        QCOMPARE(m_boxes->shown().front().icon, QMessageBox::Critical);
        // A dialog that never opened changes nothing and reports no profiles.
        QVERIFY(!conf.ConfAsChanged());
        QCOMPARE(int(conf.NProfilesConfig()), 0);
    }
};

// Builds the application object and runs every private slot in turn, with init and cleanup around
// each slot and each data row.
QTEST_MAIN(TestFrmMain)
#include "tst_frmmain.moc"
