// A non-visual repeating timer with the switch-on semantics the drill timer relies on:
// enabling a disabled timer starts a fresh interval, enabling an enabled one changes nothing.
// Ticks arrive on the UI thread through Dispatch, so an error raised by OnTimer is reported by
// the application object and never reaches Qt's event loop.
//
// While a ManualTimerClock exists, new timers run on it instead of on QTimer, so a test can
// deliver ticks by hand.
#pragma once

#include "platform/TNotifyEvent.h"

#include <memory>

class QTimer;
class ManualTimerClock;

class TTimer {
public:
    TTimer(); // enabled, with an interval of 1000 ms, as such timers start out
    ~TTimer(); // stops it: no tick arrives afterwards

    TTimer(const TTimer&) = delete;
    TTimer& operator=(const TTimer&) = delete;

    bool Enabled() const noexcept { return fEnabled; }
    void SetEnabled(bool value);

    int Interval() const noexcept { return fInterval; }
    void SetInterval(int milliseconds); // restarts the interval under way when enabled

    const TNotifyEvent& OnTimer() const noexcept { return fOnTimer; }
    void SetOnTimer(TNotifyEvent handler) { fOnTimer = std::move(handler); }

    // Delivers one tick the way the event loop does.
    void Tick();

private:
    void Arm();

    bool fEnabled = true;
    int fInterval = 1000;
    TNotifyEvent fOnTimer;
    std::unique_ptr<QTimer> fQtTimer; // null while driven by a ManualTimerClock
    ManualTimerClock* fManualClock = nullptr;
};
