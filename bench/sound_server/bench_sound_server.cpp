// Quivrel where the archer hears it: through a private PulseAudio server and a private PipeWire
// (through pipewire-pulse), each with a null sink (tests/lib/sound_server.sh), in one run:
//
//  - Latency: from the tick that ends a phase to the cue's first audible sample at the sink's
//    monitor, for Quivrel through its own stream (its route when SDL_AUDIODRIVER is unset),
//    through SDL's PulseAudio driver with each audio buffer size, and for QMediaPlayer through
//    the same server. This process records null.monitor (libpulse, 128-frame fragments, about 3 ms) and
//    notes when each cue's first sample louder than kAudible arrives after a quiet stretch (on
//    PipeWire the monitor asks for the same small fragment, which also sets the graph's quantum
//    that a cue starts on); the
//    player runs in a child that prints the steady-clock time of each such tick (the clock is
//    shared by the processes). The figure includes loading and starting the cue, SDL's and the
//    server's buffers and the monitor's own fragment.
//  - CPU: the scheduler's time of each thread of the child and of the server over a window of
//    --cpu-seconds: Quivrel's window idle, a plain Qt window of the same size idle (bare, and
//    with one focused edit box whose cursor blinks as Quivrel's does), and Quivrel
//    drilling with the form's times (5 s and 3.5 s) through its own stream and through SDL with
//    each buffer size. Nothing records the
//    monitor meanwhile, so the server only does what the program asks of it. The streams on the
//    server are counted at the end of each window.
//  - Qt's own PCM output (QAudioSink, Qt Multimedia) fed Quivrel's decoded cues, where Qt
//    Multimedia is installed: its latency as above, its CPU drilling at the form's times, and
//    how long a stalled server (stopped with SIGSTOP) holds the thread that opens it.
//
//     bench_sound_server [--cues N] [--phase-ms MS] [--cpu-seconds S] [--buffers 256,512,...]
//                        [--servers pulseaudio,pipewire] [--quick] [--latency-only]
//
// --latency-only measures Quivrel's routes' latency alone (no QMediaPlayer, no CPU) and shows
// each cue's, for tuning.
#include "BenchSupport.h"
#include "SoundServer.h"

#include <QCoreApplication>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>

#include <pulse/error.h>
#include <pulse/simple.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>

#include <signal.h>
#include <unistd.h>
#include <utility>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kAudible = 1000; // as the sound server tests hear a cue
constexpr auto kQuietBeforeOnset = std::chrono::milliseconds(100);
constexpr auto kOnsetWithin = std::chrono::milliseconds(1000);
constexpr std::uint32_t kFragmentFrames = 128;

double Ms(Clock::duration d)
{
    return std::chrono::duration<double, std::milli>(d).count();
}

// Records the null sink's monitor on a thread of its own and keeps the moment each cue began.
class MonitorListener {
public:
    explicit MonitorListener(const std::string& server)
    {
        const pa_sample_spec format { PA_SAMPLE_S16LE, 44100, 2 };
        pa_buffer_attr attr {};
        attr.maxlength = std::uint32_t(-1);
        attr.fragsize = kFragmentFrames * 4;
        int error = 0;
        // pipewire-pulse raises a fragment to 256 frames at 48 kHz (5.3 ms) unless the client asks
        // for less, and the graph then runs at that quantum, which every cue waits for; asked, it
        // records in the same 128 frames as PulseAudio does, so both servers are measured
        // through the same monitor. libpulse takes the client's properties from PULSE_PROP,
        // read once here, before the probes start.
        setenv("PULSE_PROP", "pulse.min.frag='128/48000' pulse.min.quantum='128/48000'", 1);
        fStream = pa_simple_new(server.c_str(), "bench_sound_server", PA_STREAM_RECORD, "null.monitor",
            "monitor", &format, nullptr, &attr, &error);
        unsetenv("PULSE_PROP");
        if (!fStream) {
            fError = pa_strerror(error);
            return;
        }
        fThread = std::thread([this] { Listen(); });
    }
    ~MonitorListener()
    {
        fStop = true;
        if (fThread.joinable())
            fThread.join();
        if (fStream)
            pa_simple_free(fStream);
    }

    const std::string& Error() const { return fError; }

    std::vector<Clock::time_point> Onsets() const
    {
        const std::lock_guard lock(fMutex);
        return fOnsets;
    }

    // The monitor delivers at its short latency: the sink has woken from its idle blocks.
    bool WaitUntilFlowing()
    {
        const Clock::time_point deadline = Clock::now() + std::chrono::seconds(10);
        while (Clock::now() < deadline) {
            if (fFragments.load() > 50)
                return true;
            QThread::msleep(10);
        }
        return false;
    }

private:
    void Listen()
    {
        std::vector<std::int16_t> samples(kFragmentFrames * 2);
        Clock::time_point lastLoud = Clock::now();
        while (!fStop) {
            int error = 0;
            if (pa_simple_read(fStream, samples.data(), samples.size() * 2, &error) < 0)
                return;
            const Clock::time_point arrived = Clock::now();
            ++fFragments;
            bool loud = false;
            for (const std::int16_t sample : samples)
                loud = loud || std::abs(int(sample)) > kAudible;
            if (!loud)
                continue;
            if (arrived - lastLoud > kQuietBeforeOnset) {
                const std::lock_guard lock(fMutex);
                fOnsets.push_back(arrived);
            }
            lastLoud = arrived;
        }
    }

    pa_simple* fStream = nullptr;
    std::string fError;
    std::thread fThread;
    std::atomic<bool> fStop { false };
    std::atomic<long> fFragments { 0 };
    mutable std::mutex fMutex;
    std::vector<Clock::time_point> fOnsets;
};

// How the probe's player reaches the server: its own stream, or SDL's PulseAudio driver with a
// buffer of this many frames.
struct Route {
    std::string name;
    int sdlFrames = 0; // 0: its own stream

    QStringList Arguments() const
    {
        if (sdlFrames == 0)
            return {};
        return { QStringLiteral("--buffer-frames"), QString::number(sdlFrames) };
    }
    QProcessEnvironment Environment() const
    {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.remove(QStringLiteral("SDL_AUDIODRIVER"));
        if (sdlFrames != 0)
            environment.insert(QStringLiteral("SDL_AUDIODRIVER"), QStringLiteral("pulseaudio"));
        return environment;
    }
};

// Runs a probe to its end, with its stdout as lines.
std::vector<std::string> RunProbe(const QString& program, const QStringList& arguments, int limitS,
    const QProcessEnvironment& environment = QProcessEnvironment::systemEnvironment())
{
    QProcess probe;
    probe.setProcessEnvironment(environment);
    probe.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    probe.start(program, arguments);
    if (!probe.waitForFinished(limitS * 1000)) {
        probe.kill();
        probe.waitForFinished(5000);
    }
    std::vector<std::string> lines;
    for (const QByteArray& line : probe.readAllStandardOutput().split('\n'))
        if (!line.isEmpty())
            lines.push_back(line.toStdString());
    return lines;
}

struct Latency {
    std::vector<double> ms;
    int ticks = 0;
    int silent = 0; // ticks with no cue heard within kOnsetWithin
};

Latency Pair(const std::vector<std::string>& lines, const std::vector<Clock::time_point>& onsets)
{
    std::vector<Clock::time_point> ticks;
    for (const std::string& line : lines)
        if (line.rfind("TICK ", 0) == 0)
            ticks.emplace_back(std::chrono::nanoseconds(std::stoll(line.substr(5))));
    Latency result;
    result.ticks = int(ticks.size());
    for (std::size_t i = 0; i < ticks.size(); ++i) {
        Clock::time_point limit = ticks[i] + kOnsetWithin;
        if (i + 1 < ticks.size() && ticks[i + 1] < limit)
            limit = ticks[i + 1];
        const auto onset = std::lower_bound(onsets.begin(), onsets.end(), ticks[i]);
        if (onset == onsets.end() || *onset >= limit)
            ++result.silent;
        else
            result.ms.push_back(Ms(*onset - ticks[i]));
    }
    return result;
}

double Percentile(std::vector<double> samples, double p)
{
    if (samples.empty())
        return std::nan("");
    std::sort(samples.begin(), samples.end());
    const std::size_t rank = std::size_t(std::ceil(p * double(samples.size())));
    return samples[std::max<std::size_t>(rank, 1) - 1];
}

// utime + stime of a process in clock ticks; -1 when it is gone.
long long CpuTicks(qint64 pid)
{
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text;
    if (!std::getline(stat, text))
        return -1;
    // The command name may hold spaces: count the fields after its closing parenthesis.
    std::istringstream fields(text.substr(text.rfind(')') + 2));
    std::string field;
    long long utime = 0;
    long long stime = 0;
    for (int i = 3; fields >> field; ++i) {
        if (i == 14)
            utime = std::stoll(field);
        if (i == 15) {
            stime = std::stoll(field);
            break;
        }
    }
    return utime + stime;
}

// The CPU time of each thread of a process, in ns (the scheduler's own count).
std::map<std::string, long long> ThreadCpuNs(qint64 pid)
{
    std::map<std::string, long long> threads;
    std::error_code error;
    for (const auto& task :
        std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task", error)) {
        std::ifstream schedstat(task.path() / "schedstat");
        long long ns = 0;
        if (schedstat >> ns)
            threads[task.path().filename().string()] = ns;
    }
    return threads;
}

// The CPU time the process spent between two readings, in seconds. Clock ticks (10 ms) are too
// coarse for an idle window's few tens of ms a minute, so the threads' ns counts are summed;
// when a thread ended in between, its time is only in the ticks, and they are used instead.
double CpuSecondsBetween(const std::map<std::string, long long>& before,
    const std::map<std::string, long long>& after, long long ticksBefore, long long ticksAfter)
{
    long long ns = 0;
    for (const auto& [thread, start] : before) {
        const auto end = after.find(thread);
        if (end == after.end())
            return double(ticksAfter - ticksBefore) / double(sysconf(_SC_CLK_TCK));
        ns += end->second - start;
    }
    for (const auto& [thread, end] : after)
        if (before.count(thread) == 0)
            ns += end;
    return double(ns) / 1e9;
}

struct CpuRun {
    double program = std::nan(""); // % of a core
    double server = std::nan("");
    int streams = -1;
};

// Starts the probe, lets it settle, and measures both over `seconds`.
CpuRun MeasureCpu(const QString& program, QStringList arguments, const QList<qint64>& serverPids, int seconds,
    const QProcessEnvironment& environment = QProcessEnvironment::systemEnvironment())
{
    // Start-up work (fonts, the first paints) goes on for a few seconds after the window shows.
    constexpr int kSettleS = 5;
    arguments << QStringLiteral("--seconds") << QString::number(seconds + kSettleS + 2);
    QProcess probe;
    probe.setProcessEnvironment(environment);
    probe.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    probe.setStandardOutputFile(QProcess::nullDevice());
    probe.start(program, arguments);
    CpuRun run;
    if (!probe.waitForStarted(10000))
        return run;
    QThread::sleep(kSettleS);
    struct Reading {
        std::map<std::string, long long> threads;
        long long ticks;
    };
    auto read = [](qint64 pid) { return Reading { ThreadCpuNs(pid), CpuTicks(pid) }; };
    std::vector<qint64> pids { probe.processId() };
    pids.insert(pids.end(), serverPids.begin(), serverPids.end());
    std::vector<Reading> before;
    for (const qint64 pid : pids)
        before.push_back(read(pid));
    const Clock::time_point t0 = Clock::now();
    QThread::sleep(seconds);
    std::vector<Reading> after;
    for (const qint64 pid : pids)
        after.push_back(read(pid));
    const double elapsed = std::chrono::duration<double>(Clock::now() - t0).count();
    run.streams = SinkInputCount();
    probe.waitForFinished((kSettleS + 10) * 1000);
    auto percent = [&](std::size_t i) {
        if (before[i].ticks < 0 || after[i].ticks < 0)
            return std::nan("");
        return CpuSecondsBetween(before[i].threads, after[i].threads, before[i].ticks, after[i].ticks)
            / elapsed * 100.0;
    };
    run.program = percent(0);
    run.server = 0;
    for (std::size_t i = 1; i < pids.size(); ++i)
        run.server += percent(i);
    return run;
}

bool gEachCue = false; // --latency-only: every cue's latency too, in order

void PrintLatency(const std::string& name, const Latency& latency)
{
    if (gEachCue) {
        std::string each = "   ";
        for (const double ms : latency.ms)
            each += " " + bench::Fixed(ms, 1);
        bench::Say(each);
    }
    bench::Say("  " + name + ": " + std::to_string(latency.ms.size()) + " of " + std::to_string(latency.ticks)
        + " cues heard, median " + bench::Fixed(bench::Summarize(latency.ms).median, 1)
        + " ms, 95th percentile " + bench::Fixed(Percentile(latency.ms, 0.95), 1) + " ms");
    if (latency.ms.empty()) {
        bench::Say("RESULT " + name + " nan nan nan ms 0");
        bench::Say("RESULT " + name + "_p95 nan nan nan ms 0");
        return;
    }
    bench::PrintResult(name, bench::Summarize(latency.ms), "ms", 1);
    bench::PrintResult(name + "_p95", Percentile(latency.ms, 0.95), "ms", 1);
}

void PrintCpu(const std::string& name, const CpuRun& run)
{
    bench::Say("  " + name + ": program " + bench::Fixed(run.program, 2) + " % of a core, server "
        + bench::Fixed(run.server, 2) + " %, " + std::to_string(run.streams) + " streams on the server");
    bench::PrintResult("cpu_" + name + "_program", run.program, "%core", 2);
    bench::PrintResult("cpu_" + name + "_server", run.server, "%core", 2);
    bench::PrintResult("cpu_" + name + "_streams", double(run.streams), "count", 0);
}

// What a stalled server (stopped with SIGSTOP) does to the thread that opens Qt's output: how
// long finding the device and starting the sink held it, and what the sink then said.
void PrintStalledOpen(const std::string& name, const QString& probe, const QList<qint64>& serverPids)
{
    constexpr int kLimitS = 60;
    for (const qint64 pid : serverPids)
        ::kill(pid_t(pid), SIGSTOP);
    const std::vector<std::string> lines = RunProbe(probe, { QStringLiteral("--open-only") }, kLimitS);
    for (const qint64 pid : serverPids)
        ::kill(pid_t(pid), SIGCONT);
    for (const std::string& line : lines) {
        std::istringstream fields(line);
        std::string word;
        double ms = 0;
        int state = 0;
        int error = 0;
        if (fields >> word >> ms >> state >> error && word == "OPENED") {
            bench::Say("  " + name + ": the opening thread held " + bench::Fixed(ms, 0)
                + " ms; then the sink's state " + std::to_string(state) + ", error " + std::to_string(error)
                + " (QAudio::State, QAudio::Error)");
            bench::PrintResult(name + "_held", ms, "ms", 0);
            return;
        }
    }
    bench::Say("  " + name + ": the opening thread held for more than " + std::to_string(kLimitS) + " s");
    bench::PrintResult(name + "_held", double(kLimitS) * 1000, "ms", 0);
}

// Its own stream first, then SDL with each buffer of --buffers.
std::vector<Route> Routes(int argc, char** argv)
{
    const std::string list = bench::StringOption(argc, argv, "--buffers").value_or("256,512,1024,2048");
    std::vector<Route> routes { Route { "stream", 0 } };
    std::istringstream items(list);
    for (std::string item; std::getline(items, item, ',');)
        routes.push_back(Route { item, std::stoi(item) });
    return routes;
}

} // namespace

int main(int argc, char** argv)
{
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    const bool quick = bench::QuickMode(argc, argv);
    const int cues = int(bench::IntOption(argc, argv, "--cues").value_or(quick ? 8 : 30));
    const int phaseMs = int(bench::IntOption(argc, argv, "--phase-ms").value_or(1500));
    const int cpuSeconds = int(bench::IntOption(argc, argv, "--cpu-seconds").value_or(quick ? 10 : 60));
    const std::vector<Route> routes = Routes(argc, argv);
    const bool latencyOnly = std::find_if(argv + 1, argv + argc, [](const char* arg) {
        return std::string_view(arg) == "--latency-only";
    }) != argv + argc;
    gEachCue = latencyOnly;
    QCoreApplication app(argc, argv);
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QTemporaryDir runtime; // the probes' own, as a desktop session would give them
    qputenv("XDG_RUNTIME_DIR", runtime.path().toLocal8Bit());

    // PulseAudio, and PipeWire through pipewire-pulse (which most desktops run now), one after
    // the other; each result's name begins with its server's.
    const auto runOn = [&](const QString& kind) -> bool {
        const std::string prefix = kind.toStdString() + "_";
        SoundServer server(QStringLiteral(QUIVREL_SOUND_SERVER_SCRIPT), kind);
        if (!server.Started()) {
            std::fprintf(stderr, "bench_sound_server: the private %s did not start\n", qPrintable(kind));
            return false;
        }
        qputenv("PULSE_SERVER", server.Address().toLocal8Bit());
        const QString quivrel = QStringLiteral(QUIVREL_SOUND_PROBE);
        const QString qmediaplayer = QStringLiteral(QUIVREL_QMEDIAPLAYER_PROBE);
        const QString qaudiosink = QStringLiteral(QUIVREL_QAUDIOSINK_PROBE);
        bench::Say("Through a private " + kind.toStdString() + " null sink; a cue every "
            + std::to_string(phaseMs) + " ms, " + std::to_string(cues) + " cues per route; CPU over "
            + std::to_string(cpuSeconds) + " s per case");

        bench::Say("Latency: phase-end tick to the cue's first audible sample at the sink's monitor");
        {
            MonitorListener monitor(server.Address().toStdString());
            if (!monitor.Error().empty() || !monitor.WaitUntilFlowing()) {
                std::fprintf(
                    stderr, "bench_sound_server: cannot record null.monitor: %s\n", monitor.Error().c_str());
                return false;
            }
            const int limitS = cues * phaseMs / 1000 + 30;
            for (const Route& route : routes) {
                const QStringList arguments = QStringList { QStringLiteral("--drill"),
                    QStringLiteral("--ticks"), QStringLiteral("--phase-ms"), QString::number(phaseMs),
                    QStringLiteral("--seconds"), QString::number((cues * phaseMs + phaseMs / 2) / 1000 + 1) }
                    + route.Arguments();
                const std::vector<std::string> ticks
                    = RunProbe(quivrel, arguments, limitS, route.Environment());
                PrintLatency(prefix + "sink_latency_quivrel_" + route.name, Pair(ticks, monitor.Onsets()));
            }
            // Qt's players, each where Qt Multimedia is installed.
            const std::pair<QString, std::string> others[]
                = { { qmediaplayer, "qmediaplayer" }, { qaudiosink, "qaudiosink" } };
            for (const auto& [probe, name] : others) {
                if (probe.isEmpty() || latencyOnly)
                    continue;
                const std::vector<std::string> ticks = RunProbe(probe,
                    { QStringLiteral("--phase-ms"), QString::number(phaseMs), QStringLiteral("--cues"),
                        QString::number(cues) },
                    limitS);
                PrintLatency(prefix + "sink_latency_" + name, Pair(ticks, monitor.Onsets()));
            }
        }

        if (latencyOnly)
            return true;
        bench::Say("CPU: utime+stime in % of one core");
        PrintCpu(prefix + "idle_quivrel", MeasureCpu(quivrel, {}, server.Pids(), cpuSeconds));
        PrintCpu(prefix + "idle_plain_qt",
            MeasureCpu(quivrel, { QStringLiteral("--plain") }, server.Pids(), cpuSeconds));
        PrintCpu(prefix + "idle_plain_qt_edit",
            MeasureCpu(quivrel, { QStringLiteral("--plain-edit") }, server.Pids(), cpuSeconds));
        for (const Route& route : routes)
            PrintCpu(prefix + "drill_" + route.name,
                MeasureCpu(quivrel, QStringList { QStringLiteral("--drill") } + route.Arguments(),
                    server.Pids(), cpuSeconds, route.Environment()));
        if (!qaudiosink.isEmpty()) {
            PrintCpu(prefix + "drill_qaudiosink",
                MeasureCpu(qaudiosink, { QStringLiteral("--drill") }, server.Pids(), cpuSeconds));
            PrintStalledOpen(prefix + "qaudiosink_open_stalled", qaudiosink, server.Pids());
        }
        return true;
    };
    const std::string servers = bench::StringOption(argc, argv, "--servers").value_or("pulseaudio,pipewire");
    std::istringstream kinds(servers);
    bool ok = true;
    for (std::string kind; std::getline(kinds, kind, ',');)
        ok = runOn(QString::fromStdString(kind)) && ok;
    return ok ? 0 : 1;
}
