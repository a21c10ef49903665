// Where the media player's cues go: an open audio output with one loaded cue at a time. Two
// routes implement it: a stream of our own on a PulseAudio (or pipewire-pulse) server, which
// feeds the server only while a cue plays; and SDL2_mixer's device, for every other system and
// whenever SDL_AUDIODRIVER names a driver. All calls come from the user-interface thread.
#pragma once

#include "platform/ScopedInstall.h"

#include <QString>

#include <functional>
#include <memory>

class CueOutput {
public:
    // Silences a playing cue at once and gives the output back, without waiting for anything.
    virtual ~CueOutput() = default;

    // The output has stopped working (its sound server went away); it does not come back.
    virtual bool Lost() = 0;
    // Decodes the file at path (which exists and is no folder) and makes it the loaded cue,
    // stopped at its start; raises EMediaPlayerError when that fails, and then nothing is loaded.
    virtual void Load(const QString& path) = 0;
    // Stops the loaded cue at once and frees it.
    virtual void Unload() = 0;
    // Starts the loaded cue from its beginning, also while it plays; returns at once. Raises
    // EMediaPlayerError when the output refuses it.
    virtual void Play() = 0;
    // How long the loaded cue plays on, in ms: an estimate that the caller checks again when it
    // has passed; -1 once it is quiet (or nothing plays).
    virtual qint64 PlayingMsLeft() = 0;
};

// Raises the player's error for a cue that cannot play: "Cannot play <path>: <reason>".
[[noreturn]] void CannotPlay(const QString& path, const QString& reason);

// Opens the output of this system: the sound server's when one answers and SDL_AUDIODRIVER is
// unset, otherwise SDL2_mixer's. Returns nothing, with the reason in whyNot, when none opens.
std::unique_ptr<CueOutput> OpenCueOutput(QString& whyNot);

// While it exists, OpenCueOutput hands out what opener makes instead of this system's output, so
// that a test can play through a stand-in that fails the way it needs (running out of memory
// while decoding, say). The previous opener (in the end none) comes back when it goes.
using CueOutputOpener = std::function<std::unique_ptr<CueOutput>(QString& whyNot)>;
class ScopedCueOutputOpener : public ScopedInstall<CueOutputOpener> {
public:
    explicit ScopedCueOutputOpener(CueOutputOpener opener);
};
