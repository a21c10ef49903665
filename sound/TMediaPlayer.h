// The window's non-visual media player: plays one short mp3 cue at a time, through a stream of
// its own on a PulseAudio (or pipewire-pulse) server where one answers, otherwise through
// SDL2_mixer (see CueOutput.h). It is a hidden widget so that the window's form file can create it in its
// place among the controls; it never shows and never takes focus.
//
// The audio output (on a desktop: a stream on the sound server and a thread that serves it) is
// held only between OpenOutput and ReleaseOutput, so an idle player costs nothing and the
// server can suspend its device. Giving the output back never waits: the server's stream is
// dropped without waiting for an answer, and SDL's device is closed on a short-lived thread of
// its own, because a sound server may take seconds to close SDL's stream. The next open waits
// for such a close to finish. SDL's mixer is one per process, shared by every player: it opens
// with the first player that takes it and closes after the last one.
#pragma once

#include <QElapsedTimer>
#include <QString>
#include <QWidget>

#include <memory>

class CueOutput;
class QTimer;

class TMediaPlayer : public QWidget {
    Q_OBJECT
public:
    explicit TMediaPlayer(QWidget* parent = nullptr); // holds no output until OpenOutput
    ~TMediaPlayer() override; // silences a playing cue at once, gives the output back

    // Takes the audio output, unless it is held and working: a release that still waits for its
    // cue is called off, and a device that was lost (its sound server went away) is replaced by
    // a fresh one. When no device can be opened, every load until the next OpenOutput reports
    // why.
    void OpenOutput();
    // Gives the output back once the cue under way has played to its end, at once when none
    // plays; returns at once either way.
    void ReleaseOutput();
    // OpenOutput opened a device and it has not been given back since.
    bool OutputHeld() const { return fOutput != nullptr; }
    // The output held has stopped working (its sound server went away).
    bool OutputLost() const;

    // Stops the loaded cue at once and releases it; FileName becomes empty.
    void Clear();

    QString FileName() const { return fFileName; }
    // Releases any loaded cue, then opens and decodes path, stopped at its start. Raises
    // EMediaPlayerError with a clear message when that fails (among others: no output is held,
    // or it was lost); then no cue is loaded.
    void SetFileName(const QString& path);

    // Starts the loaded cue and returns at once; with nothing loaded it does nothing.
    void Play();

private:
    void Release();
    void GiveBackOutputWhenQuiet();
    void GiveBackOutput(); // a loaded cue goes with it; it keeps its name, silent

    QString fFileName;
    QElapsedTimer fQuietSince; // a release waits, and no cue has played since
    std::unique_ptr<CueOutput> fOutput;
    QString fOutputError; // why the last OpenOutput opened nothing
    QTimer* fReleaseTimer; // waits for the cue under way to end before the output goes back
};

// For benchmarks only: while one exists, SDL's outputs opened ask for this many frames per buffer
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
