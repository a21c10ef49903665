// The cue output through a PulseAudio server (or PipeWire's pipewire-pulse) of our own: one
// playback stream for as long as the output is held, corked while no cue plays.
#pragma once

#include "sound/CueOutput.h"

// Connects, waiting for the server (so never on the user-interface thread). Returns nothing,
// with the reason in whyNot, when no server answers or it refuses the stream; noServer tells
// whether no server took the connection at all.
std::unique_ptr<CueOutput> OpenPulseCueOutput(QString& whyNot, bool& noServer, const CueOutputOwner& owner);
