// The drill window against a real sound server of its own, PulseAudio or PipeWire (named by
// QUIVREL_SOUND_SERVER), each with a null sink whose monitor the test records: the cues are
// heard there, the program holds a stream only while a drill runs, and a server that is missing
// or goes away costs a message box at a cue, never a crash or a hang. The player takes its own
// stream on the server when SDL_AUDIODRIVER is unset, and SDL's when it names the server's
// protocol: the test runs once for each. The drill's ticks are
// delivered by hand; only the server's own doings (sound at the sink, a stream that goes) are
// waited for.
#include "AudioThreads.h"
#include "SoundServer.h"
#include "TestSupport.h"

#include "sound/TMediaPlayer.h"

#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

namespace {

const QString kScript = QStringLiteral(QUIVREL_SOUND_SERVER_SCRIPT);
// Speech cues have soft parts; this is well above the null sink's silence and the decoders' tails.
constexpr int kAudible = 1000;
// A cue has ended after this much quiet.
constexpr qint64 kQuietAfterCue = Bytes(250);
// How long a server may take to play a cue: a PulseAudio null sink that was idle renders in
// blocks of two seconds until it notices a stream's short latency.
constexpr qint64 kCueWithin = Bytes(4000);

QString Kind()
{
    return qEnvironmentVariable("QUIVREL_SOUND_SERVER", QStringLiteral("pulseaudio"));
}

// The player's own stream, not SDL's.
bool OwnStream()
{
    return qEnvironmentVariableIsEmpty("SDL_AUDIODRIVER");
}

// The window plays its cues through the server at address from now on.
void UseServer(const QString& address)
{
    qputenv("PULSE_SERVER", address.toLocal8Bit());
}

TMediaPlayer* Player(const WindowFixture& w)
{
    return w.Get<TMediaPlayer>("MediaPlayer1");
}

struct Cue {
    qint64 onset;
    qint64 length; // up to the start of the quiet after it
};

// The next cue that the monitor hears after from.
std::optional<Cue> HearCue(const RawRecording& monitor, qint64 from)
{
    const std::optional<qint64> onset = monitor.FindSound(from, kCueWithin, kAudible);
    if (!onset)
        return std::nullopt;
    const std::optional<qint64> end = monitor.FindQuiet(*onset, kQuietAfterCue, kCueWithin, kAudible);
    if (!end)
        return std::nullopt;
    return Cue { *onset, *end - *onset };
}

} // namespace

class TestSoundServer : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void init();
    void streamOnlyWhileTheDrillRuns();
    void serverMissingOrGone_data();
    void serverMissingOrGone();
    void slowCloseNeverHoldsUpTheWindow();

private:
    QTemporaryDir fHome;
};

void TestSoundServer::initTestCase()
{
    // Nothing of the machine's own sound set-up is read or written: the client side of
    // PulseAudio keeps its files under these.
    QVERIFY(fHome.isValid());
    qputenv("HOME", fHome.path().toLocal8Bit());
    qputenv("XDG_CONFIG_HOME", fHome.filePath(QStringLiteral("config")).toLocal8Bit());
    qputenv("XDG_RUNTIME_DIR", fHome.path().toLocal8Bit());
    QVERIFY2(
        OwnStream() || qgetenv("SDL_AUDIODRIVER") == "pulseaudio" || qgetenv("SDL_AUDIODRIVER") == "pipewire",
        "SDL_AUDIODRIVER must be unset or name the sound server's protocol");
    qInfo("sound server: %s, route: %s", qPrintable(Kind()),
        OwnStream() ? "the player's own stream"
                    : qPrintable(QStringLiteral("SDL's %1 driver").arg(qgetenv("SDL_AUDIODRIVER"))));
}

void TestSoundServer::init()
{
    // The windows of an earlier test may still be closing their output.
    QTRY_COMPARE_WITH_TIMEOUT(AudioThreads(), QStringList(), 10000);
}

void TestSoundServer::streamOnlyWhileTheDrillRuns()
{
    SoundServer server(kScript, Kind());
    QVERIFY(server.Started());
    UseServer(server.Address());
    MonitorRecording monitor;
    QVERIFY(monitor.Flowing());

    WindowFixture w;
    w.Edit("edPreparetime")->setText("0,1");
    w.Edit("edDrawAndAnchorTime")->setText("0,1");
    QCOMPARE(SinkInputCount(), 0);

    qint64 before = monitor.Size();
    w.Button("BtnStart")->click();
    QCOMPARE(SinkInputCount(), 1);
    // The route asked for, and no other.
    const QStringList threads = AudioThreads();
    QVERIFY2(OwnStream() ? threads == QStringList { QStringLiteral("PulseCues") }
                         : !threads.contains(QStringLiteral("PulseCues")),
        qPrintable(threads.join(u' ')));
    // The get-ready cue, heard at the sink.
    const std::optional<Cue> getReady = HearCue(monitor, before);
    QVERIFY(getReady);
    // Between cues the player's own stream rests, corked: the server has nothing to do for it.
    if (OwnStream())
        QTRY_COMPARE_WITH_TIMEOUT(CorkedSinkInputCount(), 1, 5000);

    // A draw cue that plays out while the drill goes on, and one that Stop interrupts.
    before = monitor.Size();
    QCOMPARE(w.TicksUntilStatusChanges(), 1);
    QCOMPARE(w.Status(), StatusText::PrepareDone);
    const std::optional<Cue> whole = HearCue(monitor, before);
    QVERIFY(whole);
    before = monitor.Size();
    QCOMPARE(w.TicksUntilStatusChanges(), 1); // the verdict and its cue
    QVERIFY(HearCue(monitor, before));
    before = monitor.Size();
    QCOMPARE(w.TicksUntilStatusChanges(), 1);
    QCOMPARE(w.Status(), StatusText::PrepareDone);
    w.Button("Button1")->click();
    QCOMPARE(SinkInputCount(), 1); // the cue plays on
    const std::optional<Cue> stopped = HearCue(monitor, before);
    QVERIFY(stopped);
    // All of it: a cut would leave a few ms of it. (A busy machine may stretch a cue with a
    // dropout, never shorten it.)
    QVERIFY2(stopped->length + Bytes(50) >= whole->length,
        qPrintable(QStringLiteral("%1 vs %2 bytes").arg(stopped->length).arg(whole->length)));

    // Once it has ended, the stream goes, and so do the threads that served it.
    QTRY_COMPARE_WITH_TIMEOUT(SinkInputCount(), 0, 5000);
    QTRY_COMPARE(AudioThreads(), QStringList());
    QVERIFY(w.dialogs.boxes.empty());
}

void TestSoundServer::serverMissingOrGone_data()
{
    QTest::addColumn<bool>("thereAtStart");
    QTest::newRow("missing at start") << false;
    QTest::newRow("gone during the drill") << true;
}

void TestSoundServer::serverMissingOrGone()
{
    QFETCH(bool, thereAtStart);
    std::unique_ptr<SoundServer> server;
    QTemporaryDir nowhere;
    if (thereAtStart) {
        server = std::make_unique<SoundServer>(kScript, Kind());
        QVERIFY(server->Started());
        UseServer(server->Address());
    } else {
        UseServer(QStringLiteral("unix:") + nowhere.filePath(QStringLiteral("native")));
    }
    WindowFixture w;
    w.Edit("edPreparetime")->setText("0,1");
    w.Edit("edDrawAndAnchorTime")->setText("0,1");
    w.Button("BtnStart")->click();
    if (thereAtStart) {
        QCOMPARE(SinkInputCount(), 1);
        server.reset();
        QTRY_VERIFY(Player(w)->OutputLost());
    }
    QVERIFY(w.dialogs.boxes.empty()); // the get-ready cue is a courtesy

    // Each cue of this drill is a message box, and the drill goes on.
    const QString reason = thereAtStart ? QStringLiteral("the audio output has gone away")
                                        : QStringLiteral("no audio output device could be opened");
    for (std::size_t cue = 1; cue <= 2; ++cue) {
        QCOMPARE(w.TicksUntilStatusChanges(), 1);
        QCOMPARE(w.dialogs.boxes.size(), cue);
        QCOMPARE(w.dialogs.boxes.back().kind, BoxKind::Message);
        QVERIFY2(w.dialogs.boxes.back().text.contains(reason), qPrintable(w.dialogs.boxes.back().text));
        QVERIFY(w.DrillRunning());
    }

    // With the server there (again), the next Start plays through it.
    server = std::make_unique<SoundServer>(kScript, Kind());
    QVERIFY(server->Started());
    UseServer(server->Address());
    MonitorRecording monitor;
    QVERIFY(monitor.Flowing());
    w.Button("BtnStart")->click();
    QCOMPARE(SinkInputCount(), 1);
    const qint64 before = monitor.Size();
    QCOMPARE(w.TicksUntilStatusChanges(), 1);
    QVERIFY(HearCue(monitor, before));
    QCOMPARE(w.dialogs.boxes.size(), size_t(2));
}

// A stream closed soon after it was opened: on a PulseAudio null sink that had nothing to play,
// the close waits for the sink's next two-second block. The window must not wait with it.
void TestSoundServer::slowCloseNeverHoldsUpTheWindow()
{
    SoundServer server(kScript, Kind());
    QVERIFY(server.Started());
    UseServer(server.Address());
    auto first = std::make_unique<WindowFixture>();
    first->Button("BtnStart")->click();
    QCOMPARE(SinkInputCount(), 1);

    // The bounds below are far above what these steps take (a few ms, more under the
    // sanitizers on a busy machine) and far below the seconds that waiting for the close takes.
    QElapsedTimer clock;
    clock.start();
    first.reset(); // the window ends during a drill
    const qint64 closeMs = clock.elapsed();
    QVERIFY2(closeMs < 300, qPrintable(QStringLiteral("closing the window took %1 ms").arg(closeMs)));

    // A drill started while that close is still to come takes the output back, at once.
    MonitorRecording monitor;
    WindowFixture second;
    second.Edit("edPreparetime")->setText("0,1");
    const bool stillClosing = !AudioThreads().isEmpty();
    clock.restart();
    second.Button("BtnStart")->click();
    const qint64 startMs = clock.elapsed();
    qInfo("closing the first window took %lld ms; its output was %s closing at Start, which took %lld ms",
        closeMs, stillClosing ? "still" : "no longer", startMs);
    QVERIFY2(startMs < 300, qPrintable(QStringLiteral("Start took %1 ms").arg(startMs)));
    QCOMPARE(SinkInputCount(), 1);
    QVERIFY(monitor.Flowing());
    const qint64 before = monitor.Size();
    QCOMPARE(second.TicksUntilStatusChanges(), 1);
    QVERIFY(HearCue(monitor, before));
}

QTEST_MAIN(TestSoundServer)
#include "tst_soundserver.moc"
