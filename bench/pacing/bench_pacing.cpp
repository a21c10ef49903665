// How true the drill's pace is, and what a tick costs.
//
// Pace: the drill timer counts nominal 100 ms steps and never reads a clock, so every late tick
// makes a phase longer than written. Here prepare phases of 5000 ms run on the real platform
// timer inside a real Qt event loop, and each phase is measured from the moment the prepare
// count starts (Start, or the return of the draw-and-anchor handler) to its end event.
//
// Tick cost: a hand-driven clock delivers millions of ticks as fast as it can through the same
// path a timer tick takes (TTimer::Tick, Dispatch, the drill's tick handler, and a phase end
// every 51 ticks), with no event loop and no waiting in between.
//
//     bench_pacing [--phases N] [--draw MS] [--ticks N] [--runs N] [--quick]
#include "BenchSupport.h"

#include "platform/TTimer.h"
#include "tests/support/ManualTimerClock.h"
#include "timing/uQuivrelClass.h"

#include <QApplication>
#include <QGuiApplication>
#include <QTimer>

#include <chrono>
#include <cstdint>
#include <ctime>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

constexpr std::int32_t kPrepareTime = 5000;

double Milliseconds(Clock::duration d)
{
    return std::chrono::duration<double, std::milli>(d).count();
}

// CPU time of this thread in ns.
std::int64_t ThreadCpuNs()
{
    timespec ts {};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return std::int64_t { ts.tv_sec } * 1000000000 + ts.tv_nsec;
}

struct PhaseLengths {
    std::vector<double> prepare; // ms
    std::vector<double> drawAndAnchor; // ms
};

PhaseLengths RunRealPhases(QApplication& app, int phases, std::int32_t drawTime)
{
    PhaseLengths lengths;
    TQuivrel drill;
    drill.SetPrepareTime(kPrepareTime);
    drill.SetDrawAndAnchorTime(drawTime);

    Clock::time_point prepareStart;
    Clock::time_point drawStart;
    drill.SetOnPrepareTimeReached(TNotifyEvent([&](void*) {
        const Clock::time_point now = Clock::now();
        lengths.prepare.push_back(Milliseconds(now - prepareStart));
        bench::Say("  prepare phase " + std::to_string(lengths.prepare.size()) + ": "
            + bench::Fixed(lengths.prepare.back(), 1) + " ms");
        if (int(lengths.prepare.size()) == phases) {
            drill.Stop();
            app.quit();
        }
        drawStart = Clock::now(); // the draw-and-anchor timer is armed as this handler returns
    }));
    drill.SetOnDrawAndAnchorTimeReached(TNotifyEvent([&](void*) {
        const Clock::time_point now = Clock::now();
        lengths.drawAndAnchor.push_back(Milliseconds(now - drawStart));
        prepareStart = Clock::now(); // the prepare timer is armed as this handler returns
    }));

    QTimer::singleShot(0, &app, [&] {
        prepareStart = Clock::now();
        drill.Start();
    });
    app.exec();
    return lengths;
}

struct TickCost {
    std::vector<double> wallNs;
    std::vector<double> cpuNs;
};

// Delivers ticks on a hand-driven clock; the clock and Dispatch are included, as in the
// program, where QTimer's timeout adds its own share on top.
TickCost MeasureTicks(long long ticksPerRun, int runs, bool withDrill, long long& phaseEnds)
{
    TickCost cost;
    ManualTimerClock clock; // outlives the timers that run on it
    TQuivrel drill(clock.Backends());
    TTimer bare(clock.Backends()); // an empty handler: the cost of the clock and the dispatch alone
    bare.SetInterval(100);
    bare.SetOnTimer(TNotifyEvent([](void*) {}));
    if (withDrill) {
        bare.SetEnabled(false);
        drill.SetPrepareTime(kPrepareTime);
        drill.SetDrawAndAnchorTime(100);
        drill.SetOnPrepareTimeReached(TNotifyEvent([&](void*) { ++phaseEnds; }));
        drill.SetOnDrawAndAnchorTimeReached(TNotifyEvent([&](void*) { ++phaseEnds; }));
        drill.Start();
    }
    for (int run = 0; run < runs; ++run) {
        const std::int64_t cpu0 = ThreadCpuNs();
        const Clock::time_point wall0 = Clock::now();
        for (long long i = 0; i < ticksPerRun; ++i)
            if (!clock.Advance())
                return cost; // the drill stopped: no honest figure
        const Clock::time_point wall1 = Clock::now();
        const std::int64_t cpu1 = ThreadCpuNs();
        cost.wallNs.push_back(
            std::chrono::duration<double, std::nano>(wall1 - wall0).count() / double(ticksPerRun));
        cost.cpuNs.push_back(double(cpu1 - cpu0) / double(ticksPerRun));
    }
    return cost;
}

} // namespace

int main(int argc, char** argv)
{
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    const bool quick = bench::QuickMode(argc, argv);
    const int phases = int(bench::IntOption(argc, argv, "--phases").value_or(quick ? 2 : 6));
    const auto drawTime = std::int32_t(bench::IntOption(argc, argv, "--draw").value_or(100));
    const long long ticks = bench::IntOption(argc, argv, "--ticks").value_or(quick ? 500000 : 2000000);
    const int runs = int(bench::IntOption(argc, argv, "--runs").value_or(quick ? 3 : 7));
    if (phases < 1 || drawTime < 0 || ticks < 1 || runs < 1) {
        std::fputs(
            "bench_pacing: --phases, --ticks and --runs must be at least 1, --draw at least 0\n", stderr);
        return 2;
    }

    // The program's own kind of event loop (a widget application), without a screen.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);

    bench::Say("Drill pace: " + std::to_string(phases) + " prepare phases of " + std::to_string(kPrepareTime)
        + " ms (draw-and-anchor " + std::to_string(drawTime) + " ms) on the real timer, platform "
        + QGuiApplication::platformName().toStdString());
    const PhaseLengths lengths = RunRealPhases(app, phases, drawTime);
    if (int(lengths.prepare.size()) != phases) {
        std::fputs("bench_pacing: the drill stopped before all phases ended\n", stderr);
        return 1;
    }
    std::vector<double> ratios;
    std::vector<double> overshoots;
    for (double length : lengths.prepare) {
        ratios.push_back(length / kPrepareTime);
        overshoots.push_back(length - kPrepareTime);
    }
    const bench::Summary overshoot = bench::Summarize(overshoots);
    bench::Say("  per 100 ms tick that is " + bench::Fixed(overshoot.median / (kPrepareTime / 100), 2)
        + " ms late (median)");
    if (!lengths.drawAndAnchor.empty()) {
        const bench::Summary draw = bench::Summarize(lengths.drawAndAnchor);
        bench::Say("  draw-and-anchor phases of " + std::to_string(drawTime) + " ms: median "
            + bench::Fixed(draw.median, 1) + " ms (" + bench::Fixed(draw.min, 1) + "-"
            + bench::Fixed(draw.max, 1) + ")");
    }
    bench::PrintResult("pacing_ratio_5000ms", bench::Summarize(ratios), "ratio", 4);
    bench::PrintResult("pacing_overshoot_5000ms", overshoot, "ms", 1);

    bench::Say("Tick cost: " + std::to_string(runs) + " runs of " + std::to_string(ticks)
        + " ticks on a hand-driven clock");
    long long phaseEnds = 0;
    const TickCost drill = MeasureTicks(ticks, runs, true, phaseEnds);
    long long unused = 0;
    const TickCost bare = MeasureTicks(ticks, runs, false, unused);
    if (drill.wallNs.size() != std::size_t(runs) || bare.wallNs.size() != std::size_t(runs)) {
        std::fputs("bench_pacing: the hand-driven drill stopped ticking\n", stderr);
        return 1;
    }
    const bench::Summary wall = bench::Summarize(drill.wallNs);
    const bench::Summary bareWall = bench::Summarize(bare.wallNs);
    bench::Say("  " + std::to_string(phaseEnds)
        + " phase ends delivered; a timer with an empty handler costs " + bench::Fixed(bareWall.median, 1)
        + " ns wall, " + bench::Fixed(bench::Summarize(bare.cpuNs).median, 1)
        + " ns CPU per tick on the same clock (the clock's and Dispatch's share)");
    bench::PrintResult("tick_overhead", wall, "ns", 1);
    bench::PrintResult("tick_overhead_cpu", bench::Summarize(drill.cpuNs), "ns", 1);
    return 0;
}
