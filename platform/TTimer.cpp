#include "platform/TTimer.h"

#include "platform/Dispatch.h"

#include <QTimer>

#include <algorithm>
#include <vector>

namespace {

class QtTimerBackend : public TimerBackend {
public:
    explicit QtTimerBackend(TTimer& timer)
    {
        // The drill counts 100 ms steps; a coarse timer may fire a tick up to 5% early.
        fTimer.setTimerType(Qt::PreciseTimer);
        QObject::connect(&fTimer, &QTimer::timeout, &fTimer, [&timer] { timer.Tick(); });
    }

    void Start(int milliseconds) override { fTimer.start(milliseconds); }
    void Stop() override { fTimer.stop(); }

private:
    QTimer fTimer;
};

// The timers alive, and the holds on them; the user-interface thread's alone.
std::vector<TTimer*>& LiveTimers()
{
    static std::vector<TTimer*> timers;
    return timers;
}
int gHolds = 0;

} // namespace

ScopedTimerHold::ScopedTimerHold()
{
    if (gHolds++ > 0)
        return;
    for (TTimer* timer : LiveTimers()) {
        if (timer->fEnabled)
            timer->fBackend->Stop();
    }
}

ScopedTimerHold::~ScopedTimerHold()
{
    if (--gHolds > 0)
        return;
    // A copy: starting a backend may make or free timers (never in this program, but cheaply safe).
    const std::vector<TTimer*> timers = LiveTimers();
    for (TTimer* timer : timers) {
        if (std::find(LiveTimers().begin(), LiveTimers().end(), timer) != LiveTimers().end())
            timer->Arm();
    }
}

TimerBackendFactory QtTimerBackends()
{
    return [](TTimer& timer) -> std::unique_ptr<TimerBackend> {
        return std::make_unique<QtTimerBackend>(timer);
    };
}

TTimer::TTimer(const TimerBackendFactory& backends)
    : fBackend(backends(*this))
{
    LiveTimers().push_back(this);
    Arm();
}

TTimer::~TTimer()
{
    fEnabled = false;
    fBackend.reset();
    std::erase(LiveTimers(), this);
}

void TTimer::SetEnabled(bool value)
{
    if (value == fEnabled)
        return;
    fEnabled = value;
    if (fEnabled)
        Arm();
    else
        fBackend->Stop();
}

void TTimer::SetInterval(int milliseconds)
{
    if (milliseconds == fInterval)
        return;
    fInterval = milliseconds;
    if (fEnabled)
        Arm();
}

void TTimer::Arm()
{
    if (fEnabled && gHolds == 0)
        fBackend->Start(fInterval);
}

void TTimer::Tick()
{
    if (gHolds > 0)
        return; // one the backend had already sent when the hold came
    Dispatch([this] { fOnTimer(this); });
}
