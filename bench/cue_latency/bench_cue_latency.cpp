// How late a cue sounds after its phase ends, on the program's own route: the real drill window
// on the real Qt event loop and timers, its media player on SDL2_mixer. Also how long loading
// each cue takes, which the window pays at every phase end before the cue can start.
//
// Method. The window is built and run by the application object as the program does it, with
// both phase times typed into their boxes and Start pressed. Two clocks are read, both
// std::chrono::steady_clock:
//  - The tick. The bench's QApplication overrides notify(), through which every timer event
//    is delivered. For each timer event sent to a QTimer (the drill's timers are QTimers) it
//    reads the clock just before delivery (t0) and just after it returns (t1). A tick that
//    changed the status line was a phase end: the window sets the status line and plays the
//    cue inside that one delivery. t1 comes a few microseconds after the player's Play()
//    returned (only the re-arming of the next phase's timer lies in between).
//  - The sound. A post-mix callback (Mix_SetPostMix; the mixer is process-wide, so it can be
//    registered once Start has opened it) sees every buffer the mixer hands to the audio
//    device, on the audio thread, and logs the moment it was called and the first sample
//    that is not silence (silence is all-zero bytes for the signed formats the player asks for).
// After the run each phase end is paired with the first buffer holding sound that the mixer
// handed over at or after t0 and before the next phase end (at most 1 s):
//    cue latency            = that buffer's hand-over - t0   (load + play + wait for the mixer)
//    cue latency from play  = that buffer's hand-over - t1   (what is left once Play returned)
// A phase end is only measured when the buffers just before t0 were silent, so that the sound
// found is the new cue and not the tail of the last one; the phases are longer than the
// longest cue by default for that reason. Phase ends without any sound are counted as failures.
// The resolution is one mixer buffer (512 frames, about 11.6 ms at 44.1 kHz); time spent
// inside a real device's own buffers comes on top and is not seen here.
//
// Audio driver: the one SDL_AUDIODRIVER names; unset, a real device when one opens, otherwise
// SDL's "disk" driver writing to a temporary file. Both "disk" and "dummy" run the mixer on
// SDL's audio thread, waking once per buffer; the figures printed for the buffer rhythm show
// what the chosen driver did.
//
//     bench_cue_latency [--cues N] [--phase-ms MS] [--loads N] [--quick]
#include "BenchSupport.h"
#include "CountingDialogs.h"

#include "app/Identity.h"
#include "core/NumberText.h"
#include "platform/Dialogs.h"
#include "platform/Exception.h"
#include "platform/FormatSettings.h"
#include "platform/TApplication.h"
#include "platform/TButton.h"
#include "sound/TMediaPlayer.h"
#include "ui/uMainFrm.h"

#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QTemporaryDir>
#include <QTimer>

#include <SDL.h>
#include <SDL_mixer.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

// The cues as the window names them, in the order the load times are printed.
const char* const kCueFiles[] = { "get_ready.mp3", "draw.mp3", "shoot.mp3", "dont_shoot.mp3" };

// Buffers that must be silent before a phase end for it to count as a clean onset.
constexpr int kSilentBuffersBefore = 3;
// How long after a phase end its cue may take before it counts as not sounding.
constexpr auto kOnsetWindow = std::chrono::milliseconds(1000);

double Ms(Clock::duration d)
{
    return std::chrono::duration<double, std::milli>(d).count();
}

std::string Text(const QString& s)
{
    return s.toStdString();
}

// ---- Audio side ---------------------------------------------------------------------------

struct MixedBuffer {
    Clock::time_point handedOver; // when the post-mix callback ran
    int firstSoundFrame; // -1: all silence
    int frames;
};

// Filled on the audio thread. Its storage is reserved up front so the callback never allocates;
// the main thread reads it only after the callback is unregistered (Mix_SetPostMix takes the
// audio lock, so the last write is visible then).
struct MixLog {
    std::vector<MixedBuffer> buffers;
    std::size_t used = 0;
    bool overflowed = false;
    int bytesPerFrame = 4;
};

void PostMix(void* userData, Uint8* stream, int length)
{
    const Clock::time_point now = Clock::now();
    auto* log = static_cast<MixLog*>(userData);
    if (log->used == log->buffers.size()) {
        log->overflowed = true;
        return;
    }
    int firstSound = -1;
    for (int i = 0; i < length; ++i)
        if (stream[i] != 0) {
            firstSound = i / log->bytesPerFrame;
            break;
        }
    log->buffers[log->used++] = { now, firstSound, length / log->bytesPerFrame };
}

// Picks the SDL audio driver before the media player opens it. Returns a line for the report.
std::string ChooseAudioDriver(const QTemporaryDir& scratch)
{
    const QString diskFile = scratch.filePath(QStringLiteral("mixed.raw"));
    const QByteArray requested = qgetenv("SDL_AUDIODRIVER");
    if (!requested.isEmpty()) {
        // SDL's disk driver otherwise writes "sdlaudio.raw" into the current folder.
        if (requested == "disk" && qEnvironmentVariableIsEmpty("SDL_DISKAUDIOFILE"))
            qputenv("SDL_DISKAUDIOFILE", diskFile.toLocal8Bit());
        return "SDL_AUDIODRIVER=" + requested.toStdString() + " (from the environment)";
    }
    // Try the device the program would get; without one, fall back to the disk driver.
    SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
    std::string device;
    if (SDL_InitSubSystem(SDL_INIT_AUDIO) == 0) {
        SDL_AudioSpec wanted {};
        wanted.freq = 44100;
        wanted.format = AUDIO_S16SYS;
        wanted.channels = 2;
        wanted.samples = 512;
        const SDL_AudioDeviceID id
            = SDL_OpenAudioDevice(nullptr, 0, &wanted, nullptr, SDL_AUDIO_ALLOW_FREQUENCY_CHANGE);
        if (id != 0) {
            device = SDL_GetCurrentAudioDriver();
            SDL_CloseAudioDevice(id);
        }
        SDL_QuitSubSystem(SDL_INIT_AUDIO);
    }
    if (!device.empty())
        return "SDL_AUDIODRIVER unset: a real device opened on \"" + device + "\"";
    qputenv("SDL_AUDIODRIVER", "disk");
    qputenv("SDL_DISKAUDIOFILE", diskFile.toLocal8Bit());
    return "SDL_AUDIODRIVER unset and no audio device opened: using \"disk\" into a temporary file";
}

// ---- Qt side ------------------------------------------------------------------------------

struct PhaseEnd {
    Clock::time_point tickStart; // t0
    Clock::time_point tickEnd; // t1
};

// The program's application object, with a watch on timer deliveries.
class BenchApplication : public QApplication {
public:
    using QApplication::QApplication;

    // While set, gets the clock readings from just before and just after each QTimer tick.
    std::function<void(Clock::time_point, Clock::time_point)> onQTimerTick;

    bool notify(QObject* receiver, QEvent* event) override
    {
        if (!onQTimerTick || event->type() != QEvent::Timer || !qobject_cast<QTimer*>(receiver))
            return QApplication::notify(receiver, event);
        const Clock::time_point t0 = Clock::now();
        const bool result = QApplication::notify(receiver, event);
        const Clock::time_point t1 = Clock::now();
        if (onQTimerTick)
            onQTimerTick(t0, t1);
        return result;
    }
};

// ---- Load times ---------------------------------------------------------------------------

bool MeasureLoads(const QString& soundFolder, int rounds)
{
    TMediaPlayer player;
    player.OpenOutput();
    std::map<std::string, std::vector<double>> times;
    try {
        for (const char* name : kCueFiles) // first loads warm the decoder and the file cache
            player.SetFileName(QDir(soundFolder).filePath(QString::fromLatin1(name)));
        for (int round = 0; round < rounds; ++round)
            for (const char* name : kCueFiles) {
                const QString path = QDir(soundFolder).filePath(QString::fromLatin1(name));
                player.Clear();
                const Clock::time_point start = Clock::now();
                player.SetFileName(path);
                times[name].push_back(Ms(Clock::now() - start));
            }
    } catch (const Exception& e) {
        std::fprintf(stderr, "bench_cue_latency: %s\n", e.what());
        return false;
    }
    bench::Say("Load: TMediaPlayer::SetFileName (open and decode the whole mp3), " + std::to_string(rounds)
        + " times per cue, after one warm-up load each");
    for (const char* name : kCueFiles)
        bench::PrintResult(std::string("load_") + name, bench::Summarize(times[name]), "ms", 2);
    return true;
}

// ---- The drill ----------------------------------------------------------------------------

struct DrillRun {
    std::vector<PhaseEnd> phaseEnds;
    bool timedOut = false;
    bool audioOpen = false;
    bool timesRepaired = false;
    std::string error; // the run could not be set up
};

template <class W> W* Control(const char* name)
{
    W* widget = frmMain ? frmMain->findChild<W*>(QString::fromLatin1(name)) : nullptr;
    if (!widget)
        throw Exception(QStringLiteral("the window has no control %1").arg(QString::fromLatin1(name)));
    return widget;
}

// Types the phase times, presses Start (which opens the audio output) and sets the watches on
// the mixer and the timer ticks.
void StartDrill(BenchApplication& qt, MixLog& mixLog, int cues, int phaseMs, DrillRun& run,
    const std::function<void()>& finish)
{
    const QString seconds = NumberText::FormatDecimal(phaseMs / 1000.0, FormatSettings.DecimalSeparator);
    Control<QLineEdit>("edPreparetime")->setText(seconds);
    Control<QLineEdit>("edDrawAndAnchorTime")->setText(seconds);
    Control<TButton>("BtnStart")->click();
    if (Control<QLineEdit>("edPreparetime")->text() != seconds
        || Control<QLineEdit>("edDrawAndAnchorTime")->text() != seconds) {
        run.timesRepaired = true;
        finish();
        return;
    }

    int frequency = 0;
    Uint16 format = 0;
    int channels = 0;
    run.audioOpen = Mix_QuerySpec(&frequency, &format, &channels) != 0;
    if (!run.audioOpen || SDL_AUDIO_ISUNSIGNED(format)) {
        if (run.audioOpen)
            std::fprintf(stderr, "bench_cue_latency: unexpected unsigned mixer format\n");
        run.audioOpen = false;
        finish();
        return;
    }
    mixLog.bytesPerFrame = channels * int(SDL_AUDIO_BITSIZE(format) / 8);
    // Generous: one entry per millisecond of the longest run allowed.
    mixLog.buffers.resize(std::size_t(cues) * std::size_t(phaseMs + 400) + 60000);
    bench::Say("Mixer: " + std::to_string(frequency) + " Hz, " + std::to_string(channels) + " channels, "
        + std::to_string(SDL_AUDIO_BITSIZE(format)) + "-bit, driver \"" + SDL_GetCurrentAudioDriver() + "\"");
    // The first phase ends a whole phase after Start, so the watch misses none of its cue.
    Mix_SetPostMix(&PostMix, &mixLog);

    // No tick can come before this handler returns, so the watch starts from the status line
    // that Start set. (It must not reset itself while it runs: finish does that.)
    auto* status = Control<QLabel>("lblStatus");
    qt.onQTimerTick = [&run, &qt, status, cues, finish, before = status->text()](
                          Clock::time_point t0, Clock::time_point t1) mutable {
        const QString now = status->text();
        if (now != before && int(run.phaseEnds.size()) < cues) {
            run.phaseEnds.push_back({ t0, t1 });
            if (int(run.phaseEnds.size()) == cues)
                QTimer::singleShot(500, &qt, finish); // time for the last cue to sound
        }
        before = now;
    };
}

void RunDrill(BenchApplication& qt, TApplication& app, MixLog& mixLog, int cues, int phaseMs, DrillRun& run)
{
    app.CreateForm(frmMain);

    bool finishing = false;
    auto finish = [&] {
        if (finishing)
            return;
        finishing = true;
        qt.onQTimerTick = nullptr;
        Mix_SetPostMix(nullptr, nullptr); // while the output is still open
        if (auto* stop = frmMain->findChild<TButton*>(QStringLiteral("Button1")))
            stop->click();
        frmMain->close(); // the last window: Run returns
    };

    // Runs once the window is built, created and shown.
    QTimer::singleShot(0, &qt, [&] {
        try {
            StartDrill(qt, mixLog, cues, phaseMs, run, finish);
        } catch (const Exception& e) {
            run.error = e.Message().toStdString();
            finish();
        }
    });
    // A drill that stalls must not hold the run forever.
    QTimer::singleShot(std::chrono::milliseconds(std::int64_t(cues) * (phaseMs + 300) + 10000), &qt, [&] {
        run.timedOut = true;
        finish();
    });
    app.Run();
    qt.onQTimerTick = nullptr;
}

struct Onsets {
    std::vector<double> fromTick;
    std::vector<double> fromPlay;
    std::vector<double> handler;
    int silent = 0;
    int overlapped = 0;
};

Onsets PairOnsets(const std::vector<PhaseEnd>& ends, const MixLog& log)
{
    Onsets result;
    const auto begin = log.buffers.begin();
    const auto end = log.buffers.begin() + std::ptrdiff_t(log.used);
    for (std::size_t i = 0; i < ends.size(); ++i) {
        const PhaseEnd& phase = ends[i];
        result.handler.push_back(Ms(phase.tickEnd - phase.tickStart));
        Clock::time_point limit = phase.tickStart + kOnsetWindow;
        if (i + 1 < ends.size() && ends[i + 1].tickStart < limit)
            limit = ends[i + 1].tickStart;
        auto first = std::lower_bound(begin, end, phase.tickStart,
            [](const MixedBuffer& b, Clock::time_point t) { return b.handedOver < t; });
        bool clean = first - begin >= kSilentBuffersBefore;
        for (auto b = first - std::min<std::ptrdiff_t>(first - begin, kSilentBuffersBefore); b != first; ++b)
            clean = clean && b->firstSoundFrame < 0;
        auto sound = std::find_if(first, end,
            [&](const MixedBuffer& b) { return b.handedOver >= limit || b.firstSoundFrame >= 0; });
        if (sound == end || sound->handedOver >= limit) {
            ++result.silent;
            continue;
        }
        if (!clean) {
            ++result.overlapped;
            continue;
        }
        result.fromTick.push_back(Ms(sound->handedOver - phase.tickStart));
        result.fromPlay.push_back(Ms(sound->handedOver - phase.tickEnd));
    }
    return result;
}

// With no sample at all the figures are "nan", never a zero that reads like a time.
void PrintTimes(std::string_view metric, const std::vector<double>& samples)
{
    if (samples.empty())
        bench::Say("RESULT " + std::string(metric) + " nan nan nan ms 0");
    else
        bench::PrintResult(metric, bench::Summarize(samples), "ms", 2);
}

void ReportRhythm(const MixLog& log)
{
    if (log.used < 2) {
        bench::Say("Mixer rhythm: the post-mix callback ran " + std::to_string(log.used)
            + " times: this driver does not run the mixer");
        return;
    }
    std::vector<double> gaps;
    for (std::size_t i = 1; i < log.used; ++i)
        gaps.push_back(Ms(log.buffers[i].handedOver - log.buffers[i - 1].handedOver));
    const bench::Summary gap = bench::Summarize(gaps);
    const auto late = std::count_if(gaps.begin(), gaps.end(), [&](double g) { return g > 2 * gap.median; });
    const double span = Ms(log.buffers[log.used - 1].handedOver - log.buffers[0].handedOver);
    bench::Say("Mixer rhythm: " + std::to_string(log.used) + " buffers of "
        + std::to_string(log.buffers[0].frames) + " frames handed over in " + bench::Fixed(span / 1000.0, 1)
        + " s; gap between buffers median " + bench::Fixed(gap.median, 2) + " ms (" + bench::Fixed(gap.min, 2)
        + "-" + bench::Fixed(gap.max, 2) + "), " + std::to_string(late) + " gaps over twice the median");
}

} // namespace

int main(int argc, char** argv)
{
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    const bool quick = bench::QuickMode(argc, argv);
    const int cues = int(bench::IntOption(argc, argv, "--cues").value_or(quick ? 12 : 60));
    const int phaseMs = int(bench::IntOption(argc, argv, "--phase-ms").value_or(1200));
    const int loads = int(bench::IntOption(argc, argv, "--loads").value_or(quick ? 10 : 50));
    if (cues < 1 || cues > 10000 || phaseMs < 0 || phaseMs > 60000 || loads < 1 || loads > 100000) {
        std::fputs("bench_cue_latency: --cues 1-10000, --phase-ms 0-60000, --loads 1-100000\n", stderr);
        return 2;
    }

    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    const QTemporaryDir scratch;
    if (!scratch.isValid()) {
        std::fputs("bench_cue_latency: cannot make a temporary folder\n", stderr);
        return 1;
    }
    const std::string driverNote = ChooseAudioDriver(scratch);

    BenchApplication qt(argc, argv);
    TApplication app(argc, argv, QuivrelIdentity());
    app.Initialize();
    CountingDialogs dialogs("bench_cue_latency");
    bench::Say("Audio: " + driverNote);

    const QString soundFolder
        = QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral("sounds"));
    for (const char* name : kCueFiles)
        if (!QFileInfo(QDir(soundFolder).filePath(QString::fromLatin1(name))).isFile()) {
            std::fprintf(
                stderr, "bench_cue_latency: %s is missing from the sounds folder beside the bench\n", name);
            return 1;
        }

    if (!MeasureLoads(soundFolder, loads))
        return 1;

    bench::Say("Cues: the real window, both phases " + std::to_string(phaseMs) + " ms, until "
        + std::to_string(cues) + " phase ends (about "
        + bench::Fixed(cues * std::max(100, (phaseMs + 99) / 100 * 100) / 1000.0, 0) + " s); platform "
        + Text(QGuiApplication::platformName()));
    MixLog mixLog;
    DrillRun run;
    RunDrill(qt, app, mixLog, cues, phaseMs, run);
    if (!run.error.empty()) {
        std::fprintf(stderr, "bench_cue_latency: %s\n", run.error.c_str());
        return 1;
    }
    if (!run.audioOpen) {
        std::fputs("bench_cue_latency: the media player could not open the audio device\n", stderr);
        return 1;
    }
    if (run.timesRepaired) {
        std::fputs("bench_cue_latency: the window did not accept the phase times\n", stderr);
        return 1;
    }
    if (mixLog.overflowed)
        bench::Say("  note: the mixer log filled up; later buffers were not seen");
    if (run.timedOut)
        bench::Say("  note: the run hit its time limit after " + std::to_string(run.phaseEnds.size())
            + " phase ends");
    ReportRhythm(mixLog);

    const Onsets onsets = PairOnsets(run.phaseEnds, mixLog);
    const int missing = cues - int(run.phaseEnds.size());
    const int failures = onsets.silent + missing;
    bench::Say("  " + std::to_string(run.phaseEnds.size())
        + " phase ends: " + std::to_string(onsets.fromTick.size()) + " measured, "
        + std::to_string(onsets.overlapped) + " not measured (the previous cue was still sounding), "
        + std::to_string(onsets.silent) + " without sound within 1 s; " + std::to_string(missing)
        + " phase ends never came; " + std::to_string(dialogs.count) + " boxes shown");
    bench::Say("  cue_latency_sdl: phase-end tick -> first buffer with sound handed to the device "
               "(includes loading the cue)");
    bench::Say("  cue_latency_sdl_from_play: Play() returned -> the same buffer: the figure to set beside a "
               "route measured from its play() call");
    bench::Say("  phase_end_handler_sdl: the whole phase-end tick (status line, load, play)");
    PrintTimes("cue_latency_sdl", onsets.fromTick);
    PrintTimes("cue_latency_sdl_from_play", onsets.fromPlay);
    PrintTimes("phase_end_handler_sdl", onsets.handler);
    bench::PrintResult("cue_failures_sdl",
        bench::Summary { double(failures), double(failures), double(failures), std::size_t(cues) }, "cues",
        0);
    return 0;
}
