// The window's non-visual media player: plays one short mp3 cue at a time, through a stream of
// its own on a PulseAudio (or pipewire-pulse) server where one answers, otherwise through
// SDL2_mixer (see CueOutput.h). It is a hidden widget so that the window's form file can create it in its
// place among the controls; it never shows and never takes focus.
//
// Nothing it does holds up the user-interface thread. The audio output (on a desktop: a stream
// on the sound server and a thread that serves it) is opened on a thread of its own between
// OpenOutput and ReleaseOutput, so an idle player costs nothing and the server can suspend its
// device; a sound server that answers slowly, or never, costs only the cues that come meanwhile.
// A cue is decoded (Mp3Decoder) on the calling thread for a few ms at most, the rest of a long
// one on a thread of its own. A cue played before its output is open or before it is decoded
// starts once both are done; when either fails then, PlayFailed says why.
//
// Giving the output back never waits: the server's stream is dropped without waiting for an
// answer, and SDL's device is closed on a short-lived thread of its own, because a sound server
// may take seconds to close SDL's stream. SDL's mixer is one per process, shared by every player:
// it opens with the first player that takes it and closes after the last one.
#pragma once

#include <QElapsedTimer>
#include <QString>
#include <QWidget>

#include <exception>
#include <memory>

class CueOutput;
class QTimer;
namespace Mp3Decoder {
class Decoding;
}

class TMediaPlayer : public QWidget {
    Q_OBJECT
public:
    explicit TMediaPlayer(QWidget* parent = nullptr); // holds no output until OpenOutput
    ~TMediaPlayer() override; // silences a playing cue at once, gives the output back

    // Has the audio output opened, unless it is held and working or already opening: a release
    // that still waits for its cue is called off, and an output that was lost (its sound server
    // went away) is replaced by a fresh one. Returns at once. When no output opens, every load
    // until the next OpenOutput reports why.
    void OpenOutput();
    // Gives the output back once the cue under way has played to its end, at once when none
    // plays (or once it has opened); returns at once either way.
    void ReleaseOutput();
    // An output is open and has not been given back since.
    bool OutputHeld() const { return fOutput != nullptr; }
    // An output is being opened.
    bool OutputOpening() const { return fOpening != 0; }
    // The output held has stopped working (its sound server went away).
    bool OutputLost() const;

    // Stops the loaded cue at once and unloads it; FileName becomes empty.
    void Clear();

    QString FileName() const { return fFileName; }
    // Unloads any loaded cue, then opens path and begins to decode it, stopped at its start.
    // Raises EMediaPlayerError with a clear message when that fails (among others: it is no mp3
    // file, it is too long for a cue, no output is held or opening, or it was lost); then no cue
    // is loaded.
    void SetFileName(const QString& path);

    // Starts the loaded cue and returns at once; with nothing loaded it does nothing. Raises
    // EMediaPlayerError when the output refuses it. A cue whose output is still opening, or
    // that is still being decoded, starts as soon as both are ready.
    void Play();

Q_SIGNALS:
    // A cue that Play left to start later could not: its output did not open, it turned out to
    // be no cue, or the output refused it. message reads as the errors that the calls raise.
    void PlayFailed(const QString& fileName, const QString& message);
    // The same step failed with an error that is not the player's (running out of memory, say).
    // The error is handed on as it is, for the receiver to halt what depends on the cue and
    // report it; a receiver that lets it pass sends it to the program's error handler.
    void PlayAborted(const QString& fileName, std::exception_ptr error);

private:
    struct Guard;

    void Unload();
    void StartOpening();
    void Opened(unsigned attempt, const std::shared_ptr<CueOutput>& output, const QString& whyNot);
    void PlayIfReady();
    void PlayNow(); // raises as Play does
    void GiveBackOutputWhenQuiet();
    void GiveBackOutput(); // a cue that plays goes with it; it stays loaded, silent

    QString fFileName;
    std::shared_ptr<Mp3Decoder::Decoding> fCue; // the loaded cue, decoded or on its way
    bool fPlayWhenReady = false;

    std::shared_ptr<Guard> fGuard; // lets the opening and decoding threads find this player
    std::shared_ptr<CueOutput> fOutput; // shared only on its way from the opening thread
    unsigned fOpening = 0; // the attempt under way, 0 for none
    unsigned fAttempts = 0;
    bool fOutputWanted = false; // OpenOutput came after the last ReleaseOutput
    QString fOutputError; // why the last attempt opened nothing
    QElapsedTimer fQuietSince; // a release waits, and no cue has played since
    QTimer* fReleaseTimer; // waits for the cue under way to end before the output goes back
};
