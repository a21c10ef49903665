// The one way a test replaces a process-wide service (the dialogs, the exception handler, the
// number format, the cue output): an object that puts its value into the service's slot when it
// is made and puts the previous value back when it goes, so a fake can never outlive the test
// that installed it. Each service names its own installer after it. What a part is handed when
// it is made (the timers' backends, the counter and generator of the shot) needs none.
#pragma once

#include <utility>

template <class T> class ScopedInstall {
public:
    ScopedInstall(T& slot, T value)
        : fSlot(slot)
        , fPrevious(std::exchange(slot, std::move(value)))
    {
    }
    ~ScopedInstall() { fSlot = std::move(fPrevious); }

    ScopedInstall(const ScopedInstall&) = delete;
    ScopedInstall& operator=(const ScopedInstall&) = delete;

private:
    T& fSlot;
    T fPrevious;
};
