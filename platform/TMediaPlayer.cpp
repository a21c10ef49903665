#include "platform/TMediaPlayer.h"

#include "platform/Exception.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QTimer>

#include <SDL.h>
#include <SDL_mixer.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>

namespace {

// 44.1 kHz stereo S16 with a 512-frame buffer: about 12 ms per buffer, so a cue starts within
// about 20 ms of being asked to at the sound server's output (bench/sound_server weighs this
// against larger buffers, which cost the server less CPU but start cues later). The device
// may pick another rate (SDL converts), but the channel count stays fixed so that players
// which share the mixer ask for the same format.
constexpr int kFrequency = 44100;
constexpr int kChannels = 2;
constexpr int kBufferFrames = 512;
int gBufferFrames = kBufferFrames;

// While a release waits for its cue: how often to look again once the cue should have ended
// (the server may lag behind the mixer's clock).
constexpr int kQuietPollMs = 20;
// How long the output stays after the last cue has ended. A drill started again within this
// time finds it open, instead of waiting for the close under way; and a stream is never closed
// within moments of being opened, which a sound server may take seconds over.
constexpr int kLingerMs = 1000;

constexpr Uint32 kSubsystems = SDL_INIT_AUDIO | SDL_INIT_EVENTS;

QString SdlError()
{
    const QString text = QString::fromUtf8(SDL_GetError()).trimmed();
    return text.isEmpty() ? QStringLiteral("unknown error") : text;
}

// SDL_mixer's one device, shared by the players of the process. Opened and used on the UI
// thread; closed on a thread of its own. That thread first waits until SDL's audio thread has
// mixed once more: until then it may be stuck waiting for the sound server, which would make
// the close wait as long. While it waits, the next open simply takes the device back; an open
// that comes while the close runs waits for it. The object is never destroyed, so that a close
// still under way when the program ends has it to report to.
class SharedOutput {
public:
    static SharedOutput& Instance()
    {
        static SharedOutput* output = new SharedOutput;
        return *output;
    }

    // Counts one more holder, opening the device for the first. Returns why it failed (nothing
    // is held then), or an empty text.
    QString Take()
    {
        if (fHolders > 0) {
            ++fHolders;
            return {};
        }
        {
            std::unique_lock lock(fMutex);
            if (fDevice == Device::CloseAsked && !Lost()) {
                fDevice = Device::Open;
                fHolders = 1;
                return {};
            }
            fChanged.wait(lock, [this] { return fDevice == Device::Closed; });
        }
        // SDL's audio brings up its event subsystem, which by default takes over SIGINT and
        // SIGTERM and turns them into events that nobody reads: Ctrl+C would no longer end the
        // program.
        SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
        // What a desktop's sound settings list the stream under.
        SDL_SetHint(SDL_HINT_AUDIO_DEVICE_APP_NAME, QCoreApplication::applicationName().toUtf8().constData());
        if (SDL_InitSubSystem(kSubsystems) != 0)
            return SdlError();
        // The loss of the device is reported as an event; devices that come and go elsewhere
        // must not pile up in a queue that nobody else reads.
        SDL_EventState(SDL_AUDIODEVICEADDED, SDL_IGNORE);
        SDL_FlushEvent(SDL_AUDIODEVICEREMOVED);
        if (Mix_OpenAudioDevice(
                kFrequency, AUDIO_S16SYS, kChannels, gBufferFrames, nullptr, SDL_AUDIO_ALLOW_FREQUENCY_CHANGE)
            != 0) {
            const QString error = SdlError();
            SDL_QuitSubSystem(kSubsystems);
            return error;
        }
        const bool counting
            = Mix_RegisterEffect(MIX_CHANNEL_POST, &SharedOutput::CountMix, nullptr, this) != 0;
        const std::lock_guard lock(fMutex);
        fCountingMixes = counting;
        fDevice = Device::Open;
        fLost = false;
        fHolders = 1;
        return {};
    }

    // Counts one holder less; after the last, has the device closed without waiting for it.
    void GiveBack()
    {
        if (--fHolders > 0)
            return;
        {
            const std::lock_guard lock(fMutex);
            fDevice = Device::CloseAsked;
            fMixesWhenAsked = fMixes.load();
        }
        SDL_Thread* closer = SDL_CreateThread(&SharedOutput::Close, "AudioClose", this);
        if (closer == nullptr)
            Close(this); // rather wait than keep the device
        else
            SDL_DetachThread(closer);
    }

    // The open device has stopped working: SDL still runs the mixer, but nothing is heard.
    bool Lost()
    {
        if (fDevice == Device::Open || fDevice == Device::CloseAsked) {
            SDL_Event event;
            while (
                SDL_PeepEvents(&event, 1, SDL_GETEVENT, SDL_AUDIODEVICEREMOVED, SDL_AUDIODEVICEREMOVED) > 0)
                fLost = fLost || event.adevice.iscapture == 0;
        }
        return fLost;
    }

private:
    enum class Device { Closed, Open, CloseAsked, Closing };

    SharedOutput() = default;

    // Runs on SDL's audio thread after each buffer it has mixed.
    static void CountMix(int, void*, int, void* self) { ++static_cast<SharedOutput*>(self)->fMixes; }

    static int SDLCALL Close(void* self)
    {
        auto* output = static_cast<SharedOutput*>(self);
        std::unique_lock lock(output->fMutex);
        while (output->fDevice == Device::CloseAsked && output->fCountingMixes
            && output->fMixes.load() == output->fMixesWhenAsked)
            output->fChanged.wait_for(lock, std::chrono::milliseconds(5));
        if (output->fDevice != Device::CloseAsked)
            return 0; // taken back meanwhile, or closed by an earlier ask's thread
        output->fDevice = Device::Closing;
        lock.unlock();
        Mix_CloseAudio();
        SDL_QuitSubSystem(kSubsystems);
        lock.lock();
        output->fDevice = Device::Closed;
        output->fChanged.notify_all();
        return 0;
    }

    int fHolders = 0; // UI thread only
    bool fLost = false; // UI thread only
    std::mutex fMutex;
    std::condition_variable fChanged;
    Device fDevice = Device::Closed;
    std::atomic<unsigned> fMixes { 0 };
    unsigned fMixesWhenAsked = 0;
    bool fCountingMixes = false; // otherwise the close cannot tell, and does not wait
};

} // namespace

TMediaPlayer::TMediaPlayer(QWidget* parent)
    : QWidget(parent)
    , fReleaseTimer(new QTimer(this))
{
    // Explicitly hidden, so that showing the window does not show the player.
    setVisible(false);
    setFocusPolicy(Qt::NoFocus);
    fReleaseTimer->setSingleShot(true);
    connect(fReleaseTimer, &QTimer::timeout, this, &TMediaPlayer::GiveBackOutputWhenQuiet);
}

TMediaPlayer::~TMediaPlayer()
{
    Release();
    if (fHoldsOutput)
        GiveBackOutput();
}

void TMediaPlayer::OpenOutput()
{
    fReleaseTimer->stop();
    fQuietSince.invalidate();
    if (fHoldsOutput) {
        if (!SharedOutput::Instance().Lost())
            return;
        GiveBackOutput(); // a lost device does not come back: close it and open another
    }
    fOutputError = SharedOutput::Instance().Take();
    fHoldsOutput = fOutputError.isEmpty();
}

void TMediaPlayer::ReleaseOutput()
{
    fOutputError.clear();
    if (!fHoldsOutput || fReleaseTimer->isActive())
        return;
    GiveBackOutputWhenQuiet();
}

void TMediaPlayer::GiveBackOutputWhenQuiet()
{
    if (!CuePlaying()) {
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
    // Look again when the cue should have ended by the mixer's count, then every few ms.
    int frequency = kFrequency;
    Uint16 format = AUDIO_S16SYS;
    int channels = kChannels;
    Mix_QuerySpec(&frequency, &format, &channels);
    const qint64 bytesPerSecond = qint64(frequency) * channels * (SDL_AUDIO_BITSIZE(format) / 8);
    const qint64 left
        = qint64(fChunk->alen) * 1000 / std::max<qint64>(bytesPerSecond, 1) - fPlayedAt.elapsed();
    fReleaseTimer->start(int(std::clamp<qint64>(left, kQuietPollMs, 60000)));
}

void TMediaPlayer::GiveBackOutput()
{
    fReleaseTimer->stop();
    ReleaseSound();
    fHoldsOutput = false;
    SharedOutput::Instance().GiveBack();
}

bool TMediaPlayer::CuePlaying() const
{
    return OwnsChannel() && Mix_Playing(fChannel) != 0 && !SharedOutput::Instance().Lost();
}

void TMediaPlayer::Clear()
{
    Release();
}

void TMediaPlayer::Release()
{
    fFileName.clear();
    ReleaseSound();
}

void TMediaPlayer::ReleaseSound()
{
    if (fChunk == nullptr)
        return;
    // The mixer's channels are shared by every player in the process: halt ours only while it
    // still holds our cue. (Mix_FreeChunk would stop it as well; halting first keeps the cut
    // from depending on that.)
    if (OwnsChannel())
        Mix_HaltChannel(fChannel);
    Mix_FreeChunk(fChunk);
    fChunk = nullptr;
    fChannel = -1;
}

bool TMediaPlayer::OwnsChannel() const
{
    return fChunk != nullptr && fChannel >= 0 && Mix_GetChunk(fChannel) == fChunk;
}

void TMediaPlayer::SetFileName(const QString& path)
{
    Release();
    if (!fHoldsOutput) {
        if (fOutputError.isEmpty())
            throw EMediaPlayerError(QStringLiteral("Cannot play %1: no audio output is open").arg(path));
        throw EMediaPlayerError(QStringLiteral("Cannot play %1: no audio output device could be opened (%2)")
                                    .arg(path, fOutputError));
    }
    if (SharedOutput::Instance().Lost())
        throw EMediaPlayerError(
            QStringLiteral("Cannot play %1: the audio output has gone away (has the sound server stopped?)")
                .arg(path));

    // SDL's own texts for these cases ("Couldn't read first 4 bytes", "Mix_LoadWAV_RW with
    // NULL src") say little to a reader, so name them here.
    const QFileInfo info(path);
    if (!info.exists())
        throw EMediaPlayerError(QStringLiteral("Cannot play %1: the file does not exist").arg(path));
    if (info.isDir())
        throw EMediaPlayerError(QStringLiteral("Cannot play %1: it is a folder").arg(path));

    SDL_RWops* source = SDL_RWFromFile(path.toUtf8().constData(), "rb");
    if (source == nullptr)
        throw EMediaPlayerError(QStringLiteral("Cannot play %1: %2").arg(path, SdlError()));
    Mix_Chunk* chunk = Mix_LoadWAV_RW(source, 1); // closes source, also on failure
    if (chunk == nullptr)
        throw EMediaPlayerError(QStringLiteral("Cannot play %1: %2").arg(path, SdlError()));
    fChunk = chunk;
    fFileName = path;
}

void TMediaPlayer::Play()
{
    if (fChunk == nullptr)
        return;
    // Replaying on the channel that still holds the cue restarts it from its beginning, also
    // while it plays; otherwise any free channel will do.
    const int channel = Mix_PlayChannel(OwnsChannel() ? fChannel : -1, fChunk, 0);
    if (channel < 0)
        throw EMediaPlayerError(QStringLiteral("Cannot play %1: %2").arg(fFileName, SdlError()));
    fChannel = channel;
    fPlayedAt.start();
}

ScopedOutputBufferFrames::ScopedOutputBufferFrames(int frames)
    : fPrevious(gBufferFrames)
{
    gBufferFrames = frames;
}

ScopedOutputBufferFrames::~ScopedOutputBufferFrames()
{
    gBufferFrames = fPrevious;
}
