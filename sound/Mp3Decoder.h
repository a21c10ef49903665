// Decodes an mp3 cue into 16-bit stereo samples at one fixed rate, for every output: the sound
// server's stream is fed them, and SDL2_mixer plays them as a raw chunk, so both routes play
// and refuse the same files with the same words. A file must begin as an mp3 does (a frame
// after its tags); from there libmpg123 skips tags, resynchronises over stray bytes however
// many, and what it decoded before them is kept. SDL's audio stream converts rate and
// channels in bounded pieces, and gives back the end of the cue as well.
//
// Start runs on the user-interface thread: it opens the file without blocking, refuses what is
// no regular file, too large or longer than a cue may be, and decodes on the caller's thread
// only for a ms or so (about a second of sound); a longer one goes on on a thread of its own.
// Whatever the file holds, the caller's thread reads a few hundred kB of it at most: tags are
// stepped over unread, and a file with more before its first sound (a long chain of tags) is
// looked through on the decoder's thread, which refuses it there if it must.
#pragma once

#include <QByteArray>
#include <QString>

#include <functional>
#include <memory>
#include <mutex>

namespace Mp3Decoder {

constexpr int kRate = 44100;
constexpr int kChannels = 2;
constexpr int kBytesPerFrame = kChannels * 2;

// A cue is a word or a whistle, seconds long; three minutes is generous, and its samples
// (about 32 MB) are all a cue may take.
constexpr int kLongestCueSeconds = 180;
constexpr qint64 kLargestCueBytes = qint64(kLongestCueSeconds) * kRate * kBytesPerFrame;
// Three minutes at mp3's highest bit rate take 7 MB; a large cover picture in a tag may add a
// few MB more. Whatever the file system reports, no more than this plus one byte is read.
constexpr qint64 kLargestFile = 64 * 1024 * 1024;

// One cue on its way through the decoder. Its thread finishes it; any thread may read it.
class Decoding {
public:
    bool Finished() const;
    // Once finished: the samples, or nothing and the error's message ("Cannot play ...").
    std::shared_ptr<const QByteArray> Samples() const;
    QString Error() const;
    // Asks a decoding still under way to stop; it finishes with no samples.
    void Cancel();

    // How much of the file was read, and in how many reads: in all, and on the thread that
    // called Start (the user-interface thread, which must never be held up by what a file holds).
    struct Reading {
        qint64 bytes = 0;
        int reads = 0;
        qint64 callerBytes = 0;
        int callerReads = 0;
    };
    // Once finished.
    Reading Read() const;

    // For the decoder's own use.
    void Finish(std::shared_ptr<const QByteArray> samples, const QString& error, Reading read);
    bool Cancelled() const;

private:
    mutable std::mutex fMutex;
    bool fFinished = false;
    bool fCancelled = false;
    std::shared_ptr<const QByteArray> fSamples;
    QString fError;
    Reading fRead;
};

// Opens the file at path and begins to decode it; raises EMediaPlayerError ("Cannot play
// <path>: <reason>") when it cannot be opened, is no regular file, is too large or too long,
// or holds no sound in what the caller's thread looked through. When the result is not
// finished on return, whenFinished is called on the decoder's thread once it is (not when it
// is); a file refused there finishes with the same message as its Error.
std::shared_ptr<Decoding> Start(const QString& path, std::function<void()> whenFinished);

// The samples of the whole file, decoded on the calling thread; raises as Start does.
QByteArray Decode(const QString& path);

} // namespace Mp3Decoder
