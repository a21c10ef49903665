#include "sound/Mp3Decoder.h"

#include "platform/Exception.h"
#include "sound/CueOutput.h"

#include <QFile>

#include <SDL.h>
#include <mpg123.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <limits>
#include <thread>
#ifdef _WIN32
#include <QFileInfo>
#else
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif
#ifdef __GLIBC__
#include <malloc.h>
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
// before its first sound (a long chain of tags, or stray bytes) is finished on the decoder's
// thread. A large picture in a tag costs nothing: the tag is stepped over, not read.
constexpr qint64 kCallerLooksThrough = 256 * 1024;
// The tags and padding before the first frame are read this much at a time: a chain of empty
// tags, 10 bytes each, is walked through in memory, not with a read per tag.
constexpr qint64 kSearchBlock = 64 * 1024;
// Zero padding after the tags that is looked through for the first frame.
constexpr qint64 kLongestPadding = 64 * 1024;
// Samples of this size or more are handed back to the system once they are let go (see Shared).
constexpr qsizetype kTrimAfter = 1024 * 1024;

// Hands memory the heap holds free back to the system. glibc keeps what a large cue took, once
// freed, for later use: its threshold for memory of its own (mmap) rises to the largest block
// freed, up to 32 MB, so that the next cue's samples come from the heap and stay resident.
void TrimHeap()
{
#ifdef __GLIBC__
    malloc_trim(0);
#endif
}

// The samples, shared between the decoding and the output that plays them; whoever lets them go
// last hands large ones back to the system.
std::shared_ptr<const QByteArray> Shared(QByteArray samples)
{
    return std::shared_ptr<const QByteArray>(new QByteArray(std::move(samples)), [](const QByteArray* done) {
        const bool large = done->size() >= kTrimAfter;
        delete done;
        if (large)
            TrimHeap();
    });
}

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

    // Opens the file and the decoder; raises when the file cannot serve as a cue. The first
    // frame is looked for by Step.
    void Open()
    {
        fSize = OpenFile();
        if (fSize > kLargestFile)
            Fail(TooLarge());

        static std::once_flag initialized;
        std::call_once(initialized, [] { mpg123_init(); }); // a no-op in newer versions, required in older
        int error = MPG123_OK;
        fHandle = mpg123_new(nullptr, &error);
        if (fHandle == nullptr)
            Fail(QString::fromUtf8(mpg123_plain_strerror(error)));
        // The tags before the first frame are never fed to it; one further on is skipped, not
        // taken into memory to be read.
        mpg123_param(fHandle, MPG123_ADD_FLAGS, MPG123_QUIET | MPG123_SKIP_ID3V2, 0);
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
    }

    // Looks through one block for the first frame, or decodes one piece; false once all is
    // decoded. Raises when the file turns out to be no cue.
    bool Step()
    {
        if (fCancelledAt)
            return false;
        if (fSearchAt >= 0) {
            Search();
            return true;
        }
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
    Decoding::Reading Read() const { return fReading; }

    QByteArray Samples()
    {
        fSamples.truncate(fSamples.size() - fSamples.size() % kBytesPerFrame);
        if (fSamples.isEmpty())
            Fail(QStringLiteral("it holds no mp3 sound"));
        // Grown a piece at a time, it may hold half as much again unused; the system gives that
        // back without a copy.
        fSamples.squeeze();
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
        Count(got);
        return got;
    }

    void Count(qint64 got)
    {
        fReading.bytes += got;
        ++fReading.reads;
    }

    static QString TooLarge()
    {
        return QStringLiteral("it is larger than %1 MB, too large for a sound cue").arg(kLargestFile >> 20);
    }

    // Looks through the next block of the file for its first frame, and refuses a file that
    // does not begin as an mp3 does: a frame header right after any ID3v2 tags and zero
    // padding. libmpg123 alone hunts through any bytes for what looks like a frame (through
    // 64 kB at the start, however it is set), and now and then finds one in a WAV file or random
    // bytes, and plays noise. A tag is stepped over, not read; a chain of tags is walked through
    // a block at a time. The decoder is then fed from the first frame on.
    void Search()
    {
        // No cue lies beyond the largest file (and no tag that claims to reach further is read).
        if (fSearchAt > kLargestFile)
            Fail(QStringLiteral("it is not an mp3 file"));
        if (!fBlock)
            fBlock = std::make_unique<unsigned char[]>(std::size_t(kSearchBlock));
        const unsigned char* block = fBlock.get();
        const qint64 got = ReadAt(fSearchAt, fBlock.get(), kSearchBlock);
        if (got == 0)
            Fail(fSearchAt == 0 ? QStringLiteral("the file is empty")
                                : QStringLiteral("it is not an mp3 file"));
        // A block that is not full ends the file.
        const bool more = got == kSearchBlock;
        qint64 i = 0;
        if (fInTags) {
            while (got - i >= 10 && std::memcmp(block + i, "ID3", 3) == 0) {
                const unsigned char* head = block + i;
                const qint64 tagSize = (qint64(head[6] & 0x7f) << 21) | (head[7] & 0x7f) << 14
                    | (head[8] & 0x7f) << 7 | (head[9] & 0x7f);
                i += 10 + tagSize + ((head[5] & 0x10) != 0 ? 10 : 0);
            }
            if (i >= got || (got - i < 10 && more)) {
                // The next tag, or whatever follows the tags, begins in a later block.
                fSearchAt += i;
                return;
            }
            fInTags = false;
        }
        while (i < got && block[i] == 0)
            ++i;
        fPadding += i;
        if (i == got) {
            if (!more || fPadding > kLongestPadding)
                Fail(QStringLiteral("it is not an mp3 file"));
            fSearchAt += got;
            return;
        }
        if (got - i < 4 && more) {
            fSearchAt += i; // a header across the end of the block
            return;
        }
        if (fPadding > kLongestPadding || got - i < 4 || !FrameHeader(block + i))
            Fail(QStringLiteral("it is not an mp3 file"));
        // Found: the decoder is fed from here on.
        const qint64 start = fSearchAt + i;
        fSearchAt = -1;
        fBlock.reset();
        if (!fFile.seek(start))
            Fail(fFile.errorString());
        fRead = start;
        if (fSize > start)
            mpg123_set_filesize(fHandle, off_t(fSize - start));
    }

    // An MPEG audio frame header: sync bits, a layer, a bit rate and a sampling rate that exist.
    // A bit rate index of 0 is a free-format stream's, whose frames are as long as their encoder
    // chose.
    static bool FrameHeader(const unsigned char* b)
    {
        return b[0] == 0xff && (b[1] & 0xe0) == 0xe0 && (b[1] & 0x06) != 0 && (b[2] & 0xf0) != 0xf0
            && (b[2] & 0x0c) != 0x0c;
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
        Count(got);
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
        // Where the stretch's samples end: with flush, what comes of the silence beyond is cut
        // off, and the length a cue may last is judged without it.
        qsizetype end = std::numeric_limits<qsizetype>::max();
        if (flush) {
            // SDL's resampler keeps back its last few ms even when flushed: it is given silence
            // to push them out.
            const QByteArray silence(kFlushFrames * 2 * fStreamChannels, '\0');
            SDL_AudioStreamPut(fStream, silence.constData(), int(silence.size()));
            SDL_AudioStreamFlush(fStream);
            const qint64 frames = (fStreamFrames * kRate + fStreamRate / 2) / std::max<long>(fStreamRate, 1);
            end = fStreamStart + frames * kBytesPerFrame;
        }
        while (const int available = SDL_AudioStreamAvailable(fStream)) {
            const qsizetype at = fSamples.size();
            const int wanted = int(std::min<qsizetype>(available, end - at));
            if (wanted <= 0)
                break;
            if (at + wanted > kLargestCueBytes)
                TooLong(fPath);
            fSamples.resize(at + wanted);
            const int got = SDL_AudioStreamGet(fStream, fSamples.data() + at, wanted);
            if (got < 0)
                Fail(QString::fromUtf8(SDL_GetError()));
            fSamples.resize(at + got);
            if (got == 0)
                break;
        }
        if (flush) {
            fSamples.truncate(std::min(fSamples.size(), end));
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
    qint64 fSize = 0; // as the file system reports it
    qint64 fSearchAt = 0; // where the search for the first frame reads next; -1 once found
    bool fInTags = true;
    qint64 fPadding = 0; // zeros after the tags looked through
    std::unique_ptr<unsigned char[]> fBlock; // while the search lasts
    Decoding::Reading fReading;
    mpg123_handle* fHandle = nullptr;
    SDL_AudioStream* fStream = nullptr;
    long fStreamRate = 0; // of the stretch that fStream converts
    int fStreamChannels = 1;
    qint64 fStreamFrames = 0; // put into fStream
    qsizetype fStreamStart = 0; // where its samples begin
    bool fDecodedAny = false;
    qint64 fRead = 0; // where the feeding has got to in the file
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

Decoding::Reading Decoding::Read() const
{
    const std::lock_guard lock(fMutex);
    return fRead;
}

void Decoding::Finish(std::shared_ptr<const QByteArray> samples, const QString& error, Reading read)
{
    const std::lock_guard lock(fMutex);
    fSamples = std::move(samples);
    fError = error;
    fRead = read;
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
        if (!decoder->DecodedAny() && decoder->Read().bytes < kCallerLooksThrough)
            continue;
        if (decoder->DecodedAny() && std::chrono::steady_clock::now() < deadline)
            continue;
        // The rest on a thread of its own. Only a cue of many seconds, or one with much that is
        // not audio (a long chain of tags, stray bytes), comes here.
        const Decoding::Reading byCaller = decoder->Read();
        std::thread([decoder = std::move(decoder), decoding, whenFinished = std::move(whenFinished),
                        byCaller]() mutable {
            const SoundThread named("CueDecode");
            std::shared_ptr<const QByteArray> samples;
            QString error;
            try {
                while (decoder->Step())
                    if (decoding->Cancelled())
                        decoder->Cancel();
                if (!decoding->Cancelled())
                    samples = Shared(decoder->Samples());
            } catch (const EMediaPlayerError& e) {
                error = e.Message();
            }
            Decoding::Reading read = decoder->Read();
            read.callerBytes = byCaller.bytes;
            read.callerReads = byCaller.reads;
            decoder.reset();
            // What the decoding took beyond the samples (their pieces as they grew, the
            // decoder's buffers) goes back now, when it was much: a long cue, or a file with
            // much that is not audio. A short cue comes here too on a busy machine, and trimming
            // after it would only have every thread fault its pages in again.
            if ((samples && samples->size() >= kTrimAfter) || read.bytes >= kTrimAfter)
                TrimHeap();
            decoding->Finish(std::move(samples), error, read);
            if (whenFinished)
                whenFinished();
        }).detach();
        return decoding;
    }
    Decoding::Reading read = decoder->Read();
    read.callerBytes = read.bytes;
    read.callerReads = read.reads;
    decoding->Finish(Shared(decoder->Samples()), QString(), read);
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
