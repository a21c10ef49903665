#include "platform/TTimer.h"

#include "platform/Dispatch.h"
#include "platform/ManualTimerClock.h"

#include <QTimer>

TTimer::TTimer()
    : fManualClock(ManualTimerClock::Current())
{
    if (fManualClock) {
        fManualClock->Register(*this);
    } else {
        fQtTimer = std::make_unique<QTimer>();
        // The drill counts 100 ms steps; a coarse timer may fire a tick up to 5% early.
        fQtTimer->setTimerType(Qt::PreciseTimer);
        QObject::connect(fQtTimer.get(), &QTimer::timeout, fQtTimer.get(), [this] { Tick(); });
    }
    Arm();
}

TTimer::~TTimer()
{
    fEnabled = false;
    if (fManualClock)
        fManualClock->Unregister(*this);
}

void TTimer::SetEnabled(bool value)
{
    if (value == fEnabled)
        return;
    fEnabled = value;
    if (fEnabled)
        Arm();
    else if (fQtTimer)
        fQtTimer->stop();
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
    if (!fEnabled)
        return;
    if (fQtTimer)
        fQtTimer->start(fInterval);
    else
        fManualClock->Armed(*this);
}

void TTimer::Tick()
{
    Dispatch([this] { fOnTimer(this); });
}
