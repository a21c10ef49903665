#include "sound/SdlCueOutput.h"

#include "sound/Mp3Decoder.h"

#include <QElapsedTimer>

#include <SDL.h>
#include <SDL_mixer.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>

namespace {

// The decoder's format, which the mixer keeps whatever the device takes (SDL converts for the
// device), so that decoded cues play as they are. A 512-frame buffer is about 12 ms, so a cue
// starts within about 20 ms of being asked to at a sound server's output (bench/sound_server
// weighs this against larger buffers, which cost the server less CPU but start cues later).
constexpr int kFrequency = Mp3Decoder::kRate;
constexpr int kChannels = Mp3Decoder::kChannels;
constexpr int kBufferFrames = 512;
std::atomic<int> gBufferFrames { kBufferFrames }; // read where outputs open

constexpr Uint32 kSubsystems = SDL_INIT_AUDIO | SDL_INIT_EVENTS;

QString SdlError()
{
    const QString text = QString::fromUtf8(SDL_GetError()).trimmed();
    return text.isEmpty() ? QStringLiteral("unknown error") : text;
}

// SDL_mixer's one device, shared by the players of the process. Opened on the thread that opens
// outputs, used on the UI thread, closed on a thread of its own. That thread first waits until SDL's audio
// thread has mixed once more: until then it may be stuck waiting for the sound server, which would make the
// close wait as long. While it waits, the next open simply takes the device back; an open that comes while
// the close runs waits for it. The object is never destroyed, so that a close still under way when the
// program ends has it to report to.
class SharedOutput {
public:
    static SharedOutput& Instance()
    {
        static SharedOutput* output = new SharedOutput;
        return *output;
    }

    // Counts one more holder, opening the device for the first, which a desktop's sound settings
    // list under applicationName. Returns why it failed (nothing is held then), or an empty text.
    QString Take(const QByteArray& applicationName)
    {
        // One open at a time: a second player's waits for the first's to end.
        const std::lock_guard opening(fOpening);
        {
            std::unique_lock lock(fMutex);
            if (fHolders > 0) {
                ++fHolders;
                return {};
            }
            if (fDevice == Device::CloseAsked && !fLost) {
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
        SDL_SetHint(SDL_HINT_AUDIO_DEVICE_APP_NAME, applicationName.constData());
        if (SDL_InitSubSystem(kSubsystems) != 0)
            return SdlError();
        // The loss of the device is reported as an event; devices that come and go elsewhere
        // must not pile up in a queue that nobody else reads.
        SDL_EventState(SDL_AUDIODEVICEADDED, SDL_IGNORE);
        SDL_FlushEvent(SDL_AUDIODEVICEREMOVED);
        if (Mix_OpenAudioDevice(kFrequency, AUDIO_S16SYS, kChannels, gBufferFrames.load(), nullptr, 0) != 0) {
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
        {
            const std::lock_guard lock(fMutex);
            if (--fHolders > 0)
                return;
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
        const std::lock_guard lock(fMutex);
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

    std::mutex fOpening;
    std::mutex fMutex; // guards what follows
    int fHolders = 0;
    bool fLost = false;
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
        Stop();
        SharedOutput::Instance().GiveBack();
    }
    SdlCueOutput(const SdlCueOutput&) = delete;
    SdlCueOutput& operator=(const SdlCueOutput&) = delete;

    bool Lost() override { return SharedOutput::Instance().Lost(); }

    void Stop() override
    {
        if (fChunk == nullptr)
            return;
        // The mixer's channels are shared by every player in the process: halt ours only while
        // it still holds our cue, and before its samples go.
        if (OwnsChannel())
            Mix_HaltChannel(fChannel);
        Mix_FreeChunk(fChunk); // leaves the samples, which are ours
        fChunk = nullptr;
        fSamples.reset();
    }

    void Play(std::shared_ptr<const QByteArray> samples, const QString& path) override
    {
        if (samples == nullptr || samples->isEmpty())
            return;
        // Halting the channel that still holds the old cue lets it take the new one: a replay
        // starts from its beginning, also while it plays. Otherwise any free channel will do.
        const int channel = OwnsChannel() ? fChannel : -1;
        Stop();
        // The mixer reads the samples as they are; they stay ours until the chunk is freed.
        Mix_Chunk* chunk = Mix_QuickLoad_RAW(
            reinterpret_cast<Uint8*>(const_cast<char*>(samples->constData())), Uint32(samples->size()));
        if (chunk == nullptr)
            CannotPlay(path, SdlError());
        fChunk = chunk;
        fSamples = std::move(samples);
        fChannel = Mix_PlayChannel(channel, fChunk, 0);
        if (fChannel < 0) {
            const QString error = SdlError();
            Stop();
            CannotPlay(path, error);
        }
        fPlayedAt.start();
    }

    qint64 PlayingMsLeft() override
    {
        if (!OwnsChannel() || Mix_Playing(fChannel) == 0 || Lost())
            return -1;
        // When it should end by the mixer's count; the server may lag behind that.
        const qint64 length = qint64(fChunk->alen) * 1000 / (kFrequency * Mp3Decoder::kBytesPerFrame);
        return std::max<qint64>(length - fPlayedAt.elapsed(), 0);
    }

private:
    // The mixer channel that last played our cue still holds it.
    bool OwnsChannel() const
    {
        return fChunk != nullptr && fChannel >= 0 && Mix_GetChunk(fChannel) == fChunk;
    }

    Mix_Chunk* fChunk = nullptr;
    std::shared_ptr<const QByteArray> fSamples; // what fChunk plays
    int fChannel = -1;
    QElapsedTimer fPlayedAt; // since the last Play
};

} // namespace

std::unique_ptr<CueOutput> OpenSdlCueOutput(QString& whyNot, const QByteArray& applicationName)
{
    whyNot = SharedOutput::Instance().Take(applicationName);
    if (!whyNot.isEmpty())
        return nullptr;
    return std::make_unique<SdlCueOutput>();
}

ScopedOutputBufferFrames::ScopedOutputBufferFrames(int frames)
    : fPrevious(gBufferFrames.load())
{
    gBufferFrames = frames;
}

ScopedOutputBufferFrames::~ScopedOutputBufferFrames()
{
    gBufferFrames = fPrevious;
}
