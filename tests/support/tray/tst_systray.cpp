// The tray icon without a tray host: its state, and the mapping of what the tray reports
// to the icon's events.
#include "support/tray/SystrayIcon.h"

#include <QSystemTrayIcon>
#include <QtTest>

using Kind = SystrayEventKind;
using Reason = QSystemTrayIcon::ActivationReason;
using Events = QList<SystrayEvent>;

// Registering the type lets the Events columns below hold lists of SystrayEvent and lets QCOMPARE
// compare them.
Q_DECLARE_METATYPE(SystrayEvent)

namespace
{
// Expected move events carry MbLeft, so every collapsed move in the message rows must compare
// equal to a move with that button.
const SystrayEvent kMove{Kind::MouseMove, MbLeft};
// These helpers build the expected events so each data row reads as a sequence of presses. Down,
// Up and Dbl differ only in the kind they set.
SystrayEvent Down(MouseButtons b)
{
    return {Kind::MouseDown, b};
}
SystrayEvent Up(MouseButtons b)
{
    return {Kind::MouseUp, b};
}
SystrayEvent Dbl(MouseButtons b)
{
    return {Kind::DblClick, b};
}
} // namespace

namespace QTest
{
// QCOMPARE uses this to print events when a comparison fails. The name array is indexed by the
// kind's integer value, so its order must follow SystrayEventKind. The button prints as its
// number: an up of MbRight prints "MouseUp(2)", since MbRight formats as 2 in signalsFromTheTray.
// qstrdup is used because QTest frees the returned text with delete[].
template <> char *toString(const SystrayEvent &e)
{
    static const char *kinds[] = {"MouseMove", "MouseDown", "MouseUp", "DblClick"};
    return qstrdup(QByteArray(kinds[int(e.kind)]) + '(' + QByteArray::number(e.button) + ')');
}
} // namespace QTest

class TestSystray : public QObject
{
    Q_OBJECT
private slots:
    // Each row feeds the reported reasons to one relay and lists every event those reasons
    // produce, flattened in order. Each reason yields a press pair, or a double click with its
    // release, or nothing for Unknown.
    void activations_data()
    {
        QTest::addColumn<QList<Reason>>("reported");
        QTest::addColumn<Events>("events");
        QTest::newRow("click") << QList<Reason>{Reason::Trigger}
                               << Events{Down(MbLeft), Up(MbLeft)};
        // The tray reports a left double click as a click, then a double click.
        QTest::newRow("double click") << QList<Reason>{Reason::Trigger, Reason::DoubleClick}
                                      << Events{Down(MbLeft), Up(MbLeft), Dbl(MbLeft), Up(MbLeft)};
        QTest::newRow("context request")
            << QList<Reason>{Reason::Context} << Events{Down(MbRight), Up(MbRight)};
        // Each right click opens the menu again: nothing collapses.
        QTest::newRow("two context requests")
            << QList<Reason>{Reason::Context, Reason::Context}
            << Events{Down(MbRight), Up(MbRight), Down(MbRight), Up(MbRight)};
        QTest::newRow("two clicks") << QList<Reason>{Reason::Trigger, Reason::Trigger}
                                    << Events{Down(MbLeft), Up(MbLeft), Down(MbLeft), Up(MbLeft)};
        QTest::newRow("middle click")
            << QList<Reason>{Reason::MiddleClick} << Events{Down(Mbmiddle), Up(Mbmiddle)};
        // Unknown produces no events at all, not an empty press pair.
        QTest::newRow("unknown") << QList<Reason>{Reason::Unknown} << Events{};
        // An Unknown between two other reasons changes nothing around it: the left pair and the
        // right pair still appear.
        QTest::newRow("unknown between clicks")
            << QList<Reason>{Reason::Trigger, Reason::Unknown, Reason::Context}
            << Events{Down(MbLeft), Up(MbLeft), Down(MbRight), Up(MbRight)};
    }
    // A fresh relay is made for each row, so state kept for collapsing never leaks between rows.
    void activations()
    {
        QFETCH(QList<Reason>, reported);
        QFETCH(Events, events);
        SystrayEventRelay relay;
        Events got;
        // Activated returns a list of events, and it is appended whole. The same relay sees the
        // reasons in order, because earlier reasons may affect later ones.
        for (Reason r : reported)
            got << relay.Activated(r);
        QCOMPARE(got, events);
    }

    // The mouse messages themselves, as a host that reports every one would send them.
    void messages_data()
    {
        QTest::addColumn<QList<int>>("messages");
        QTest::addColumn<Events>("events");
        // Three identical move notifications give one move, because the relay remembers the last
        // notification it turned into an event.
        QTest::newRow("moves over the icon collapse") << QList<int>{512, 512, 512} << Events{kMove};
        // The 513 between the moves breaks the repeat, so the last 512 gives a move again. A lone
        // 513 gives only a left down, with no up.
        QTest::newRow("a move again after a click")
            << QList<int>{512, 512, 513, 512} << Events{kMove, Down(MbLeft), kMove};
        // As these rows show, 513 to 515 map to left down, up and double click, 516 to 518 to the
        // right button, and 519 to 521 to Mbmiddle. The second 514 is not collapsed, because it
        // does not follow the first directly.
        QTest::newRow("left double click")
            << QList<int>{513, 514, 515, 514}
            << Events{Down(MbLeft), Up(MbLeft), Dbl(MbLeft), Up(MbLeft)};
        QTest::newRow("right double click")
            << QList<int>{516, 517, 518, 517}
            << Events{Down(MbRight), Up(MbRight), Dbl(MbRight), Up(MbRight)};
        QTest::newRow("middle double click")
            << QList<int>{519, 520, 521, 520}
            << Events{Down(Mbmiddle), Up(Mbmiddle), Dbl(Mbmiddle), Up(Mbmiddle)};
        // 511 and 522 sit just outside the mapped range 512..521. Each of the four numbers gives
        // an empty result.
        QTest::newRow("unknown numbers raise nothing") << QList<int>{511, 522, 0, 600} << Events{};
        // An unknown number is no notification, so the repeat around it still collapses.
        QTest::newRow("unknown between repeats") << QList<int>{512, 600, 512} << Events{kMove};
    }
    // Notify returns an optional event. Empty results are skipped, so only real events count in
    // the comparison.
    void messages()
    {
        QFETCH(QList<int>, messages);
        QFETCH(Events, events);
        SystrayEventRelay relay;
        Events got;
        for (int m : messages) {
            if (const auto e = relay.Notify(m))
                got << *e;
        }
        QCOMPARE(got, events);
    }

    // The stored tip is capped at 63 UTF-16 units. Shorter text, including empty text, is kept
    // unchanged.
    void tipText_data()
    {
        QTest::addColumn<QString>("tip");
        QTest::addColumn<QString>("stored");
        const QString eighty = QString(80, QLatin1Char('x'));
        // 80 units are cut to the first 63.
        QTest::newRow("80 characters") << eighty << eighty.left(63);
        QTest::newRow("63 characters") << eighty.left(63) << eighty.left(63);
        QTest::newRow("four letters") << QStringLiteral("abcd") << QStringLiteral("abcd");
        QTest::newRow("empty") << QString() << QString();
        // A character outside the basic plane straddling the cut is left out whole.
        const QString straddle = QString(62, QLatin1Char('y')) + QString::fromUcs4(U"\U0001F4E7");
        // 62 units plus one surrogate pair make 64 units. A cut at 63 would keep a lone high
        // surrogate, so only the 62 letters are stored.
        QTest::newRow("no half character") << straddle << straddle.left(62);
    }
    // Both the icon's own copy and the tooltip of the QSystemTrayIcon child are checked. The child
    // is found with findChild, so the icon must own it as a QObject child.
    void tipText()
    {
        QFETCH(QString, tip);
        QFETCH(QString, stored);
        SystrayIcon icon;
        icon.setTipText(tip);
        QCOMPARE(icon.TipText(), stored);
        icon.Show();
        auto *tray = icon.findChild<QSystemTrayIcon *>();
        QVERIFY(tray);
        QCOMPARE(tray->toolTip(), stored);
    }

    // Without a tray host the icon works as usual; it is only not seen.
    void showAndHideWithoutATray()
    {
        // The test relies on running with no tray host; where one is present this check fails.
        QVERIFY(!SystrayIcon::TrayAvailable());
        SystrayIcon icon;
        auto *tray = icon.findChild<QSystemTrayIcon *>();
        // A filled pixmap gives a non-null icon, so the later isNull checks can tell whether the
        // icon reached the tray.
        QPixmap pm(16, 16);
        pm.fill(Qt::red);
        icon.setIcon(QIcon(pm));
        icon.setTipText(QStringLiteral("before"));
        // Before the first Show nothing reaches the tray.
        QVERIFY(tray->icon().isNull());
        QVERIFY(!icon.Visible());

        // Show is called twice to check that a repeat call leaves the icon shown and does not
        // disturb the tray's state.
        icon.Show();
        icon.Show();
        QVERIFY(icon.Visible() && tray->isVisible());
        QCOMPARE(tray->toolTip(), QStringLiteral("before"));
        QVERIFY(!tray->icon().isNull());

        // After the first Show changes go to the tray at once.
        icon.setTipText(QStringLiteral("after"));
        QCOMPARE(tray->toolTip(), QStringLiteral("after"));
        // Once shown, clearing the icon clears the tray's icon too.
        icon.setIcon(QIcon());
        QVERIFY(tray->icon().isNull());

        // Hide is called twice to check that a repeat Hide also has no further effect.
        icon.Hide();
        QVERIFY(!icon.Visible() && !tray->isVisible());
        icon.Hide();
        QVERIFY(!icon.Visible());
        // setVisible and the "Visible" property, set by name through QObject::setProperty, drive
        // the same state as Show and Hide.
        icon.setVisible(true);
        QVERIFY(icon.Visible() && tray->isVisible());
        icon.setProperty("Visible", false);
        QVERIFY(!icon.Visible() && !tray->isVisible());
    }

    // What the tray reports comes out as the object's signals, in order.
    void signalsFromTheTray()
    {
        // Activation is simulated by emitting the child's activated signal directly. Every
        // connection is in one thread, so the slots run during each emit and got is complete
        // before the comparison. In the expected text, 1 is the left button and 2 is the right.
        SystrayIcon icon;
        QStringList got;
        connect(&icon, &SystrayIcon::MouseMove, this, [&] { got << "MouseMove"; });
        connect(&icon, &SystrayIcon::MouseDown, this,
                [&](MouseButtons b) { got << QStringLiteral("MouseDown %1").arg(b); });
        connect(&icon, &SystrayIcon::MouseUp, this,
                [&](MouseButtons b) { got << QStringLiteral("MouseUp %1").arg(b); });
        connect(&icon, &SystrayIcon::DblClick, this,
                [&](MouseButtons b) { got << QStringLiteral("DblClick %1").arg(b); });
        auto *tray = icon.findChild<QSystemTrayIcon *>();
        emit tray->activated(QSystemTrayIcon::Trigger);
        emit tray->activated(QSystemTrayIcon::DoubleClick);
        emit tray->activated(QSystemTrayIcon::Context);
        QCOMPARE(got, (QStringList{"MouseDown 1", "MouseUp 1", "DblClick 1", "MouseUp 1",
                                   "MouseDown 2", "MouseUp 2"}));
    }
};

// QTEST_MAIN is used here, unlike the other tests, because QSystemTrayIcon needs the GUI
// application object.
QTEST_MAIN(TestSystray)
#include "tst_systray.moc"
