// Systems with no way to keep the display awake that the program knows of: nothing is held.
#include "desktop/ScreenSaver.h"

struct ScreenSaverInhibitor::State { };

ScreenSaverInhibitor::ScreenSaverInhibitor() = default;
ScreenSaverInhibitor::~ScreenSaverInhibitor() = default;
void ScreenSaverInhibitor::Acquire() noexcept { }
void ScreenSaverInhibitor::Release() noexcept { }
bool ScreenSaverInhibitor::Held() const noexcept
{
    return false;
}
bool ScreenSaverInhibitor::Pending() const noexcept
{
    return false;
}
void ScreenSaverInhibitor::DeliverReleases(int) noexcept { }
