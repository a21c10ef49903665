// The real boxes: whose they are. Each belongs to the main window (its parent, modal, transient
// for it), also while another window is the active one, and to the active window once the main
// window has gone.
#include "platform/Dialogs.h"

#include <QMessageBox>
#include <QTimer>
#include <QWindow>
#include <QtTest>

#include <functional>

class TestDialogs : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void boxBelongsToTheMainWindow_data();
    void boxBelongsToTheMainWindow();
    void boxAfterTheMainWindowHasGone();

private:
    // Shows a box through show and returns what it was while it was open: its parent, whether
    // it was modal, and the window it was transient for.
    struct Seen {
        QWidget* parent = nullptr;
        bool modal = false;
        QWindow* transientFor = nullptr;
    };
    static Seen ShowAndLook(const std::function<void()>& show)
    {
        Seen seen;
        bool looked = false;
        QTimer::singleShot(0, [&] {
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            if (box) {
                seen = { box->parentWidget(), box->isModal() && box->windowModality() != Qt::NonModal,
                    box->windowHandle() ? box->windowHandle()->transientParent() : nullptr };
                box->accept();
            }
            looked = true;
        });
        show();
        return looked ? seen : Seen {};
    }
};

void TestDialogs::boxBelongsToTheMainWindow_data()
{
    QTest::addColumn<bool>("error");
    QTest::addColumn<bool>("otherWindowActive");
    QTest::newRow("message box, main window active") << false << false;
    QTest::newRow("message box, another window active") << false << true;
    QTest::newRow("error box, another window active") << true << true;
}

void TestDialogs::boxBelongsToTheMainWindow()
{
    QFETCH(bool, error);
    QFETCH(bool, otherWindowActive);
    QWidget main;
    QWidget other;
    main.show();
    other.show();
    QWidget& active = otherWindowActive ? other : main;
    active.activateWindow();
    QTRY_COMPARE(QApplication::activeWindow(), &active);
    SetBoxOwner(&main);

    const Seen seen = ShowAndLook([&] {
        if (error)
            ShowErrorBox(QStringLiteral("Filen x findes ikke."));
        else
            ShowMessage(QStringLiteral("Cannot play"));
    });
    QCOMPARE(seen.parent, &main);
    QVERIFY(seen.modal);
    QCOMPARE(seen.transientFor, main.windowHandle());
    SetBoxOwner(nullptr);
}

void TestDialogs::boxAfterTheMainWindowHasGone()
{
    QWidget other;
    other.show();
    other.activateWindow();
    QTRY_COMPARE(QApplication::activeWindow(), &other);
    {
        QWidget main;
        SetBoxOwner(&main);
    }
    const Seen seen = ShowAndLook([] { ShowMessage(QStringLiteral("late")); });
    QCOMPARE(seen.parent, &other);
    QVERIFY(seen.modal);
}

QTEST_MAIN(TestDialogs)
#include "tst_dialogs.moc"
