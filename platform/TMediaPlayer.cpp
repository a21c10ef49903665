#include "platform/TMediaPlayer.h"

#include "platform/Exception.h"

#include <QFileInfo>

#include <SDL.h>
#include <SDL_mixer.h>

namespace {

// 44.1 kHz stereo S16 with a 512-frame buffer: about 12 ms per buffer, so a cue starts and
// stops within a few ms of being asked to. The device may pick another rate (SDL converts),
// but the channel count stays fixed so that players which share the mixer ask for the same
// format and SDL_mixer can count them instead of reopening the device.
constexpr int kFrequency = 44100;
constexpr int kChannels = 2;
constexpr int kBufferFrames = 512;

QString SdlError()
{
    const QString text = QString::fromUtf8(SDL_GetError()).trimmed();
    return text.isEmpty() ? QStringLiteral("unknown error") : text;
}

} // namespace

TMediaPlayer::TMediaPlayer(QWidget* parent)
    : QWidget(parent)
{
    // Explicitly hidden, so that showing the window does not show the player.
    setVisible(false);
    setFocusPolicy(Qt::NoFocus);

    // SDL's audio brings up its event subsystem, which by default takes over SIGINT and SIGTERM
    // and turns them into events that nobody reads: Ctrl+C would no longer end the program.
    SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
    if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) {
        fAudioError = SdlError();
        return;
    }
    fAudioSubsystem = true;
    if (Mix_OpenAudioDevice(
            kFrequency, AUDIO_S16SYS, kChannels, kBufferFrames, nullptr, SDL_AUDIO_ALLOW_FREQUENCY_CHANGE)
        != 0) {
        fAudioError = SdlError();
        SDL_QuitSubSystem(SDL_INIT_AUDIO);
        fAudioSubsystem = false;
        return;
    }
    fAudioOpen = true;
}

TMediaPlayer::~TMediaPlayer()
{
    Release();
    if (fAudioOpen)
        Mix_CloseAudio();
    if (fAudioSubsystem)
        SDL_QuitSubSystem(SDL_INIT_AUDIO);
}

void TMediaPlayer::Clear()
{
    Release();
}

void TMediaPlayer::Release()
{
    fFileName.clear();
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
    if (!fAudioOpen)
        throw EMediaPlayerError(QStringLiteral("Cannot play %1: no audio output device could be opened (%2)")
                                    .arg(path, fAudioError));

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
}
