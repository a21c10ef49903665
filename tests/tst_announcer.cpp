// What a screen reader is given to speak: the announcer on its own, and the drill window's
// status line through it. Offscreen there is no accessibility bridge to listen to, so the
// tests watch the notification appear (the bridge turns each appearance into AT-SPI's
// "showing" event) and read the accessible tree a screen reader reads; the Orca test hears
// the result.
#include "TestSupport.h"

#include "desktop/Announcer.h"

#include <QAccessible>
#include <QLineEdit>
#include <QtTest>

namespace {

QAccessibleInterface* MessageOf(Announcer* announcer)
{
    QAccessibleInterface* bar = QAccessible::queryAccessibleInterface(announcer);
    return bar && bar->childCount() == 1 ? bar->child(0) : nullptr;
}

// What Orca reads out when a notification inside a status bar appears: its name, then the
// labels inside it.
QString ReadOut(QAccessibleInterface* notification)
{
    QStringList parts = { notification->text(QAccessible::Name) };
    for (int i = 0; i < notification->childCount(); ++i) {
        if (notification->child(i)->role() == QAccessible::StaticText)
            parts << notification->child(i)->text(QAccessible::Name);
    }
    parts.removeAll(QString());
    return parts.join(u' ');
}

// What the notification reads out each time it appears.
class AppearanceRecorder : public QObject {
public:
    explicit AppearanceRecorder(QAccessibleInterface* message)
        : fMessage(message)
    {
        message->object()->installEventFilter(this);
    }

    QStringList readOut;

protected:
    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() == QEvent::Show)
            readOut << ReadOut(fMessage);
        return false;
    }

private:
    QAccessibleInterface* fMessage;
};

} // namespace

class TestAnnouncer : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void unseenUnfocusableStatusBarWithNotification();
    void everyAnnounceAppearsAnewWithItsText_data();
    void everyAnnounceAppearsAnewWithItsText();
    void windowAnnouncesEachStatusAsItShows();
};

void TestAnnouncer::unseenUnfocusableStatusBarWithNotification()
{
    QWidget window;
    window.resize(200, 100);
    auto* edit = new QLineEdit(QStringLiteral("typed"), &window);
    auto* announcer = new Announcer(&window);
    announcer->move(20, 50);
    window.show();
    QApplication::setActiveWindow(&window);
    QVERIFY(QTest::qWaitForWindowActive(&window));
    edit->setFocus();
    const QImage before = window.grab().toImage();

    QAccessibleInterface* bar = QAccessible::queryAccessibleInterface(announcer);
    QVERIFY(bar);
    QCOMPARE(bar->role(), QAccessible::StatusBar);
    QCOMPARE(QAccessible::queryAccessibleInterface(&window)->indexOfChild(bar), 1);
    QAccessibleInterface* message = MessageOf(announcer);
    QVERIFY(message);
    QCOMPARE(message->role(), QAccessible::Notification);
    QCOMPARE(message->parent(), bar);
    QVERIFY(message->state().invisible); // nothing said yet
    QVERIFY(ReadOut(message).isEmpty());

    announcer->Announce(QStringLiteral("Prepare done"));
    QVERIFY(!message->state().invisible);
    QCOMPARE(ReadOut(message), QStringLiteral("Prepare done"));
    QList<QAccessibleInterface*> parts = { bar, message };
    for (int i = 0; i < message->childCount(); ++i)
        parts << message->child(i);
    for (QAccessibleInterface* a : parts) {
        auto* widget = static_cast<QWidget*>(a->object());
        QCOMPARE(widget->size(), QSize(0, 0));
        QCOMPARE(widget->focusPolicy(), Qt::NoFocus);
        QVERIFY(widget->testAttribute(Qt::WA_TransparentForMouseEvents));
        QVERIFY(!a->state().focusable);
    }
    QCOMPARE(QApplication::focusWidget(), edit);
    QCOMPARE(QApplication::activeWindow(), &window);
    QCOMPARE(window.grab().toImage(), before);
}

void TestAnnouncer::everyAnnounceAppearsAnewWithItsText_data()
{
    QTest::addColumn<QStringList>("texts");
    QTest::newRow("a drill's statuses")
        << QStringList { "Prepare", "Prepare done", "SHOOT", "Prepare done", "Let Down" };
    QTest::newRow("the same text again") << QStringList { "Prepare", "Prepare", "Prepare" };
}

void TestAnnouncer::everyAnnounceAppearsAnewWithItsText()
{
    QFETCH(QStringList, texts);
    QWidget window;
    auto* announcer = new Announcer(&window);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    AppearanceRecorder recorder(MessageOf(announcer));

    for (const QString& text : texts)
        announcer->Announce(text);
    QCOMPARE(recorder.readOut, texts);
}

void TestAnnouncer::windowAnnouncesEachStatusAsItShows()
{
    WindowFixture w;
    w.form->show();
    QVERIFY(QTest::qWaitForWindowExposed(w.form.get()));
    auto* status = w.Get<QLabel>("lblStatus");
    auto* announcer = status->findChild<Announcer*>();
    QVERIFY(announcer);
    AppearanceRecorder recorder(MessageOf(announcer));
    w.Edit("edShootProbabilty")->setText(QStringLiteral("100"));

    QStringList shown;
    w.Button("BtnStart")->click();
    shown << w.Status();
    for (int change = 0; change < 4; ++change) {
        QVERIFY(w.TicksUntilStatusChanges() > 0);
        shown << w.Status();
    }
    using namespace StatusText;
    QCOMPARE(shown, QStringList({ Prepare, PrepareDone, Shoot, PrepareDone, Shoot }));
    QCOMPARE(recorder.readOut, shown);
    QCOMPARE(status->text(), Shoot); // the label itself shows the text as before
}

QTEST_MAIN(TestAnnouncer)
#include "tst_announcer.moc"
