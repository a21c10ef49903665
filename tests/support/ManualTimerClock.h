// A hand-driven clock for TTimer, for tests and benchmarks: a timer runs on it when it is made
// with the clock's Backends (a timer made without them runs on Qt's timers). Time is nominal
// milliseconds; nothing sleeps. The clock must outlive the timers made with its backends.
#pragma once

#include "platform/TTimer.h"

#include <cstdint>
#include <vector>

class ManualTimerClock {
public:
    ManualTimerClock() = default;

    ManualTimerClock(const ManualTimerClock&) = delete;
    ManualTimerClock& operator=(const ManualTimerClock&) = delete;

    // The backends to give a TTimer, a TQuivrel or a window (DrillServices) so that its timers
    // run on this clock.
    TimerBackendFactory Backends();

    std::int64_t Now() const noexcept { return fNow; }

    // Live timers in creation order.
    std::vector<TTimer*> Timers() const;
    // Timers whose backend was started and not stopped since, by the clock's own record (not by
    // what the timers say of themselves).
    std::vector<TTimer*> ArmedTimers() const;

    // How many times a timer was armed or went on to its next interval, in all: between ticks, a
    // Start of the drill adds one.
    std::uint64_t Armings() const noexcept { return fSeq; }

    // Moves the clock to the next due tick of an armed timer and delivers it. Timers due at the
    // same moment tick in the order they were armed. False when no timer is armed.
    bool Advance();

    // Delivers a tick of this timer now, as if it were due. False if it is not armed.
    bool Fire(TTimer& timer);

private:
    class Backend;
    struct Entry {
        TTimer* timer;
        bool armed;
        std::int64_t due;
        std::uint64_t armedSeq;
    };
    Entry* Find(TTimer& timer);
    void Deliver(TTimer& timer);
    void Armed(TTimer& timer, int milliseconds);

    std::vector<Entry> fEntries;
    std::int64_t fNow = 0;
    std::uint64_t fSeq = 0;
};
