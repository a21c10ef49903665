// The window's non-visual media player: plays one short mp3 cue at a time through SDL2_mixer.
// It is a hidden widget so that the window's form file can create it in its place among the
// controls; it never shows and never takes focus.
#pragma once

#include <QString>
#include <QWidget>

struct Mix_Chunk;

class TMediaPlayer : public QWidget {
    Q_OBJECT
public:
    // Opens the audio device with a small buffer so that a cue starts within a few ms. When no
    // device can be opened, the player still exists and every load reports that as its error.
    explicit TMediaPlayer(QWidget* parent = nullptr);
    ~TMediaPlayer() override; // stops and releases a loaded cue, closes the device

    // Stops the loaded cue at once and releases it; FileName becomes empty.
    void Clear();

    QString FileName() const { return fFileName; }
    // Releases any loaded cue, then opens and decodes path, stopped at its start. Raises
    // EMediaPlayerError with a clear message when that fails; then no cue is loaded.
    void SetFileName(const QString& path);

    // Starts the loaded cue and returns at once; with nothing loaded it does nothing.
    void Play();

private:
    void Release();
    bool OwnsChannel() const; // the mixer channel that last played our cue still holds it

    QString fFileName;
    Mix_Chunk* fChunk = nullptr;
    int fChannel = -1;
    bool fAudioSubsystem = false; // SDL's audio subsystem was started by us
    bool fAudioOpen = false;
    QString fAudioError; // why the device could not be opened
};
