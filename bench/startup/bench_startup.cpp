// Start-up time, peak memory and the CPU a drill costs.
//
// Time to the window: quivrel_startup_probe (the program's entry with a watch for the first
// expose of its window) is launched again and again. The launcher reads the monotonic clock
// just before posix_spawn; the probe reports, through a pipe, the monotonic times at which it
// reached main and at which its main window was first exposed. One unreported launch comes
// first, so every counted one starts with warm file caches.
//
// Peak memory: the real Quivrel executable is launched, left running for a while after its
// window is up, and ended with SIGTERM; wait4 gives its peak resident set. The probe's own peak
// at the moment its window appeared is reported beside it.
//
// CPU per drill minute: the real window in this process runs a drill of 1 s prepare and 1 s
// draw-and-anchor on the real timers with the real cues; getrusage(RUSAGE_SELF) (every thread:
// the event loop, Qt's and SDL's audio thread) is read every two drill cycles and scaled to a
// minute.
//
// Children and the window run offscreen (QT_QPA_PLATFORM, unless already set) with SDL's dummy
// audio driver (SDL_AUDIODRIVER, unless already set).
//
//     bench_startup [--runs N] [--program PATH] [--probe PATH] [--program-runs N]
//                   [--program-wait MS] [--drill-seconds N] [--quick]
#include "BenchSupport.h"
#include "CountingDialogs.h"
#include "CueCounter.h"

#include "app/Identity.h"
#include "core/Random.h"
#include "platform/Dialogs.h"
#include "platform/HighResolutionCounter.h"
#include "platform/TApplication.h"
#include "platform/TButton.h"
#include "ui/uMainFrm.h"

#include <QGuiApplication>
#include <QLineEdit>
#include <QTimer>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

#ifndef QUIVREL_PROGRAM
#define QUIVREL_PROGRAM ""
#endif
#ifndef QUIVREL_STARTUP_PROBE
#define QUIVREL_STARTUP_PROBE ""
#endif

constexpr int kProbeTimeoutMs = 30000;

long long Nanoseconds(Clock::time_point t)
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch()).count();
}

double CpuMs(const rusage& r)
{
    auto ms = [](const timeval& t) { return double(t.tv_sec) * 1000.0 + double(t.tv_usec) / 1000.0; };
    return ms(r.ru_utime) + ms(r.ru_stime);
}

// A launched child whose output goes to a log file, shown only when something went wrong.
class Launch {
public:
    Launch(const std::string& path, int reportFd)
    {
        char logName[] = "/tmp/quivrel-bench-XXXXXX";
        const int log = mkstemp(logName);
        if (log >= 0) {
            fLog = logName;
            close(log);
        }
        std::vector<std::string> env;
        for (char** e = environ; *e; ++e)
            env.emplace_back(*e);
        if (reportFd >= 0)
            env.push_back("QUIVREL_PROBE_FD=" + std::to_string(reportFd));
        std::vector<char*> envp;
        for (std::string& e : env)
            envp.push_back(e.data());
        envp.push_back(nullptr);
        std::string arg0 = path;
        char* argv[] = { arg0.data(), nullptr };

        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
        if (!fLog.empty()) {
            posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, fLog.c_str(), O_WRONLY | O_APPEND, 0);
            posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
        }
        started = Clock::now();
        if (posix_spawn(&fPid, path.c_str(), &actions, nullptr, argv, envp.data()) != 0)
            fPid = -1;
        posix_spawn_file_actions_destroy(&actions);
    }
    ~Launch()
    {
        if (fPid > 0 && !fReaped) {
            kill(fPid, SIGKILL);
            Reap();
        }
        if (!fLog.empty())
            unlink(fLog.c_str());
    }
    Launch(const Launch&) = delete;
    Launch& operator=(const Launch&) = delete;

    bool Running() const { return fPid > 0; }
    pid_t Pid() const { return fPid; }

    // Waits for the child to end; its status and resource use are kept.
    void Reap()
    {
        if (fPid <= 0 || fReaped)
            return;
        while (wait4(fPid, &fStatus, 0, &fUsage) < 0 && errno == EINTR) { }
        fReaped = true;
    }
    // True once the child has ended by itself (it is reaped then).
    bool Ended()
    {
        if (fReaped)
            return true;
        if (wait4(fPid, &fStatus, WNOHANG, &fUsage) == fPid)
            fReaped = true;
        return fReaped;
    }
    long long PeakRssKb() const { return fUsage.ru_maxrss; }
    int Status() const { return fStatus; }

    std::string Log() const
    {
        std::string text;
        if (std::FILE* f = std::fopen(fLog.c_str(), "r")) {
            char buffer[4096];
            std::size_t n;
            while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0)
                text.append(buffer, n);
            std::fclose(f);
        }
        return text;
    }

    Clock::time_point started;

private:
    pid_t fPid = -1;
    bool fReaped = false;
    int fStatus = 0;
    rusage fUsage {};
    std::string fLog;
};

std::string DescribeStatus(int status)
{
    if (WIFEXITED(status))
        return "exit code " + std::to_string(WEXITSTATUS(status));
    if (WIFSIGNALED(status))
        return "signal " + std::to_string(WTERMSIG(status));
    return "status " + std::to_string(status);
}

struct ProbeRun {
    double toMainMs = 0;
    double toWindowMs = 0;
    long long probeHwmKb = 0; // at the moment the window appeared
    long long peakRssKb = 0; // over the whole run, shut-down included
};

// One launch of the probe; nothing when it failed (with the reason on stderr).
std::optional<ProbeRun> RunProbe(const std::string& probe)
{
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0)
        return std::nullopt;
    // The child inherits the write end only.
    fcntl(fds[1], F_SETFD, 0);
    Launch child(probe, fds[1]);
    close(fds[1]);

    std::string report;
    pollfd p { fds[0], POLLIN, 0 };
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(kProbeTimeoutMs);
    while (child.Running()) {
        const auto left
            = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0 || poll(&p, 1, int(left)) <= 0)
            break;
        char buffer[256];
        const ssize_t n = read(fds[0], buffer, sizeof buffer);
        if (n <= 0)
            break;
        report.append(buffer, std::size_t(n));
    }
    close(fds[0]);

    long long mainNs = 0, exposedNs = 0, hwm = 0;
    const bool parsed
        = std::sscanf(report.c_str(), "main %lld exposed %lld hwm %lld", &mainNs, &exposedNs, &hwm) == 3;
    if (!parsed && child.Running())
        kill(child.Pid(), SIGKILL);
    child.Reap();
    if (!parsed || !WIFEXITED(child.Status()) || WEXITSTATUS(child.Status()) != 0) {
        std::fprintf(stderr, "bench_startup: the probe %s (%s)\n%s",
            parsed ? "failed after its window appeared" : "reported nothing",
            DescribeStatus(child.Status()).c_str(), child.Log().c_str());
        return std::nullopt;
    }
    const long long startNs = Nanoseconds(child.started);
    return ProbeRun { double(mainNs - startNs) / 1e6, double(exposedNs - startNs) / 1e6, hwm,
        child.PeakRssKb() };
}

// Peak resident memory of the real program, left running for waitMs; nothing when it ended on
// its own first.
std::optional<long long> ProgramPeakRssKb(const std::string& program, int waitMs)
{
    Launch child(program, -1);
    if (!child.Running()) {
        std::fprintf(stderr, "bench_startup: cannot launch %s\n", program.c_str());
        return std::nullopt;
    }
    const Clock::time_point until = Clock::now() + std::chrono::milliseconds(waitMs);
    while (Clock::now() < until) {
        if (child.Ended()) {
            std::fprintf(stderr, "bench_startup: %s ended by itself (%s)\n%s", program.c_str(),
                DescribeStatus(child.Status()).c_str(), child.Log().c_str());
            return std::nullopt;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    kill(child.Pid(), SIGTERM);
    child.Reap();
    return child.PeakRssKb();
}

struct DrillCpu {
    std::vector<double> msPerMinute; // one per measured stretch
    long long cues = 0;
    int boxes = 0;
};

// Runs the real window with a 1 s / 1 s drill and samples this process's CPU time every
// stretchMs for `stretches` stretches.
DrillCpu MeasureDrillCpu(int argc, char** argv, int stretches, int stretchMs)
{
    DrillCpu result;
    TApplication app(argc, argv, QuivrelIdentity());
    CountingDialogs dialogs("bench_startup");
    ProcessRandom().ReseedWith(ReadHighResolutionCounter());
    Application->Initialize();
    Application->CreateForm(frmMain);

    std::unique_ptr<bench::CueCounter> cues;
    QTimer sampler;
    sampler.setTimerType(Qt::PreciseTimer);
    rusage last {};
    Clock::time_point lastWall;
    QObject::connect(&sampler, &QTimer::timeout, &sampler, [&] {
        rusage now {};
        getrusage(RUSAGE_SELF, &now);
        const Clock::time_point wall = Clock::now();
        const double seconds = std::chrono::duration<double>(wall - lastWall).count();
        result.msPerMinute.push_back((CpuMs(now) - CpuMs(last)) * 60.0 / seconds);
        bench::Say("  stretch " + std::to_string(result.msPerMinute.size()) + ": "
            + bench::Fixed(CpuMs(now) - CpuMs(last), 1) + " ms CPU in " + bench::Fixed(seconds, 3) + " s");
        last = now;
        lastWall = wall;
        if (int(result.msPerMinute.size()) == stretches) {
            sampler.stop();
            result.cues = bench::CueCounter::Played();
            frmMain->close();
        }
    });
    QTimer::singleShot(0, &sampler, [&] {
        cues = std::make_unique<bench::CueCounter>();
        frmMain->findChild<QLineEdit*>(QStringLiteral("edPreparetime"))->setText(QStringLiteral("1"));
        frmMain->findChild<QLineEdit*>(QStringLiteral("edDrawAndAnchorTime"))->setText(QStringLiteral("1"));
        getrusage(RUSAGE_SELF, &last);
        lastWall = Clock::now();
        frmMain->findChild<TButton*>(QStringLiteral("BtnStart"))->click();
        sampler.start(stretchMs);
    });
    bench::Say("CPU per drill minute: " + std::to_string(stretches) + " stretches of "
        + std::to_string(stretchMs) + " ms, drill 1 s / 1 s, platform "
        + QGuiApplication::platformName().toStdString() + ", SDL audio driver "
        + std::getenv("SDL_AUDIODRIVER"));
    Application->Run();
    result.boxes = dialogs.count;
    return result;
}

} // namespace

int main(int argc, char** argv)
{
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    const bool quick = bench::QuickMode(argc, argv);
    const int runs = int(bench::IntOption(argc, argv, "--runs").value_or(quick ? 3 : 10));
    const int programRuns = int(bench::IntOption(argc, argv, "--program-runs").value_or(quick ? 2 : 5));
    const int programWaitMs = int(bench::IntOption(argc, argv, "--program-wait").value_or(1000));
    const int drillSeconds = int(bench::IntOption(argc, argv, "--drill-seconds").value_or(quick ? 8 : 20));
    const std::string program = bench::StringOption(argc, argv, "--program").value_or(QUIVREL_PROGRAM);
    const std::string probe = bench::StringOption(argc, argv, "--probe").value_or(QUIVREL_STARTUP_PROBE);
    if (runs < 1 || programRuns < 0 || programWaitMs < 0 || drillSeconds < 0) {
        std::fputs("bench_startup: --runs must be at least 1, the others at least 0\n", stderr);
        return 2;
    }

    // The launched programs and the window here share these settings.
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    setenv("SDL_AUDIODRIVER", "dummy", 0);
    bench::Say(std::string("Start-up: QT_QPA_PLATFORM=") + std::getenv("QT_QPA_PLATFORM")
        + " SDL_AUDIODRIVER=" + std::getenv("SDL_AUDIODRIVER"));

    // Launching comes first, while this process has no threads of Qt's or SDL's.
    bench::Say("Time to window: " + std::to_string(runs) + " launches of " + probe + " (after one warm-up)");
    if (!RunProbe(probe))
        return 1;
    std::vector<double> toMain, toWindow, probePeak;
    for (int i = 0; i < runs; ++i) {
        const std::optional<ProbeRun> run = RunProbe(probe);
        if (!run)
            return 1;
        toMain.push_back(run->toMainMs);
        toWindow.push_back(run->toWindowMs);
        probePeak.push_back(bench::KbToMiB(run->peakRssKb));
        bench::Say("  launch " + std::to_string(i + 1) + ": main after " + bench::Fixed(run->toMainMs, 1)
            + " ms, window exposed after " + bench::Fixed(run->toWindowMs, 1) + " ms, peak RSS "
            + bench::Fixed(bench::KbToMiB(run->probeHwmKb), 1) + " MiB at that moment, "
            + bench::Fixed(bench::KbToMiB(run->peakRssKb), 1) + " MiB over the run");
    }
    bench::PrintResult("startup_to_main", bench::Summarize(toMain), "ms", 1);
    bench::PrintResult("startup_to_window", bench::Summarize(toWindow), "ms", 1);
    bench::PrintResult("startup_probe_peak_rss", bench::Summarize(probePeak), "MiB", 1);

    if (programRuns > 0) {
        bench::Say("Peak memory: " + std::to_string(programRuns) + " launches of " + program
            + ", each ended after " + std::to_string(programWaitMs) + " ms");
        std::vector<double> peaks;
        for (int i = 0; i < programRuns; ++i) {
            const std::optional<long long> kb = ProgramPeakRssKb(program, programWaitMs);
            if (!kb)
                return 1;
            peaks.push_back(bench::KbToMiB(*kb));
        }
        bench::PrintResult("startup_peak_rss", bench::Summarize(peaks), "MiB", 1);
    }

    if (drillSeconds > 0) {
        constexpr int kStretchMs = 4000; // two drill cycles of 1 s + 1 s
        const int stretches = std::max(1, drillSeconds * 1000 / kStretchMs);
        const DrillCpu cpu = MeasureDrillCpu(argc, argv, stretches, kStretchMs);
        bench::Say(
            "  " + std::to_string(cpu.cues) + " cues played, " + std::to_string(cpu.boxes) + " boxes shown");
        if (int(cpu.msPerMinute.size()) != stretches || cpu.boxes != 0 || cpu.cues == 0) {
            std::fputs("bench_startup: the drill did not run cleanly\n", stderr);
            return 1;
        }
        bench::PrintResult("cpu_per_drill_minute", bench::Summarize(cpu.msPerMinute), "ms", 1);
    }
    return 0;
}
