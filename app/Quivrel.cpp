// Quivrel: a drill timer for archery shot practice.
#include "app/Identity.h"
#include "core/Random.h"
#include "desktop/MediaRemote.h"
#include "desktop/ScreenSaver.h"
#include "platform/HighResolutionCounter.h"
#include "platform/TApplication.h"
#include "platform/TeardownWatchdog.h"
#include "ui/uMainFrm.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QString>
#include <QStringList>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>

namespace {

// How long Qt's teardown may take where it can hang (it takes a few milliseconds when it does
// not; cut short, only static destructors and atexit handlers are skipped), and how long the
// screen hold's give-back may take to leave for the bus before it.
constexpr int kTeardownLimitMs = 150;
constexpr int kDeliveryLimitMs = 250;

// --help and --version, answered on the terminal without a display: the exit code, or nothing
// when the window is to start. Anything else, Qt's own options such as -platform among them, is
// left to Qt. Read before any window system is touched, with an application object of its own
// that is gone before the real one is made.
std::optional<int> AnswerCommandLine(int argc, char** argv)
{
    if (argc < 2)
        return std::nullopt;
    QCoreApplication reader(argc, argv);
    QCoreApplication::setApplicationName(QuivrelIdentity().title);
    QCoreApplication::setApplicationVersion(QStringLiteral(QUIVREL_VERSION));
    QCommandLineParser parser;
    // "-reverse" is one of Qt's options, not -r -e -v ...
    parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
    parser.setApplicationDescription(QStringLiteral(
        "A drill timer for archery shot practice: it paces the archer through prepare and draw-and-anchor "
        "phases with sound cues, and says at random whether to shoot or let down.\n"
        "Qt's own options, such as -platform, are passed on to Qt."));
    const QCommandLineOption help(
        { QStringLiteral("h"), QStringLiteral("help") }, QStringLiteral("Shows this help and ends."));
    const QCommandLineOption version(
        { QStringLiteral("v"), QStringLiteral("version") }, QStringLiteral("Shows the version and ends."));
    parser.addOptions({ help, version });
    parser.parse(QCoreApplication::arguments()); // unknown options are Qt's business
    if (parser.isSet(help)) {
        std::fputs(qPrintable(parser.helpText()), stdout);
        return EXIT_SUCCESS;
    }
    if (parser.isSet(version)) {
        std::printf("%s %s\n", qPrintable(QCoreApplication::applicationName()),
            qPrintable(QCoreApplication::applicationVersion()));
        return EXIT_SUCCESS;
    }
    return std::nullopt;
}

// Without a display Qt aborts with a long message; say what is wrong in one line instead. Qt's
// -platform option (or --platform) names one too.
bool HasDisplay(int argc, char** argv)
{
#if defined(Q_OS_LINUX) || defined(Q_OS_FREEBSD)
    auto set = [](const char* name) {
        const char* value = std::getenv(name);
        return value && *value;
    };
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "-platform") == 0 || std::strcmp(argv[i], "--platform") == 0)
            return true;
    }
    return set("DISPLAY") || set("WAYLAND_DISPLAY") || set("QT_QPA_PLATFORM");
#else
    (void)argc;
    (void)argv;
    return true;
#endif
}

// The display variables that are set, as "DISPLAY=:1, QT_QPA_PLATFORM=wayland".
QString DisplaySettings()
{
    QStringList set;
    for (const char* name : { "DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM" }) {
        const QByteArray value = qgetenv(name);
        if (!value.isEmpty())
            set << QStringLiteral("%1=%2").arg(QLatin1String(name), QString::fromLocal8Bit(value));
    }
    return set.join(QStringLiteral(", "));
}

QtMessageHandler gQtMessages = nullptr;

// The command as it was typed, for the hint to run without a screen: "quivrel" where installed,
// a path to a build's Quivrel.
const char* gCommand = "quivrel";

// While the application object starts: Qt ends the process with abort() and a page about
// reinstalling when the display it was given cannot be reached (an X server that is not there,
// Wayland without a compositor). Its own warnings before that say which display failed; then
// the program ends as it does without a display, in one line and with exit code 1.
void EndIfDisplayUnreachable(QtMsgType type, const QMessageLogContext& context, const QString& message)
{
    if (type != QtFatalMsg) {
        if (gQtMessages != nullptr)
            gQtMessages(type, context, message);
        else
            std::fprintf(stderr, "%s\n", qPrintable(qFormatLogMessage(type, context, message)));
        return;
    }
    const QString settings = DisplaySettings();
    std::fprintf(stderr,
        "Quivrel: the display cannot be reached%s; to run without a screen use: xvfb-run %s\n",
        settings.isEmpty() ? "" : qPrintable(QStringLiteral(" (%1)").arg(settings)), gCommand);
    std::_Exit(EXIT_FAILURE); // Qt is half started: nothing of it is left to tear down
}

} // namespace

int main(int argc, char** argv)
{
    if (const std::optional<int> answered = AnswerCommandLine(argc, argv))
        return *answered;
    if (argc > 0 && argv[0] != nullptr && *argv[0] != '\0')
        gCommand = argv[0];
    if (!HasDisplay(argc, argv)) {
        std::fprintf(stderr,
            "Quivrel: no display found (DISPLAY and WAYLAND_DISPLAY are not set); "
            "to run without a screen use: xvfb-run %s\n",
            gCommand);
        return EXIT_FAILURE;
    }

    int exitCode = EXIT_SUCCESS;
    std::optional<TeardownWatchdog> watchdog;
    {
        gQtMessages = qInstallMessageHandler(EndIfDisplayUnreachable);
        TApplication app(argc, argv, QuivrelIdentity());
        qInstallMessageHandler(gQtMessages);
        ProcessRandom().ReseedWith(ReadHighResolutionCounter());
        Application->Initialize();
        Application->CreateForm(frmMain);
        exitCode = Application->Run(); // the window is destroyed when it returns
        // The window gave the screen hold back as it went; let that leave before Qt lets go of
        // the bus, so that the desktop hears it from the program and not from its absence.
        ScreenSaverInhibitor::DeliverReleases(kDeliveryLimitMs);
        if (TApplication::TeardownMayHang())
            watchdog.emplace(exitCode, kTeardownLimitMs);
    } // Qt's teardown
    watchdog.reset(); // it returned in time
    // A session bus that took the media remote's connection and never answered keeps Qt's bus
    // thread waiting for ever, and the exit handlers would wait for that thread: the program
    // ends here instead, as after a cut-short teardown.
    if (MediaRemote::Connecting()) {
        std::fflush(nullptr);
        std::_Exit(exitCode);
    }
    return exitCode;
}
