// A non-visual repeating timer with the switch-on semantics the drill timer relies on:
// enabling a disabled timer starts a fresh interval, enabling an enabled one changes nothing.
// Ticks arrive on the UI thread through Dispatch, so an error raised by OnTimer is reported by
// the application object and never reaches Qt's event loop.
//
// What makes a timer tick is its backend, made by the factory the timer is given: a QTimer
// unless another factory is passed in (tests deliver ticks by hand that way).
#pragma once

#include "platform/TNotifyEvent.h"

#include <functional>
#include <memory>

class TTimer;

class TimerBackend {
public:
    virtual ~TimerBackend() = default;
    // (Re)starts the interval: the first tick comes after this many milliseconds, then one
    // every interval until Stop. Ticks go to the timer's Tick.
    virtual void Start(int milliseconds) = 0;
    virtual void Stop() = 0;
};

// Makes the backend of a new timer.
using TimerBackendFactory = std::function<std::unique_ptr<TimerBackend>(TTimer& timer)>;

// The program's backends: a QTimer for each timer.
TimerBackendFactory QtTimerBackends();

// While one exists no timer ticks: the backend of every armed timer is stopped. When the last one
// goes, each timer still enabled starts a fresh interval, as enabling a disabled timer does; a
// timer enabled meanwhile waits for that too. A running drill waits this way, its counts kept,
// while a box that came between two phase ends is open: inside a phase end the drill's timers
// are off anyway.
class ScopedTimerHold {
public:
    ScopedTimerHold();
    ~ScopedTimerHold();

    ScopedTimerHold(const ScopedTimerHold&) = delete;
    ScopedTimerHold& operator=(const ScopedTimerHold&) = delete;
};

class TTimer {
public:
    // Enabled, with an interval of 1000 ms, as such timers start out; its backend comes from
    // backends, called once, here.
    explicit TTimer(const TimerBackendFactory& backends = QtTimerBackends());
    ~TTimer(); // stops it: no tick arrives afterwards

    TTimer(const TTimer&) = delete;
    TTimer& operator=(const TTimer&) = delete;

    bool Enabled() const noexcept { return fEnabled; }
    void SetEnabled(bool value);

    int Interval() const noexcept { return fInterval; }
    void SetInterval(int milliseconds); // restarts the interval under way when enabled

    void SetOnTimer(TNotifyEvent handler) { fOnTimer = std::move(handler); }

    // Delivers one tick the way the event loop does.
    void Tick();

private:
    friend class ScopedTimerHold;
    void Arm();

    bool fEnabled = true;
    int fInterval = 1000;
    TNotifyEvent fOnTimer;
    std::unique_ptr<TimerBackend> fBackend;
};
