// Decodes a whole mp3 file into 16-bit stereo samples at one fixed rate, for an output that is
// fed raw samples (a sound server's stream) instead of going through SDL2_mixer. Other rates
// and mono are converted by libmpg123, which also trims the encoder's delay and padding, so a
// cue decodes as SDL2_mixer decodes it.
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
