// The application object's error reporting, the dispatcher, and the path helpers.
#include "TestSupport.h"

#include "app/Identity.h"
#include "platform/Dispatch.h"
#include "platform/Exception.h"
#include "platform/HighResolutionCounter.h"
#include "platform/Paths.h"
#include "platform/TApplication.h"

#include <QTemporaryDir>
#include <QtTest>

#include <chrono>
#include <exception>
#include <new>

class TestPlatform : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void errorBoxText_data();
    void errorBoxText();
    void identityHandedIn();
    void escapedErrorsReachErrorBox();
    void clickHandlerErrorIsReportedAndLoopGoesOn();
    void signalsAndPutOffCallsEnterTheDispatch();
    void timerHoldStopsTicksAndStartsFreshIntervals();
    void showRequest_data();
    void showRequest();
    void pathHelpers();
    void combine_data();
    void combine();
    void fileExists();
    void scopedInstallsPutBackWhatWasThere();
    void timersRunOnTheBackendsTheyAreGiven();
    void highResolutionCounterCountsNanoseconds();
    void qtTimerSwitchesOnAndOff();
};

void TestPlatform::errorBoxText_data()
{
    QTest::addColumn<QString>("message");
    QTest::addColumn<QString>("shown");
    QTest::newRow("plain") << "Filen /a/draw.mp3 findes ikke"
                           << "Filen /a/draw.mp3 findes ikke.";
    QTest::newRow("empty") << ""
                           << "";
    QTest::newRow("ends in full stop") << "Done."
                                       << "Done.";
    QTest::newRow("ends in '-' (45)") << "a-"
                                      << "a-";
    QTest::newRow("ends in '!' (33)") << "Oops!"
                                      << "Oops!";
    QTest::newRow("ends in '/' (47)") << "a/"
                                      << "a/.";
    QTest::newRow("ends in a digit") << "code 7"
                                     << "code 7.";
    QTest::newRow("ends in a letter outside ASCII")
        << QString::fromUtf8("Fil æ") << QString::fromUtf8("Fil æ.");
}

void TestPlatform::errorBoxText()
{
    QFETCH(QString, message);
    QFETCH(QString, shown);
    QCOMPARE(TApplication::ErrorBoxText(message), shown);
}

void TestPlatform::identityHandedIn()
{
    // An icon folder on disk in the theme's layout, with sizes the program's own icon lacks and
    // one image under a name that is not the desktop id.
    QTemporaryDir icons;
    QVERIFY(icons.isValid());
    for (const auto& [side, name] : { std::pair { 40, "org.example.Drill" },
             std::pair { 20, "org.example.Drill" }, std::pair { 64, "other" } }) {
        const QString folder = QStringLiteral("%1/%2x%2/apps").arg(icons.path()).arg(side);
        QVERIFY(QDir().mkpath(folder));
        QImage image(side, side, QImage::Format_ARGB32);
        image.fill(Qt::darkGreen);
        QVERIFY(image.save(folder + u'/' + QLatin1String(name) + QStringLiteral(".png")));
    }
    int argc = 0;
    TApplication app(
        argc, nullptr, { QStringLiteral("Drill"), QStringLiteral("org.example.Drill"), icons.path() });
    app.Initialize();
    QCOMPARE(app.Title(), QStringLiteral("Drill"));
    QCOMPARE(QApplication::applicationDisplayName(), QStringLiteral("Drill"));
    QCOMPARE(QGuiApplication::desktopFileName(), QStringLiteral("org.example.Drill"));
    QCOMPARE(QApplication::windowIcon().availableSizes(), (QList<QSize> { QSize(20, 20), QSize(40, 40) }));
}

void TestPlatform::escapedErrorsReachErrorBox()
{
    int argc = 0;
    TApplication app(argc, nullptr, QuivrelIdentity());
    RecordingDialogs dialogs;
    QVERIFY(!Dispatch([] { throw Exception(QStringLiteral("missing cue")); }));
    QVERIFY(Dispatch([] { throw EAbort(QStringLiteral("silent")); }) == false);
    QVERIFY(!Dispatch([] { throw std::runtime_error("bad thing"); }));
    QVERIFY(!Dispatch([] { throw 42; }));
    QVERIFY(Dispatch([] {}));

    QCOMPARE(dialogs.boxes.size(), size_t(3));
    for (const ShownBox& b : dialogs.boxes) {
        QCOMPARE(b.kind, BoxKind::Error);
        QCOMPARE(b.title, QStringLiteral("Error"));
    }
    QCOMPARE(dialogs.boxes[0].text, QStringLiteral("missing cue."));
    QCOMPARE(dialogs.boxes[1].text, QStringLiteral("bad thing."));
    QVERIFY(!dialogs.boxes[2].text.isEmpty());
}

void TestPlatform::clickHandlerErrorIsReportedAndLoopGoesOn()
{
    int argc = 0;
    TApplication app(argc, nullptr, QuivrelIdentity());
    RecordingDialogs dialogs;
    TButton button;
    int clicks = 0;
    button.SetOnClick(TNotifyEvent([&](void* sender) {
        QCOMPARE(sender, static_cast<void*>(&button));
        if (++clicks == 1)
            throw Exception(QStringLiteral("first click fails"));
    }));
    button.show();
    QTest::mouseClick(&button, Qt::LeftButton);
    QTest::mouseClick(&button, Qt::LeftButton);
    QCOMPARE(clicks, 2);
    QCOMPARE(dialogs.boxes.size(), size_t(1));
    QCOMPARE(dialogs.boxes[0].text, QStringLiteral("first click fails."));
}

// A source of Qt signals, as the media player and the box watch are.
class SignalSource : public QObject {
    Q_OBJECT
Q_SIGNALS:
    void Failed(const QString& message, std::exception_ptr error);
};

class SignalReceiver : public QObject {
    Q_OBJECT
public:
    void OnFailed(const QString& message, std::exception_ptr error)
    {
        received.append(message);
        if (error)
            DispatchError(error);
        else
            throw Exception(message);
    }
    void Later() { throw std::runtime_error("put off and failed"); }
    QStringList received;
};

void TestPlatform::signalsAndPutOffCallsEnterTheDispatch()
{
    int argc = 0;
    TApplication app(argc, nullptr, QuivrelIdentity());
    RecordingDialogs dialogs;
    SignalSource source;
    SignalReceiver receiver;
    ConnectDispatched(&source, &SignalSource::Failed, &receiver, &SignalReceiver::OnFailed);

    // Whatever the handler raises, or hands on, reaches the error box; nothing unwinds into the
    // code that emitted the signal (an escape would end this test as an unhandled exception).
    Q_EMIT source.Failed(QStringLiteral("raised in the handler"), nullptr);
    Q_EMIT source.Failed(QStringLiteral("handed on"), std::make_exception_ptr(std::bad_alloc()));
    QCOMPARE(receiver.received,
        QStringList({ QStringLiteral("raised in the handler"), QStringLiteral("handed on") }));
    QCOMPARE(dialogs.boxes.size(), size_t(2));
    QCOMPARE(dialogs.boxes[0].text, QStringLiteral("raised in the handler."));
    QCOMPARE(dialogs.boxes[1].text, QStringLiteral("std::bad_alloc."));

    PostDispatched(&receiver, &SignalReceiver::Later);
    QCOMPARE(dialogs.boxes.size(), size_t(2)); // once the event under way is over
    QTRY_COMPARE(dialogs.boxes.size(), size_t(3));
    QCOMPARE(dialogs.boxes[2].kind, BoxKind::Error);
    QCOMPARE(dialogs.boxes[2].text, QStringLiteral("put off and failed."));
}

void TestPlatform::timerHoldStopsTicksAndStartsFreshIntervals()
{
    ManualTimerClock clock;
    TTimer running(clock.Backends());
    running.SetInterval(100);
    TTimer stopped(clock.Backends());
    stopped.SetEnabled(false);
    TTimer enabledMeanwhile(clock.Backends());
    enabledMeanwhile.SetEnabled(false);
    enabledMeanwhile.SetInterval(300);
    int ticks = 0;
    running.SetOnTimer(TNotifyEvent([&](void*) { ++ticks; }));
    QVERIFY(clock.Advance());
    QCOMPARE(clock.Now(), std::int64_t(100));
    {
        const ScopedTimerHold hold;
        QVERIFY(clock.ArmedTimers().empty());
        QVERIFY(!clock.Advance());
        running.Tick(); // one the backend had sent before the hold
        QCOMPARE(ticks, 1);
        {
            const ScopedTimerHold inner; // its end is not the hold's end
            enabledMeanwhile.SetEnabled(true);
        }
        QVERIFY(clock.ArmedTimers().empty());
        QVERIFY(enabledMeanwhile.Enabled() && running.Enabled() && !stopped.Enabled());
    }
    // What is enabled starts a fresh interval now; what was off stays off.
    QCOMPARE(clock.ArmedTimers(), (std::vector<TTimer*> { &running, &enabledMeanwhile }));
    QVERIFY(clock.Advance());
    QCOMPARE(clock.Now(), std::int64_t(200));
    QCOMPARE(ticks, 2);
}

void TestPlatform::showRequest_data()
{
    QTest::addColumn<int>("command");
    QTest::addColumn<int>("state");
    QTest::newRow("none") << -1 << int(Qt::WindowNoState);
    QTest::newRow("SW_SHOWNORMAL") << 1 << int(Qt::WindowNoState);
    QTest::newRow("SW_SHOWMAXIMIZED") << 3 << int(Qt::WindowMaximized);
    QTest::newRow("SW_SHOWMINIMIZED") << 2 << int(Qt::WindowNoState);
    QTest::newRow("SW_SHOWMINNOACTIVE") << 7 << int(Qt::WindowMinimized);
}

void TestPlatform::showRequest()
{
    QFETCH(int, command);
    QFETCH(int, state);
    QWidget window;
    window.resize(310, 446);
    window.show();
    TApplication::ApplyShowRequest(&window, command);
    QCOMPARE(int(window.windowState()), state);
    QCOMPARE(window.testAttribute(Qt::WA_ShowWithoutActivating), command == 7);
}

void TestPlatform::pathHelpers()
{
    const QChar d = Paths::Delimiter();
    const QString exe = Paths::ExecutableFilePath();
    QVERIFY(QFileInfo(exe).isFile());
    QVERIFY(exe.endsWith(QStringLiteral("tst_platform")) || exe.endsWith(QStringLiteral("tst_platform.exe")));
    const QString folder = Paths::ExtractFilePath(exe);
    QVERIFY(folder.endsWith(d));
    QCOMPARE(folder + QFileInfo(exe).fileName(), exe);
    QCOMPARE(Paths::ExtractFilePath(QStringLiteral("name.mp3")), QString());
    QCOMPARE(Paths::IncludeTrailingPathDelimiter(QStringLiteral("a")), QStringLiteral("a") + d);
    QCOMPARE(Paths::IncludeTrailingPathDelimiter(QStringLiteral("a") + d), QStringLiteral("a") + d);
}

void TestPlatform::combine_data()
{
    const QString d = Paths::Delimiter();
#ifdef Q_OS_WIN
    const QString rooted = QStringLiteral("C:\\x.mp3");
#else
    const QString rooted = QStringLiteral("/x.mp3");
#endif
    QTest::addColumn<QString>("first");
    QTest::addColumn<QString>("second");
    QTest::addColumn<QString>("joined");
    QTest::newRow("folder with delimiter") << "snd" + d << "draw.mp3"
                                           << "snd" + d + "draw.mp3";
    QTest::newRow("folder without delimiter") << "snd"
                                              << "draw.mp3"
                                              << "snd" + d + "draw.mp3";
    QTest::newRow("empty first") << ""
                                 << "draw.mp3"
                                 << "draw.mp3";
    QTest::newRow("empty second") << "snd"
                                  << ""
                                  << "snd";
    QTest::newRow("rooted second") << "snd" << rooted << rooted;
    QTest::newRow("wildcards allowed") << "s*d?"
                                       << "a.mp3"
                                       << "s*d?" + d + "a.mp3";
    QTest::newRow("spaces and letters outside ASCII") << QString::fromUtf8("Bue lyd æøå") << "draw.mp3"
                                                      << QString::fromUtf8("Bue lyd æøå") + d + "draw.mp3";
}

void TestPlatform::combine()
{
    QFETCH(QString, first);
    QFETCH(QString, second);
    QFETCH(QString, joined);
    QCOMPARE(Paths::Combine(first, second), joined);
    QVERIFY_THROWS_EXCEPTION(EArgumentException, Paths::Combine(first + QChar(0) + "x", QStringLiteral("y")));
}

void TestPlatform::fileExists()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString file = dir.filePath("cue.mp3");
    QFile f(file);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.close();
    QVERIFY(QDir(dir.path()).mkdir("folder.mp3"));
    QVERIFY(Paths::FileExists(file));
    QVERIFY(!Paths::FileExists(dir.filePath("folder.mp3")));
    QVERIFY(!Paths::FileExists(dir.filePath("missing.mp3")));
    QVERIFY(!Paths::FileExists(QString()));
#ifndef Q_OS_WIN
    QVERIFY(QFile::link(file, dir.filePath("link.mp3")));
    QVERIFY(QFile::link(dir.filePath("gone.mp3"), dir.filePath("dangling.mp3")));
    QVERIFY(QFile::link(dir.filePath("folder.mp3"), dir.filePath("tofolder.mp3")));
    QVERIFY(Paths::FileExists(dir.filePath("link.mp3")));
    QVERIFY(!Paths::FileExists(dir.filePath("dangling.mp3")));
    QVERIFY(!Paths::FileExists(dir.filePath("tofolder.mp3")));
#endif
}

void TestPlatform::scopedInstallsPutBackWhatWasThere()
{
    // Two of each, nested: the inner one serves while it exists, then the outer one again.
    RecordingDialogs outerDialogs;
    {
        RecordingDialogs innerDialogs;
        ShowMessage(QStringLiteral("inner"));
        QCOMPARE(innerDialogs.boxes.size(), size_t(1));
    }
    ShowMessage(QStringLiteral("outer"));
    QCOMPARE(outerDialogs.boxes.size(), size_t(1));
    QCOMPARE(outerDialogs.boxes[0].text, QStringLiteral("outer"));

    QStringList handledBy;
    {
        const ScopedExceptionHandler outer([&](std::exception_ptr) { handledBy << "outer"; });
        {
            const ScopedExceptionHandler inner([&](std::exception_ptr) { handledBy << "inner"; });
            Dispatch([] { throw Exception(QStringLiteral("x")); });
        }
        Dispatch([] { throw Exception(QStringLiteral("x")); });
    }
    QCOMPARE(handledBy, (QStringList { "inner", "outer" }));

    const QChar separator = FormatSettings.DecimalSeparator;
    {
        const ScopedFormatSettings outer(TFormatSettings { u'\u066B' });
        {
            const ScopedFormatSettings inner(TFormatSettings { u'\u00B7' });
            QCOMPARE(FormatSettings.DecimalSeparator, QChar(u'\u00B7'));
        }
        QCOMPARE(FormatSettings.DecimalSeparator, QChar(u'\u066B'));
    }
    QCOMPARE(FormatSettings.DecimalSeparator, separator);
}

void TestPlatform::timersRunOnTheBackendsTheyAreGiven()
{
    // Two clocks: each drives the timers made with its backends and no other; a timer made
    // without backends runs on Qt's timers and is on neither clock.
    ManualTimerClock first;
    ManualTimerClock second;
    TTimer onFirst(first.Backends());
    TTimer onSecond(second.Backends());
    const TTimer onQt;
    QCOMPARE(first.Timers(), std::vector<TTimer*> { &onFirst });
    QCOMPARE(second.Timers(), std::vector<TTimer*> { &onSecond });
    QStringList ticked;
    onFirst.SetOnTimer(TNotifyEvent([&](void*) { ticked << "first"; }));
    onSecond.SetOnTimer(TNotifyEvent([&](void*) { ticked << "second"; }));
    QVERIFY(second.Advance());
    QVERIFY(first.Advance());
    QCOMPARE(ticked, (QStringList { "second", "first" }));
}

void TestPlatform::highResolutionCounterCountsNanoseconds()
{
#ifdef Q_OS_WIN
    QSKIP("QueryPerformanceCounter counts in units of its own frequency");
#else
    // Two readings around 2 ms of busy waiting timed by the steady clock, which reads the same
    // monotonic clock: the counter moves by at least the nanoseconds that passed, and not by
    // a second more. A millisecond count (the fallback), a microsecond count, a clock that
    // stands still or runs backwards all fail.
    using Steady = std::chrono::steady_clock;
    const std::uint64_t first = ReadHighResolutionCounter();
    const Steady::time_point start = Steady::now();
    Steady::time_point end = start;
    while (end - start < std::chrono::milliseconds(2))
        end = Steady::now();
    const std::uint64_t second = ReadHighResolutionCounter();
    const auto elapsed = static_cast<std::uint64_t>(std::chrono::nanoseconds(end - start).count());
    const std::uint64_t moved = second - first;
    QVERIFY2(moved >= elapsed && moved < elapsed + 1000000000u,
        qPrintable(QStringLiteral("moved %1 over %2 ns").arg(moved).arg(elapsed)));
#endif
}

// The timer on Qt's own clock, as the program runs it (no hand-driven clock here). Each check is
// made so that lateness of a busy machine cannot pass for the behaviour: a restarted interval is
// told by a lower bound, one left alone by an upper bound with a wide margin.
void TestPlatform::qtTimerSwitchesOnAndOff()
{
    QElapsedTimer since;
    QList<qint64> ticks; // ms after since was started
    TTimer timer;
    QVERIFY(timer.Enabled());
    QCOMPARE(timer.Interval(), 1000);
    timer.SetEnabled(false);
    timer.SetInterval(300);
    timer.SetOnTimer(TNotifyEvent([&](void* sender) {
        QCOMPARE(sender, static_cast<void*>(&timer));
        ticks << since.elapsed();
    }));

    // Switched on again 150 ms into an interval: a fresh interval starts then.
    since.start();
    timer.SetEnabled(true);
    QTest::qWait(150);
    const qint64 switchedAgain = since.elapsed();
    timer.SetEnabled(false);
    timer.SetEnabled(true);
    QTRY_VERIFY_WITH_TIMEOUT(!ticks.isEmpty(), 5000);
    QVERIFY2(ticks[0] >= switchedAgain + 295, qPrintable(QStringLiteral("ticked at %1 ms").arg(ticks[0])));

    // Enabled while enabled, 200 ms into an interval of 500: the interval under way goes on, so
    // the tick comes near 500 ms, not near 700.
    timer.SetEnabled(false);
    timer.SetInterval(500);
    ticks.clear();
    since.start();
    timer.SetEnabled(true);
    QTest::qWait(200);
    timer.SetEnabled(true);
    QTRY_VERIFY_WITH_TIMEOUT(!ticks.isEmpty(), 5000);
    QVERIFY2(ticks[0] >= 495 && ticks[0] < 650, qPrintable(QStringLiteral("ticked at %1 ms").arg(ticks[0])));

    // It repeats until switched off, and then no tick comes.
    timer.SetInterval(50);
    QTRY_VERIFY_WITH_TIMEOUT(ticks.size() >= 3, 5000);
    timer.SetEnabled(false);
    const qsizetype stoppedAt = ticks.size();
    QTest::qWait(300);
    QCOMPARE(ticks.size(), stoppedAt);
}

QTEST_MAIN(TestPlatform)
#include "tst_platform.moc"
