// Decodes a whole mp3 file into 16-bit stereo samples at one fixed rate, for an output that is
// fed raw samples (a sound server's stream) instead of going through SDL2_mixer. libmpg123
// decodes (and trims the encoder's delay) and SDL converts rate and channels, as in SDL2_mixer,
// so a cue sounds as it does through SDL2_mixer; but whole, where SDL2_mixer 2.6 loses the last
// 20-35 ms of a file it resamples.
#pragma once

#include <QByteArray>
#include <QString>

namespace Mp3Decoder {

constexpr int kRate = 44100;
constexpr int kChannels = 2;
constexpr int kBytesPerFrame = kChannels * 2;

// The samples of the file at path, interleaved, in the machine's byte order. Raises
// EMediaPlayerError ("Cannot play <path>: <reason>") when the file cannot be read, is no mp3 or
// holds no sound.
QByteArray Decode(const QString& path);

} // namespace Mp3Decoder
