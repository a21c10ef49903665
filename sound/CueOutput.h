// Where the media player's cues go: an open audio output that plays one cue's samples (decoded
// by Mp3Decoder) at a time. Two routes implement it: a stream of our own on a PulseAudio (or
// pipewire-pulse) server, which feeds the server only while a cue plays; and SDL2_mixer's
// device, for every other system, whenever SDL_AUDIODRIVER names a driver, and where no sound
// server answers at all. An output is opened on a thread of its own (a sound server may take
// seconds to answer, or never answer); after that all calls come from the user-interface thread.
#pragma once

#include "platform/ScopedInstall.h"

#include <QByteArray>
#include <QString>

#include <functional>
#include <memory>

class QThread;

class CueOutput {
public:
    // Silences a playing cue at once and gives the output back, without waiting for anything.
    virtual ~CueOutput() = default;

    // The output has stopped working (its sound server went away); it does not come back.
    virtual bool Lost() = 0;
    // Stops what plays and starts samples (interleaved at Mp3Decoder's rate and channels) from
    // their beginning; returns at once. Raises EMediaPlayerError, naming path, when the output
    // refuses them.
    virtual void Play(std::shared_ptr<const QByteArray> samples, const QString& path) = 0;
    // Silences the cue that plays, at once, and lets its samples go.
    virtual void Stop() = 0;
    // How long the cue plays on, in ms: an estimate that the caller checks again when it has
    // passed; -1 once it is quiet (or nothing plays).
    virtual qint64 PlayingMsLeft() = 0;
};

// Once a cue should have ended by its length, how often to look again whether it has (the
// server may lag behind the output's own count).
constexpr int kQuietPollMs = 20;

// Raises the player's error for a cue that cannot play: "Cannot play <path>: <reason>".
[[noreturn]] void CannotPlay(const QString& path, const QString& reason);

// What opening an output needs from the program. It is read from Qt on the user-interface thread
// and handed to the opening thread, which never reaches into the application object (that may
// be going by the time a slow server answers).
struct CueOutputOwner {
    QThread* thread = nullptr; // where the output's own timers live
    QByteArray applicationName; // what a desktop's sound settings list the program as
    QByteArray desktopFileName; // its id and icon there; may be empty

    // The program's, for an output whose timers live on thread. On that thread only.
    static CueOutputOwner Of(QThread* thread);
};

// Opens the output of this system, blocking until it is open or has failed, so never on the
// user-interface thread: the sound server's own stream when SDL_AUDIODRIVER is unset, SDL2_mixer's
// device when it is set or when no server answers at all. A server that answers slowly or
// refuses is not passed over: its reason comes back in whyNot, with nothing opened.
std::unique_ptr<CueOutput> OpenCueOutput(QString& whyNot, const CueOutputOwner& owner);

// Held for the life of a thread of the player's own that may call SDL (opening an output,
// converting a cue): gives the thread a name that the system's tools (and the tests) see, and at
// its end frees what SDL keeps for each thread that calls it (its error text), which SDL frees by
// itself only for threads it started.
class SoundThread {
public:
    explicit SoundThread(const char* name);
    ~SoundThread();
    SoundThread(const SoundThread&) = delete;
    SoundThread& operator=(const SoundThread&) = delete;
};

// While it exists, OpenCueOutput hands out what opener makes instead of this system's output, so
// that a test can play through a stand-in that fails the way it needs (running out of memory
// while decoding, say). The previous opener (in the end none) comes back when it goes.
using CueOutputOpener = std::function<std::unique_ptr<CueOutput>(QString& whyNot)>;
class ScopedCueOutputOpener : public ScopedInstall<CueOutputOpener> {
public:
    explicit ScopedCueOutputOpener(CueOutputOpener opener);
};
