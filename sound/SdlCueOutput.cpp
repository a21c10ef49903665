#include "sound/SdlCueOutput.h"

#include "sound/TMediaPlayer.h"

#include <QCoreApplication>
#include <QElapsedTimer>

#include <SDL.h>
#include <SDL_mixer.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>

namespace {

// 44.1 kHz stereo S16 with a 512-frame buffer: about 12 ms per buffer, so a cue starts within
// about 20 ms of being asked to at a sound server's output (bench/sound_server weighs this
// against larger buffers, which cost the server less CPU but start cues later). The device
// may pick another rate (SDL converts), but the channel count stays fixed so that players
// which share the mixer ask for the same format.
constexpr int kFrequency = 44100;
constexpr int kChannels = 2;
constexpr int kBufferFrames = 512;
int gBufferFrames = kBufferFrames;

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

// The device's output for one player: its cue on one of the mixer's channels.
class SdlCueOutput final : public CueOutput {
public:
    SdlCueOutput() = default; // the caller has taken the shared device for it
    ~SdlCueOutput() override
    {
        Unload();
        SharedOutput::Instance().GiveBack();
    }
    SdlCueOutput(const SdlCueOutput&) = delete;
    SdlCueOutput& operator=(const SdlCueOutput&) = delete;

    bool Lost() override { return SharedOutput::Instance().Lost(); }

    void Load(const QString& path) override
    {
        Unload();
        SDL_RWops* source = SDL_RWFromFile(path.toUtf8().constData(), "rb");
        if (source == nullptr)
            CannotPlay(path, SdlError());
        Mix_Chunk* chunk = Mix_LoadWAV_RW(source, 1); // closes source, also on failure
        if (chunk == nullptr)
            CannotPlay(path, SdlError());
        fChunk = chunk;
        fPath = path;
    }

    void Unload() override
    {
        if (fChunk == nullptr)
            return;
        // The mixer's channels are shared by every player in the process: halt ours only while
        // it still holds our cue. (Mix_FreeChunk would stop it as well; halting first keeps the
        // cut from depending on that.)
        if (OwnsChannel())
            Mix_HaltChannel(fChannel);
        Mix_FreeChunk(fChunk);
        fChunk = nullptr;
        fChannel = -1;
    }

    void Play() override
    {
        if (fChunk == nullptr)
            return;
        // Replaying on the channel that still holds the cue restarts it from its beginning, also
        // while it plays; otherwise any free channel will do.
        const int channel = Mix_PlayChannel(OwnsChannel() ? fChannel : -1, fChunk, 0);
        if (channel < 0)
            CannotPlay(fPath, SdlError());
        fChannel = channel;
        fPlayedAt.start();
    }

    qint64 PlayingMsLeft() override
    {
        if (!OwnsChannel() || Mix_Playing(fChannel) == 0 || Lost())
            return -1;
        // When it should end by the mixer's count; the server may lag behind that.
        int frequency = kFrequency;
        Uint16 format = AUDIO_S16SYS;
        int channels = kChannels;
        Mix_QuerySpec(&frequency, &format, &channels);
        const qint64 bytesPerSecond = qint64(frequency) * channels * (SDL_AUDIO_BITSIZE(format) / 8);
        const qint64 length = qint64(fChunk->alen) * 1000 / std::max<qint64>(bytesPerSecond, 1);
        return std::max<qint64>(length - fPlayedAt.elapsed(), 0);
    }

private:
    // The mixer channel that last played our cue still holds it.
    bool OwnsChannel() const
    {
        return fChunk != nullptr && fChannel >= 0 && Mix_GetChunk(fChannel) == fChunk;
    }

    Mix_Chunk* fChunk = nullptr;
    QString fPath;
    int fChannel = -1;
    QElapsedTimer fPlayedAt; // since the last Play
};

} // namespace

std::unique_ptr<CueOutput> OpenSdlCueOutput(QString& whyNot)
{
    whyNot = SharedOutput::Instance().Take();
    if (!whyNot.isEmpty())
        return nullptr;
    return std::make_unique<SdlCueOutput>();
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
