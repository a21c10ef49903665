// A raw recording (S16 stereo at 44.1 kHz, zeros for silence) in a temporary file that some
// other party writes at real-time pace: SDL's disk audio driver, or parec listening to a sound
// server. A test waits on how much has been written, never on the clock, so each check is about
// a point in the sound and not about how fast the machine is. Every wait has a deadline, only so
// that a fault fails the test instead of hanging it.
#pragma once

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QThread>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <vector>

// Bytes of recording in ms milliseconds.
constexpr qint64 Bytes(qint64 ms)
{
    return ms * 44100 / 1000 * 2 /*channels*/ * 2 /*bytes per sample*/;
}

class RawRecording {
public:
    // The burst test cue is at half of full scale; its decoding tail is far below this.
    static constexpr int kLoud = 4000;

    explicit RawRecording(int waitLimitMs = 3000)
        : fPath(fDir.filePath(QStringLiteral("recording.raw")))
        , fWaitLimitMs(waitLimitMs)
    {
    }

    QString Path() const { return fPath; }
    qint64 Size() const { return QFileInfo(fPath).size(); }

    // Waits until the recording holds size bytes. The event loop runs meanwhile, as the
    // program's would: a cue that waits for its output or its decoding starts from there.
    bool WaitFor(qint64 size) const
    {
        const QDeadlineTimer deadline(fWaitLimitMs);
        while (Size() < size) {
            if (deadline.hasExpired())
                return false;
            QCoreApplication::processEvents(QEventLoop::AllEvents);
            QThread::msleep(2);
        }
        return true;
    }

    std::vector<qint16> Samples(qint64 from, qint64 to) const
    {
        QFile file(fPath);
        if (!file.open(QIODevice::ReadOnly) || !file.seek(from))
            return {};
        const QByteArray bytes = file.read(to - from);
        std::vector<qint16> samples(bytes.size() / 2);
        std::memcpy(samples.data(), bytes.constData(), samples.size() * 2);
        return samples;
    }

    // Whether the bytes [from, to), already written, are all no louder than threshold.
    bool IsSilent(qint64 from, qint64 to, int threshold = 0) const
    {
        const std::vector<qint16> samples = Samples(from, to);
        if (qint64(samples.size()) * 2 != to - from)
            return false;
        return std::all_of(samples.begin(), samples.end(),
            [threshold](qint16 sample) { return std::abs(int(sample)) <= threshold; });
    }

    // The offset of the first sample louder than threshold within the next `within` bytes from
    // `from`, as soon as it has been written; nothing when there is none.
    std::optional<qint64> FindSound(qint64 from, qint64 within, int threshold = 0) const
    {
        return Scan(from, within, [threshold](qint64 at, int sample) -> std::optional<qint64> {
            if (std::abs(sample) > threshold)
                return at;
            return std::nullopt;
        });
    }

    // Where the first stretch of `quiet` bytes no louder than threshold begins, at or after
    // from and within the next `within` bytes, as soon as it has been written; nothing when
    // there is none.
    std::optional<qint64> FindQuiet(qint64 from, qint64 quiet, qint64 within, int threshold) const
    {
        qint64 quietFrom = from;
        return Scan(from, within, [&](qint64 at, int sample) -> std::optional<qint64> {
            if (std::abs(sample) > threshold)
                quietFrom = at + 2;
            else if (at + 2 - quietFrom >= quiet)
                return quietFrom;
            return std::nullopt;
        });
    }

    // How far the loud part that begins at onset reaches, within the next `within` bytes.
    std::optional<qint64> LoudLength(qint64 onset, qint64 within) const
    {
        if (!WaitFor(onset + within))
            return std::nullopt;
        const std::vector<qint16> samples = Samples(onset, onset + within);
        for (std::size_t i = samples.size(); i-- > 0;)
            if (std::abs(int(samples[i])) > kLoud)
                return qint64(i) * 2;
        return std::nullopt;
    }

private:
    // Hands each sample (its offset and value) from `from` on to visit as soon as it has been
    // written, until visit finds what it looks for or `within` bytes have been seen.
    template <class Visit> std::optional<qint64> Scan(qint64 from, qint64 within, Visit visit) const
    {
        const qint64 end = from + within;
        const QDeadlineTimer deadline(fWaitLimitMs);
        qint64 scanned = from;
        while (scanned < end) {
            const qint64 available = std::min(Size(), end);
            if (available <= scanned) {
                if (deadline.hasExpired())
                    return std::nullopt;
                QCoreApplication::processEvents(QEventLoop::AllEvents);
                QThread::msleep(2);
                continue;
            }
            const std::vector<qint16> samples = Samples(scanned, available);
            for (std::size_t i = 0; i < samples.size(); ++i)
                if (const std::optional<qint64> found = visit(scanned + qint64(i) * 2, int(samples[i])))
                    return found;
            scanned += qint64(samples.size()) * 2;
        }
        return std::nullopt;
    }

    QTemporaryDir fDir;
    QString fPath;
    int fWaitLimitMs;
};
