// What the window's drill runs on, handed to its constructor. The defaults are the program's;
// a test passes its own (a hand-driven clock's backends) to run a drill without waiting.
#pragma once

#include "platform/TTimer.h"

struct DrillServices {
    // Makes the backends of the drill timer's two timers.
    TimerBackendFactory timerBackends = QtTimerBackends();
};
