// A hand-driven clock for TTimer, for tests and benchmarks: while one exists, every TTimer
// created runs on it. Time is nominal milliseconds; nothing sleeps. The clock must outlive the
// timers created under it.
#pragma once

#include <cstdint>
#include <vector>

class TTimer;

class ManualTimerClock {
public:
    ManualTimerClock();
    ~ManualTimerClock();

    ManualTimerClock(const ManualTimerClock&) = delete;
    ManualTimerClock& operator=(const ManualTimerClock&) = delete;

    static ManualTimerClock* Current() noexcept;

    std::int64_t Now() const noexcept { return fNow; }

    // Live timers in creation order.
    std::vector<TTimer*> Timers() const;
    std::vector<TTimer*> EnabledTimers() const;

    // Moves the clock to the next due tick of an enabled timer and delivers it. Timers due at
    // the same moment tick in the order they were armed. False when no timer is enabled.
    bool Advance();

    // Delivers a tick of this timer now, as if it were due. False if it is disabled.
    bool Fire(TTimer& timer);

    // Bookkeeping called by TTimer.
    void Register(TTimer& timer);
    void Unregister(TTimer& timer);
    void Armed(TTimer& timer);

private:
    struct Entry {
        TTimer* timer;
        std::int64_t due;
        std::uint64_t armedSeq;
    };
    Entry* Find(TTimer& timer);
    void Deliver(TTimer& timer);

    std::vector<Entry> fEntries;
    std::int64_t fNow = 0;
    std::uint64_t fSeq = 0;
    ManualTimerClock* fPrevious;
};
