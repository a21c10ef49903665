// The drill timer, driven tick by tick on a hand-worked clock.
#include "platform/Dispatch.h"
#include "platform/Exception.h"
#include "tests/support/ManualTimerClock.h"
#include "timing/uQuivrelClass.h"

#include <QtTest>

#include <limits>
#include <vector>

namespace {

// Ev tags each recorded Seen entry with the event that produced it, so tests can check which phase
// ended and in what order.
enum class Ev { Prepare, DrawAndAnchor };

// What the drill timer looked like from inside one of its events.
struct Seen {
    Ev event;
    void* sender;
    // Clock time when the event ran; with 100 per tick the tests expect it to equal the ticks
    // elapsed since Start times 100.
    std::int64_t at;
    // Number of armed timers as seen from inside the handler: 0 while a single phase runs, 1 when
    // both phases were counting side by side.
    int enabledTimers;
    // Counts read inside the event, so they still hold the elapsed count of the phase that just
    // ended, before the tick clears it.
    std::int32_t prepareCount;
    std::int32_t drawCount;
};

// Fixture that owns a hand-driven clock and a drill timer built on its timer backends, records
// every phase-end event in seen, and appends each running change to log.
class Drill {
public:
    Drill()
    {
        // The drill timer creates its two timers through these backends, so they show up in
        // clock.Timers() in creation order; PrepareTimer and DrawTimer rely on indexes 0 and 1.
        quivrel = std::make_unique<TQuivrel>(clock.Backends());
        quivrel->SetOnPrepareTimeReached(TNotifyEvent([this](void* s) { Record(Ev::Prepare, s); }));
        quivrel->SetOnDrawAndAnchorTimeReached(
            TNotifyEvent([this](void* s) { Record(Ev::DrawAndAnchor, s); }));
        quivrel->SetOnRunningChanged(TNotifyEvent([this](void* s) {
            // Every running-change notification must name the drill timer itself as sender.
            QCOMPARE(s, static_cast<void*>(quivrel.get()));
            log << (quivrel->Running() ? QStringLiteral("running") : QStringLiteral("at rest"));
        }));
    }

    // Writing a duration stops a running cycle, so calling this while running passes through rest
    // before Start; runningChangesReportedOnce counts on that extra pair of log entries.
    void Start(std::int32_t prepare, std::int32_t draw)
    {
        quivrel->SetPrepareTime(prepare);
        quivrel->SetDrawAndAnchorTime(draw);
        quivrel->Start();
    }

    // Ticks until the next event; the number of ticks it took, or -1 when the drill is idle.
    int TicksToNextEvent()
    {
        // Progress is detected only by seen growing; Advance returning false means no timer is
        // armed, which is how an idle or halted drill is told apart from a long phase.
        const size_t before = seen.size();
        int ticks = 0;
        while (seen.size() == before) {
            if (!clock.Advance())
                return -1;
            ++ticks;
        }
        return ticks;
    }

    // These indexes are only valid while the drill timer exists; after quivrel.reset() the clock
    // holds no timers.
    TTimer* PrepareTimer() const { return clock.Timers().at(0); }
    TTimer* DrawTimer() const { return clock.Timers().at(1); }

    std::function<void(Ev)> inEvent; // extra work done inside the handlers
    std::vector<Seen> seen;
    QStringList log; // each running change reported, and whatever else a test notes in order
    ManualTimerClock clock; // declared before the drill timer, so it outlives its timers
    std::unique_ptr<TQuivrel> quivrel;

private:
    // The snapshot is taken before inEvent runs, so work a test does inside the handler cannot
    // change what the entry reports.
    void Record(Ev event, void* sender)
    {
        seen.push_back({ event, sender, clock.Now(), int(clock.ArmedTimers().size()),
            quivrel->CurrentPrepareTime(), quivrel->CurrentDrawAndAnchorTime() });
        if (inEvent)
            inEvent(event);
    }
};

} // namespace

class TestDrillTimer : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void constructedIdleWithTimersOff();
    void phaseLength_data();
    void phaseLength();
    void cycleAlternatesWithBothTimersOffDuringEvents();
    void unassignedEventsStillChangePhase();
    void operationsInsideHandlerDoNotHaltCycle_data();
    void operationsInsideHandlerDoNotHaltCycle();
    void throwingHandlerHaltsUntilStart_data();
    void throwingHandlerHaltsUntilStart();
    void stopAndDurationWrites();
    void startDuringPrepareKeepsIntervalAndRecounts();
    void startAfterInterruptedDrawAndAnchorRunsFullPhases();
    void startDuringDrawAndAnchorRunsBothUntilOneEnds();
    void largestDurationEndsWithoutWrapping();
    void destroyedWhileRunningRaisesNothing();
    void runningChangesReportedOnce();
    void runningReportedWhenTheTickEnds_data();
    void runningReportedWhenTheTickEnds();
};

// A fresh drill timer has two timers at a 100 interval, none armed, both durations 0, and no event
// handlers assigned; Advance then finds nothing to fire.
void TestDrillTimer::constructedIdleWithTimersOff()
{
    Drill d;
    QCOMPARE(d.clock.Timers().size(), size_t(2));
    QVERIFY(d.clock.ArmedTimers().empty());
    QCOMPARE(d.PrepareTimer()->Interval(), 100);
    QCOMPARE(d.DrawTimer()->Interval(), 100);
    QCOMPARE(d.quivrel->PrepareTime(), 0);
    QCOMPARE(d.quivrel->DrawAndAnchorTime(), 0);
    TQuivrel bare(d.clock.Backends());
    QVERIFY(!bare.OnPrepareTimeReached().Assigned());
    QVERIFY(!bare.OnDrawAndAnchorTimeReached().Assigned());
    QVERIFY(!d.clock.Advance());
}

// A phase takes duration/100 ticks rounded up, with at least one, and its final count is ticks
// times 100: 3550 gives 36 ticks and 3600, 101 gives 2 and 200, while 0, negative and the smallest
// int all end after one tick with 100.
void TestDrillTimer::phaseLength_data()
{
    QTest::addColumn<int>("duration");
    QTest::addColumn<int>("ticks");
    QTest::addColumn<int>("finalCount");
    QTest::newRow("5000") << 5000 << 50 << 5000;
    QTest::newRow("3550 rounds up to 3600") << 3550 << 36 << 3600;
    QTest::newRow("101") << 101 << 2 << 200;
    QTest::newRow("100") << 100 << 1 << 100;
    QTest::newRow("0") << 0 << 1 << 100;
    QTest::newRow("negative") << -2000 << 1 << 100;
    QTest::newRow("most negative") << std::numeric_limits<int>::min() << 1 << 100;
}

void TestDrillTimer::phaseLength()
{
    QFETCH(int, duration);
    QFETCH(int, ticks);
    QFETCH(int, finalCount);
    // The same duration for both phases, over two cycles: each phase takes the same ticks.
    Drill d;
    d.Start(duration, duration);
    // Four phases make two full cycles; with 36 ticks per phase the events fall at 3600, 7200,
    // 10800 and 14400.
    for (int phase = 0; phase < 4; ++phase) {
        QCOMPARE(d.TicksToNextEvent(), ticks);
        const Seen& s = d.seen.back();
        QCOMPARE(s.event, phase % 2 == 0 ? Ev::Prepare : Ev::DrawAndAnchor);
        QCOMPARE(s.event == Ev::Prepare ? s.prepareCount : s.drawCount, finalCount);
        QCOMPARE(s.at, std::int64_t(phase + 1) * ticks * 100);
    }
}

void TestDrillTimer::cycleAlternatesWithBothTimersOffDuringEvents()
{
    Drill d;
    // With 300 and 200 each prepare phase takes 3 ticks and each draw-and-anchor phase 2, and only
    // the timer of the running phase is armed.
    d.Start(300, 200);
    QVERIFY(d.PrepareTimer()->Enabled());
    QVERIFY(!d.DrawTimer()->Enabled());
    for (int cycle = 0; cycle < 3; ++cycle) {
        QCOMPARE(d.TicksToNextEvent(), 3);
        QVERIFY(d.DrawTimer()->Enabled() && !d.PrepareTimer()->Enabled());
        // On the switch, the count of the phase that just ended is back at 0.
        QCOMPARE(d.quivrel->CurrentPrepareTime(), 0);
        QCOMPARE(d.TicksToNextEvent(), 2);
        QVERIFY(d.PrepareTimer()->Enabled() && !d.DrawTimer()->Enabled());
        QCOMPARE(d.quivrel->CurrentDrawAndAnchorTime(), 0);
    }
    QCOMPARE(d.seen.size(), size_t(6));
    for (const Seen& s : d.seen) {
        // Both timers are off while any handler runs, and the sender is the drill timer.
        QCOMPARE(s.enabledTimers, 0);
        QCOMPARE(s.sender, static_cast<void*>(d.quivrel.get()));
    }
    // Entries 4 and 5 are the third prepare end and the third draw-and-anchor end, each counting
    // its full duration.
    QCOMPARE(d.seen[4].prepareCount, 300);
    QCOMPARE(d.seen[5].drawCount, 200);
}

// With no handlers and both durations 0, each tick flips the armed timer: after tick 0 the draw
// timer, after tick 1 the prepare timer, and so on.
void TestDrillTimer::unassignedEventsStillChangePhase()
{
    ManualTimerClock clock;
    TQuivrel quivrel(clock.Backends()); // both durations 0: every tick ends a phase
    quivrel.Start();
    TTimer* prepare = clock.Timers().at(0);
    TTimer* draw = clock.Timers().at(1);
    for (int tick = 0; tick < 4; ++tick) {
        QVERIFY(clock.Advance());
        QCOMPARE(draw->Enabled(), tick % 2 == 0);
        QCOMPARE(prepare->Enabled(), tick % 2 == 1);
    }
}

void TestDrillTimer::operationsInsideHandlerDoNotHaltCycle_data()
{
    QTest::addColumn<int>("operation");
    QTest::newRow("Stop") << 0;
    QTest::newRow("write PrepareTime") << 1;
    QTest::newRow("write DrawAndAnchorTime") << 2;
}

void TestDrillTimer::operationsInsideHandlerDoNotHaltCycle()
{
    QFETCH(int, operation);
    Drill d;
    d.Start(200, 200);
    d.inEvent = [&](Ev) {
        switch (operation) {
        case 0:
            d.quivrel->Stop();
            break;
        case 1:
            d.quivrel->SetPrepareTime(400);
            break;
        default:
            d.quivrel->SetDrawAndAnchorTime(400);
            break;
        }
    };
    QCOMPARE(d.TicksToNextEvent(), 2);
    // When the handler has returned, the tick still clears the count and arms the next phase.
    QVERIFY(d.DrawTimer()->Enabled());
    QVERIFY(!d.PrepareTimer()->Enabled());
    QCOMPARE(d.quivrel->CurrentPrepareTime(), 0);
    // Writing DrawAndAnchorTime 400 in the prepare event makes the next draw-and-anchor phase 4
    // ticks; a PrepareTime write of 400 shows only in the prepare phase after that.
    QCOMPARE(d.TicksToNextEvent(), operation == 2 ? 4 : 2);
    QVERIFY(d.PrepareTimer()->Enabled());
    QCOMPARE(d.TicksToNextEvent(), operation == 1 ? 4 : 2);
}

void TestDrillTimer::throwingHandlerHaltsUntilStart_data()
{
    QTest::addColumn<bool>("inPrepareEvent");
    QTest::newRow("prepare event") << true;
    QTest::newRow("draw-and-anchor event") << false;
}

void TestDrillTimer::throwingHandlerHaltsUntilStart()
{
    QFETCH(bool, inPrepareEvent);
    QStringList reported;
    // Only exceptions of type Exception are caught here; their messages collect in reported, in
    // order.
    const ScopedExceptionHandler reporting([&](std::exception_ptr e) {
        try {
            std::rethrow_exception(e);
        } catch (const Exception& ex) {
            reported << ex.Message();
        }
    });

    Drill d;
    d.Start(300, 300);
    const Ev failing = inPrepareEvent ? Ev::Prepare : Ev::DrawAndAnchor;
    d.inEvent = [&](Ev e) {
        if (e == failing)
            throw Exception(QStringLiteral("cue missing"));
    };
    // When the draw-and-anchor event is the one that fails, the 3-tick prepare phase must end
    // first.
    if (!inPrepareEvent)
        QCOMPARE(d.TicksToNextEvent(), 3);
    QCOMPARE(d.TicksToNextEvent(), 3);
    QCOMPARE(reported, QStringList { QStringLiteral("cue missing") });
    // After the throw, no timer is armed, so the next tick finds nothing to fire (-1).
    QVERIFY(d.clock.ArmedTimers().empty());
    // The count of the phase that ended stays where the event found it.
    QCOMPARE(inPrepareEvent ? d.quivrel->CurrentPrepareTime() : d.quivrel->CurrentDrawAndAnchorTime(), 300);
    QCOMPARE(d.TicksToNextEvent(), -1);

    d.inEvent = nullptr;
    // Start after a halt begins with a prepare phase, whichever event threw.
    d.quivrel->Start();
    QCOMPARE(d.TicksToNextEvent(), 3);
    QCOMPARE(d.seen.back().event, Ev::Prepare);
    QCOMPARE(d.TicksToNextEvent(), 3);
    QCOMPARE(d.seen.back().event, Ev::DrawAndAnchor);
}

void TestDrillTimer::stopAndDurationWrites()
{
    Drill d;
    d.quivrel->Stop(); // in Idle: nothing
    d.quivrel->Stop();
    QVERIFY(d.clock.ArmedTimers().empty());

    d.Start(500, 500);
    QVERIFY(d.clock.Advance());
    QVERIFY(d.clock.Advance());
    // Two ticks into a 500 prepare phase the count is 200.
    QCOMPARE(d.quivrel->CurrentPrepareTime(), 200);
    d.quivrel->SetDrawAndAnchorTime(700); // writing a duration stops the cycle, counts stay
    QVERIFY(d.clock.ArmedTimers().empty());
    QCOMPARE(d.quivrel->CurrentPrepareTime(), 200);
    QCOMPARE(d.quivrel->DrawAndAnchorTime(), 700);

    // Start then Stop leaves nothing armed; the following Start counts the 500 prepare phase from
    // 0, taking 5 ticks.
    d.quivrel->Start();
    d.quivrel->Stop();
    QVERIFY(d.clock.ArmedTimers().empty());
    d.quivrel->Start(); // the prepare phase is counted again from 0
    QCOMPARE(d.TicksToNextEvent(), 5);
    QVERIFY(d.seen.size() == 1 && d.seen[0].event == Ev::Prepare);
}

void TestDrillTimer::startDuringPrepareKeepsIntervalAndRecounts()
{
    Drill d;
    d.Start(300, 100);
    QVERIFY(d.clock.Advance());
    QVERIFY(d.clock.Advance()); // t = 200, count 200
    // With a prepare time of 300, this third tick ends the phase even though it arrives early, so
    // one event is recorded.
    QVERIFY(d.clock.Fire(*d.PrepareTimer())); // a tick delivered off the beat, re-arms from 200
    QCOMPARE(d.seen.size(), size_t(1));
    d.seen.clear();
    // The duration writes stop the cycle and Start begins a fresh prepare phase.
    d.Start(300, 100);
    QVERIFY(d.clock.Advance()); // t = 300
    d.quivrel->Start(); // running: count back to 0, the interval under way goes on
    QVERIFY(d.clock.Advance());
    QCOMPARE(d.clock.Now(), std::int64_t(400));
    // After the restart at 300, one tick brings the count to 100; two more reach 300 at t = 600.
    QCOMPARE(d.quivrel->CurrentPrepareTime(), 100);
    QCOMPARE(d.TicksToNextEvent(), 2);
    QCOMPARE(d.clock.Now(), std::int64_t(600));
}

void TestDrillTimer::startAfterInterruptedDrawAndAnchorRunsFullPhases()
{
    Drill d;
    d.Start(100, 500);
    QCOMPARE(d.TicksToNextEvent(), 1);
    for (int i = 0; i < 4; ++i)
        QVERIFY(d.clock.Advance());
    // Four ticks into a 500 draw-and-anchor phase the count is 400.
    QCOMPARE(d.quivrel->CurrentDrawAndAnchorTime(), 400);
    d.quivrel->Stop();
    d.quivrel->Start();
    QCOMPARE(d.TicksToNextEvent(), 1);
    QCOMPARE(d.TicksToNextEvent(), 5); // the full written length, not the 1 tick left over
}

void TestDrillTimer::startDuringDrawAndAnchorRunsBothUntilOneEnds()
{
    Drill d;
    d.Start(200, 500);
    QCOMPARE(d.TicksToNextEvent(), 2);
    QVERIFY(d.clock.Advance()); // draw-and-anchor count 100
    // Start during the draw-and-anchor phase arms the prepare timer without turning the draw timer
    // off, so both are armed.
    d.quivrel->Start();
    QCOMPARE(d.clock.ArmedTimers().size(), size_t(2));
    // Both count side by side; the prepare phase ends first and finds the other timer running.
    QCOMPARE(d.TicksToNextEvent(), 4);
    QCOMPARE(d.seen.back().event, Ev::Prepare);
    QCOMPARE(d.seen.back().enabledTimers, 1);
    QCOMPARE(d.clock.ArmedTimers().size(), size_t(1));
    QVERIFY(d.DrawTimer()->Enabled());
    // From here one phase runs at a time.
    QCOMPARE(d.TicksToNextEvent(), 3);
    QCOMPARE(d.seen.back().event, Ev::DrawAndAnchor);
    QCOMPARE(d.clock.ArmedTimers(), std::vector<TTimer*> { d.PrepareTimer() });
}

// With the largest int32 prepare time, the count stays positive on every tick and ends at kMax/100
// + 1 = 21474837 ticks; ticks times 100 would be 2147483700, above kMax, yet the event reports
// exactly kMax.
void TestDrillTimer::largestDurationEndsWithoutWrapping()
{
    constexpr std::int32_t kMax = std::numeric_limits<std::int32_t>::max();
    Drill d;
    d.Start(kMax, 0);
    int ticks = 0;
    while (d.seen.empty()) {
        QVERIFY(d.clock.Fire(*d.PrepareTimer()));
        ++ticks;
        if (d.seen.empty())
            QVERIFY(d.quivrel->CurrentPrepareTime() > 0);
    }
    QCOMPARE(ticks, kMax / 100 + 1);
    QCOMPARE(d.seen[0].prepareCount, kMax);
    QVERIFY(d.DrawTimer()->Enabled());
}

// Destroying the drill timer after one phase end removes both its timers from the clock; no
// further tick fires and no event is recorded.
void TestDrillTimer::destroyedWhileRunningRaisesNothing()
{
    Drill d;
    d.Start(100, 100);
    QCOMPARE(d.TicksToNextEvent(), 1);
    d.quivrel.reset();
    QVERIFY(d.clock.Timers().empty());
    QVERIFY(!d.clock.Advance());
    QCOMPARE(d.seen.size(), size_t(1));
}

void TestDrillTimer::runningChangesReportedOnce()
{
    Drill d;
    // A default-constructed drill timer has no running-change handler assigned.
    QVERIFY(!TQuivrel().OnRunningChanged().Assigned());
    d.quivrel->Stop(); // at rest already
    // The duration writes find it at rest and report nothing; only Start adds "running".
    d.Start(100, 100); // the duration writes find it at rest too
    QCOMPARE(d.log, QStringList { "running" });
    // Start while running and the phase changes that follow add nothing to the log.
    d.quivrel->Start();
    QCOMPARE(d.TicksToNextEvent(), 1); // phase changes: running all along
    QCOMPARE(d.TicksToNextEvent(), 1);
    QCOMPARE(d.log, QStringList { "running" });

    d.Start(100, 100); // at rest for a moment, then running again
    QCOMPARE(d.log, (QStringList { "running", "at rest", "running" }));
    d.quivrel->Stop();
    // A second Stop finds it at rest and adds nothing.
    d.quivrel->Stop();
    QCOMPARE(d.log, (QStringList { "running", "at rest", "running", "at rest" }));
    d.log.clear();
    d.quivrel->Start();
    d.quivrel.reset(); // destruction reports nothing
    QCOMPARE(d.log, QStringList { "running" });
}

// Each row names what the handler does in the first prepare event and the log expected after that
// one tick.
void TestDrillTimer::runningReportedWhenTheTickEnds_data()
{
    QTest::addColumn<QString>("handler");
    QTest::addColumn<QStringList>("log");
    QTest::newRow("handler returns") << "returns" << QStringList { "running", "event" };
    // Stop inside the handler is undone by the rest of the tick: nothing to report.
    QTest::newRow("handler stops the drill") << "stops" << QStringList { "running", "event" };
    // The halt is reported before the error reaches the application's report.
    QTest::newRow("handler raises") << "raises"
                                    << QStringList { "running", "event", "at rest", "error reported" };
    // bad_alloc takes the same path as Exception: the halt is reported first, then the
    // application's report.
    QTest::newRow("handler runs out of memory")
        << "out of memory" << QStringList { "running", "event", "at rest", "error reported" };
}

void TestDrillTimer::runningReportedWhenTheTickEnds()
{
    QFETCH(QString, handler);
    QFETCH(QStringList, log);
    Drill d;
    // The error report writes into the same log as the running changes, so their relative order is
    // checked.
    const ScopedExceptionHandler reporting([&](std::exception_ptr) { d.log << "error reported"; });
    d.inEvent = [&](Ev) {
        d.log << "event";
        if (handler == "stops")
            d.quivrel->Stop();
        else if (handler == "raises")
            throw Exception(QStringLiteral("cue missing"));
        else if (handler == "out of memory")
            throw std::bad_alloc();
    };
    d.Start(100, 100);
    QCOMPARE(d.TicksToNextEvent(), 1);
    QCOMPARE(d.log, log);
    // The drill counts as running unless the log shows a halt.
    QCOMPARE(d.quivrel->Running(), !log.contains("at rest"));
}

QTEST_GUILESS_MAIN(TestDrillTimer)
#include "tst_drilltimer.moc"
