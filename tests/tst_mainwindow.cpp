// The drill window, offscreen: its controls, keyboard behaviour, Start and Stop.
#include "TestSupport.h"

#include "app/Identity.h"
#include "platform/TApplication.h"
#include "sound/TMediaPlayer.h"

#include <QAccessible>
#include <QDesktopServices>
#include <QtTest>

namespace {

// One expected direct child of the form: object name, class checked with inherits, text, and
// geometry; a null text skips both the text and geometry checks.
struct Control {
    const char* name;
    const char* kind;
    const char* text;
    QRect geometry;
};

// In creation order, which is also the order of the window's children. The three captions are
// taller than a default label, so that a caption that wraps shows its second line.
const Control kControls[] = {
    { "edPreparetime", "QLineEdit", "5,0", { 136, 32, 121, 33 } },
    { "Label1", "QLabel", "Prepare time", { 8, 40, 120, 40 } },
    { "BtnStart", "TButton", "Start", { 16, 184, 113, 41 } },
    { "lblStatus", "QLabel", "-", { 16, 248, 120, 17 } },
    { "Label3", "QLabel", "Draw and anchor time", { 8, 88, 120, 40 } },
    { "edDrawAndAnchorTime", "QLineEdit", "3,5", { 136, 80, 121, 33 } },
    { "Label4", "QLabel", "Shot percentage", { 8, 136, 120, 40 } },
    { "edShootProbabilty", "QLineEdit", "50", { 136, 128, 121, 33 } },
    { "Label6", "QLabel", "Sec", { 264, 88, 33, 17 } },
    { "Label5", "QLabel", "Sec", { 264, 40, 33, 17 } },
    { "Label7", "QLabel", "%", { 264, 136, 33, 17 } },
    { "Button1", "TButton", "Stop", { 144, 184, 113, 41 } },
    { "MediaPlayer1", "TMediaPlayer", nullptr, {} },
    { "btnLink", "TButton", "Velmora", { 16, 321, 241, 22 } },
    { "Label2", "QLabel", "Sponsored by:", { 16, 296, 120, 17 } },
};

// Gives the text of an edit box, label or button; any other widget, such as the media player,
// gives an empty string.
QString TextOf(QWidget* w)
{
    if (auto* e = qobject_cast<QLineEdit*>(w))
        return e->text();
    if (auto* l = qobject_cast<QLabel*>(w))
        return l->text();
    if (auto* b = qobject_cast<QAbstractButton*>(w))
        return b->text();
    return {};
}

} // namespace

// Once registered with QDesktopServices::setUrlHandler, receives the URLs the window asks to open;
// Qt invokes the slot by the name "open", so its name and signature must match that registration.
class UrlRecorder : public QObject {
    Q_OBJECT
public:
    QList<QUrl> opened;
public Q_SLOTS:
    void open(const QUrl& url) { opened << url; }
};

class TestMainWindow : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void controlsAsDesigned();
    void resizingMovesNothing();
    void tabOrderAndFocus();
    void editBoxesTakeTextOfAnyLength();
    void keysPressOnlyFocusedButtons_data();
    void keysPressOnlyFocusedButtons();
    void startReadsAndRepairsTimes_data();
    void startReadsAndRepairsTimes();
    void pointLocaleRepairsDefaultsOnce();
    void stopHaltsAndStopBeforeStartChangesNothing();
    void sponsorButtonOpensPageAndLeavesDrillAlone();
    void closingDuringDrillFreesTimer();
    void accessibleNames();
};

// The form has no layout and its direct children appear in creation order, matching kControls one
// by one; every label wraps, ignores the mouse and takes no focus.
void TestMainWindow::controlsAsDesigned()
{
    WindowFixture w;
    QCOMPARE(w.form->objectName(), QStringLiteral("frmMain"));
    QCOMPARE(w.form->windowTitle(), QStringLiteral("Quivrel"));
    QCOMPARE(w.form->size(), QSize(310, 446));
    QVERIFY(!w.form->layout());

    // Only the form's own children are compared, so widgets nested inside a control do not change
    // the count.
    QList<QWidget*> children = w.form->findChildren<QWidget*>(Qt::FindDirectChildrenOnly);
    QCOMPARE(children.size(), int(std::size(kControls)));
    for (int i = 0; i < children.size(); ++i) {
        const Control& c = kControls[i];
        QWidget* widget = children[i];
        QCOMPARE(widget->objectName(), QString::fromLatin1(c.name));
        QVERIFY2(widget->inherits(c.kind), c.name);
        if (!c.text)
            continue;
        QCOMPARE(TextOf(widget), QString::fromUtf8(c.text));
        QCOMPARE(widget->geometry(), c.geometry);
        if (auto* label = qobject_cast<QLabel*>(widget)) {
            QVERIFY(label->wordWrap());
            QVERIFY(label->testAttribute(Qt::WA_TransparentForMouseEvents));
            QCOMPARE(label->focusPolicy(), Qt::NoFocus);
        }
    }

    // Visibility can only be checked once the form is shown; the media player stays hidden and
    // takes no focus.
    w.form->show();
    QVERIFY(QTest::qWaitForWindowExposed(w.form.get()));
    auto* player = w.Get<TMediaPlayer>("MediaPlayer1");
    QVERIFY(!player->isVisible());
    QCOMPARE(player->focusPolicy(), Qt::NoFocus);
    QVERIFY(!w.DrillRunning());
}

// With no layout, enlarging or maximizing the form leaves every control with text at its designed
// geometry.
void TestMainWindow::resizingMovesNothing()
{
    WindowFixture w;
    w.form->show();
    w.form->resize(900, 700);
    QCOMPARE(w.form->size(), QSize(900, 700));
    w.form->showMaximized();
    for (const Control& c : kControls)
        if (c.text)
            QCOMPARE(w.Get<QWidget>(c.name)->geometry(), c.geometry);
}

// Tab from the percentage box must visit the controls in this order, skipping labels and the media
// player, and wrap back to the start.
void TestMainWindow::tabOrderAndFocus()
{
    WindowFixture w;
    w.form->show();
    QApplication::setActiveWindow(w.form.get());
    QVERIFY(QTest::qWaitForWindowActive(w.form.get()));
    w.Edit("edShootProbabilty")->setFocus();
    const QStringList expected = { "edDrawAndAnchorTime", "edPreparetime", "Button1", "BtnStart", "btnLink",
        "edShootProbabilty", "edDrawAndAnchorTime" };
    QStringList visited;
    for (int i = 0; i < expected.size(); ++i) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        visited << QApplication::focusWidget()->objectName();
    }
    QCOMPARE(visited, expected);
}

void TestMainWindow::editBoxesTakeTextOfAnyLength()
{
    WindowFixture w;
    // Beyond Qt's default limit of 32767 characters, set whole and typed on to.
    const QString longText = QString(70000, u'7');
    // setText, insert at the end, and typed keys must each keep the full 70000 characters plus
    // what was added.
    for (const char* name : { "edPreparetime", "edDrawAndAnchorTime", "edShootProbabilty" }) {
        QLineEdit* edit = w.Edit(name);
        edit->setText(longText);
        QCOMPARE(edit->text().size(), longText.size());
        edit->end(false);
        edit->insert(QStringLiteral("8"));
        QTest::keyClicks(edit, QStringLiteral("9"));
        QCOMPARE(edit->text(), longText + QStringLiteral("89"));
    }
    // Start reads the whole text: cut at 32767 characters, only spaces would be left.
    const QString spacedTwo = QString(40000, u' ') + u'2';
    w.Edit("edPreparetime")->setText(spacedTwo);
    w.Button("BtnStart")->click();
    QCOMPARE(w.Edit("edPreparetime")->text(), spacedTwo);
    // 40000 spaces then "2" reads as 2 seconds, which is 20 ticks of 100; the text reads fine, so
    // it is left unchanged.
    QCOMPARE(w.TicksUntilPhaseChanges(), 20);
}

void TestMainWindow::keysPressOnlyFocusedButtons_data()
{
    QTest::addColumn<QString>("focus");
    QTest::addColumn<int>("key");
    QTest::addColumn<int>("modifiers");
    QTest::addColumn<bool>("starts");
    // Only a plain Return, keypad Enter or Space on the focused Start button starts the drill;
    // keys with Ctrl or Shift, and keys in an edit box, leave the drill and the status line
    // untouched.
    QTest::newRow("Enter on Start") << "BtnStart" << int(Qt::Key_Return) << int(Qt::NoModifier) << true;
    QTest::newRow("keypad Enter on Start")
        << "BtnStart" << int(Qt::Key_Enter) << int(Qt::KeypadModifier) << true;
    QTest::newRow("Space on Start") << "BtnStart" << int(Qt::Key_Space) << int(Qt::NoModifier) << true;
    QTest::newRow("Ctrl+Enter on Start")
        << "BtnStart" << int(Qt::Key_Return) << int(Qt::ControlModifier) << false;
    QTest::newRow("Shift+Space on Start")
        << "BtnStart" << int(Qt::Key_Space) << int(Qt::ShiftModifier) << false;
    QTest::newRow("Enter in an edit box")
        << "edPreparetime" << int(Qt::Key_Return) << int(Qt::NoModifier) << false;
    QTest::newRow("Escape in an edit box")
        << "edShootProbabilty" << int(Qt::Key_Escape) << int(Qt::NoModifier) << false;
}

void TestMainWindow::keysPressOnlyFocusedButtons()
{
    QFETCH(QString, focus);
    QFETCH(int, key);
    QFETCH(int, modifiers);
    QFETCH(bool, starts);
    WindowFixture w;
    w.form->show();
    QApplication::setActiveWindow(w.form.get());
    QVERIFY(QTest::qWaitForWindowActive(w.form.get()));
    QWidget* target = w.Get<QWidget>(focus.toLatin1().constData());
    target->setFocus();
    QTest::keyClick(target, Qt::Key(key), Qt::KeyboardModifiers(modifiers));
    QCOMPARE(w.Status(), starts ? StatusText::Prepare : QStringLiteral("-"));
    QCOMPARE(w.DrillRunning(), starts);
    // The Start button must not stay pressed after the key.
    QVERIFY(!w.Button("BtnStart")->isDown());
}

void TestMainWindow::startReadsAndRepairsTimes_data()
{
    QTest::addColumn<QString>("prepareText");
    QTest::addColumn<QString>("drawText");
    QTest::addColumn<int>("prepareTicks");
    QTest::addColumn<int>("drawTicks");
    QTest::addColumn<QString>("prepareAfter");
    QTest::addColumn<QString>("drawAfter");
    // With ',' as the decimal mark, readable text stays as typed, e.g. " 7 " runs 70 ticks and
    // "0,05" one tick; unreadable, empty or -1 values, "3.5" and "-1,0005" among them, fall back
    // to 5 and 3,5 and rewrite the box, while 0 and -2 are kept and run one tick.
    QTest::newRow("form defaults") << "5,0"
                                   << "3,5" << 50 << 35 << "5,0"
                                   << "3,5";
    QTest::newRow("typed values") << " 7 "
                                  << "0,05" << 70 << 1 << " 7 "
                                  << "0,05";
    QTest::newRow("unreadable") << "abc"
                                << "3.5" << 50 << 35 << "5"
                                << "3,5";
    QTest::newRow("minus one falls back") << "-1"
                                          << "-1,0005" << 50 << 35 << "5"
                                          << "3,5";
    QTest::newRow("empty") << ""
                           << "   " << 50 << 35 << "5"
                           << "3,5";
    QTest::newRow("zero and negative") << "0"
                                       << "-2" << 1 << 1 << "0"
                                       << "-2";
}

void TestMainWindow::startReadsAndRepairsTimes()
{
    QFETCH(QString, prepareText);
    QFETCH(QString, drawText);
    QFETCH(int, prepareTicks);
    QFETCH(int, drawTicks);
    QFETCH(QString, prepareAfter);
    QFETCH(QString, drawAfter);
    WindowFixture w(u',');
    w.Edit("edPreparetime")->setText(prepareText);
    w.Edit("edDrawAndAnchorTime")->setText(drawText);
    w.Button("BtnStart")->click();
    QCOMPARE(w.Status(), StatusText::Prepare);
    QCOMPARE(w.Edit("edPreparetime")->text(), prepareAfter);
    QCOMPARE(w.Edit("edDrawAndAnchorTime")->text(), drawAfter);
    // Three phase ends show the same lengths again when the cycle comes back to prepare.
    QCOMPARE(w.TicksUntilPhaseChanges(), prepareTicks);
    QCOMPARE(w.TicksUntilPhaseChanges(), drawTicks);
    QCOMPARE(w.TicksUntilPhaseChanges(), prepareTicks);
}

// With '.' as the decimal mark, the form defaults "5,0" and "3,5" are repaired to "5" and "3.5" on
// the first Start, giving 50 and 35 ticks.
void TestMainWindow::pointLocaleRepairsDefaultsOnce()
{
    WindowFixture w(u'.');
    w.Button("BtnStart")->click();
    QCOMPARE(w.Edit("edPreparetime")->text(), QStringLiteral("5"));
    QCOMPARE(w.Edit("edDrawAndAnchorTime")->text(), QStringLiteral("3.5"));
    QCOMPARE(w.TicksUntilPhaseChanges(), 50);
    QCOMPARE(w.TicksUntilPhaseChanges(), 35);

    // The repaired texts read as they stand; an edit proves the boxes are read again.
    w.Edit("edDrawAndAnchorTime")->setText("1.5");
    w.Button("BtnStart")->click();
    QCOMPARE(w.Edit("edPreparetime")->text(), QStringLiteral("5"));
    QCOMPARE(w.Edit("edDrawAndAnchorTime")->text(), QStringLiteral("1.5"));
    QCOMPARE(w.TicksUntilPhaseChanges(), 50);
    QCOMPARE(w.TicksUntilPhaseChanges(), 15);
}

void TestMainWindow::stopHaltsAndStopBeforeStartChangesNothing()
{
    WindowFixture w;
    // Stop before any Start leaves the status line, the drill and the edit text as they were.
    w.Button("Button1")->click();
    QCOMPARE(w.Status(), QStringLiteral("-"));
    QVERIFY(!w.DrillRunning());
    QCOMPARE(w.Edit("edPreparetime")->text(), QStringLiteral("5,0"));

    w.Edit("edPreparetime")->setText("1");
    w.Button("BtnStart")->click();
    // A 1 second prepare time is 10 ticks; one tick into the draw-and-anchor phase the drill is
    // then stopped.
    QCOMPARE(w.TicksUntilPhaseChanges(), 10);
    QVERIFY(w.clock.Advance());
    w.Button("Button1")->click();
    QVERIFY(!w.DrillRunning());
    QCOMPARE(w.Status(), StatusText::PrepareDone); // Stop leaves the status line alone
    // Start again: a full prepare phase, then a full draw-and-anchor phase.
    w.Button("BtnStart")->click();
    QCOMPARE(w.TicksUntilPhaseChanges(), 10);
    QCOMPARE(w.TicksUntilPhaseChanges(), 35);
}

void TestMainWindow::sponsorButtonOpensPageAndLeavesDrillAlone()
{
    UrlRecorder recorder;
    // Https links go to recorder.open until the handler is unset again straight after the click.
    QDesktopServices::setUrlHandler("https", &recorder, "open");
    WindowFixture w;
    w.Button("BtnStart")->click();
    QVERIFY(w.clock.Advance());
    w.Button("btnLink")->click();
    QDesktopServices::unsetUrlHandler("https");

    QCOMPARE(recorder.opened.size(), 1);
    const QUrl url = recorder.opened.front();
    QCOMPARE(url.scheme(), QStringLiteral("https"));
    QCOMPARE(url.path(), QStringLiteral("/english"));
    QVERIFY(!url.host().isEmpty());
    QCOMPARE(w.Status(), StatusText::Prepare);
    // One tick of the 50-tick prepare phase has passed, and the link click leaves the remaining 49
    // to run.
    QCOMPARE(w.TicksUntilPhaseChanges(), 49);
}

void TestMainWindow::closingDuringDrillFreesTimer()
{
    // As the program runs: the application object builds and shows the window, closing it ends
    // the event loop, and the application object then destroys the window.
    ManualTimerClock clock;
    int argc = 0;
    TApplication app(argc, nullptr, QuivrelIdentity());
    TfrmMain* window = nullptr;
    // Only timerBackends is set, so the window's drill timer ticks on the hand-driven clock.
    app.CreateForm(window, DrillServices { .timerBackends = clock.Backends() });
    size_t timersWhileRunning = 0;
    bool ticked = false;
    // A zero-delay single shot runs once the event loop started by Run is going; closing the
    // window inside it ends the loop, so Run returns 0.
    QTimer::singleShot(0, [&] {
        window->findChild<TButton*>(QStringLiteral("BtnStart"))->click();
        ticked = clock.Advance();
        timersWhileRunning = clock.ArmedTimers().size();
        window->close();
    });
    QCOMPARE(app.Run(), 0);
    QVERIFY(ticked);
    QCOMPARE(timersWhileRunning, size_t(1));
    QVERIFY(clock.Timers().empty()); // the drill timer went with the window
    QVERIFY(!clock.Advance());
}

void TestMainWindow::accessibleNames()
{
    WindowFixture w;
    w.form->show();
    QVERIFY(QTest::qWaitForWindowExposed(w.form.get()));
    // Each edit box takes its caption as its accessible name, and each button its own text.
    const QList<QPair<const char*, QString>> names = { { "edPreparetime", "Prepare time" },
        { "edDrawAndAnchorTime", "Draw and anchor time" }, { "edShootProbabilty", "Shot percentage" },
        { "BtnStart", "Start" }, { "Button1", "Stop" }, { "btnLink", "Velmora" } };
    for (const auto& [control, name] : names) {
        QAccessibleInterface* a = QAccessible::queryAccessibleInterface(w.Get<QWidget>(control));
        QVERIFY(a);
        QCOMPARE(a->text(QAccessible::Name), name);
    }
}

QTEST_MAIN(TestMainWindow)
#include "tst_mainwindow.moc"
