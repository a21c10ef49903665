// The drill timer: an endless cycle of a prepare phase and a draw-and-anchor phase, each
// counted in nominal steps of 100 ms by a timer of its own, with one event at the end of each
// phase. While an event handler runs both timers are off; the next phase is armed only after
// the handler returns, so a handler that raises halts the cycle until the next Start.
//
// No clock is read: each tick adds exactly 100 to the phase's count, however late it came.
//
// Whoever holds something only while the drill runs (the window: its audio output and the
// screen's wake hold) follows OnRunningChanged instead of guessing after each call: it is
// raised whenever Running() has changed, at the end of the operation or tick that changed it,
// however that ended.
//
// Its two timers run on the backends it is given: Qt's timers in the program, a hand-driven
// clock in the tests.
#pragma once

#include "platform/TNotifyEvent.h"
#include "platform/TTimer.h"

#include <cstdint>
#include <memory>

class TQuivrel {
public:
    explicit TQuivrel(const TimerBackendFactory& timerBackends = QtTimerBackends());
    virtual ~TQuivrel();

    TQuivrel(const TQuivrel&) = delete;
    TQuivrel& operator=(const TQuivrel&) = delete;

    void Start();
    void Stop();
    // A phase is being counted: one of the two timers is armed. Inside a tick it reads what the
    // timers say at that moment (false while an event handler runs, since the next phase is
    // armed only once it has returned); OnRunningChanged reports it only once the tick is over.
    bool Running() const noexcept { return fTimerPrepare->Enabled() || fTimerDrawAndAnchor->Enabled(); }

    // Raised, with the drill timer as the sender, when Running() differs from what it was last
    // reported to be (false at construction): after Start, Stop or a duration write that changed
    // it, and after a tick, also one whose event handler raised (before the error passes on). A
    // call made from inside an event handler is reported when its tick ends, by what the tick
    // left. Destruction raises nothing.
    const TNotifyEvent& OnRunningChanged() const noexcept { return FOnRunningChanged; }
    void SetOnRunningChanged(TNotifyEvent handler) { FOnRunningChanged = std::move(handler); }

    // Writing a duration stops a running cycle.
    std::int32_t PrepareTime() const noexcept { return FPrepareTime; }
    void SetPrepareTime(std::int32_t value);
    std::int32_t DrawAndAnchorTime() const noexcept { return FDrawAndAnchorTime; }
    void SetDrawAndAnchorTime(std::int32_t value);

    const TNotifyEvent& OnPrepareTimeReached() const noexcept { return FOnPrepareTimeReached; }
    void SetOnPrepareTimeReached(TNotifyEvent handler) { FOnPrepareTimeReached = std::move(handler); }
    const TNotifyEvent& OnDrawAndAnchorTimeReached() const noexcept { return FOnDrawAndAnchorTimeReached; }
    void SetOnDrawAndAnchorTimeReached(TNotifyEvent handler)
    {
        FOnDrawAndAnchorTimeReached = std::move(handler);
    }

    // Nominal time counted so far in each phase (read-only, for diagnostics and tests).
    std::int32_t CurrentPrepareTime() const noexcept { return fCurrentPrepareTime; }
    std::int32_t CurrentDrawAndAnchorTime() const noexcept { return fCurrentDrawAndAnchorTime; }

private:
    void PrepareTimerTick(void* Sender);
    void DrawAndAnchorTimerTick(void* Sender);
    void RestartPrepare();
    void DisableTimers();
    void ReportRunning();
    template <class Steps> void InTick(Steps steps);

    std::unique_ptr<TTimer> fTimerPrepare;
    std::unique_ptr<TTimer> fTimerDrawAndAnchor;
    std::int32_t FDrawAndAnchorTime = 0;
    std::int32_t FPrepareTime = 0;
    std::int32_t fCurrentPrepareTime = 0;
    std::int32_t fCurrentDrawAndAnchorTime = 0;
    TNotifyEvent FOnPrepareTimeReached;
    TNotifyEvent FOnDrawAndAnchorTimeReached;
    TNotifyEvent FOnRunningChanged;
    bool fReportedRunning = false;
    bool fInTick = false;
};
