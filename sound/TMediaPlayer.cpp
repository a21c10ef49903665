#include "sound/TMediaPlayer.h"

#include "platform/Dispatch.h"
#include "platform/Exception.h"
#include "platform/PostToThread.h"
#include "sound/CueOutput.h"
#include "sound/Mp3Decoder.h"
#include "sound/SdlCueOutput.h"
#ifdef QUIVREL_HAVE_PULSE
#include "sound/PulseCueOutput.h"
#endif

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QGuiApplication>
#include <QThread>
#include <QTimer>

#include <SDL.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>
#include <utility>
#if defined(__linux__) || defined(__APPLE__)
#include <pthread.h>
#endif

namespace {

// How long the output stays after the last cue has ended. A drill started again within this
// time finds it open, instead of waiting for the close under way; and a stream is never closed
// within moments of being opened, which a sound server may take seconds over.
constexpr int kLingerMs = 1000;

// How long an open may take before the player gives it up, whatever the opening thread waits
// for: a little over the 3 s that a sound server's connection is given, so that the server's
// own reason comes first where there is one. A thread that is still stuck then is left behind.
constexpr int kOpenBoundMs = 4000;
// How often an output that replaces a lost one is tried while its server is not there (yet).
constexpr int kReopenPauseMs = 100;

QString GoneAway()
{
    return QStringLiteral("the audio output has gone away (has the sound server stopped?)");
}

QString NotWithin()
{
    return QStringLiteral("the audio output did not open within %1 s").arg(kOpenBoundMs / 1000);
}

// Why there is no output to play through: none was asked for, none could be opened, or the one
// held went away and none opened in its place (which openError says in full).
QString NoOutput(const QString& openError)
{
    if (openError.isEmpty())
        return QStringLiteral("no audio output is open");
    if (openError.startsWith(GoneAway()))
        return openError;
    return QStringLiteral("no audio output device could be opened (%1)").arg(openError);
}

} // namespace

void CannotPlay(const QString& path, const QString& reason)
{
    throw EMediaPlayerError(QStringLiteral("Cannot play %1: %2").arg(path, reason));
}

namespace {

CueOutputOpener& InstalledOpener()
{
    static CueOutputOpener opener;
    return opener;
}

} // namespace

ScopedCueOutputOpener::ScopedCueOutputOpener(CueOutputOpener opener)
    : ScopedInstall(InstalledOpener(), std::move(opener))
{
}

SoundThread::SoundThread(const char* name)
{
#if defined(__linux__)
    pthread_setname_np(pthread_self(), name);
#elif defined(__APPLE__)
    pthread_setname_np(name);
#else
    Q_UNUSED(name);
#endif
}

SoundThread::~SoundThread()
{
    SDL_TLSCleanup();
}

CueOutputOwner CueOutputOwner::Of(QThread* thread)
{
    return { thread, QCoreApplication::applicationName().toUtf8(),
        QGuiApplication::desktopFileName().toUtf8() };
}

std::unique_ptr<CueOutput> OpenCueOutput(QString& whyNot, const CueOutputOwner& owner)
{
    if (InstalledOpener())
        return InstalledOpener()(whyNot);
#ifdef QUIVREL_HAVE_PULSE
    // A driver named for SDL is a choice (of the user, or of a test) to go through SDL.
    if (qEnvironmentVariableIsEmpty("SDL_AUDIODRIVER")) {
        QString serverError;
        bool noServer = false;
        if (std::unique_ptr<CueOutput> output = OpenPulseCueOutput(serverError, noServer, owner))
            return output;
        // A server that is there but slow or stuck would hold SDL's PulseAudio driver (and
        // ALSA's pulse plug-in) up just as long: SDL is tried only where no server answers.
        if (!noServer) {
            whyNot = serverError;
            return nullptr;
        }
        QString sdlError;
        if (std::unique_ptr<CueOutput> output = OpenSdlCueOutput(sdlError, owner.applicationName))
            return output;
        whyNot = QStringLiteral("no sound server answers: %1; SDL: %2").arg(serverError, sdlError);
        return nullptr;
    }
#endif
    return OpenSdlCueOutput(whyNot, owner.applicationName);
}

// What the threads of a player reach it by: they post to it while it lives, never after.
struct TMediaPlayer::Guard {
    std::mutex mutex;
    TMediaPlayer* player = nullptr;

    // Has what called with the player on the player's thread, unless the player has gone by then.
    template <class F> void Post(F what)
    {
        const std::lock_guard lock(mutex);
        if (player != nullptr)
            PostToThreadOf(player, [player = player, what = std::move(what)] {
                // Like a tick or a click, nothing it raises unwinds into Qt's event loop.
                Dispatch([&] { what(player); });
            });
    }
};

// One open of the output, shared with the thread that runs it. Once the player has given it up
// (its bound passed, or the player went), whatever the thread brings back is dropped unseen.
struct TMediaPlayer::Attempt {
    std::atomic<bool> givenUp = false;
    bool replacing = false; // the output it replaces was lost: a server not there yet is asked again
    QDeadlineTimer bound;
};

TMediaPlayer::TMediaPlayer(QWidget* parent)
    : QWidget(parent)
    , fTimer(new QTimer(this))
    , fGuard(std::make_shared<Guard>())
{
    fGuard->player = this;
    // Explicitly hidden, so that showing the window does not show the player.
    setVisible(false);
    setFocusPolicy(Qt::NoFocus);
    fTimer->setSingleShot(true);
    connect(fTimer, &QTimer::timeout, this, &TMediaPlayer::TimerFired);
}

TMediaPlayer::~TMediaPlayer()
{
    {
        const std::lock_guard lock(fGuard->mutex);
        fGuard->player = nullptr;
    }
    if (fAttempt)
        fAttempt->givenUp = true;
    if (fCue)
        fCue->Cancel();
    // The output silences its cue and goes at once; one still opening goes once it has opened.
}

void TMediaPlayer::Enter(State next)
{
    fTimer->stop();
    switch (next) {
    case State::AtRest:
    case State::Failed:
        if (fAttempt)
            fAttempt->givenUp = true;
        fAttempt.reset();
        fOutput.reset();
        break;
    case State::Opening:
    case State::Closing:
        fTimer->start(int(fAttempt->bound.remainingTime()));
        break;
    case State::Ready:
        fAttempt.reset();
        break;
    case State::GivingBack:
        fAttempt.reset();
        fQuietSince.invalidate();
        fTimer->start(0);
        break;
    }
    fState = next;
}

void TMediaPlayer::OpenOutput()
{
    fFailureTold = false; // a new drill: its first failure is told again
    fFirstCue = true;
    switch (fState) {
    case State::AtRest:
    case State::Failed:
        StartOpening(false);
        return;
    case State::Closing:
        Enter(State::Opening);
        return;
    case State::GivingBack:
        Enter(State::Ready);
        if (fOutput->Lost())
            StartOpening(false); // a lost output does not come back: another is opened
        return;
    case State::Ready:
        if (fOutput->Lost())
            StartOpening(false);
        return;
    case State::Opening:
        return;
    }
}

void TMediaPlayer::ReleaseOutput()
{
    switch (fState) {
    case State::Opening:
        Enter(State::Closing);
        return;
    case State::Ready:
        Enter(State::GivingBack);
        return;
    case State::Failed:
        Enter(State::AtRest);
        return;
    case State::AtRest:
    case State::Closing:
    case State::GivingBack:
        return;
    }
}

bool TMediaPlayer::OutputLost() const
{
    return fOutput && fOutput->Lost();
}

void TMediaPlayer::StartOpening(bool replacing)
{
    const bool wanted = fState != State::GivingBack && fState != State::Closing;
    if (fAttempt)
        fAttempt->givenUp = true;
    fOutput.reset(); // a lost output goes before its replacement is asked for
    fAttempt = std::make_shared<Attempt>();
    fAttempt->replacing = replacing;
    fAttempt->bound.setRemainingTime(kOpenBoundMs);
    // Read here, on the player's thread: the application object may be going by the time a slow
    // server lets the opening thread on.
    const CueOutputOwner owner = CueOutputOwner::Of(thread());
    std::thread([guard = fGuard, attempt = fAttempt, owner] {
        const SoundThread named("AudioOpen");
        QString whyNot;
        std::shared_ptr<CueOutput> output = OpenCueOutput(whyNot, owner);
        // A server that went away may be starting again: asked once more until it answers or
        // the player gives up.
        while (!output && attempt->replacing && !attempt->givenUp) {
            std::this_thread::sleep_for(std::chrono::milliseconds(kReopenPauseMs));
            if (!attempt->givenUp)
                output = OpenCueOutput(whyNot, owner);
        }
        if (attempt->givenUp)
            return; // the output, if any, goes here; nothing of the player is touched
        // When the player has gone meanwhile, the output goes here, as it would have with it.
        guard->Post([attempt, output = std::move(output), whyNot](
                        TMediaPlayer* player) { player->Opened(attempt, output, whyNot); });
    }).detach();
    Enter(wanted ? State::Opening : State::Closing);
}

void TMediaPlayer::Opened(
    const std::shared_ptr<Attempt>& attempt, const std::shared_ptr<CueOutput>& output, const QString& whyNot)
{
    if (attempt != fAttempt || attempt->givenUp)
        return;
    if (!output) {
        OpenFailed(whyNot);
        return;
    }
    fOutput = output;
    fFailureTold = false; // a failure after this one is told again
    Enter(fState == State::Opening ? State::Ready : State::GivingBack);
    PlayIfReady();
}

void TMediaPlayer::OpenFailed(const QString& why)
{
    const bool replacing = fAttempt->replacing;
    // Told once: after that, cues try again without a word until one plays or OpenOutput.
    const bool quiet = fFailureTold;
    fOpenError = replacing ? QStringLiteral("%1, and no new one opens: %2").arg(GoneAway(), why) : why;
    Enter(fState == State::Closing ? State::AtRest : State::Failed);
    if (!fPlayWhenReady)
        return;
    if (quiet) {
        Unload();
        return;
    }
    // The first cue after OpenOutput may be a courtesy that its caller keeps to itself (the
    // drill's get-ready cue is): then the next cue says why, too.
    if (!fCueIsFirst)
        fFailureTold = true;
    PlayIfReady();
}

void TMediaPlayer::TimerFired()
{
    switch (fState) {
    case State::Opening:
    case State::Closing:
        OpenFailed(fAttempt->replacing
                ? QStringLiteral("it did not open within %1 s").arg(kOpenBoundMs / 1000)
                : NotWithin());
        return;
    case State::GivingBack:
        GiveBackWhenQuiet();
        return;
    case State::AtRest:
    case State::Ready:
    case State::Failed:
        return;
    }
}

void TMediaPlayer::GiveBackWhenQuiet()
{
    if (fPlayWhenReady) {
        fTimer->start(kQuietPollMs); // a cue is about to start
        return;
    }
    const qint64 left = fOutput->PlayingMsLeft();
    if (left < 0) {
        if (fQuietSince.isValid() && fQuietSince.hasExpired(kLingerMs)) {
            Enter(State::AtRest);
        } else {
            if (!fQuietSince.isValid())
                fQuietSince.start();
            fTimer->start(int(std::max<qint64>(kLingerMs - fQuietSince.elapsed(), 0)));
        }
        return;
    }
    fQuietSince.invalidate();
    // Look again when the cue should have ended, then every few ms.
    fTimer->start(int(std::clamp<qint64>(left, kQuietPollMs, 60000)));
}

void TMediaPlayer::ReplaceIfLost()
{
    if ((fState == State::Ready || fState == State::GivingBack) && fOutput->Lost())
        StartOpening(true);
}

void TMediaPlayer::Clear()
{
    Unload();
}

void TMediaPlayer::Unload()
{
    fFileName.clear();
    fPlayWhenReady = false;
    if (fCue) {
        fCue->Cancel();
        fCue.reset();
    }
    if (fOutput)
        fOutput->Stop();
}

void TMediaPlayer::SetFileName(const QString& path)
{
    Unload();
    fCueIsFirst = std::exchange(fFirstCue, false);
    switch (fState) {
    case State::AtRest:
        CannotPlay(path, NoOutput({}));
    case State::Failed:
        StartOpening(false); // for the next cue, if not for this one
        if (!fFailureTold) {
            fFailureTold = true;
            CannotPlay(path, NoOutput(fOpenError));
        }
        break; // this one waits for it, and goes quietly if it fails too
    case State::Ready:
    case State::GivingBack:
        ReplaceIfLost(); // this cue waits for the new output
        break;
    case State::Opening:
    case State::Closing:
        break;
    }
    // A long cue finishes decoding on a thread of its own, and may have been asked to play by then.
    fCue = Mp3Decoder::Start(
        path, [guard = fGuard] { guard->Post([](TMediaPlayer* player) { player->PlayIfReady(); }); });
    fFileName = path;
}

void TMediaPlayer::Play()
{
    if (!fCue)
        return;
    ReplaceIfLost();
    if (OutputOpening() || !fCue->Finished()) {
        fPlayWhenReady = true;
        return;
    }
    fPlayWhenReady = false;
    PlayNow();
}

void TMediaPlayer::PlayIfReady()
{
    if (!fPlayWhenReady || !fCue || OutputOpening() || !fCue->Finished())
        return;
    fPlayWhenReady = false;
    const QString path = fFileName;
    // What a receiver of PlayFailed raises (its message box running out of memory, say) is
    // handed on as any other error on the way.
    try {
        try {
            PlayNow();
        } catch (const EMediaPlayerError& error) {
            Q_EMIT PlayFailed(path, error.Message());
        }
    } catch (...) {
        Q_EMIT PlayAborted(path, std::current_exception());
    }
}

void TMediaPlayer::PlayNow()
{
    const QString path = fFileName;
    if (!fCue->Error().isEmpty()) {
        // It turned out to be no cue: as if it had not loaded.
        const QString message = fCue->Error();
        Unload();
        throw EMediaPlayerError(message);
    }
    if (!fOutput) {
        Unload();
        CannotPlay(path, NoOutput(fState == State::Failed ? fOpenError : QString()));
    }
    if (fOutput->Lost())
        CannotPlay(path, GoneAway());
    fOutput->Play(fCue->Samples(), path);
}

#include "moc_TMediaPlayer.cpp"
