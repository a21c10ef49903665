#include "sound/TMediaPlayer.h"

#include "platform/Exception.h"
#include "sound/CueOutput.h"
#include "sound/SdlCueOutput.h"
#ifdef QUIVREL_HAVE_PULSE
#include "sound/PulseCueOutput.h"
#endif

#include <QFileInfo>
#include <QTimer>

#include <algorithm>

namespace {

// While a release waits for its cue: how often to look again once the cue should have ended
// (the server may lag behind the output's own count).
constexpr int kQuietPollMs = 20;
// How long the output stays after the last cue has ended. A drill started again within this
// time finds it open, instead of waiting for the close under way; and a stream is never closed
// within moments of being opened, which a sound server may take seconds over.
constexpr int kLingerMs = 1000;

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

std::unique_ptr<CueOutput> OpenCueOutput(QString& whyNot)
{
    if (InstalledOpener())
        return InstalledOpener()(whyNot);
#ifdef QUIVREL_HAVE_PULSE
    // A driver named for SDL is a choice (of the user, or of a test) to go through SDL.
    if (qEnvironmentVariableIsEmpty("SDL_AUDIODRIVER")) {
        QString serverError;
        if (std::unique_ptr<CueOutput> output = OpenPulseCueOutput(serverError))
            return output;
    }
#endif
    return OpenSdlCueOutput(whyNot);
}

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

TMediaPlayer::~TMediaPlayer() = default; // the output silences its cue and goes at once

void TMediaPlayer::OpenOutput()
{
    fReleaseTimer->stop();
    fQuietSince.invalidate();
    if (fOutput) {
        if (!fOutput->Lost())
            return;
        GiveBackOutput(); // a lost output does not come back: close it and open another
    }
    fOutput = OpenCueOutput(fOutputError);
}

void TMediaPlayer::ReleaseOutput()
{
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
    Release();
}

void TMediaPlayer::Release()
{
    fFileName.clear();
    if (fOutput)
        fOutput->Unload();
}

void TMediaPlayer::SetFileName(const QString& path)
{
    Release();
    if (!fOutput) {
        if (fOutputError.isEmpty())
            CannotPlay(path, QStringLiteral("no audio output is open"));
        CannotPlay(path, QStringLiteral("no audio output device could be opened (%1)").arg(fOutputError));
    }
    if (fOutput->Lost())
        CannotPlay(path, QStringLiteral("the audio output has gone away (has the sound server stopped?)"));

    // The decoders' own texts for these cases ("Couldn't read first 4 bytes", "Mix_LoadWAV_RW
    // with NULL src") say little to a reader, so name them here.
    const QFileInfo info(path);
    if (!info.exists())
        CannotPlay(path, QStringLiteral("the file does not exist"));
    if (info.isDir())
        CannotPlay(path, QStringLiteral("it is a folder"));
    fOutput->Load(path);
    fFileName = path;
}

void TMediaPlayer::Play()
{
    if (fOutput)
        fOutput->Play();
}
