// Keeps the display awake while a drill runs, so the screen neither blanks nor locks while the
// archer waits for the next cue. Where the system offers no way to ask for that, nothing happens
// and nothing is reported: the drill runs the same either way.
//
// One interface, one file per system; the build picks the file:
// - ScreenSaverDBus.cpp, Linux and other systems with a session bus: an idle inhibition from the
//   desktop portal (org.freedesktop.portal.Inhibit, which also works inside Flatpak and on
//   Wayland desktops). The portal answers with a request handle at once and tells the outcome
//   later, as the Response signal of that request; only a granted response holds the display.
//   Where there is no portal, or it refuses, the request is cancelled or its outcome has not
//   come within 2 s, the org.freedesktop.ScreenSaver service is asked instead. Every call is
//   asynchronous, so a slow or hung service never holds up the window; a request still open at
//   Release is closed, and whatever is granted after the hold was released (or the inhibitor
//   destroyed), or late while the screen saver holds, is given back at once. A service that
//   leaves the bus takes its hold with it: a portal that leaves before its outcome counts as one
//   that refused, and while the hold is wanted the other service is asked (the screen saver when
//   the portal left, the portal first when the screen saver did).
// - ScreenSaverWindows.cpp: the calling thread's execution state, so Acquire and Release must
//   both run on the UI thread.
// - ScreenSaverNone.cpp, everywhere else: nothing, and Held() stays false.
#pragma once

#include <memory>

class ScreenSaverInhibitor {
public:
    ScreenSaverInhibitor(); // holds nothing until Acquire
    ~ScreenSaverInhibitor(); // Release()
    ScreenSaverInhibitor(const ScreenSaverInhibitor&) = delete;
    ScreenSaverInhibitor& operator=(const ScreenSaverInhibitor&) = delete;

    // Asks the system to keep the display on, unless that is held or asked for already. Returns
    // at once. When there is no session bus or no service, or the services refuse, nothing is
    // held, and the next Acquire asks again.
    void Acquire() noexcept;
    // Gives the inhibition back, or has it given back as soon as it is granted. Returns at once.
    void Release() noexcept;
    // The system granted the inhibition and it has not been released since.
    bool Held() const noexcept;
    // A request is on its way and its outcome has not come yet (for the portal: within the
    // wait for it, after which the screen saver is asked and the next Acquire asks afresh).
    bool Pending() const noexcept;

    // Waits, at most timeoutMs, until every give-back sent so far has left for the system. Qt
    // hands bus messages to a thread of its own to send, so the program calls this before Qt's
    // teardown, which may be cut short; it returns at once when nothing was given back.
    static void DeliverReleases(int timeoutMs) noexcept;

    struct State; // what each system's file keeps, shared with the answers still on their way

private:
    std::shared_ptr<State> fState;
};
