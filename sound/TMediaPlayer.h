// The window's non-visual media player: plays one short mp3 cue at a time, through a stream of
// its own on a PulseAudio (or pipewire-pulse) server where one answers, otherwise through
// SDL2_mixer (see CueOutput.h). It is a hidden widget so that the window's form file can create it in its
// place among the controls; it never shows and never takes focus.
//
// Nothing it does holds up the user-interface thread. The audio output (on a desktop: a stream
// on the sound server and a thread that serves it) is opened on a thread of its own between
// OpenOutput and ReleaseOutput, so an idle player costs nothing and the server can suspend its
// device; a sound server that answers slowly, or never, costs only the cues that come meanwhile.
// The player keeps its own bound on an open (a timer on its thread, not on the loop the opening
// thread waits in): an open that has not ended in time is given up, and an open given up never
// reaches the player again. An output whose server went away is replaced by the next cue.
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
    // went away) is replaced by a fresh one. Returns at once. An open that has not ended within a
    // few seconds is given up, whatever it waits for. When no output opens, the next cue reports
    // why, once; later cues each try again, quietly, until one plays or OpenOutput comes again.
    void OpenOutput();
    // Gives the output back once the cue under way has played to its end, at once when none
    // plays (or once it has opened); returns at once either way.
    void ReleaseOutput();
    // An output is open and has not been given back since.
    bool OutputHeld() const { return fOutput != nullptr; }
    // An output is being opened.
    bool OutputOpening() const { return fState == State::Opening || fState == State::Closing; }
    // The output held has stopped working (its sound server went away).
    bool OutputLost() const;

    // Stops the loaded cue at once and unloads it; FileName becomes empty.
    void Clear();

    QString FileName() const { return fFileName; }
    // Unloads any loaded cue, then opens path and begins to decode it, stopped at its start.
    // Raises EMediaPlayerError with a clear message when that fails (among others: it is no mp3
    // file, it is too long for a cue, no output is held or opening, or the last open failed and
    // no cue has said so yet); then no cue is loaded. An output found lost is replaced, and the
    // cue waits for the new one.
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
    // Where the audio output stands. The transitions:
    //   AtRest     --OpenOutput-->                   Opening
    //   Opening    --opened-->                       Ready
    //   Opening    --failed, or not within kOpenBoundMs-->  Failed
    //   Opening    --ReleaseOutput-->                Closing       (it opens, then goes)
    //   Closing    --OpenOutput-->                   Opening
    //   Closing    --opened-->                       GivingBack
    //   Closing    --failed, or not within the bound-->    AtRest
    //   Ready      --ReleaseOutput-->                GivingBack
    //   Ready      --a cue finds it lost-->          Opening       (a new one, for that cue)
    //   GivingBack --quiet for kLingerMs-->          AtRest
    //   GivingBack --OpenOutput-->                   Ready         (Opening when it was lost)
    //   Failed     --OpenOutput, or a cue-->         Opening
    //   Failed     --ReleaseOutput-->                AtRest
    enum class State {
        AtRest, // no output held, none asked for
        Opening, // an open runs on a thread of its own, for a bounded time
        Closing, // released while it opens: given back once it has opened
        Ready, // held and asked for
        GivingBack, // released: goes once the cue under way has ended and a moment has passed
        Failed, // asked for, but the last open failed: the next cue or OpenOutput tries again
    };
    struct Guard;
    struct Attempt;

    void Enter(State next); // the one place the state changes
    void StartOpening(bool replacing);
    void Opened(const std::shared_ptr<Attempt>& attempt, const std::shared_ptr<CueOutput>& output,
        const QString& whyNot);
    void OpenFailed(const QString& why);
    void TimerFired();
    void ReplaceIfLost(); // a cue met an output whose server went away
    void Unload();
    void PlayIfReady();
    void PlayNow(); // raises as Play does
    void GiveBackWhenQuiet();

    State fState = State::AtRest;
    QTimer* fTimer; // Opening and Closing: the open's bound; GivingBack: looks whether it is quiet
    std::shared_ptr<Attempt> fAttempt; // Opening and Closing: the open under way
    std::shared_ptr<CueOutput> fOutput; // Ready and GivingBack
    QString fOpenError; // Failed: why the last open gave nothing
    bool fFailureTold = false; // Failed: a cue has said why since OpenOutput; cues now try quietly
    QElapsedTimer fQuietSince; // GivingBack: no cue has played since

    std::shared_ptr<Guard> fGuard; // lets the opening and decoding threads find this player
    QString fFileName;
    std::shared_ptr<Mp3Decoder::Decoding> fCue; // the loaded cue, decoded or on its way
    bool fPlayWhenReady = false; // Play came while the cue was decoding or its output opening
    bool fFirstCue = false; // no cue has been loaded since OpenOutput
    bool fCueIsFirst = false; // the loaded cue is the first since OpenOutput
};
