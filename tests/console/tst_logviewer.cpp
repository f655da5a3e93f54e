// The log viewer against the real engine on a private session bus: the list follows the
// engine's temporary log, by hand and every second, and clears it.
#include "ConsoleTestSupport.h"

#include "console/FrmMsgLog.h"
#include "console/ListLogView.h"
#include "console/LogLines.h"
#include "console/LogViewer.h"
#include "console/TBarLog.h"
#include "engine/client/EngineClient.h"

#include <QAction>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>
#include <QtTest>

namespace
{
// The log half of a console window: toolbar, list and menu, with their commands.
struct LogWindow {
    LogWindow() : bar(new TBarLog(&window)), list(new ListLogView(&window)), viewer(list, bar)
    {
        auto *layout = new QVBoxLayout(&window);
        layout->addWidget(bar);
        layout->addWidget(list);
        viewer.FillLogMenu(&menu);
        window.show();
    }
    void Click(const char *key)
    {
        QTest::mouseClick(bar->widgetForAction(bar->Button(QLatin1String(key))), Qt::LeftButton);
    }
    QWidget window;
    TBarLog *bar;
    ListLogView *list;
    LogViewer viewer;
    QMenu menu;
};

QStringList ListLines(const QListWidget &list)
{
    QStringList out;
    for (int i = 0; i < list.count(); ++i)
        out << list.item(i)->text();
    return out;
}
} // namespace

class TestLogViewer : public QObject
{
    Q_OBJECT
private slots:
    void splitLines_data()
    {
        QTest::addColumn<QByteArray>("data");
        QTest::addColumn<bool>("afterCr");
        QTest::addColumn<QStringList>("lines");
        QTest::addColumn<int>("consumed");
        QTest::addColumn<bool>("endsWithCr");
        QTest::newRow("CR LF") << QByteArray("a\r\nb\r\n") << false << QStringList{"a", "b"} << 6
                               << false;
        QTest::newRow("LF") << QByteArray("a\nb\n") << false << QStringList{"a", "b"} << 4 << false;
        QTest::newRow("CR") << QByteArray("a\rb\r") << false << QStringList{"a", "b"} << 4 << true;
        QTest::newRow("a line being written waits")
            << QByteArray("a\r\nhalf a li") << false << QStringList{"a"} << 3 << false;
        QTest::newRow("nothing whole")
            << QByteArray("half") << false << QStringList{} << 0 << false;
        QTest::newRow("empty line kept")
            << QByteArray("a\r\n\r\nb\r\n") << false << QStringList{"a", "", "b"} << 8 << false;
        // The LF of a CR LF that was cut between two reads is no empty line.
        QTest::newRow("LF after a CR read before")
            << QByteArray("\nb\r\n") << true << QStringList{"b"} << 4 << false;
        QTest::newRow("LF alone after a CR read before")
            << QByteArray("\n") << true << QStringList{} << 1 << false;
        QTest::newRow("UTF-8") << QByteArray("14-12-2026 08:45:19 \xC2\xBB x\r\n") << false
                               << QStringList{QStringLiteral("14-12-2026 08:45:19 \u00BB x")} << 26
                               << false;
    }
    void splitLines()
    {
        QFETCH(QByteArray, data);
        QFETCH(bool, afterCr);
        QFETCH(QStringList, lines);
        QFETCH(int, consumed);
        QFETCH(bool, endsWithCr);
        const LogLines got = SplitLogLines(data, afterCr);
        QCOMPARE(got.lines, lines);
        QCOMPARE(got.consumed, consumed);
        QCOMPARE(got.endsWithCr, endsWithCr);
    }

    // A file fed a few bytes at a time lists each line once, whole.
    void loadsFollowAFileWrittenInPieces()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("TDX1.tmp"));
        const QByteArray all("one\r\ntwo\rthree\r\n\r\nfour \xC2\xBB\nfive\r\n");
        for (int step : {1, 2, 3, 5, 7}) {
            QFile::remove(path);
            ListLogView list;
            QFile f(path);
            QVERIFY(f.open(QIODevice::WriteOnly));
            for (qsizetype at = 0; at < all.size(); at += step) {
                f.write(all.mid(at, step));
                f.flush();
                QVERIFY(list.LoadNewLines(path));
            }
            QCOMPARE(ListLines(list),
                     (QStringList{"one", "two", "three", "", "four \u00BB", "five"}));
        }
        ListLogView list;
        QVERIFY(!list.LoadNewLines(dir.filePath(QStringLiteral("none"))));
        QCOMPARE(list.count(), 0);
    }

    void initTestCase()
    {
        QVERIFY2(QDBusConnection::sessionBus().isConnected(), "run under dbus-run-session");
    }

    // Refresh, auto refresh and clear on the engine's own log.
    void followsTheEnginesLog()
    {
        ConsoleFixture fx;
        fx.Configure(QStringLiteral("51"));
        ClsGetLog log;
        QVERIFY2(log.isValid(), qPrintable(log.lastError()));
        ClsAgentState events;
        QList<int> states;
        connect(&events, &ClsAgentState::AgentState, this,
                [&states](AgentStateConsts &s) { states << int(s); });
        ClsStartStopEng control;

        LogWindow w;
        TBarLog *bar = w.bar;
        ListLogView *list = w.list;
        LogViewer &viewer = w.viewer;
        QMenu &menu = w.menu;
        viewer.SetLogObject(&log);
        auto click = [&w](const char *key) { w.Click(key); };

        // Nothing is written yet: no file, nothing listed.
        click(LogKeys::Refresh);
        QCOMPARE(list->count(), 0);

        QVERIFY(control.StartMailAgent());
        QTRY_COMPARE(states, QList<int>{Running});
        // The first pass is over once the profile was looked at.
        QTRY_VERIFY(fx.LogTexts().join('\n').contains(QStringLiteral("Orders")));
        QTest::qWait(300);
        const QString path = log.GetTempLogFileName();
        const QStringList first = ConsoleFixture::FileLines(path);
        QVERIFY(first.size() >= 3);

        click(LogKeys::Refresh);
        QCOMPARE(ListLines(*list), first);
        QCOMPARE(list->SelectedRow(), first.size() - 1);

        // The stop adds lines; Refresh adds exactly those.
        QVERIFY(control.StopMailAgent());
        QTRY_COMPARE(states, (QList<int>{Running, NotRunning}));
        const QStringList second = ConsoleFixture::FileLines(path);
        QVERIFY(second.size() > first.size());
        QCOMPARE(second.mid(0, first.size()), first);
        click(LogKeys::Refresh);
        QCOMPARE(ListLines(*list), second);
        click(LogKeys::Refresh);
        QCOMPARE(list->count(), second.size());

        // Move Previous on the first line and Move Next on the last stay where they are.
        list->SelectRow(0);
        click(LogKeys::Prev);
        QCOMPARE(list->SelectedRow(), 0);
        click(LogKeys::Next);
        QCOMPARE(list->SelectedRow(), 1);
        list->SelectRow(list->count() - 1);
        click(LogKeys::Next);
        QCOMPARE(list->SelectedRow(), list->count() - 1);

        // Auto refresh: the refresh commands are off, new lines come by themselves and
        // the selected line stays selected.
        list->SelectRow(1);
        click(LogKeys::AutoRefresh);
        QVERIFY(viewer.AutoRefreshOn());
        QVERIFY(bar->Button(QLatin1String(LogKeys::AutoRefresh))->isChecked());
        QVERIFY(!bar->Button(QLatin1String(LogKeys::Refresh))->isEnabled());
        QAction *menuRefresh = menu.findChild<QAction *>(QStringLiteral("mnuLogRefresh"));
        QAction *menuAuto = menu.findChild<QAction *>(QStringLiteral("mnuLogAutoRefresh"));
        QVERIFY(!menuRefresh->isEnabled() && menuAuto->isChecked());
        QVERIFY(control.StartMailAgent());
        QTRY_COMPARE(states.size(), 3);
        QTRY_VERIFY(ConsoleFixture::FileLines(path).size() > second.size());
        QTRY_COMPARE(ListLines(*list), ConsoleFixture::FileLines(path));
        QCOMPARE(list->SelectedRow(), 1);
        QVERIFY(control.StopMailAgent());
        QTRY_COMPARE(states.size(), 4);
        QTRY_COMPARE(ListLines(*list), ConsoleFixture::FileLines(path));
        QCOMPARE(list->SelectedRow(), 1);
        menuAuto->trigger();
        QVERIFY(!viewer.AutoRefreshOn());
        QVERIFY(!bar->Button(QLatin1String(LogKeys::AutoRefresh))->isChecked());
        QVERIFY(bar->Button(QLatin1String(LogKeys::Refresh))->isEnabled() &&
                menuRefresh->isEnabled() && !menuAuto->isChecked());

        // Clear empties the list and the engine's temporary log.
        click(LogKeys::Clear);
        QCOMPARE(list->count(), 0);
        QVERIFY(!QFileInfo::exists(path));
        QVERIFY(log.GetTempLogFileName().isEmpty());
        // The next lines go to a new file, which the list follows from its start.
        QVERIFY(control.StartMailAgent());
        QTRY_COMPARE(states.size(), 5);
        QVERIFY(control.StopMailAgent());
        QTRY_COMPARE(states.size(), 6);
        const QString next = log.GetTempLogFileName();
        QVERIFY(!next.isEmpty() && next != path);
        menu.findChild<QAction *>(QStringLiteral("mnuLogRefresh"))->trigger();
        QCOMPARE(ListLines(*list), ConsoleFixture::FileLines(next));
        QVERIFY(ListLines(*list).last().endsWith(
            QStringLiteral(" \u00BB INFORMATION: Parcelon Agent Stopped")));
    }

    // The message window shows the selected line and moves through the list.
    void messageWindow()
    {
        LogWindow w;
        ListLogView *list = w.list;
        list->addItems({"first", "second", "third"});
        QVERIFY(QTest::qWaitForWindowExposed(&w.window));

        QStringList shown;
        ModalAnswerer answer([&shown](QWidget *w) {
            auto *dialog = qobject_cast<FrmMsgLog *>(w);
            QVERIFY(dialog);
            QCOMPARE(dialog->windowTitle(), QStringLiteral("Log Message"));
            auto *text = dialog->findChild<QPlainTextEdit *>(QStringLiteral("TxtMsgLog"));
            auto *next = dialog->findChild<QPushButton *>(QStringLiteral("cmdNext"));
            auto *previous = dialog->findChild<QPushButton *>(QStringLiteral("cmdPrevious"));
            QCOMPARE(next->text(), QStringLiteral("&Next >>"));
            QCOMPARE(previous->text(), QStringLiteral("<< &Previous"));
            QVERIFY(text->isReadOnly());
            shown << text->toPlainText();
            QTest::mouseClick(next, Qt::LeftButton);
            shown << text->toPlainText();
            QTest::mouseClick(next, Qt::LeftButton); // the last line stays
            shown << text->toPlainText();
            QTest::mouseClick(previous, Qt::LeftButton);
            shown << text->toPlainText();
            QTest::keyClick(dialog, Qt::Key_Escape);
        });
        // Nothing selected: View does nothing.
        w.Click(LogKeys::View);
        QVERIFY(shown.isEmpty());
        list->SelectRow(1);
        w.Click(LogKeys::View);
        QCOMPARE(shown, (QStringList{"second", "third", "third", "second"}));
        QCOMPARE(list->SelectedRow(), 1);
        QCOMPARE(answer.titles, QStringList{"Log Message"});

        // A double click on a line opens it too.
        shown.clear();
        const QRect r = list->visualItemRect(list->item(0));

        QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, r.center());
        QTest::mouseDClick(list->viewport(), Qt::LeftButton, {}, r.center());
        QTRY_COMPARE(shown.value(0), QStringLiteral("first"));
    }
};

QTEST_MAIN(TestLogViewer)
#include "tst_logviewer.moc"
