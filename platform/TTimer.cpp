#include "platform/TTimer.h"

#include "platform/Dispatch.h"

#include <QTimer>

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

TimerBackendFactory& InstalledFactory()
{
    static TimerBackendFactory factory = [](TTimer& timer) -> std::unique_ptr<TimerBackend> {
        return std::make_unique<QtTimerBackend>(timer);
    };
    return factory;
}

} // namespace

ScopedTimerBackend::ScopedTimerBackend(TimerBackendFactory factory)
    : ScopedInstall(InstalledFactory(), std::move(factory))
{
}

TTimer::TTimer()
    : fBackend(InstalledFactory()(*this))
{
    Arm();
}

TTimer::~TTimer()
{
    fEnabled = false;
    fBackend.reset();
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
    if (fEnabled)
        fBackend->Start(fInterval);
}

void TTimer::Tick()
{
    Dispatch([this] { fOnTimer(this); });
}
