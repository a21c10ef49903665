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

TQuivrel::TQuivrel()
{
    // Each timer is switched off before its interval and callback are set, so nothing ticks
    // before Start.
    fTimerPrepare = std::make_unique<TTimer>();
    fTimerPrepare->SetEnabled(false);
    fTimerPrepare->SetInterval(kTickInterval);
    fCurrentPrepareTime = 0;
    fTimerPrepare->SetOnTimer(TNotifyEvent(this, &TQuivrel::PrepareTimerTick));

    fTimerDrawAndAnchor = std::make_unique<TTimer>();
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
}

void TQuivrel::Stop()
{
    DisableTimers();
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
}

void TQuivrel::SetDrawAndAnchorTime(std::int32_t value)
{
    DisableTimers();
    FDrawAndAnchorTime = value;
}

void TQuivrel::PrepareTimerTick(void*)
{
    fTimerPrepare->SetEnabled(false);
    fCurrentPrepareTime = AddStep(fCurrentPrepareTime);
    if (fCurrentPrepareTime < FPrepareTime) {
        fTimerPrepare->SetEnabled(true);
        return;
    }
    FOnPrepareTimeReached(this); // an error here leaves both timers off: the cycle halts
    fCurrentPrepareTime = 0;
    fTimerDrawAndAnchor->SetEnabled(true);
}

void TQuivrel::DrawAndAnchorTimerTick(void*)
{
    fTimerDrawAndAnchor->SetEnabled(false);
    fCurrentDrawAndAnchorTime = AddStep(fCurrentDrawAndAnchorTime);
    if (fCurrentDrawAndAnchorTime < FDrawAndAnchorTime) {
        fTimerDrawAndAnchor->SetEnabled(true);
        return;
    }
    FOnDrawAndAnchorTimeReached(this);
    RestartPrepare();
}

void TQuivrel::RestartPrepare()
{
    fCurrentDrawAndAnchorTime = 0;
    fTimerPrepare->SetEnabled(true);
}
