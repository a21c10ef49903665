// What the window does at each phase end: the status line, the shot decision with the
// percentage as typed, and the cues.
#include "TestSupport.h"

#include "platform/Random.h"

#include <QtTest>

namespace {

std::uint64_t gCounter = 0;
std::uint64_t FixedCounter() noexcept { return gCounter; }

// A counter value that makes the next decision, from the generator's current state, draw n.
std::uint64_t CounterDrawing(std::uint32_t n)
{
    for (std::uint64_t c = 0;; ++c) {
        RandomGenerator g(ProcessRandom().State());
        g.ReseedWith(c);
        if (g.Draw(101) == n)
            return c;
    }
}

const QString kShoot = QStringLiteral("SHOOT");
const QString kLetDown = QStringLiteral("Let Down");
const QString kPrepareDone = QStringLiteral("Prepare done");

} // namespace

class TestPhaseEnd : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void init();
    void cleanup();
    void percentageAsTyped_data();
    void percentageAsTyped();
    void statusOverTwoCycles();
    void percentageTypedWhileRunningCountsNext();
    void fullPercentageAlwaysShoots();

private:
    // A window whose phases each last one tick, its drill started.
    std::unique_ptr<WindowFixture> Started()
    {
        auto w = std::make_unique<WindowFixture>();
        w->Edit("edPreparetime")->setText("0");
        w->Edit("edDrawAndAnchorTime")->setText("0");
        w->Button("BtnStart")->click();
        return w;
    }

    CounterSource fPreviousSource = nullptr;
};

void TestPhaseEnd::init()
{
    ProcessRandom().SetState(0x5eed);
    fPreviousSource = SetCounterSource(FixedCounter);
}

void TestPhaseEnd::cleanup() { SetCounterSource(fPreviousSource); }

void TestPhaseEnd::percentageAsTyped_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("used");
    QTest::addColumn<QString>("boxAfter");
    QTest::newRow("50") << "50" << 50 << "50";
    QTest::newRow("space before") << " 50" << 50 << " 50";
    QTest::newRow("space after") << "50 " << 50 << "50";
    QTest::newRow("plus sign") << "+50" << 50 << "+50";
    QTest::newRow("leading zero") << "050" << 50 << "050";
    QTest::newRow("minus zero") << "-0" << 0 << "-0";
    QTest::newRow("$64") << "$64" << 100 << "$64";
    QTest::newRow("x64") << "x64" << 100 << "x64";
    QTest::newRow("X64") << "X64" << 100 << "X64";
    QTest::newRow("0x64") << "0x64" << 100 << "0x64";
    QTest::newRow("0X64") << "0X64" << 100 << "0X64";
    QTest::newRow("$FFFFFFFF reads as -1") << "$FFFFFFFF" << 50 << "50";
    QTest::newRow("101") << "101" << 50 << "50";
    QTest::newRow("-1") << "-1" << 50 << "50";
    QTest::newRow("12,5") << "12,5" << 50 << "50";
    QTest::newRow("12.5") << "12.5" << 50 << "50";
    QTest::newRow("50%") << "50%" << 50 << "50";
    QTest::newRow("empty") << "" << 50 << "50";
    QTest::newRow("2147483648") << "2147483648" << 50 << "50";
    QTest::newRow("0") << "0" << 0 << "0";
    QTest::newRow("100") << "100" << 100 << "100";
}

void TestPhaseEnd::percentageAsTyped()
{
    QFETCH(QString, text);
    QFETCH(int, used);
    QFETCH(QString, boxAfter);
    // The percentage used is pinned down by two draws: n == used must shoot, n == used + 1
    // must not.
    for (const int n : {used, used + 1}) {
        if (n > 100)
            continue;
        auto w = Started();
        QLineEdit* box = w->Edit("edShootProbabilty");
        box->setText(text);
        QStringList statusWhenBoxChanged;
        connect(box, &QLineEdit::textChanged, box, [&] { statusWhenBoxChanged << w->Status(); });

        QCOMPARE(w->TicksUntilStatusChanges(), 1);
        QCOMPARE(w->Status(), kPrepareDone);
        gCounter = CounterDrawing(std::uint32_t(n));
        QCOMPARE(w->TicksUntilStatusChanges(), 1);
        QCOMPARE(w->Status(), n <= used ? kShoot : kLetDown);
        QCOMPARE(box->text(), boxAfter);
        // A repaired box is written before the verdict is shown.
        QCOMPARE(statusWhenBoxChanged, boxAfter == text ? QStringList() : QStringList{kPrepareDone});
    }
}

void TestPhaseEnd::statusOverTwoCycles()
{
    SetCounterSource(fPreviousSource); // real counter: any verdict will do here
    auto w = std::make_unique<WindowFixture>();
    w->Edit("edPreparetime")->setText("0,3");
    w->Edit("edDrawAndAnchorTime")->setText("0,2");
    w->Button("BtnStart")->click();
    QCOMPARE(w->Status(), QStringLiteral("Prepare"));
    QStringList statuses;
    QList<int> ticks;
    for (int phase = 0; phase < 4; ++phase) {
        ticks << w->TicksUntilStatusChanges();
        statuses << w->Status();
        // Through the next phase, up to its last tick, the status line keeps what this end wrote.
        const int inner = phase % 2 == 0 ? 1 : 2;
        for (int i = 0; i < inner; ++i) {
            QVERIFY(w->clock.Advance());
            QCOMPARE(w->Status(), statuses.back());
        }
    }
    QCOMPARE(ticks, (QList<int>{3, 1, 1, 1}));
    QCOMPARE(statuses[0], kPrepareDone);
    QVERIFY(statuses[1] == kShoot || statuses[1] == kLetDown);
    QCOMPARE(statuses[2], kPrepareDone);
    QVERIFY(statuses[3] == kShoot || statuses[3] == kLetDown);
}

void TestPhaseEnd::percentageTypedWhileRunningCountsNext()
{
    auto w = Started();
    w->Edit("edShootProbabilty")->setText("0");
    QCOMPARE(w->TicksUntilStatusChanges(), 1);
    gCounter = CounterDrawing(60);
    QCOMPARE(w->TicksUntilStatusChanges(), 1);
    QCOMPARE(w->Status(), kLetDown);

    w->Edit("edShootProbabilty")->setText("60");
    QCOMPARE(w->TicksUntilStatusChanges(), 1);
    gCounter = CounterDrawing(60);
    QCOMPARE(w->TicksUntilStatusChanges(), 1);
    QCOMPARE(w->Status(), kShoot);
}

void TestPhaseEnd::fullPercentageAlwaysShoots()
{
    SetCounterSource(fPreviousSource);
    auto w = Started();
    w->Edit("edShootProbabilty")->setText("100");
    for (int decision = 0; decision < 200; ++decision) {
        QCOMPARE(w->TicksUntilStatusChanges(), 1);
        QCOMPARE(w->TicksUntilStatusChanges(), 1);
        QCOMPARE(w->Status(), kShoot);
    }
}

QTEST_MAIN(TestPhaseEnd)
#include "tst_phaseend.moc"
