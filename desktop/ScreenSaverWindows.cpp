// Windows: the display stays on while the UI thread's execution state asks for it.
#include "desktop/ScreenSaver.h"

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

struct ScreenSaverInhibitor::State {
    bool held = false;
};

ScreenSaverInhibitor::ScreenSaverInhibitor()
    : fState(std::make_shared<State>())
{
}

ScreenSaverInhibitor::~ScreenSaverInhibitor()
{
    Release();
}

void ScreenSaverInhibitor::Acquire() noexcept
{
    // ES_CONTINUOUS makes the request last until the thread changes its state again.
    if (!fState->held)
        fState->held = SetThreadExecutionState(ES_CONTINUOUS | ES_DISPLAY_REQUIRED | ES_SYSTEM_REQUIRED) != 0;
}

void ScreenSaverInhibitor::Release() noexcept
{
    if (fState->held)
        SetThreadExecutionState(ES_CONTINUOUS);
    fState->held = false;
}

bool ScreenSaverInhibitor::Held() const noexcept
{
    return fState->held;
}

bool ScreenSaverInhibitor::Pending() const noexcept
{
    return false; // the answer comes with the call
}

void ScreenSaverInhibitor::DeliverReleases(int) noexcept { } // nothing travels
