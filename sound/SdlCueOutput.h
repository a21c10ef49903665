// The cue output through SDL2_mixer's device, which the players of the process share.
#pragma once

#include "sound/CueOutput.h"

// Opens the device, waiting for it (so never on the user-interface thread). Returns nothing, with
// SDL's reason in whyNot, when it cannot be opened. A desktop's sound settings list the device
// under applicationName.
std::unique_ptr<CueOutput> OpenSdlCueOutput(QString& whyNot, const QByteArray& applicationName);

// For benchmarks: while one exists, SDL's outputs opened ask for this many frames per buffer
// instead of the player's own choice. The previous value comes back when it goes.
class ScopedOutputBufferFrames {
public:
    explicit ScopedOutputBufferFrames(int frames);
    ~ScopedOutputBufferFrames();
    ScopedOutputBufferFrames(const ScopedOutputBufferFrames&) = delete;
    ScopedOutputBufferFrames& operator=(const ScopedOutputBufferFrames&) = delete;

private:
    int fPrevious;
};
