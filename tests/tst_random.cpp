// The shot decision's generator: exact states and draws worked out from the arithmetic
// (state * 134775813 + 1 mod 2^32, draw = high half of state * range), and the long-run
// shoot frequencies that the decision promises.
#include "core/Random.h"
#include "platform/HighResolutionCounter.h"

#include <QtTest>

#include <array>
#include <cmath>
#include <cstdint>

using DrawRule = std::uint32_t (*)(RandomGenerator&);
Q_DECLARE_METATYPE(DrawRule)

namespace {

constexpr std::uint32_t kMultiplier = 134775813u;

// One decision as the program makes it, with the draw left open so that faulty draws can be
// run through the very same loop.
std::uint32_t DrawOf101(RandomGenerator& generator)
{
    return generator.Draw(101);
}

std::uint32_t RemainderOf101(RandomGenerator& generator)
{
    generator.Step();
    return generator.State() % 101u;
}

std::uint32_t HighHalfOf(RandomGenerator& generator, std::uint64_t range)
{
    generator.Step();
    return static_cast<std::uint32_t>((std::uint64_t { generator.State() } * range) >> 32);
}

std::uint32_t DrawOf100(RandomGenerator& generator)
{
    return HighHalfOf(generator, 100);
}

std::uint32_t DrawOf102(RandomGenerator& generator)
{
    return HighHalfOf(generator, 102);
}

constexpr int kDecisions = 1000000;
constexpr std::array<std::uint32_t, 3> kPercentages { 0, 50, 100 };

// Shoots for each percentage over kDecisions decisions from state 0, each one reseeded first
// with a counter that moves like a nanosecond clock read every 8.5 s or so.
std::array<int, 3> CountShots(DrawRule draw)
{
    RandomGenerator generator(0);
    std::array<int, 3> shots {};
    std::uint64_t counter = 0x0000123456789ABCull;
    for (int k = 0; k < kDecisions; ++k) {
        generator.ReseedWith(counter);
        counter += 8500000037ull;
        const std::uint32_t n = draw(generator);
        for (std::size_t i = 0; i < kPercentages.size(); ++i) {
            if (kPercentages[i] >= n)
                ++shots[i];
        }
    }
    return shots;
}

// Within five standard deviations of (p + 1) / 101 for each percentage; for p = 100 that
// leaves no room at all: it must shoot every time.
bool MeetsShootFrequencies(const std::array<int, 3>& shots)
{
    for (std::size_t i = 0; i < kPercentages.size(); ++i) {
        const double expected = (kPercentages[i] + 1) / 101.0;
        const double measured = shots[i] / static_cast<double>(kDecisions);
        const double tolerance = 5.0 * std::sqrt(expected * (1.0 - expected) / kDecisions);
        if (std::fabs(measured - expected) > tolerance)
            return false;
    }
    return true;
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
    void highResolutionCounterAdvances();
};

void TestRandom::processRandomStartsAtZero()
{
    // Nothing else in this binary touches the process generator before this runs.
    QCOMPARE(ProcessRandom().State(), 0u);
    QCOMPARE(&ProcessRandom(), &ProcessRandom());
    ProcessRandom().Step();
    QCOMPARE(ProcessRandom().State(), 1u);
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
    QTest::addColumn<DrawRule>("rule");
    QTest::addColumn<bool>("meetsFrequencies");
    QTest::addColumn<bool>("matchesReference");

    // The generator itself, then faulty draws run through the same loop, to show the checks
    // have teeth. A draw over 100 shoots too often at 50 (51/100); one over 102 too seldom
    // (51/102) and can miss at 100. A remainder by 101 spreads just as evenly as the real
    // draw, so no frequency can tell them apart; the exact counts do.
    QTest::newRow("generator") << DrawRule { DrawOf101 } << true << true;
    QTest::newRow("remainder by 101") << DrawRule { RemainderOf101 } << true << false;
    QTest::newRow("range 100") << DrawRule { DrawOf100 } << false << false;
    QTest::newRow("range 102") << DrawRule { DrawOf102 } << false << false;
}

void TestRandom::shootFrequency()
{
    QFETCH(DrawRule, rule);
    QFETCH(bool, meetsFrequencies);
    QFETCH(bool, matchesReference);

    // Shoots for p = 0, 50, 100 from this loop, counted once by a separate program that does
    // the same arithmetic on unbounded integers, reducing mod 2^32 by hand.
    constexpr std::array<int, 3> kReferenceShots { 9915, 504007, 1000000 };

    const std::array<int, 3> shots = CountShots(rule);
    QCOMPARE(MeetsShootFrequencies(shots), meetsFrequencies);
    QCOMPARE(shots == kReferenceShots, matchesReference);
}

void TestRandom::highResolutionCounterAdvances()
{
    const std::uint64_t first = ReadHighResolutionCounter();
    const std::uint64_t second = ReadHighResolutionCounter();
    QVERIFY2(second >= first, "the counter ran backwards");
    QVERIFY(first != 0 || second != 0);
}

QTEST_APPLESS_MAIN(TestRandom)
#include "tst_random.moc"
