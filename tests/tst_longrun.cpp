// A whole day of drilling on the hand-driven clock: phases from 0.1 s to 10 s, changed at
// every phase end, with exact counts and no drift at the end.
#include "tests/support/ManualTimerClock.h"
#include "timing/uQuivrelClass.h"

#include <QtTest>

namespace {

constexpr std::int64_t kDay = 24LL * 60 * 60 * 1000;

// The length of phase number k: from 100 to 10000 ms, not always a multiple of 100.
std::int32_t PhaseLength(std::int64_t k)
{
    return static_cast<std::int32_t>(100 + (k * 7919) % 9901);
}

std::int64_t TicksFor(std::int32_t duration)
{
    return duration <= 100 ? 1 : (duration + 99) / 100;
}

} // namespace

class TestLongRun : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void aDayOfPhases();
};

void TestLongRun::aDayOfPhases()
{
    ManualTimerClock clock;
    TQuivrel drill(clock.Backends());
    std::int64_t phase = 0; // phases ended so far
    std::int64_t prepareEnds = 0, drawEnds = 0;
    std::int64_t expectedNow = 0;
    bool order = true;
    // Each handler writes the length of the phase that follows it; a write inside the handler
    // does not stop the cycle.
    drill.SetOnPrepareTimeReached(TNotifyEvent([&](void*) {
        order = order && phase % 2 == 0;
        ++prepareEnds;
        ++phase;
        drill.SetDrawAndAnchorTime(PhaseLength(phase));
    }));
    drill.SetOnDrawAndAnchorTimeReached(TNotifyEvent([&](void*) {
        order = order && phase % 2 == 1;
        ++drawEnds;
        ++phase;
        drill.SetPrepareTime(PhaseLength(phase));
    }));
    drill.SetPrepareTime(PhaseLength(0));
    drill.Start();

    std::int64_t ticks = 0;
    std::int64_t expectedTicks = TicksFor(PhaseLength(0));
    std::int64_t expectedPhases = 0;
    while (clock.Now() < kDay) {
        const std::int64_t before = phase;
        QVERIFY(clock.Advance());
        ++ticks;
        if (phase != before) {
            // The phase that just ended took exactly its nominal number of ticks.
            expectedNow += expectedTicks * 100;
            QCOMPARE(clock.Now(), expectedNow);
            ++expectedPhases;
            expectedTicks = TicksFor(PhaseLength(phase));
        }
    }
    QVERIFY(order);
    QCOMPARE(phase, expectedPhases);
    QCOMPARE(prepareEnds, (phase + 1) / 2);
    QCOMPARE(drawEnds, phase / 2);
    QCOMPARE(clock.Now(), ticks * 100); // every tick counted 100 ms, none more, none less
    // Worked out apart from the drill: how many whole phases fit in the day's ticks.
    std::int64_t fitting = 0;
    for (std::int64_t at = 0; at + TicksFor(PhaseLength(fitting)) * 100 <= clock.Now(); ++fitting)
        at += TicksFor(PhaseLength(fitting)) * 100;
    QCOMPARE(phase, fitting);
    QVERIFY(phase > 10000);
    QCOMPARE(clock.ArmedTimers().size(), size_t(1));
}

QTEST_GUILESS_MAIN(TestLongRun)
#include "tst_longrun.moc"
