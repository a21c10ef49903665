#include "sound/Mp3Decoder.h"

#include "sound/CueOutput.h"

#include <QFile>

#include <SDL.h>
#include <mpg123.h>

#include <array>
#include <memory>
#include <mutex>

namespace Mp3Decoder {

namespace {

// Anything longer is no cue; reading it whole would only risk the memory.
constexpr qint64 kLargestFile = 64 * 1024 * 1024;

// Where the first audio frame should begin: after an ID3v2 tag and any zero padding.
qsizetype FirstFrame(const QByteArray& data)
{
    qsizetype at = 0;
    while (data.size() - at >= 10 && data.mid(at, 3) == "ID3") {
        const auto byte = [&](qsizetype i) { return int(static_cast<unsigned char>(data[at + i])); };
        const qsizetype tagSize = (byte(6) << 21) | (byte(7) << 14) | (byte(8) << 7) | byte(9);
        const bool footer = (byte(5) & 0x10) != 0;
        at += 10 + tagSize + (footer ? 10 : 0);
    }
    while (at < data.size() && data[at] == '\0')
        ++at;
    return at;
}

// An MPEG audio frame header: sync bits, a layer, a bitrate and a sampling rate that exist. (A
// decoder left to itself would hunt through any bytes for something that looks like a frame and
// play noise.)
bool FrameHeaderAt(const QByteArray& data, qsizetype at)
{
    if (data.size() - at < 4)
        return false;
    const auto byte = [&](qsizetype i) { return static_cast<unsigned char>(data[at + i]); };
    return byte(0) == 0xff && (byte(1) & 0xe0) == 0xe0 && (byte(1) & 0x06) != 0 && (byte(2) & 0xf0) != 0xf0
        && (byte(2) & 0xf0) != 0 && (byte(2) & 0x0c) != 0x0c;
}

struct HandleDeleter {
    void operator()(mpg123_handle* handle) const
    {
        mpg123_close(handle);
        mpg123_delete(handle);
    }
};

} // namespace

QByteArray Decode(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        CannotPlay(path, file.errorString());
    if (file.size() > kLargestFile)
        CannotPlay(path, QStringLiteral("the file is too large for a sound cue"));
    const QByteArray data = file.readAll();
    if (data.isEmpty())
        CannotPlay(
            path, file.error() != QFile::NoError ? file.errorString() : QStringLiteral("the file is empty"));
    if (!FrameHeaderAt(data, FirstFrame(data)))
        CannotPlay(path, QStringLiteral("it is not an mp3 file"));

    static std::once_flag initialized;
    std::call_once(initialized, [] { mpg123_init(); }); // a no-op in newer versions, required in older
    int error = MPG123_OK;
    const std::unique_ptr<mpg123_handle, HandleDeleter> handle(mpg123_new(nullptr, &error));
    if (!handle)
        CannotPlay(path, QString::fromUtf8(mpg123_plain_strerror(error)));
    mpg123_handle* mh = handle.get();
    mpg123_param(mh, MPG123_ADD_FLAGS, MPG123_QUIET, 0);
    // Decoded at the file's own rate and channels, and converted the way SDL2_mixer converts
    // (libmpg123's own resampler is a crude one).
    mpg123_format_none(mh);
    const long* rates = nullptr;
    size_t rateCount = 0;
    mpg123_rates(&rates, &rateCount);
    for (size_t i = 0; i < rateCount; ++i)
        mpg123_format(mh, rates[i], MPG123_MONO | MPG123_STEREO, MPG123_ENC_SIGNED_16);
    if (mpg123_open_feed(mh) != MPG123_OK
        || mpg123_feed(mh, reinterpret_cast<const unsigned char*>(data.constData()), size_t(data.size()))
            != MPG123_OK)
        CannotPlay(path, QString::fromUtf8(mpg123_strerror(mh)));

    // Each stretch of one format (a file may change it midway) is converted as it ends, in one
    // piece: SDL's streaming conversion, which SDL2_mixer uses, keeps back the last few ms.
    QByteArray samples;
    QByteArray stretch;
    long rate = 0;
    int channels = 0;
    const auto convertStretch = [&] {
        if (stretch.isEmpty())
            return;
        SDL_AudioCVT cvt;
        if (SDL_BuildAudioCVT(&cvt, AUDIO_S16SYS, Uint8(channels), int(rate), AUDIO_S16SYS, kChannels, kRate)
            < 0)
            CannotPlay(path, QString::fromUtf8(SDL_GetError()));
        const qsizetype length = stretch.size();
        stretch.resize(length * std::max(cvt.len_mult, 1));
        cvt.buf = reinterpret_cast<Uint8*>(stretch.data());
        cvt.len = int(length);
        if (SDL_ConvertAudio(&cvt) != 0)
            CannotPlay(path, QString::fromUtf8(SDL_GetError()));
        samples.append(stretch.constData(), cvt.len_cvt);
        stretch.clear();
    };
    std::array<unsigned char, 16384> buffer {};
    for (;;) {
        size_t done = 0;
        const int result = mpg123_read(mh, buffer.data(), buffer.size(), &done);
        if (result == MPG123_NEW_FORMAT) {
            convertStretch();
            int encoding = 0;
            mpg123_getformat(mh, &rate, &channels, &encoding);
            continue;
        }
        stretch.append(reinterpret_cast<const char*>(buffer.data()), qsizetype(done));
        if (result == MPG123_OK)
            continue;
        if (result == MPG123_NEED_MORE || result == MPG123_DONE)
            break; // all of the file is decoded
        CannotPlay(path, QString::fromUtf8(mpg123_strerror(mh)));
    }
    convertStretch();
    samples.truncate(samples.size() - samples.size() % kBytesPerFrame);
    if (samples.isEmpty())
        CannotPlay(path, QStringLiteral("it holds no sound that can be decoded"));
    return samples;
}

} // namespace Mp3Decoder
