// How late a cue starts on the route a typical Qt program would take instead of ours:
// QMediaPlayer with a QAudioOutput, on whichever backend Qt Multimedia picks by default
// (QT_MEDIA_BACKEND chooses another).
//
// Each play does what the window does at a phase end, in Qt Multimedia's terms: drop the
// current source, set the cue file as the source and call play() at once. The drill's cue order
// is followed (draw, shoot, draw, dont_shoot, ...), so every play loads a file afresh. Measured
// on std::chrono::steady_clock:
//    from play   = play() called -> first positionChanged with a position above 0
//    from load   = setSource() called -> the same report (the counterpart of our tick -> sound)
// A position report is what such a program can know of its sound; it is not the sound itself,
// and the backend may report the position on a timer of its own (the gap between reports is
// printed), which puts a floor under both figures. So one more figure estimates when playback
// began: the time of the first report less the position it reports (the media time played by
// then, on the pipeline's clock):
//    onset estimate = first report - reported position - play() called
// A play counts as "no sound" when it brings no such report within --timeout-ms, also while the
// player claims to be playing, when the cue reaches its end unreported, or when the player
// reports an error. After a play that sounded, the cue is left to end (at most 1.5 s) as it
// would in a drill.
//
// Some backends crash or hang without an audio device, so the plays run in a child process
// (this same executable with --child) that reports each play as one line. The parent counts
// every play the child never reported, because it died or ran out of time (--budget-s), as a
// failure, and prints the results either way.
//
//     bench_qt_multimedia_latency [--plays N] [--timeout-ms MS] [--budget-s S] [--quick]
#include "BenchSupport.h"

#include <QAudioDevice>
#include <QAudioOutput>
#include <QCoreApplication>
#include <QDir>
#include <QEventLoop>
#include <QFileInfo>
#include <QGuiApplication>
#include <QMediaDevices>
#include <QMediaPlayer>
#include <QProcess>
#include <QTimer>
#include <QUrl>

#include <charconv>
#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

// The cues in the order a drill plays them after get-ready.
const char* const kCueOrder[] = { "draw.mp3", "shoot.mp3", "draw.mp3", "dont_shoot.mp3" };

constexpr auto kLetCueEnd = std::chrono::milliseconds(1500);

double Ms(Clock::duration d)
{
    return std::chrono::duration<double, std::milli>(d).count();
}

std::string Text(const QString& s)
{
    return s.toStdString();
}

// One line per play from the child:
//    PLAY <index> <file> ok <from play ms> <from load ms> <reported position ms>
//    PLAY <index> <file> nosound <kind of failure> -- <details of this play>
constexpr std::string_view kPlayTag = "PLAY ";

struct Options {
    int plays;
    int timeoutMs;
    int budgetS;
};

// ---- Child: the plays ---------------------------------------------------------------------

QString StateName(QMediaPlayer::PlaybackState state)
{
    switch (state) {
    case QMediaPlayer::StoppedState:
        return QStringLiteral("stopped");
    case QMediaPlayer::PlayingState:
        return QStringLiteral("playing");
    case QMediaPlayer::PausedState:
        return QStringLiteral("paused");
    }
    return QStringLiteral("?");
}

QString StatusName(QMediaPlayer::MediaStatus status)
{
    switch (status) {
    case QMediaPlayer::NoMedia:
        return QStringLiteral("NoMedia");
    case QMediaPlayer::LoadingMedia:
        return QStringLiteral("LoadingMedia");
    case QMediaPlayer::LoadedMedia:
        return QStringLiteral("LoadedMedia");
    case QMediaPlayer::StalledMedia:
        return QStringLiteral("StalledMedia");
    case QMediaPlayer::BufferingMedia:
        return QStringLiteral("BufferingMedia");
    case QMediaPlayer::BufferedMedia:
        return QStringLiteral("BufferedMedia");
    case QMediaPlayer::EndOfMedia:
        return QStringLiteral("EndOfMedia");
    case QMediaPlayer::InvalidMedia:
        return QStringLiteral("InvalidMedia");
    }
    return QStringLiteral("?");
}

int RunPlays(const Options& options)
{
    const QString soundFolder
        = QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral("sounds"));
    for (const char* name : kCueOrder)
        if (!QFileInfo(QDir(soundFolder).filePath(QString::fromLatin1(name))).isFile()) {
            std::fprintf(stderr,
                "bench_qt_multimedia_latency: %s is missing from the sounds folder beside the bench\n", name);
            return 1;
        }

    const QByteArray backend = qgetenv("QT_MEDIA_BACKEND");
    const QAudioDevice device = QMediaDevices::defaultAudioOutput();
    bench::Say("Qt Multimedia " + std::string(qVersion()) + ", backend "
        + (backend.isEmpty() ? std::string("default") : "\"" + backend.toStdString() + "\"") + "; "
        + std::to_string(QMediaDevices::audioOutputs().size())
        + " audio outputs, default: " + (device.isNull() ? std::string("none") : Text(device.description())));

    QMediaPlayer player;
    QAudioOutput output;
    player.setAudioOutput(&output);

    // What the current play is waiting for.
    QEventLoop* waiting = nullptr;
    bool measuring = false;
    std::optional<Clock::time_point> firstReport;
    std::optional<Clock::time_point> lastReport;
    qint64 firstPosition = 0;
    QString error;
    std::vector<double> reportGaps; // between consecutive position reports while a cue plays
    std::optional<Clock::time_point> endedAt;
    std::optional<Clock::time_point> playingAt;
    int reports = 0; // position reports of any value during the play

    QObject::connect(&player, &QMediaPlayer::positionChanged, &player, [&](qint64 position) {
        const Clock::time_point now = Clock::now();
        if (!measuring)
            return;
        ++reports;
        if (position <= 0)
            return;
        if (lastReport)
            reportGaps.push_back(Ms(now - *lastReport));
        lastReport = now;
        if (!firstReport) {
            firstReport = now;
            firstPosition = position;
            if (waiting)
                waiting->quit();
        }
    });
    QObject::connect(
        &player, &QMediaPlayer::errorOccurred, &player, [&](QMediaPlayer::Error, const QString& message) {
            if (!measuring)
                return;
            error = message.isEmpty() ? QStringLiteral("unnamed error") : message;
            if (waiting)
                waiting->quit();
        });
    QObject::connect(
        &player, &QMediaPlayer::mediaStatusChanged, &player, [&](QMediaPlayer::MediaStatus status) {
            if (status == QMediaPlayer::EndOfMedia && measuring && !endedAt) {
                endedAt = Clock::now();
                if (waiting)
                    waiting->quit();
            }
        });
    QObject::connect(
        &player, &QMediaPlayer::playbackStateChanged, &player, [&](QMediaPlayer::PlaybackState state) {
            if (state == QMediaPlayer::PlayingState && measuring && !playingAt)
                playingAt = Clock::now();
        });

    auto wait = [&](std::chrono::milliseconds limit, auto done) {
        QEventLoop loop;
        QTimer timer;
        timer.setSingleShot(true);
        QObject::connect(&timer, &QTimer::timeout, &loop, &QEventLoop::quit);
        const Clock::time_point deadline = Clock::now() + limit;
        waiting = &loop;
        while (!done() && Clock::now() < deadline) {
            timer.start(std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now())
                + std::chrono::milliseconds(1));
            loop.exec();
        }
        waiting = nullptr;
    };

    for (int i = 0; i < options.plays; ++i) {
        const char* name = kCueOrder[std::size_t(i) % std::size(kCueOrder)];
        const QUrl url = QUrl::fromLocalFile(QDir(soundFolder).filePath(QString::fromLatin1(name)));
        firstReport.reset();
        lastReport.reset();
        error.clear();
        endedAt.reset();
        playingAt.reset();
        reports = 0;

        player.setSource(QUrl()); // the cue before stops here, as in the window
        measuring = true;
        const Clock::time_point loadCall = Clock::now();
        player.setSource(url);
        const Clock::time_point playCall = Clock::now();
        player.play();
        // A cue that ends unreported will not be reported later.
        wait(std::chrono::milliseconds(options.timeoutMs),
            [&] { return firstReport || !error.isEmpty() || endedAt; });

        const std::string head = std::string(kPlayTag) + std::to_string(i + 1) + ' ' + name + ' ';
        if (firstReport) {
            bench::Say(head + "ok " + bench::Fixed(Ms(*firstReport - playCall), 3) + ' '
                + bench::Fixed(Ms(*firstReport - loadCall), 3) + ' ' + std::to_string(firstPosition));
            wait(kLetCueEnd, [&] { return endedAt || !error.isEmpty(); });
        } else {
            const std::string details = "player " + Text(StateName(player.playbackState())) + ", "
                + Text(StatusName(player.mediaStatus())) + ", playing state "
                + (playingAt ? "after " + bench::Fixed(Ms(*playingAt - playCall), 1) + " ms"
                             : std::string("never"))
                + ", " + std::to_string(reports) + " position reports of 0";
            if (!error.isEmpty())
                bench::Say(head + "nosound error: " + Text(error.simplified()) + " -- " + details);
            else if (endedAt)
                bench::Say(head + "nosound the cue ended without a position above 0 -- ended "
                    + bench::Fixed(Ms(*endedAt - playCall), 1) + " ms after play(), " + details);
            else
                bench::Say(head + "nosound no position report within " + std::to_string(options.timeoutMs)
                    + " ms -- " + details);
        }
        measuring = false;
        player.stop();
    }
    if (!reportGaps.empty()) {
        const bench::Summary gaps = bench::Summarize(reportGaps);
        bench::Say("Position reports while a cue plays: every " + bench::Fixed(gaps.median, 1)
            + " ms (median, " + bench::Fixed(gaps.min, 1) + "-" + bench::Fixed(gaps.max, 1) + ")");
    }
    return 0;
}

// ---- Parent: runs the child and counts --------------------------------------------------

struct Tally {
    std::vector<double> fromPlay;
    std::vector<double> fromLoad;
    std::vector<double> onsetEstimate;
    std::map<std::string, int> reasons; // why plays made no sound
    int reported = 0;
};

void TakeLine(const std::string& line, Tally& tally)
{
    if (line.rfind(kPlayTag, 0) != 0) {
        bench::Say(line); // the child's own readable lines
        return;
    }
    ++tally.reported;
    // PLAY <index> <file> <verdict> ...
    std::vector<std::string> fields;
    std::size_t start = 0;
    for (int i = 0; i < 4; ++i) {
        const std::size_t space = line.find(' ', start);
        fields.push_back(line.substr(start, space == std::string::npos ? std::string::npos : space - start));
        start = space == std::string::npos ? line.size() : space + 1;
    }
    const std::string rest = line.substr(start);
    if (fields[3] == "ok") {
        double numbers[3] = {};
        const char* at = rest.data();
        const char* const end = rest.data() + rest.size();
        bool read = true;
        for (double& number : numbers) {
            const auto [next, error] = std::from_chars(at, end, number);
            read = read && error == std::errc();
            at = next < end ? next + 1 : end;
        }
        if (!read) {
            ++tally.reasons["unreadable report: " + rest];
            return;
        }
        const auto [fromPlay, fromLoad, position] = numbers;
        tally.fromPlay.push_back(fromPlay);
        tally.fromLoad.push_back(fromLoad);
        tally.onsetEstimate.push_back(fromPlay - position);
        bench::Say("  play " + fields[1] + " " + fields[2] + ": first position report "
            + bench::Fixed(fromPlay, 1) + " ms after play() (" + bench::Fixed(fromLoad, 1)
            + " ms after setSource()) at position " + bench::Fixed(position, 0) + " ms");
        return;
    }
    const std::size_t split = rest.find(" -- ");
    ++tally.reasons[rest.substr(0, split)];
    bench::Say("  play " + fields[1] + " " + fields[2] + ": no sound: " + rest);
}

// With no sample at all the figures are "nan", never a zero that reads like a time.
void PrintTimes(std::string_view metric, const std::vector<double>& samples)
{
    if (samples.empty())
        bench::Say("RESULT " + std::string(metric) + " nan nan nan ms 0");
    else
        bench::PrintResult(metric, bench::Summarize(samples), "ms", 2);
}

int RunParent(int argc, char** argv, const Options& options)
{
    QCoreApplication app(argc, argv);
    QStringList arguments = QCoreApplication::arguments().mid(1);
    arguments << QStringLiteral("--child");

    QProcess child;
    child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    child.start(QCoreApplication::applicationFilePath(), arguments);
    Tally tally;
    std::string why;
    if (!child.waitForStarted(10000)) {
        why = "the child process did not start: " + Text(child.errorString());
    } else {
        const Clock::time_point deadline = Clock::now() + std::chrono::seconds(options.budgetS);
        std::string pending;
        auto drain = [&] {
            pending += child.readAllStandardOutput().toStdString();
            for (std::size_t newline; (newline = pending.find('\n')) != std::string::npos;) {
                TakeLine(pending.substr(0, newline), tally);
                pending.erase(0, newline + 1);
            }
        };
        while (child.state() != QProcess::NotRunning && Clock::now() < deadline) {
            child.waitForReadyRead(200);
            drain();
        }
        if (child.state() != QProcess::NotRunning) {
            why = "the child ran out of its " + std::to_string(options.budgetS) + " s and was stopped";
            child.kill();
            child.waitForFinished(5000);
        }
        drain();
        if (!pending.empty())
            TakeLine(pending, tally);
        // After a crash Qt gives the signal's number as the exit code.
        if (why.empty() && child.exitStatus() == QProcess::CrashExit)
            why = "the child crashed (signal " + std::to_string(child.exitCode()) + ")";
        else if (why.empty() && child.exitCode() != 0)
            why = "the child exited with code " + std::to_string(child.exitCode());
    }

    const int notRun = options.plays - tally.reported;
    if (!why.empty())
        bench::Say("  " + why + " after " + std::to_string(tally.reported) + " of "
            + std::to_string(options.plays) + " plays");
    int noSound = 0;
    for (const auto& [reason, count] : tally.reasons) {
        bench::Say("  " + std::to_string(count) + " plays without sound: " + reason);
        noSound += count;
    }
    const int failures = noSound + std::max(notRun, 0);
    bench::Say("  " + std::to_string(options.plays) + " plays: " + std::to_string(tally.fromPlay.size())
        + " reported a position, " + std::to_string(noSound) + " without sound, "
        + std::to_string(std::max(notRun, 0)) + " never ran");
    bench::Say("  cue_latency_qtmultimedia: play() -> first position report above 0: set it beside "
               "cue_latency_sdl_from_play (Play() returned -> first buffer with sound handed to the device)");
    bench::Say("  cue_latency_qtmultimedia_from_load: setSource() -> the same report: set it beside "
               "cue_latency_sdl (phase-end tick, which loads and plays, -> first buffer with sound)");
    bench::Say("  cue_onset_estimate_qtmultimedia: play() -> first report less its position: when playback "
               "began by the pipeline's own clock, an estimate");
    PrintTimes("cue_latency_qtmultimedia", tally.fromPlay);
    PrintTimes("cue_latency_qtmultimedia_from_load", tally.fromLoad);
    PrintTimes("cue_onset_estimate_qtmultimedia", tally.onsetEstimate);
    bench::PrintResult("cue_failures_qtmultimedia",
        bench::Summary { double(failures), double(failures), double(failures), std::size_t(options.plays) },
        "plays", 0);
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    const bool quick = bench::QuickMode(argc, argv);
    Options options {};
    options.plays = int(bench::IntOption(argc, argv, "--plays").value_or(quick ? 10 : 50));
    options.timeoutMs = int(bench::IntOption(argc, argv, "--timeout-ms").value_or(3000));
    options.budgetS = int(bench::IntOption(argc, argv, "--budget-s").value_or(quick ? 40 : 110));
    if (options.plays < 1 || options.plays > 100000 || options.timeoutMs < 1 || options.timeoutMs > 600000
        || options.budgetS < 1) {
        std::fputs(
            "bench_qt_multimedia_latency: --plays, --timeout-ms and --budget-s must be positive\n", stderr);
        return 2;
    }
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");

    bool child = false;
    for (int i = 1; i < argc; ++i)
        child = child || std::string_view(argv[i]) == "--child";
    if (!child)
        return RunParent(argc, argv, options);
    QGuiApplication app(argc, argv);
    return RunPlays(options);
}
