// Keeps the display awake while a drill runs, so the screen neither blanks nor locks while the
// archer waits for the next cue. Where the system offers no way to ask for that, nothing happens
// and nothing is reported: the drill runs the same either way.
//
// Linux and other systems with a session bus: an inhibition from the desktop's
// org.freedesktop.ScreenSaver service. Windows: the calling thread's execution state, so Acquire
// and Release must both run on the UI thread. Elsewhere: nothing, and Held() stays false.
#pragma once

#include <cstdint>

class ScreenSaverInhibitor {
public:
    ScreenSaverInhibitor() = default; // holds nothing until Acquire
    ~ScreenSaverInhibitor(); // Release()
    ScreenSaverInhibitor(const ScreenSaverInhibitor&) = delete;
    ScreenSaverInhibitor& operator=(const ScreenSaverInhibitor&) = delete;

    // Asks the system to keep the display on, unless that is held already. When there is no
    // session bus, no such service, or it refuses or does not answer within half a second,
    // nothing is held, and the next Acquire asks again.
    void Acquire() noexcept;
    // Gives the inhibition back if held. Afterwards nothing is held, even if the service has
    // gone away meanwhile (it dropped the inhibition with it then).
    void Release() noexcept;
    // The system granted the inhibition and it has not been released since.
    bool Held() const { return fHeld; }

private:
    bool fHeld = false;
    std::uint32_t fCookie = 0; // the service's handle for the inhibition, where it gives one
};
