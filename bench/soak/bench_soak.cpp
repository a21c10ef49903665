// A long drill at the fastest pace the window allows: both times "0", so every 100 ms tick ends
// a phase and plays a cue. The real window, the real timers and the real cues run on SDL's disk
// audio driver, which mixes at real-time pace and writes the sound to /dev/null. Reports the
// resident memory after a warm-up and at the end, the cues played and the message or error
// boxes shown (none are expected). Built with sanitizers, it doubles as a leak and memory-error
// check of a long run.
//
// Not judged by time. Exits non-zero only when a box appeared or the drill stopped (no cue for
// kStallMs).
//
// With --stream the cues go through the player's own stream on the sound server that
// PULSE_SERVER names (bench/soak/stream_soak.sh starts a private one), and the phase ends are
// counted from the status line instead of SDL's mixer. With --stall-after S as well, the server
// (its processes in QUIVREL_SOUND_SERVER_PIDS, as stream_soak.sh gives them) is stopped S seconds
// in and let go on --stall-for seconds later (60 unless given); at the end the drill is stopped,
// and the resident memory a few seconds later is set beside the memory just before the stall. The
// player tells the archer once that cues do not reach the server: boxes are counted, and only
// more than one fails the run.
//
//     bench_soak [--seconds N] [--warmup N] [--quick] [--stream [--stall-after S [--stall-for S]]]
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
#include <QLabel>
#include <QLineEdit>
#include <QTimer>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include <signal.h>
#include <sys/types.h>

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kCheckMs = 500;
constexpr int kStallMs = 2000; // ten ticks without a cue: the drill has stopped
constexpr int kProgressEveryS = 30;

double RssMiB()
{
    return bench::KbToMiB(bench::ProcStatusKb("VmRSS").value_or(0));
}

// Sends signal to every process of the sound server that stream_soak.sh started.
void SignalServer(int signal)
{
    const QStringList pids
        = QString::fromLocal8Bit(qgetenv("QUIVREL_SOUND_SERVER_PIDS")).split(u' ', Qt::SkipEmptyParts);
    for (const QString& pid : pids)
        ::kill(pid_t(pid.toLongLong()), signal);
}

// Memory settles this long after Stop: the output goes back a second after the last cue.
constexpr int kSettleAfterStopMs = 3000;

} // namespace

int main(int argc, char** argv)
{
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    const bool quick = bench::QuickMode(argc, argv);
    const long long seconds = bench::IntOption(argc, argv, "--seconds").value_or(quick ? 20 : 180);
    const long long warmup = bench::IntOption(argc, argv, "--warmup").value_or(5);
    if (warmup < 0 || seconds <= warmup) {
        std::fputs("bench_soak: --seconds must be longer than --warmup\n", stderr);
        return 2;
    }

    bool stream = false;
    for (int i = 1; i < argc; ++i)
        stream = stream || std::string(argv[i]) == "--stream";
    const std::optional<long long> stallAfter = bench::IntOption(argc, argv, "--stall-after");
    const long long stallFor = bench::IntOption(argc, argv, "--stall-for").value_or(60);
    if (stallAfter
        && (!stream || qgetenv("QUIVREL_SOUND_SERVER_PIDS").isEmpty() || *stallAfter < warmup
            || *stallAfter + stallFor >= seconds)) {
        std::fputs("bench_soak: --stall-after needs --stream through stream_soak.sh, and a stall that ends "
                   "after the warm-up and before --seconds\n",
            stderr);
        return 2;
    }
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    if (stream) {
        unsetenv("SDL_AUDIODRIVER");
    } else {
        setenv("SDL_AUDIODRIVER", "disk", 0);
        setenv("SDL_DISKAUDIOFILE", "/dev/null", 0);
    }

    TApplication app(argc, argv, QuivrelIdentity());
    CountingDialogs dialogs("bench_soak");
    ProcessRandom().ReseedWith(ReadHighResolutionCounter());
    Application->Initialize();
    Application->CreateForm(frmMain);

    std::unique_ptr<bench::CueCounter> cues;
    Clock::time_point started;
    Clock::time_point lastCueSeen;
    long long lastCues = 0;
    bool stalled = false;
    bool finished = false; // the run reached its end (or its failure) here, not elsewhere
    bool warm = false;
    double rssStart = 0;
    long long cuesAtStart = 0;
    long long nextProgress = kProgressEveryS;
    double rssEnd = 0;
    double rssPeak = 0;
    long long cuesAtEnd = 0;
    double elapsedAtEnd = 0;
    enum class Stall { Before, During, After } stall = Stall::Before;
    double rssBeforeStall = 0;
    double rssAfterStop = 0;

    // On the stream route every phase end (a change of the status line) plays a cue.
    long long phaseEnds = 0;
    QString lastStatus;
    QTimer watchStatus;
    QObject::connect(&watchStatus, &QTimer::timeout, &watchStatus, [&] {
        const QString status = frmMain->findChild<QLabel*>(QStringLiteral("lblStatus"))->text();
        if (status != lastStatus && !lastStatus.isEmpty() && status != QLatin1String("Prepare"))
            ++phaseEnds;
        lastStatus = status;
    });
    if (stream)
        watchStatus.start(10);

    QTimer check;
    check.setTimerType(Qt::PreciseTimer);
    QObject::connect(&check, &QTimer::timeout, &check, [&] {
        const Clock::time_point now = Clock::now();
        const double elapsed = std::chrono::duration<double>(now - started).count();
        const long long played = stream ? phaseEnds : bench::CueCounter::Played();
        if (played != lastCues) {
            lastCues = played;
            lastCueSeen = now;
        } else if (now - lastCueSeen > std::chrono::milliseconds(kStallMs)) {
            stalled = true;
        }
        if (stallAfter && stall == Stall::Before && elapsed >= double(*stallAfter)) {
            stall = Stall::During;
            rssBeforeStall = RssMiB();
            SignalServer(SIGSTOP);
            bench::Say("  " + bench::Fixed(elapsed, 0) + " s: the server stopped for "
                + std::to_string(stallFor) + " s; RSS " + bench::Fixed(rssBeforeStall, 1) + " MiB");
        } else if (stall == Stall::During && elapsed >= double(*stallAfter + stallFor)) {
            stall = Stall::After;
            SignalServer(SIGCONT);
            bench::Say("  " + bench::Fixed(elapsed, 0) + " s: the server goes on; RSS "
                + bench::Fixed(RssMiB(), 1) + " MiB, " + std::to_string(dialogs.count) + " boxes");
        }
        const int boxesAllowed = stallAfter ? 1 : 0;
        if (!warm && elapsed >= double(warmup)) {
            warm = true;
            rssStart = RssMiB();
            cuesAtStart = played;
            bench::Say("  after the " + std::to_string(warmup) + " s warm-up: RSS "
                + bench::Fixed(rssStart, 1) + " MiB, " + std::to_string(played) + " cues");
        }
        if (elapsed >= double(nextProgress)) {
            nextProgress += kProgressEveryS;
            bench::Say("  " + bench::Fixed(elapsed, 0) + " s: RSS " + bench::Fixed(RssMiB(), 1) + " MiB, "
                + std::to_string(played) + " cues, " + std::to_string(dialogs.count) + " boxes");
        }
        if (stalled || dialogs.count > boxesAllowed || elapsed >= double(seconds)) {
            check.stop();
            finished = true;
            rssEnd = RssMiB();
            rssPeak = bench::KbToMiB(bench::ProcStatusKb("VmHWM").value_or(0));
            cuesAtEnd = played;
            elapsedAtEnd = elapsed;
            if (!stallAfter) {
                frmMain->close();
                return;
            }
            SignalServer(SIGCONT); // whatever happened, the server is never left stopped
            frmMain->findChild<TButton*>(QStringLiteral("Button1"))->click();
            QTimer::singleShot(kSettleAfterStopMs, frmMain, [&] {
                rssAfterStop = RssMiB();
                frmMain->close();
            });
        }
    });
    QTimer::singleShot(0, &check, [&] {
        cues = std::make_unique<bench::CueCounter>();
        frmMain->findChild<QLineEdit*>(QStringLiteral("edPreparetime"))->setText(QStringLiteral("0"));
        frmMain->findChild<QLineEdit*>(QStringLiteral("edDrawAndAnchorTime"))->setText(QStringLiteral("0"));
        started = lastCueSeen = Clock::now();
        frmMain->findChild<TButton*>(QStringLiteral("BtnStart"))->click();
        check.start(kCheckMs);
    });

    bench::Say("Soak: " + std::to_string(seconds)
        + " s of a drill with both times 0 (a cue per tick), platform "
        + QGuiApplication::platformName().toStdString()
        + (stream ? ", the player's own stream on "
                    + std::string(
                        std::getenv("PULSE_SERVER") ? std::getenv("PULSE_SERVER") : "the default server")
                  : ", SDL audio driver " + std::string(std::getenv("SDL_AUDIODRIVER")) + " to "
                    + std::getenv("SDL_DISKAUDIOFILE")));
    const int code = Application->Run();

    if (!finished) {
        std::fputs("bench_soak: the window closed before the run ended\n", stderr);
        return 1;
    }
    if (!warm)
        rssStart = rssEnd;
    const double measured = elapsedAtEnd - double(warmup);
    if (warm && measured > 0 && cuesAtEnd > cuesAtStart)
        bench::Say("  after warm-up: " + std::to_string(cuesAtEnd - cuesAtStart) + " cues in "
            + bench::Fixed(measured, 1) + " s, one every "
            + bench::Fixed(measured * 1000.0 / double(cuesAtEnd - cuesAtStart), 1) + " ms; RSS "
            + bench::Fixed(rssEnd - rssStart, 2) + " MiB more, peak " + bench::Fixed(rssPeak, 1) + " MiB");
    if (stallAfter) {
        bench::Say("  " + std::to_string(kSettleAfterStopMs / 1000) + " s after Stop: RSS "
            + bench::Fixed(rssAfterStop, 1) + " MiB, " + bench::Fixed(rssAfterStop - rssBeforeStall, 2)
            + " MiB more than before the stall");
        bench::PrintResult("stall_rss_before", rssBeforeStall, "MiB", 1);
        bench::PrintResult("stall_rss_after_stop", rssAfterStop, "MiB", 1);
    }
    bench::PrintResult("soak_rss_start", rssStart, "MiB", 1);
    bench::PrintResult("soak_rss_end", rssEnd, "MiB", 1);
    bench::PrintResult("soak_cues", double(cuesAtEnd), "count", 0);
    bench::PrintResult("soak_boxes", double(dialogs.count), "count", 0);
    if (code != 0)
        std::fprintf(stderr, "bench_soak: the window's event loop ended with %d\n", code);
    if (stalled)
        std::fputs("bench_soak: the drill stopped: no cue for 2 s\n", stderr);
    return stalled || dialogs.count > (stallAfter ? 1 : 0) || code != 0 ? 1 : 0;
}
