// The shot decision's generator: exact states and draws worked out from the arithmetic
// (state * 134775813 + 1 mod 2^32, draw = high half of state * range), and the long-run
// shoot frequencies of the decision the window makes.
#include "core/DrillRules.h"
#include "core/Random.h"

#include <QtTest>

#include <cmath>
#include <cstdint>

namespace {

constexpr std::uint32_t kMultiplier = 134775813u;
constexpr int kDecisions = 1000000;

// Shoots at this percentage over kDecisions decisions from state 0, each one reseeded with a
// counter that starts at start and moves by step between decisions, like a nanosecond clock
// read every few seconds.
int CountShots(std::int32_t percentage, std::uint64_t start, std::uint64_t step)
{
    RandomGenerator generator(0);
    std::uint64_t counter = start;
    int shots = 0;
    for (int k = 0; k < kDecisions; ++k) {
        if (DrillRules::DecideShot(percentage, generator, counter))
            ++shots;
        counter += step;
    }
    return shots;
}

} // namespace

class TestRandom : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void processRandomStartsAtZero();
    void step_data();
    void step();
    void draw_data();
    void draw();
    void reseedWith_data();
    void reseedWith();
    void shootFrequency_data();
    void shootFrequency();
};

void TestRandom::processRandomStartsAtZero()
{
    // Nothing else in this binary touches the process generator before this runs.
    QCOMPARE(ProcessRandom().State(), 0u);
    // One generator for the whole process: each call goes on from the state the last one left,
    // and a draw through it is the generator's own draw from that state.
    ProcessRandom().Step();
    QCOMPARE(ProcessRandom().State(), 1u);
    ProcessRandom().SetState(0x5eed);
    RandomGenerator same(0x5eed);
    QCOMPARE(ProcessRandom().Draw(101), same.Draw(101));
    QCOMPARE(ProcessRandom().State(), same.State());
    ProcessRandom().SetState(0);
}

void TestRandom::step_data()
{
    QTest::addColumn<std::uint32_t>("before");
    QTest::addColumn<std::uint32_t>("after");

    QTest::newRow("from 0") << 0u << 1u;
    QTest::newRow("from 1: the multiplier plus one") << 1u << kMultiplier + 1u;
    // 134775814 * 134775813 + 1 = 18164519904586783, which is 3698175007 mod 2^32.
    QTest::newRow("third state from 0") << kMultiplier + 1u << 3698175007u;
    // 2^32 - 1 is -1: -134775813 + 1 mod 2^32.
    QTest::newRow("from 2^32 - 1 wraps") << 0xFFFFFFFFu << 4160191484u;
    // 2^31 times an odd multiplier is 2^31 again mod 2^32.
    QTest::newRow("from 2^31") << 0x80000000u << 0x80000001u;
    // 649090867 * 134775813 = 87481749310799871 = 20368431 * 2^32 + (2^32 - 1).
    QTest::newRow("wraps to exactly 0") << 649090867u << 0u;
}

void TestRandom::step()
{
    QFETCH(std::uint32_t, before);
    QFETCH(std::uint32_t, after);

    RandomGenerator generator(before);
    generator.Step();
    QCOMPARE(generator.State(), after);
}

void TestRandom::draw_data()
{
    QTest::addColumn<std::uint32_t>("before");
    QTest::addColumn<std::uint32_t>("range");
    QTest::addColumn<std::uint32_t>("expected");
    QTest::addColumn<std::uint32_t>("after");

    // The states before the boundary rows are the ones whose step lands on the boundary; the
    // state after is checked too, so each row proves its own premise.
    QTest::newRow("first draw from 0: 1 * 101 >> 32") << 0u << 101u << 0u << 1u;
    // 134775814 * 101 = 13612357214 = 3 * 2^32 + 727455326.
    QTest::newRow("second draw from 0") << 1u << 101u << 3u << 134775814u;
    // 3698175007 * 101 = 373515675707 = 86 * 2^32 + 4148488251.
    QTest::newRow("third draw from 0") << 134775814u << 101u << 86u << 3698175007u;
    QTest::newRow("state 0 gives 0") << 649090867u << 101u << 0u << 0u;
    QTest::newRow("state 2^32 - 1 gives 100") << 1298181734u << 101u << 100u << 0xFFFFFFFFu;
    // 50 * 2^32 / 101 = 2126221433.66...: the draw changes from 49 to 50 between these two
    // states (their remainders by 101 are 36 and 37).
    QTest::newRow("just below 50") << 3758714904u << 101u << 49u << 2126221433u;
    QTest::newRow("first state giving 50") << 3109624037u << 101u << 50u << 2126221434u;
    // (2^32 - 1) * (2^31 - 1) >> 32 = 2^31 - 2.
    QTest::newRow("top of the reseed range") << 1298181734u << 2147483647u << 2147483646u << 0xFFFFFFFFu;
    QTest::newRow("range 1") << 1298181734u << 1u << 0u << 0xFFFFFFFFu;
}

void TestRandom::draw()
{
    QFETCH(std::uint32_t, before);
    QFETCH(std::uint32_t, range);
    QFETCH(std::uint32_t, expected);
    QFETCH(std::uint32_t, after);

    RandomGenerator generator(before);
    QCOMPARE(generator.Draw(range), expected);
    QCOMPARE(generator.State(), after);
}

void TestRandom::reseedWith_data()
{
    QTest::addColumn<std::uint32_t>("before");
    QTest::addColumn<std::uint64_t>("counter");
    QTest::addColumn<std::uint32_t>("after");

    // From 0 the step gives 1 and the mixed-in draw is 2147483647 >> 32 = 0: only the halves.
    QTest::newRow("from 0: low ^ high") << 0u << std::uint64_t { 0x123456789ABCDEF0ull } << 0x88888888u;
    QTest::newRow("from 0: millisecond count, high half 0")
        << 0u << std::uint64_t { 0xFFFFFFFFull } << 0xFFFFFFFFu;
    // From 2^31 the step gives 2^31 + 1; (2^31 + 1) * (2^31 - 1) >> 32 = 2^30 - 1.
    QTest::newRow("from 2^31: high half only")
        << 0x80000000u << std::uint64_t { 0x100000000ull } << 0x3FFFFFFEu;
    QTest::newRow("from 2^31: low half only")
        << 0x80000000u << std::uint64_t { 0xC0000000ull } << 0xFFFFFFFFu;
    // The step gives 2^32 - 1, whose draw is 2^31 - 2; equal halves cancel, leaving the draw.
    QTest::newRow("equal halves cancel")
        << 1298181734u << std::uint64_t { 0xDEADBEEFDEADBEEFull } << 0x7FFFFFFEu;
}

void TestRandom::reseedWith()
{
    QFETCH(std::uint32_t, before);
    QFETCH(std::uint64_t, counter);
    QFETCH(std::uint32_t, after);

    RandomGenerator generator(before);
    generator.ReseedWith(counter);
    QCOMPARE(generator.State(), after);
}

void TestRandom::shootFrequency_data()
{
    QTest::addColumn<int>("percentage");
    QTest::addColumn<int>("referenceShots");

    // Counted once by a separate program that does the same arithmetic on unbounded integers,
    // reducing mod 2^32 by hand. The exact counts tell the real draw from look-alikes that
    // spread just as evenly (a remainder by 101), and a decision over 100 or 102 values, or one
    // that shoots only above the draw, misses them by far.
    QTest::newRow("0") << 0 << 9915;
    QTest::newRow("1") << 1 << 19684;
    QTest::newRow("25") << 25 << 256958;
    QTest::newRow("50") << 50 << 504007;
    QTest::newRow("99") << 99 << 989889;
    QTest::newRow("100: every time") << 100 << kDecisions;
}

void TestRandom::shootFrequency()
{
    QFETCH(int, percentage);
    QFETCH(int, referenceShots);

    // Every 8.5 s or so.
    QCOMPARE(CountShots(percentage, 0x0000123456789ABCull, 8500000037ull), referenceShots);

    // What the decision promises, for readings that no reference was counted for (every 2.3 s
    // or so): p shoots with a probability of (p + 1) / 101, here within five standard
    // deviations; for p = 100 that leaves no room at all.
    const int shots = CountShots(percentage, 0x00009876543210FEull, 2300000011ull);
    const double expected = (percentage + 1) / 101.0;
    const double tolerance = 5.0 * std::sqrt(expected * (1.0 - expected) / kDecisions);
    QVERIFY2(
        std::fabs(shots / double(kDecisions) - expected) <= tolerance, qPrintable(QString::number(shots)));
}

QTEST_APPLESS_MAIN(TestRandom)
#include "tst_random.moc"
