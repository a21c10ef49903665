// How long a cue file holds up the thread that loads it (the window's, at every phase end), how
// soon its samples are ready to play, and how much memory stays resident once it is let go,
// for files made to be hard to examine:
//   chain64   64 MiB of empty ID3v2 tags, one after the other (10 bytes each), and no sound;
//   chain5    5 MB of such tags, then the draw cue;
//   largetag  one tag that fills the file to 63.9 MB, then the draw cue;
//   plain     the draw cue alone, for comparison;
//   long      2 min 50 s of silent 44.1 kHz frames, whose samples take 30 MB.
// Each file is written into a temporary folder first, so it is read from the page cache.
//
// Method. Each round calls Mp3Decoder::Start on the calling thread, as the media player does,
// and reads std::chrono::steady_clock before and after it: that is how long the window would be
// held (hold_<kind>). The decoding's own callback, or Start's return when it finished there,
// gives the time the samples were ready (ready_<kind>); the output adds its own few ms to that
// before the cue sounds (see bench_sound_server). After the rounds of one file every decoding is
// let go and, once its thread has ended, VmRSS is read again: rss_left_<kind> is what stayed
// resident beyond the level before that file's first round. release_<kind> is how long letting
// the cue before go took, on the thread that let it go (the window's, when it clears the player
// and the output has let the samples go already).
//
//     bench_cue_files [--rounds N] [--only KIND] [--quick]
#include "BenchSupport.h"

#include "platform/Exception.h"
#include "sound/Mp3Decoder.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

double Ms(Clock::duration d)
{
    return std::chrono::duration<double, std::milli>(d).count();
}

QByteArray TagHeader(qint64 size)
{
    QByteArray header("ID3\x04\x00\x00", 6);
    for (int shift = 21; shift >= 0; shift -= 7)
        header.append(char((size >> shift) & 0x7f));
    return header;
}

bool Write(const QString& path, const QString& kind, const QByteArray& cue)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    // Written a MB at a time, so that the bench's own writing does not raise the peak.
    const QByteArray tags = TagHeader(0).repeated(100'000);
    if (kind == QLatin1String("chain64")) {
        for (int i = 0; i < 64 * 1024 * 1024 / 10 / 100'000; ++i)
            if (file.write(tags) != tags.size())
                return false;
        return file.write(TagHeader(0).repeated(64 * 1024 * 1024 / 10 % 100'000)) >= 0;
    }
    if (kind == QLatin1String("chain5")) {
        for (int i = 0; i < 5; ++i)
            if (file.write(tags) != tags.size())
                return false;
        return file.write(cue) == cue.size();
    }
    if (kind == QLatin1String("largetag")) {
        // Written out, not left as a hole, so that reading it costs what a real picture's would.
        const qint64 tag = 63'900'000 - 10 - cue.size();
        const QByteArray piece(1024 * 1024, '\x55');
        if (file.write(TagHeader(tag)) != 10)
            return false;
        for (qint64 left = tag; left > 0; left -= piece.size())
            if (file.write(piece.constData(), std::min<qint64>(left, piece.size())) <= 0)
                return false;
        return file.write(cue) == cue.size();
    }
    if (kind == QLatin1String("long")) {
        // MPEG-1 layer III at 32 kbit/s, 44.1 kHz, mono: 104 bytes a frame of 1152 samples.
        QByteArray frame(104, '\0');
        frame[0] = char(0xff);
        frame[1] = char(0xfb);
        frame[2] = char(0x10);
        frame[3] = char(0xc0);
        return file.write(frame.repeated(170 * 44100 / 1152)) > 0;
    }
    return file.write(cue) == cue.size();
}

struct Round {
    double hold = 0;
    double ready = 0;
    bool failed = false;
};

Round Load(const QString& path, std::vector<std::shared_ptr<Mp3Decoder::Decoding>>& kept)
{
    auto finishedAt = std::make_shared<std::atomic<Clock::rep>>(0);
    Round round;
    const Clock::time_point start = Clock::now();
    std::shared_ptr<Mp3Decoder::Decoding> decoding;
    try {
        decoding = Mp3Decoder::Start(
            path, [finishedAt] { finishedAt->store(Clock::now().time_since_epoch().count()); });
    } catch (const Exception&) {
        round.failed = true;
    }
    const Clock::time_point returned = Clock::now();
    round.hold = Ms(returned - start);
    round.ready = round.hold;
    if (decoding) {
        if (!decoding->Finished()) {
            while (!decoding->Finished())
                std::this_thread::sleep_for(std::chrono::microseconds(200));
            while (finishedAt->load() == 0)
                std::this_thread::sleep_for(std::chrono::microseconds(200));
            round.ready = Ms(Clock::time_point(Clock::duration(finishedAt->load())) - start);
        }
        round.failed = !decoding->Error().isEmpty();
        kept.push_back(decoding);
    }
    return round;
}

} // namespace

int main(int argc, char** argv)
{
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    QCoreApplication qt(argc, argv);
    const bool quick = bench::QuickMode(argc, argv);
    const int rounds = int(bench::IntOption(argc, argv, "--rounds").value_or(quick ? 3 : 10));
    const std::optional<std::string> only = bench::StringOption(argc, argv, "--only");
    if (rounds < 1 || rounds > 1000) {
        std::fputs("bench_cue_files: --rounds 1-1000\n", stderr);
        return 2;
    }
    QFile cueFile(QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral("sounds/draw.mp3")));
    if (!cueFile.open(QIODevice::ReadOnly)) {
        std::fputs("bench_cue_files: sounds/draw.mp3 is missing beside the bench\n", stderr);
        return 1;
    }
    const QByteArray cue = cueFile.readAll();
    const QTemporaryDir scratch;
    if (!scratch.isValid()) {
        std::fputs("bench_cue_files: cannot make a temporary folder\n", stderr);
        return 1;
    }
    bench::Say("Each file: " + std::to_string(rounds)
        + " rounds of Mp3Decoder::Start, as the window's player calls it; hold = Start's time on the "
          "calling thread, ready = until the samples are ready, rss_left = VmRSS once all are let go, "
          "beyond the level before the file's first round");
    for (const char* name : { "plain", "chain5", "largetag", "chain64", "long" }) {
        if (only && *only != name)
            continue;
        const QString kind = QString::fromLatin1(name);
        const QString path = scratch.filePath(kind + QStringLiteral(".mp3"));
        if (!Write(path, kind, cue)) {
            std::fprintf(stderr, "bench_cue_files: cannot write %s\n", qPrintable(path));
            return 1;
        }
        const long long before = bench::ProcStatusKb("VmRSS").value_or(0);
        std::vector<std::shared_ptr<Mp3Decoder::Decoding>> kept;
        std::vector<double> holds;
        std::vector<double> readies;
        int failed = 0;
        std::vector<double> releases;
        for (int i = 0; i < rounds; ++i) {
            // The player holds one cue at a time, and lets the one before go first, on the
            // window's thread (its Clear).
            if (!kept.empty()) {
                const Clock::time_point release = Clock::now();
                kept.clear();
                releases.push_back(Ms(Clock::now() - release));
            }
            const Round round = Load(path, kept);
            holds.push_back(round.hold);
            readies.push_back(round.ready);
            failed += round.failed ? 1 : 0;
        }
        const long long loaded = bench::ProcStatusKb("VmRSS").value_or(0);
        const long long peak = bench::ProcStatusKb("VmHWM").value_or(0);
        kept.clear();
        // The decoder's threads end just after they have finished.
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        const long long after = bench::ProcStatusKb("VmRSS").value_or(0);
        bench::Say(std::string(name) + ": " + bench::Fixed(double(QFile(path).size()) / 1e6, 1) + " MB, "
            + std::to_string(failed) + " of " + std::to_string(rounds) + " refused; VmRSS "
            + bench::Fixed(bench::KbToMiB(before), 1) + " MiB before, "
            + bench::Fixed(bench::KbToMiB(loaded), 1) + " with a cue loaded, "
            + bench::Fixed(bench::KbToMiB(after), 1) + " after; peak so far "
            + bench::Fixed(bench::KbToMiB(peak), 1));
        bench::PrintResult("hold_" + std::string(name), bench::Summarize(holds), "ms", 2);
        bench::PrintResult("ready_" + std::string(name), bench::Summarize(readies), "ms", 2);
        bench::PrintResult("rss_left_" + std::string(name), bench::KbToMiB(after - before), "MiB", 1);
        if (!releases.empty())
            bench::PrintResult("release_" + std::string(name), bench::Summarize(releases), "ms", 2);
        QFile::remove(path);
    }
    return 0;
}
