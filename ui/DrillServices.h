// What the window's drill runs on, handed to its constructor. The defaults are the program's;
// a test passes its own (a hand-driven clock's backends, fixed counter readings, a generator
// of its own) to run a drill without waiting and to choose its shots.
#pragma once

#include "core/Random.h"
#include "platform/HighResolutionCounter.h"
#include "platform/TTimer.h"

#include <functional>

struct DrillServices {
    // Makes the backends of the drill timer's two timers.
    TimerBackendFactory timerBackends = QtTimerBackends();
    // Read at each shot decision, to reseed the generator.
    CounterSource counter = ReadHighResolutionCounter;
    // What the shot decisions draw from.
    std::reference_wrapper<RandomGenerator> random = ProcessRandom();
};
