// Counts the cues the mixer has played, for benchmarks that run the real window. SDL_mixer
// reports each channel that finishes or is halted (the window halts the cue under way before it
// loads the next); a cue still sounding is counted through Mix_Playing. One counter per
// process: the mixer has a single finished-channel callback.
#pragma once

#include <SDL_mixer.h>

#include <atomic>

namespace bench {

class CueCounter {
public:
    CueCounter() { Mix_ChannelFinished(&CueCounter::ChannelDone); }
    ~CueCounter() { Mix_ChannelFinished(nullptr); }

    CueCounter(const CueCounter&) = delete;
    CueCounter& operator=(const CueCounter&) = delete;

    // Cues started so far: those that ended plus those still sounding.
    static long long Played() { return Finished().load() + Mix_Playing(-1); }

private:
    // Called by the mixer, also on its own audio thread.
    static void ChannelDone(int) { ++Finished(); }
    static std::atomic<long long>& Finished()
    {
        static std::atomic<long long> count { 0 };
        return count;
    }
};

} // namespace bench
