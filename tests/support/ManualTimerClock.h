// A hand-driven clock for TTimer, for tests and benchmarks: while one exists, every TTimer
// created runs on it (it installs itself as the timer backend and puts the previous one back
// when it goes). Time is nominal milliseconds; nothing sleeps. The clock must outlive the
// timers created under it.
#pragma once

#include "platform/TTimer.h"

#include <cstdint>
#include <vector>

class ManualTimerClock {
public:
    ManualTimerClock();
    ~ManualTimerClock();

    ManualTimerClock(const ManualTimerClock&) = delete;
    ManualTimerClock& operator=(const ManualTimerClock&) = delete;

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
    ScopedTimerBackend fInstalled; // last: the clock is whole before a timer can come to it
};
