#include "sound/TMediaPlayer.h"

#include "platform/Dispatch.h"
#include "platform/Exception.h"
#include "sound/CueOutput.h"
#include "sound/Mp3Decoder.h"
#include "sound/SdlCueOutput.h"
#ifdef QUIVREL_HAVE_PULSE
#include "sound/PulseCueOutput.h"
#endif

#include <QPointer>
#include <QThread>
#include <QTimer>

#include <SDL.h>

#include <algorithm>
#include <mutex>
#include <thread>
#if defined(__linux__) || defined(__APPLE__)
#include <pthread.h>
#endif

namespace {

// How long the output stays after the last cue has ended. A drill started again within this
// time finds it open, instead of waiting for the close under way; and a stream is never closed
// within moments of being opened, which a sound server may take seconds over.
constexpr int kLingerMs = 1000;

QString GoneAway()
{
    return QStringLiteral("the audio output has gone away (has the sound server stopped?)");
}

// Why there is no output to play through: none was asked for, or none could be opened.
QString NoOutput(const QString& openError)
{
    if (openError.isEmpty())
        return QStringLiteral("no audio output is open");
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

std::unique_ptr<CueOutput> OpenCueOutput(QString& whyNot, QThread* owner)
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
        if (std::unique_ptr<CueOutput> output = OpenSdlCueOutput(sdlError))
            return output;
        whyNot = QStringLiteral("no sound server answers: %1; SDL: %2").arg(serverError, sdlError);
        return nullptr;
    }
#endif
    return OpenSdlCueOutput(whyNot);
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
            QMetaObject::invokeMethod(
                player,
                [player = player, what = std::move(what)] {
                    // Like a tick or a click, nothing it raises unwinds into Qt's event loop.
                    Dispatch([&] { what(player); });
                },
                Qt::QueuedConnection);
    }
};

TMediaPlayer::TMediaPlayer(QWidget* parent)
    : QWidget(parent)
    , fGuard(std::make_shared<Guard>())
    , fReleaseTimer(new QTimer(this))
{
    fGuard->player = this;
    // Explicitly hidden, so that showing the window does not show the player.
    setVisible(false);
    setFocusPolicy(Qt::NoFocus);
    fReleaseTimer->setSingleShot(true);
    connect(fReleaseTimer, &QTimer::timeout, this, &TMediaPlayer::GiveBackOutputWhenQuiet);
}

TMediaPlayer::~TMediaPlayer()
{
    {
        const std::lock_guard lock(fGuard->mutex);
        fGuard->player = nullptr;
    }
    if (fCue)
        fCue->Cancel();
    // The output silences its cue and goes at once; one still opening goes once it has opened.
}

void TMediaPlayer::OpenOutput()
{
    fOutputWanted = true;
    fReleaseTimer->stop();
    fQuietSince.invalidate();
    if (fOutput) {
        if (!fOutput->Lost())
            return;
        GiveBackOutput(); // a lost output does not come back: close it and open another
    }
    if (fOpening == 0)
        StartOpening();
}

void TMediaPlayer::StartOpening()
{
    fOutputError.clear();
    if (++fAttempts == 0)
        ++fAttempts;
    fOpening = fAttempts;
    const unsigned attempt = fOpening;
    QThread* owner = thread();
    std::thread([guard = fGuard, attempt, owner] {
        const SoundThread named("AudioOpen");
        QString whyNot;
        std::shared_ptr<CueOutput> output = OpenCueOutput(whyNot, owner);
        // When the player has gone meanwhile, the output goes here, as it would have with it.
        guard->Post([attempt, output = std::move(output), whyNot](
                        TMediaPlayer* player) { player->Opened(attempt, output, whyNot); });
    }).detach();
}

void TMediaPlayer::Opened(unsigned attempt, const std::shared_ptr<CueOutput>& output, const QString& whyNot)
{
    if (attempt != fOpening)
        return;
    fOpening = 0;
    fOutput = output;
    if (!fOutput)
        fOutputError = whyNot;
    else if (!fOutputWanted)
        GiveBackOutputWhenQuiet(); // released while it opened: after what it has to play
    PlayIfReady();
}

void TMediaPlayer::ReleaseOutput()
{
    fOutputWanted = false;
    fOutputError.clear();
    if (!fOutput || fReleaseTimer->isActive())
        return;
    GiveBackOutputWhenQuiet();
}

bool TMediaPlayer::OutputLost() const
{
    return fOutput && fOutput->Lost();
}

void TMediaPlayer::GiveBackOutputWhenQuiet()
{
    if (fPlayWhenReady) {
        fReleaseTimer->start(kQuietPollMs); // a cue is about to start
        return;
    }
    const qint64 left = fOutput->PlayingMsLeft();
    if (left < 0) {
        if (fQuietSince.isValid() && fQuietSince.hasExpired(kLingerMs)) {
            GiveBackOutput();
        } else {
            if (!fQuietSince.isValid())
                fQuietSince.start();
            fReleaseTimer->start(int(std::max<qint64>(kLingerMs - fQuietSince.elapsed(), 0)));
        }
        return;
    }
    fQuietSince.invalidate();
    // Look again when the cue should have ended, then every few ms.
    fReleaseTimer->start(int(std::clamp<qint64>(left, kQuietPollMs, 60000)));
}

void TMediaPlayer::GiveBackOutput()
{
    fReleaseTimer->stop();
    fOutput.reset();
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
    if (!fOutput && fOpening == 0)
        CannotPlay(path, NoOutput(fOutputError));
    if (fOutput && fOutput->Lost())
        CannotPlay(path, GoneAway());
    // A long cue finishes decoding on a thread of its own, and may have been asked to play by then.
    fCue = Mp3Decoder::Start(
        path, [guard = fGuard] { guard->Post([](TMediaPlayer* player) { player->PlayIfReady(); }); });
    fFileName = path;
}

void TMediaPlayer::Play()
{
    if (!fCue)
        return;
    if (fOpening != 0 || !fCue->Finished()) {
        fPlayWhenReady = true;
        return;
    }
    fPlayWhenReady = false;
    PlayNow();
}

void TMediaPlayer::PlayIfReady()
{
    if (!fPlayWhenReady || !fCue || fOpening != 0 || !fCue->Finished())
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
        CannotPlay(path, NoOutput(fOutputError));
    }
    if (fOutput->Lost())
        CannotPlay(path, GoneAway());
    fOutput->Play(fCue->Samples(), path);
}

#include "moc_TMediaPlayer.cpp"
