#include "timing/uQuivrelClass.h"

#include <algorithm>
#include <limits>

namespace {

constexpr int kTickInterval = 100; // ms between ticks
constexpr std::int32_t kTickStep = 100; // nominal ms added per tick

// The count stops at the largest 32-bit value instead of wrapping, so even a duration of
// INT32_MAX ends its phase.
std::int32_t AddStep(std::int32_t count)
{
    const std::int64_t next = std::int64_t { count } + kTickStep;
    return static_cast<std::int32_t>(std::min<std::int64_t>(next, std::numeric_limits<std::int32_t>::max()));
}

} // namespace

TQuivrel::TQuivrel(const TimerBackendFactory& timerBackends)
{
    // Each timer is switched off before its interval and callback are set, so nothing ticks
    // before Start.
    fTimerPrepare = std::make_unique<TTimer>(timerBackends);
    fTimerPrepare->SetEnabled(false);
    fTimerPrepare->SetInterval(kTickInterval);
    fCurrentPrepareTime = 0;
    fTimerPrepare->SetOnTimer(TNotifyEvent(this, &TQuivrel::PrepareTimerTick));

    fTimerDrawAndAnchor = std::make_unique<TTimer>(timerBackends);
    fTimerDrawAndAnchor->SetEnabled(false);
    fTimerDrawAndAnchor->SetInterval(kTickInterval);
    fCurrentDrawAndAnchorTime = 0;
    fTimerDrawAndAnchor->SetOnTimer(TNotifyEvent(this, &TQuivrel::DrawAndAnchorTimerTick));
}

TQuivrel::~TQuivrel()
{
    fTimerPrepare.reset();
    fTimerDrawAndAnchor.reset();
}

void TQuivrel::Start()
{
    fCurrentPrepareTime = 0;
    // A draw-and-anchor phase cut short by Stop or by a new Start must not carry its count
    // into the next cycle: after Start both phases run their full written length.
    fCurrentDrawAndAnchorTime = 0;
    fTimerPrepare->SetEnabled(true);
    ReportRunning();
}

void TQuivrel::Stop()
{
    DisableTimers();
    ReportRunning();
}

void TQuivrel::DisableTimers()
{
    fTimerPrepare->SetEnabled(false);
    fTimerDrawAndAnchor->SetEnabled(false);
}

void TQuivrel::SetPrepareTime(std::int32_t value)
{
    DisableTimers();
    FPrepareTime = value;
    ReportRunning();
}

void TQuivrel::SetDrawAndAnchorTime(std::int32_t value)
{
    DisableTimers();
    FDrawAndAnchorTime = value;
    ReportRunning();
}

void TQuivrel::ReportRunning()
{
    // Inside a tick the timers pass through states that are not the drill's (both off while an
    // event handler runs); the tick reports what it leaves once it is over.
    if (fInTick)
        return;
    const bool running = Running();
    if (running == fReportedRunning)
        return;
    fReportedRunning = running;
    FOnRunningChanged(this);
}

// Runs a tick's steps and reports the running state they leave, also when an event handler
// raised out of them: that error halts the cycle, and whoever follows the drill must hear of it
// before the error is reported (the report may be a modal box that waits for the archer).
template <class Steps> void TQuivrel::InTick(Steps steps)
{
    const bool outer = !fInTick;
    fInTick = true;
    try {
        steps();
    } catch (...) {
        if (outer) {
            fInTick = false;
            ReportRunning();
        }
        throw;
    }
    if (outer) {
        fInTick = false;
        ReportRunning();
    }
}

void TQuivrel::PrepareTimerTick(void*)
{
    InTick([this] {
        fTimerPrepare->SetEnabled(false);
        fCurrentPrepareTime = AddStep(fCurrentPrepareTime);
        if (fCurrentPrepareTime < FPrepareTime) {
            fTimerPrepare->SetEnabled(true);
            return;
        }
        FOnPrepareTimeReached(this); // an error here leaves both timers off: the cycle halts
        fCurrentPrepareTime = 0;
        fTimerDrawAndAnchor->SetEnabled(true);
    });
}

void TQuivrel::DrawAndAnchorTimerTick(void*)
{
    InTick([this] {
        fTimerDrawAndAnchor->SetEnabled(false);
        fCurrentDrawAndAnchorTime = AddStep(fCurrentDrawAndAnchorTime);
        if (fCurrentDrawAndAnchorTime < FDrawAndAnchorTime) {
            fTimerDrawAndAnchor->SetEnabled(true);
            return;
        }
        FOnDrawAndAnchorTimeReached(this);
        RestartPrepare();
    });
}

void TQuivrel::RestartPrepare()
{
    fCurrentDrawAndAnchorTime = 0;
    fTimerPrepare->SetEnabled(true);
}
