// The cue output through a PulseAudio server (or PipeWire's pipewire-pulse) of our own: one
// playback stream for as long as the output is held, corked while no cue plays.
#pragma once

#include "sound/CueOutput.h"

// Returns nothing, with the reason in whyNot, when no server answers or it refuses the stream.
std::unique_ptr<CueOutput> OpenPulseCueOutput(QString& whyNot);
