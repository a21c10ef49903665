// The cue output through SDL2_mixer's device, which the players of the process share.
#pragma once

#include "sound/CueOutput.h"

// Returns nothing, with SDL's reason in whyNot, when the device cannot be opened.
std::unique_ptr<CueOutput> OpenSdlCueOutput(QString& whyNot);
