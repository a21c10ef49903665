#include "sound/Mp3Decoder.h"

#include "platform/Exception.h"
#include "sound/CueOutput.h"

#include <QFile>

#include <SDL.h>
#include <mpg123.h>

#include <chrono>
#include <cstring>
#include <thread>
#ifdef _WIN32
#include <QFileInfo>
#else
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace Mp3Decoder {

namespace {

// How long the caller's thread decodes before the rest goes to a thread of its own: a cue of a
// few seconds is done within it, and the window is never held up longer.
constexpr auto kCallerBudget = std::chrono::microseconds(1000);
// Read, decoded and converted a piece at a time, so that nothing runs long or takes much at once.
constexpr qsizetype kReadBytes = 16 * 1024;
constexpr std::size_t kDecodeBytes = 16 * 1024;
constexpr int kFlushFrames = 4096;
// How much of a file the caller's thread looks through for sound, however long it takes: libmpg123
// hunts through stray bytes at about 100 MB/s, so this is 2-3 ms at most. A file with more
// before its first sound (a large picture in its tag) is finished on the decoder's thread.
constexpr qint64 kCallerLooksThrough = 256 * 1024;

[[noreturn]] void TooLong(const QString& path)
{
    CannotPlay(path,
        QStringLiteral("it lasts longer than %1 minutes, and a sound cue may last at most that")
            .arg(kLongestCueSeconds / 60));
}

class Decoder {
public:
    explicit Decoder(const QString& path)
        : fPath(path)
    {
    }
    ~Decoder()
    {
        if (fStream != nullptr)
            SDL_FreeAudioStream(fStream);
        if (fHandle != nullptr) {
            mpg123_close(fHandle);
            mpg123_delete(fHandle);
        }
    }
    Decoder(const Decoder&) = delete;
    Decoder& operator=(const Decoder&) = delete;

    // Opens the file and the decoder; raises when the file cannot serve as a cue.
    void Open()
    {
        const qint64 size = OpenFile();
        if (size > kLargestFile)
            Fail(TooLarge());
        CheckFirstFrame();

        static std::once_flag initialized;
        std::call_once(initialized, [] { mpg123_init(); }); // a no-op in newer versions, required in older
        int error = MPG123_OK;
        fHandle = mpg123_new(nullptr, &error);
        if (fHandle == nullptr)
            Fail(QString::fromUtf8(mpg123_plain_strerror(error)));
        mpg123_param(fHandle, MPG123_ADD_FLAGS, MPG123_QUIET, 0);
        // Stray bytes in the audio (an unknown tag, a copy gone wrong) are skipped however many
        // there are; the sound on either side of them plays.
        mpg123_param(fHandle, MPG123_RESYNC_LIMIT, -1, 0);
        // Decoded at the file's own rate and channels; SDL converts (libmpg123's own resampler is
        // a crude one).
        mpg123_format_none(fHandle);
        const long* rates = nullptr;
        size_t rateCount = 0;
        mpg123_rates(&rates, &rateCount);
        for (size_t i = 0; i < rateCount; ++i)
            mpg123_format(fHandle, rates[i], MPG123_MONO | MPG123_STEREO, MPG123_ENC_SIGNED_16);
        if (mpg123_open_feed(fHandle) != MPG123_OK)
            Fail(QString::fromUtf8(mpg123_strerror(fHandle)));
        if (size > 0)
            mpg123_set_filesize(fHandle, off_t(size));
    }

    // Decodes one piece; false once all is decoded. Raises when the file turns out to be no cue.
    bool Step()
    {
        if (fCancelledAt)
            return false;
        size_t done = 0;
        const int result = mpg123_read(fHandle, fBuffer, sizeof fBuffer, &done);
        if (result == MPG123_NEW_FORMAT) {
            NewFormat();
            return true;
        }
        if (done > 0)
            Convert(fBuffer, int(done));
        if (result == MPG123_OK || result == MPG123_DONE)
            return result == MPG123_OK || Finish();
        if (result == MPG123_NEED_MORE)
            return Feed() || Finish();
        // libmpg123 gave up: what it decoded before is good.
        if (!fDecodedAny)
            Fail(QString::fromUtf8(mpg123_strerror(fHandle)));
        return Finish();
    }

    void Cancel() { fCancelledAt = true; }
    bool DecodedAny() const { return fDecodedAny; }
    qint64 BytesRead() const { return fRead; }

    QByteArray Samples()
    {
        fSamples.truncate(fSamples.size() - fSamples.size() % kBytesPerFrame);
        if (fSamples.isEmpty())
            Fail(fRead == 0 ? QStringLiteral("the file is empty") : QStringLiteral("it holds no mp3 sound"));
        return std::move(fSamples);
    }

private:
    [[noreturn]] void Fail(const QString& reason) const { CannotPlay(fPath, reason); }

    // Opens fFile for reading, refusing what is no regular file; returns the size it reports.
    // Everything after the opening reads through fFile, the same on every system.
    qint64 OpenFile()
    {
#ifdef _WIN32
        // No named pipe or device lives among Windows' files: what is no folder opens as a file.
        const QFileInfo info(fPath);
        if (info.isDir())
            Fail(QStringLiteral("it is a folder"));
        if (info.exists() && !info.isFile())
            Fail(QStringLiteral("it is not a regular file"));
        if (!fFile.open(QIODevice::ReadOnly | QIODevice::Unbuffered))
            Fail(fFile.errorString());
        return fFile.size();
#else
        // Without blocking: a named pipe swapped in for a cue would otherwise wait for a writer.
        // The kind is asked of what was opened, so nothing can be swapped in after the asking.
        const int fd = ::open(QFile::encodeName(fPath).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0)
            Fail(QString::fromLocal8Bit(std::strerror(errno)));
        struct stat status { };
        const bool known = ::fstat(fd, &status) == 0;
        const int statError = errno;
        // From here on fFile closes it.
        if (!fFile.open(fd, QIODevice::ReadOnly | QIODevice::Unbuffered, QFileDevice::AutoCloseHandle)) {
            ::close(fd);
            Fail(fFile.errorString());
        }
        if (!known)
            Fail(QString::fromLocal8Bit(std::strerror(statError)));
        if (S_ISDIR(status.st_mode))
            Fail(QStringLiteral("it is a folder"));
        if (!S_ISREG(status.st_mode))
            Fail(QStringLiteral("it is not a regular file"));
        return qint64(status.st_size);
#endif
    }

    // Reads up to bytes from offset at; fewer at the end of the file.
    qint64 ReadAt(qint64 at, unsigned char* into, qint64 bytes)
    {
        if (!fFile.seek(at))
            Fail(fFile.errorString());
        const qint64 got = fFile.read(reinterpret_cast<char*>(into), bytes);
        if (got < 0)
            Fail(fFile.errorString());
        return got;
    }

    static QString TooLarge()
    {
        return QStringLiteral("it is larger than %1 MB, too large for a sound cue").arg(kLargestFile >> 20);
    }

    // Refuses a file that does not begin as an mp3 does: a frame header right after any ID3v2
    // tags and zero padding. libmpg123 alone hunts through any bytes for what looks like a frame
    // (through 64 kB at the start, however it is set), and now and then finds one in a WAV file
    // or random bytes, and plays noise.
    void CheckFirstFrame()
    {
        qint64 at = 0;
        unsigned char head[10];
        for (;;) {
            const qint64 got = ReadAt(at, head, sizeof head);
            if (got == 0 && at == 0)
                Fail(QStringLiteral("the file is empty"));
            if (got < 10 || std::memcmp(head, "ID3", 3) != 0)
                break;
            const qint64 tagSize = (qint64(head[6] & 0x7f) << 21) | (head[7] & 0x7f) << 14
                | (head[8] & 0x7f) << 7 | (head[9] & 0x7f);
            at += 10 + tagSize + ((head[5] & 0x10) != 0 ? 10 : 0);
        }
        unsigned char padding[4096];
        for (int pieces = 0; pieces < 16; ++pieces) {
            const qint64 got = ReadAt(at, padding, sizeof padding);
            qint64 i = 0;
            while (i < got && padding[i] == 0)
                ++i;
            if (i < got) {
                if (got - i < 4 || !FrameHeader(padding + i))
                    break;
                // The decoder is fed from the start.
                if (!fFile.seek(0))
                    Fail(fFile.errorString());
                return;
            }
            if (got < qint64(sizeof padding))
                break;
            at += got;
        }
        Fail(QStringLiteral("it is not an mp3 file"));
    }

    // An MPEG audio frame header: sync bits, a layer, a bit rate and a sampling rate that exist.
    static bool FrameHeader(const unsigned char* b)
    {
        return b[0] == 0xff && (b[1] & 0xe0) == 0xe0 && (b[1] & 0x06) != 0 && (b[2] & 0xf0) != 0xf0
            && (b[2] & 0xf0) != 0 && (b[2] & 0x0c) != 0x0c;
    }

    // Gives the decoder the next piece of the file; false at its end.
    bool Feed()
    {
        if (fAtEnd)
            return false;
        char piece[kReadBytes];
        // Never more than the largest file and one byte, whatever the file claims to hold (files
        // of /proc report no size and never end).
        const qsizetype wanted = std::min<qint64>(kReadBytes, kLargestFile + 1 - fRead);
        const qint64 got = fFile.read(piece, wanted);
        if (got < 0)
            Fail(fFile.errorString());
        if (got == 0) {
            fAtEnd = true;
            return false;
        }
        fRead += got;
        if (fRead > kLargestFile)
            Fail(TooLarge());
        if (mpg123_feed(fHandle, reinterpret_cast<const unsigned char*>(piece), std::size_t(got))
            != MPG123_OK)
            Fail(QString::fromUtf8(mpg123_strerror(fHandle)));
        return true;
    }

    void NewFormat()
    {
        Drain(true);
        long rate = 0;
        int channels = 0;
        int encoding = 0;
        mpg123_getformat(fHandle, &rate, &channels, &encoding);
        // Where the file says how long it is (a Xing or Info header, or its size and bit rate),
        // a cue that is too long is refused before its samples take the memory.
        const off_t length = mpg123_length(fHandle);
        if (length > 0 && rate > 0 && length > off_t(kLongestCueSeconds) * rate)
            TooLong(fPath);
        fStream
            = SDL_NewAudioStream(AUDIO_S16SYS, Uint8(channels), int(rate), AUDIO_S16SYS, kChannels, kRate);
        if (fStream == nullptr)
            Fail(QString::fromUtf8(SDL_GetError()));
        fStreamRate = rate;
        fStreamChannels = channels;
        fStreamFrames = 0;
        fStreamStart = fSamples.size();
    }

    void Convert(const unsigned char* samples, int bytes)
    {
        if (fStream == nullptr)
            return;
        if (SDL_AudioStreamPut(fStream, samples, bytes) != 0)
            Fail(QString::fromUtf8(SDL_GetError()));
        fStreamFrames += bytes / (2 * fStreamChannels);
        fDecodedAny = true;
        Drain(false);
    }

    // Moves what the conversion has ready into the samples; with flush, all of it, and the
    // stream ends.
    void Drain(bool flush)
    {
        if (fStream == nullptr)
            return;
        if (flush) {
            // SDL's resampler keeps back its last few ms even when flushed: it is given silence
            // to push them out, and what comes of the silence is cut off below.
            const QByteArray silence(kFlushFrames * 2 * fStreamChannels, '\0');
            SDL_AudioStreamPut(fStream, silence.constData(), int(silence.size()));
            SDL_AudioStreamFlush(fStream);
        }
        while (const int available = SDL_AudioStreamAvailable(fStream)) {
            if (fSamples.size() + available > kLargestCueBytes)
                TooLong(fPath);
            const qsizetype at = fSamples.size();
            fSamples.resize(at + available);
            const int got = SDL_AudioStreamGet(fStream, fSamples.data() + at, available);
            if (got < 0)
                Fail(QString::fromUtf8(SDL_GetError()));
            fSamples.resize(at + got);
            if (got == 0)
                break;
        }
        if (flush) {
            const qint64 frames = (fStreamFrames * kRate + fStreamRate / 2) / std::max<long>(fStreamRate, 1);
            fSamples.truncate(std::min<qsizetype>(fSamples.size(), fStreamStart + frames * kBytesPerFrame));
            SDL_FreeAudioStream(fStream);
            fStream = nullptr;
        }
    }

    bool Finish()
    {
        Drain(true);
        return false;
    }

    QString fPath;
    QFile fFile;
    mpg123_handle* fHandle = nullptr;
    SDL_AudioStream* fStream = nullptr;
    long fStreamRate = 0; // of the stretch that fStream converts
    int fStreamChannels = 1;
    qint64 fStreamFrames = 0; // put into fStream
    qsizetype fStreamStart = 0; // where its samples begin
    bool fDecodedAny = false;
    qint64 fRead = 0;
    bool fAtEnd = false;
    bool fCancelledAt = false;
    QByteArray fSamples;
    unsigned char fBuffer[kDecodeBytes];
};

} // namespace

bool Decoding::Finished() const
{
    const std::lock_guard lock(fMutex);
    return fFinished;
}

std::shared_ptr<const QByteArray> Decoding::Samples() const
{
    const std::lock_guard lock(fMutex);
    return fSamples;
}

QString Decoding::Error() const
{
    const std::lock_guard lock(fMutex);
    return fError;
}

void Decoding::Cancel()
{
    const std::lock_guard lock(fMutex);
    fCancelled = true;
}

bool Decoding::Cancelled() const
{
    const std::lock_guard lock(fMutex);
    return fCancelled;
}

void Decoding::Finish(std::shared_ptr<const QByteArray> samples, const QString& error)
{
    const std::lock_guard lock(fMutex);
    fSamples = std::move(samples);
    fError = error;
    fFinished = true;
}

std::shared_ptr<Decoding> Start(const QString& path, std::function<void()> whenFinished)
{
    auto decoder = std::make_unique<Decoder>(path);
    decoder->Open();
    auto decoding = std::make_shared<Decoding>();
    const auto deadline = std::chrono::steady_clock::now() + kCallerBudget;
    while (decoder->Step()) {
        // Until the first sound (or the end of what the caller may look through), whatever the
        // time: so that a file with no sound is refused here, at once.
        if (!decoder->DecodedAny() && decoder->BytesRead() < kCallerLooksThrough)
            continue;
        if (std::chrono::steady_clock::now() < deadline)
            continue;
        // The rest on a thread of its own. Only a cue of many seconds, or one with much that is
        // not audio, comes here.
        std::thread([decoder = std::move(decoder), decoding, whenFinished = std::move(whenFinished)] {
            const SoundThread named("CueDecode");
            std::shared_ptr<const QByteArray> samples;
            QString error;
            try {
                while (decoder->Step())
                    if (decoding->Cancelled())
                        decoder->Cancel();
                if (!decoding->Cancelled())
                    samples = std::make_shared<const QByteArray>(decoder->Samples());
            } catch (const EMediaPlayerError& e) {
                error = e.Message();
            }
            decoding->Finish(std::move(samples), error);
            if (whenFinished)
                whenFinished();
        }).detach();
        return decoding;
    }
    decoding->Finish(std::make_shared<const QByteArray>(decoder->Samples()), QString());
    return decoding;
}

QByteArray Decode(const QString& path)
{
    Decoder decoder(path);
    decoder.Open();
    while (decoder.Step()) { }
    return decoder.Samples();
}

} // namespace Mp3Decoder
