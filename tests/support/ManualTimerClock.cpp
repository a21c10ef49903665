#include "tests/support/ManualTimerClock.h"

#include <algorithm>

// One timer's place on the clock, for as long as the timer lives. The clock keeps its own record
// of what the timer asked for (armed by Start, disarmed by Stop) and never asks the timer, so a
// timer that forgets to stop its backend goes on ticking here as it would on a real clock. A
// disarmed timer stays on the clock; Advance passes over it.
class ManualTimerClock::Backend : public TimerBackend {
public:
    Backend(ManualTimerClock& clock, TTimer& timer)
        : fClock(clock)
        , fTimer(timer)
    {
        fClock.fEntries.push_back({ &fTimer, false, 0, 0 });
    }
    ~Backend() override
    {
        std::erase_if(fClock.fEntries, [this](const Entry& e) { return e.timer == &fTimer; });
    }

    void Start(int milliseconds) override { fClock.Armed(fTimer, milliseconds); }
    void Stop() override { fClock.Find(fTimer)->armed = false; }

private:
    ManualTimerClock& fClock;
    TTimer& fTimer;
};

TimerBackendFactory ManualTimerClock::Backends()
{
    return [this](TTimer& timer) -> std::unique_ptr<TimerBackend> {
        return std::make_unique<Backend>(*this, timer);
    };
}

std::vector<TTimer*> ManualTimerClock::Timers() const
{
    std::vector<TTimer*> result;
    for (const Entry& e : fEntries)
        result.push_back(e.timer);
    return result;
}

std::vector<TTimer*> ManualTimerClock::ArmedTimers() const
{
    std::vector<TTimer*> result;
    for (const Entry& e : fEntries)
        if (e.armed)
            result.push_back(e.timer);
    return result;
}

bool ManualTimerClock::Advance()
{
    const Entry* next = nullptr;
    for (const Entry& e : fEntries) {
        if (!e.armed)
            continue;
        if (!next || e.due < next->due || (e.due == next->due && e.armedSeq < next->armedSeq))
            next = &e;
    }
    if (!next)
        return false;
    fNow = std::max(fNow, next->due);
    Deliver(*next->timer);
    return true;
}

bool ManualTimerClock::Fire(TTimer& timer)
{
    const Entry* e = Find(timer);
    if (!e || !e->armed)
        return false;
    Deliver(timer);
    return true;
}

void ManualTimerClock::Deliver(TTimer& timer)
{
    const std::uint64_t seq = Find(timer)->armedSeq;
    timer.Tick();
    // A repeating timer that the tick left alone is due again one interval later; one that the
    // tick switched off and on again was re-armed from now already. The tick may also have
    // destroyed the timer.
    if (Entry* e = Find(timer); e && e->armed && e->armedSeq == seq) {
        e->due = fNow + timer.Interval();
        e->armedSeq = ++fSeq;
    }
}

void ManualTimerClock::Armed(TTimer& timer, int milliseconds)
{
    Entry* e = Find(timer);
    e->armed = true;
    e->due = fNow + milliseconds;
    e->armedSeq = ++fSeq;
}

ManualTimerClock::Entry* ManualTimerClock::Find(TTimer& timer)
{
    auto it
        = std::find_if(fEntries.begin(), fEntries.end(), [&](const Entry& e) { return e.timer == &timer; });
    return it == fEntries.end() ? nullptr : &*it;
}
