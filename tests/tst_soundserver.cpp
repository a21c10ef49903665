// The drill window against a real sound server of its own, PulseAudio or PipeWire (named by
// QUIVREL_SOUND_SERVER), each with a null sink whose monitor the test records: the cues are
// heard there, at the volume the server keeps for Quivrel's own stream and not at the alert
// sounds', the program holds a stream only while a drill runs, and a server that is missing or
// goes away costs a message box at a cue, never a crash or a hang. The player takes its own
// stream on the server when SDL_AUDIODRIVER is unset, and SDL's when it names the server's
// protocol: the test runs once for each. The drill's ticks are
// delivered by hand; only the server's own doings (sound at the sink, a stream that goes) are
// waited for.
#include "AudioThreads.h"
#include "CraftedCues.h"
#include "SoundServer.h"
#include "TestSupport.h"

#include "platform/Exception.h"
#include "sound/TMediaPlayer.h"

#include <QBuffer>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QImage>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QtTest>

#include <csignal>
#include <functional>
#include <memory>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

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

// A private server of the kind under test, which the players opened from now on reach
// (PULSE_SERVER), and a recording of its sink's monitor.
struct ServerAndMonitor {
    SoundServer server { kScript, Kind() };
    std::optional<MonitorRecording> monitor;

    // False when the server did not start or its monitor records nothing.
    bool Start()
    {
        if (!server.Started())
            return false;
        UseServer(server.Address());
        monitor.emplace();
        return monitor->Flowing();
    }
};

// Phases of 0,1 s, so that cues follow each other closely.
void ShortPhases(WindowFixture& w)
{
    w.Edit("edPreparetime")->setText("0,1");
    w.Edit("edDrawAndAnchorTime")->setText("0,1");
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

// The longest the window may take over Start, Stop, a phase end or closing, whatever the sound
// server does: far below any wait for a server, which takes seconds. The calls take 0.01 to
// 3.3 ms (printed with each row); the bound leaves room for a machine busy with other tests.
constexpr qint64 kLongestCallMs = 25;

// How long this thread has waited for a processor, in ns: on a busy machine the time of a call
// less this is what the call itself took, running or waiting for something.
qint64 RunQueueNs()
{
    QFile stat(QStringLiteral("/proc/thread-self/schedstat"));
    if (!stat.open(QIODevice::ReadOnly))
        return 0;
    return QString::fromLatin1(stat.readAll()).split(u' ').value(1).toLongLong();
}

// Runs call and returns how long it held up this thread, in ms.
template <class F> double Timed(F call)
{
    const qint64 queuedBefore = RunQueueNs();
    QElapsedTimer clock;
    clock.start();
    call();
    const qint64 elapsed = clock.nsecsElapsed();
    return double(elapsed - (RunQueueNs() - queuedBefore)) / 1e6;
}

// A stand-in server: a socket that takes connections (the system queues them) and never says a
// word.
class SilentSocket {
public:
    explicit SilentSocket(const QString& path)
    {
        fSocket = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address {};
        address.sun_family = AF_UNIX;
        const QByteArray name = QFile::encodeName(path);
        std::strncpy(address.sun_path, name.constData(), sizeof address.sun_path - 1);
        fListening = fSocket >= 0
            && ::bind(fSocket, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0
            && ::listen(fSocket, 16) == 0;
    }
    ~SilentSocket()
    {
        if (fSocket >= 0)
            ::close(fSocket);
    }
    SilentSocket(const SilentSocket&) = delete;
    SilentSocket& operator=(const SilentSocket&) = delete;
    bool Listening() const { return fListening; }

private:
    int fSocket = -1;
    bool fListening = false;
};

// Sends signal to every process of the server.
void Signal(const SoundServer& server, int signal)
{
    for (const qint64 pid : server.Pids())
        ::kill(pid_t(pid), signal);
}

// Points address (a path) at the socket of server, as a server started there would be found.
bool PointAt(const QString& address, const SoundServer& server)
{
    QFile::remove(address);
    return QFile::link(server.Address().section(u':', 1), address);
}

enum class ServerState {
    Absent,
    Refusing,
    Silent,
    StoppedAtStart,
    StoppedInDrill,
    KilledInDrill,
    RestartedInDrill,
    StalledInDrill // stopped (SIGSTOP) for a while, then let go on (SIGCONT)
};

// The loudest sample of a cue heard at the monitor.
int Peak(const RawRecording& monitor, const Cue& cue)
{
    int peak = 0;
    for (const qint16 sample : monitor.Samples(cue.onset, cue.onset + cue.length))
        peak = std::max(peak, std::abs(int(sample)));
    return peak;
}

// The index and the volume (percent, first channel) of the first stream the server plays whose
// description, as pactl lists it, holds what.
struct SinkInputVolume {
    QString index;
    int percent;
};
std::optional<SinkInputVolume> FindSinkInput(const QString& what)
{
    const std::optional<QString> list = Pactl({ QStringLiteral("list"), QStringLiteral("sink-inputs") });
    if (!list)
        return std::nullopt;
    static const QRegularExpression start(QStringLiteral("(?m)^Sink Input #"));
    static const QRegularExpression volume(QStringLiteral(R"(\n\s*Volume: [^:]+:\s*\d+\s*/\s*(\d+)%)"));
    for (const QString& block : list->split(start, Qt::SkipEmptyParts)) {
        const QRegularExpressionMatch match = volume.match(block);
        if (block.contains(what) && match.hasMatch())
            return SinkInputVolume { block.section(u'\n', 0, 0).trimmed(), match.captured(1).toInt() };
    }
    return std::nullopt;
}

// A stream of silence from pacat with these properties, for as long as it lives.
class OtherStream {
public:
    explicit OtherStream(const QStringList& properties)
    {
        QStringList arguments;
        for (const QString& property : properties)
            arguments << QStringLiteral("--property=") + property;
        fPacat.start(QStringLiteral("pacat"), arguments << QStringLiteral("/dev/zero"));
    }
    ~OtherStream()
    {
        fPacat.terminate();
        fPacat.waitForFinished(5000);
    }
    OtherStream(const OtherStream&) = delete;
    OtherStream& operator=(const OtherStream&) = delete;

private:
    QProcess fPacat;
};

} // namespace

Q_DECLARE_METATYPE(ServerState)

class TestSoundServer : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void init();
    void streamOnlyWhileTheDrillRuns();
    void serverMissingOrGone_data();
    void serverMissingOrGone();
    void slowCloseNeverHoldsUpTheWindow();
    void windowNeverWaitsForTheServer_data();
    void windowNeverWaitsForTheServer();
    void startLeavesAPlayingCueWithoutGetReady();
    void failedWriteIsAPlayerError();
    void sameCuesOnEveryRoute_data();
    void sameCuesOnEveryRoute();
    void cuesAtTheirOwnVolume();
    // Last: an open that libpulse leaves stuck keeps one of its threads busy until the end.
    void killedWhileOpening();

private:
    QString MakeFixtures();
    QString Fixture(const QString& name) const { return fHome.filePath(QStringLiteral("cues/") + name); }

    QTemporaryDir fHome;
    QString fFixturesMissing; // why the cue fixtures could not be made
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
    fFixturesMissing = MakeFixtures();
    qInfo("sound server: %s, route: %s", qPrintable(Kind()),
        OwnStream() ? "the player's own stream"
                    : qPrintable(QStringLiteral("SDL's %1 driver").arg(qgetenv("SDL_AUDIODRIVER"))));
}

// A 300 ms tone at rate and channels, encoded by lame (in free format at 400 kbit/s: frame
// headers that name no bit rate); returns its bytes, or nothing.
QByteArray Encoded(const QString& folder, int rate, int channels, bool freeFormat = false)
{
    const QString wav = folder + QStringLiteral("/tone.wav");
    const QString mp3 = folder + QStringLiteral("/tone.mp3");
    QFile::remove(mp3);
    if (QProcess::execute(QStringLiteral("sox"),
            { QStringLiteral("-n"), QStringLiteral("-r"), QString::number(rate), QStringLiteral("-c"),
                QString::number(channels), QStringLiteral("-b"), QStringLiteral("16"), wav,
                QStringLiteral("synth"), QStringLiteral("0.3"), QStringLiteral("sine"), QStringLiteral("440"),
                QStringLiteral("vol"), QStringLiteral("0.5") })
        != 0)
        return {};
    const int kbps = freeFormat ? 400 : rate >= 32000 ? 128 : rate >= 16000 ? 48 : 16;
    QStringList options { QStringLiteral("--quiet"), QStringLiteral("-b"), QString::number(kbps), wav, mp3 };
    if (freeFormat)
        options.prepend(QStringLiteral("--freeformat"));
    if (QProcess::execute(QStringLiteral("lame"), options) != 0)
        return {};
    QFile file(mp3);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The cue files of the table below, made with sox and lame; returns why they could not be.
QString TestSoundServer::MakeFixtures()
{
    const QString folder = fHome.filePath(QStringLiteral("cues"));
    QDir().mkpath(folder);
    const auto write = [&](const QString& name, const QByteArray& content) {
        QFile file(folder + u'/' + name);
        return file.open(QIODevice::WriteOnly) && file.write(content) == content.size();
    };
    QByteArray plain;
    for (const int rate : { 8000, 16000, 22050, 44100, 48000 }) {
        for (const int channels : { 1, 2 }) {
            const QByteArray cue = Encoded(folder, rate, channels);
            if (cue.isEmpty())
                return QStringLiteral("sox or lame could not make the test cues");
            write(QStringLiteral("%1-%2.mp3").arg(rate).arg(channels), cue);
            if (rate == 44100 && channels == 2)
                plain = cue;
        }
    }
    const QByteArray junk = QByteArray("stray bytes that are no audio\n").repeated(150); // 4.5 kB
    write(QStringLiteral("junk-after.mp3"), plain + junk);
    write(
        QStringLiteral("junk-inside.mp3"), plain.left(plain.size() / 2) + junk + plain.mid(plain.size() / 2));
    QByteArray id3v1("TAG");
    id3v1.append(QByteArray("Draw").leftJustified(125, '\0'));
    write(QStringLiteral("id3v1.mp3"), plain + id3v1);
    // An APEv2 tag with one item, footer last.
    QByteArray item;
    item.append("\x05\0\0\0\0\0\0\0", 8).append("Title").append('\0').append("Draw");
    const auto apeHeader = [&](bool header) {
        QByteArray h("APETAGEX");
        const quint32 fields[] = { 2000, quint32(item.size() + 32), 1, header ? 0xa0000000u : 0x80000000u };
        for (quint32 field : fields)
            for (int i = 0; i < 4; ++i)
                h.append(char((field >> (8 * i)) & 0xff));
        return h.append(8, '\0');
    };
    write(QStringLiteral("ape.mp3"), plain + apeHeader(true) + item + apeHeader(false));
    // An ID3v2 tag of 4 MB (a large cover picture), padding after one frame.
    constexpr int kTagBytes = 4 * 1024 * 1024;
    QByteArray id3v2("ID3\x03\x00\x00", 6);
    for (const int shift : { 21, 14, 7, 0 })
        id3v2.append(char((kTagBytes >> shift) & 0x7f));
    id3v2.append("TIT2\0\0\0\x05\0\0\0Draw", 15);
    id3v2.append(QByteArray(kTagBytes - 15, '\0'));
    write(QStringLiteral("id3v2-large.mp3"), id3v2 + plain);
    write(QStringLiteral("id3v2-chain.mp3"), CraftedCues::EmptyTags(5'000'000) + plain);
    const QByteArray freeFormat = Encoded(folder, 44100, 2, true);
    if (freeFormat.isEmpty())
        return QStringLiteral("lame could not make a free-format cue");
    write(QStringLiteral("free-format.mp3"), freeFormat);
    write(QStringLiteral("joined.mp3"), plain + plain);
    write(QStringLiteral("truncated.mp3"), plain.left(plain.size() / 2));
    write(QStringLiteral("empty.mp3"), QByteArray());
    write(QStringLiteral("text.mp3"), QByteArray("Draw!\n"));
    QByteArray png;
    {
        QBuffer buffer(&png);
        buffer.open(QIODevice::WriteOnly);
        QImage(64, 64, QImage::Format_RGB32).save(&buffer, "PNG");
    }
    write(QStringLiteral("picture.mp3"), png);
    const QString wav = folder + QStringLiteral("/tone.wav");
    if (!QFile::copy(wav, folder + QStringLiteral("/wave.mp3")))
        return QStringLiteral("could not copy the WAV file");
    return {};
}

void TestSoundServer::init()
{
    // The windows of an earlier test may still be closing their output.
    QTRY_COMPARE_WITH_TIMEOUT(AudioThreads(), QStringList(), 10000);
}

void TestSoundServer::streamOnlyWhileTheDrillRuns()
{
    ServerAndMonitor sound;
    QVERIFY(sound.Start());
    MonitorRecording& monitor = *sound.monitor;

    WindowFixture w;
    ShortPhases(w);
    QCOMPARE(SinkInputCount(), 0);

    qint64 before = monitor.Size();
    w.Button("BtnStart")->click();
    QTRY_COMPARE(SinkInputCount(), 1); // opened on a thread of its own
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
    ShortPhases(w);
    w.Button("BtnStart")->click();
    QTRY_VERIFY(!Player(w)->OutputOpening()); // so that each cue below fails at once
    if (thereAtStart) {
        QTRY_COMPARE(SinkInputCount(), 1); // opened on a thread of its own
        server.reset();
        QTRY_VERIFY(Player(w)->OutputLost());
    }
    QVERIFY(w.dialogs.boxes.empty()); // the get-ready cue is a courtesy

    // The first cue of this drill says why in a message box (once a new output has been tried
    // for it, when the old one was lost); the cues after it try again quietly, and the drill
    // goes on.
    const QString reason = thereAtStart ? QStringLiteral("the audio output has gone away")
                                        : QStringLiteral("no audio output device could be opened");
    for (int cue = 1; cue <= 3; ++cue) {
        QCOMPARE(w.TicksUntilStatusChanges(), 1);
        QTRY_VERIFY_WITH_TIMEOUT(!Player(w)->OutputOpening(), 10000);
        QCOMPARE(w.dialogs.boxes.size(), size_t(1));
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
    QTRY_COMPARE(SinkInputCount(), 1); // opened on a thread of its own
    const qint64 before = monitor.Size();
    QCOMPARE(w.TicksUntilStatusChanges(), 1);
    QVERIFY(HearCue(monitor, before));
    QCOMPARE(w.dialogs.boxes.size(), size_t(1));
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
    QTRY_COMPARE(SinkInputCount(), 1); // opened on a thread of its own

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
    QTRY_COMPARE(SinkInputCount(), 1); // opened on a thread of its own
    QVERIFY(monitor.Flowing());
    const qint64 before = monitor.Size();
    QCOMPARE(second.TicksUntilStatusChanges(), 1);
    QVERIFY(HearCue(monitor, before));
}

void TestSoundServer::windowNeverWaitsForTheServer_data()
{
    QTest::addColumn<ServerState>("state");
    QTest::addColumn<QString>("reason"); // in the box of a cue that could not play; empty: none
    QTest::newRow("absent") << ServerState::Absent << QStringLiteral("Connection refused");
    QTest::newRow("refusing") << ServerState::Refusing << QStringLiteral("Connection refused");
    QTest::newRow("accepting and silent") << ServerState::Silent << QStringLiteral("does not answer");
    QTest::newRow("stopped at Start, going on") << ServerState::StoppedAtStart << QString();
    QTest::newRow("stopped in the drill") << ServerState::StoppedInDrill << QString();
    QTest::newRow("killed in the drill") << ServerState::KilledInDrill << QStringLiteral("gone away");
    QTest::newRow("killed and started again in the drill") << ServerState::RestartedInDrill << QString();
    QTest::newRow("stopped in the drill for a while")
        << ServerState::StalledInDrill << QStringLiteral("cues are not reaching the sound server");
}

// Start, a phase end, Stop and closing the window return at once whatever the server does; a cue
// that comes while the output opens plays once it is open, or its box names the server's reason.
void TestSoundServer::windowNeverWaitsForTheServer()
{
    QFETCH(ServerState, state);
    QFETCH(QString, reason);
    if (!OwnStream() && state != ServerState::Absent && state != ServerState::KilledInDrill
        && state != ServerState::RestartedInDrill)
        QSKIP("SDL's PulseAudio driver waits for a silent server half a minute on its thread");
    if (!OwnStream() && state == ServerState::Absent)
        reason = QStringLiteral("connection to PulseAudio"); // SDL's own words
    QTemporaryDir folder;
    const QString socketPath = folder.filePath(QStringLiteral("native"));
    std::unique_ptr<SoundServer> server;
    std::unique_ptr<SilentSocket> silent;
    if (state == ServerState::Absent) {
        UseServer(QStringLiteral("unix:") + socketPath);
    } else if (state == ServerState::Refusing) {
        SilentSocket closed(socketPath); // leaves its socket file behind, with nobody listening
        QVERIFY(closed.Listening());
        UseServer(QStringLiteral("unix:") + socketPath);
    } else if (state == ServerState::Silent) {
        silent = std::make_unique<SilentSocket>(socketPath);
        QVERIFY(silent->Listening());
        UseServer(QStringLiteral("unix:") + socketPath);
    } else {
        server = std::make_unique<SoundServer>(kScript, Kind());
        QVERIFY(server->Started());
        // Where the server is found: its own socket, or one that a server started again takes over.
        QVERIFY(PointAt(socketPath, *server));
        UseServer(QStringLiteral("unix:") + socketPath);
    }
    std::optional<MonitorRecording> monitor;
    if (server) {
        monitor.emplace();
        QVERIFY(monitor->Flowing());
    }

    auto w = std::make_unique<WindowFixture>();
    ShortPhases(*w);
    double longest = 0;
    QStringList calls;
    const auto note = [&](double ms) {
        longest = std::max(longest, ms);
        calls << QString::number(ms, 'f', 2);
    };
    if (state == ServerState::StoppedAtStart)
        Signal(*server, SIGSTOP);
    note(Timed([&] { w->Button("BtnStart")->click(); }));
    const bool killed = state == ServerState::KilledInDrill || state == ServerState::RestartedInDrill;
    const bool stalled = state == ServerState::StalledInDrill;
    if (state == ServerState::StoppedInDrill || stalled || killed) {
        QTRY_VERIFY(Player(*w)->OutputHeld());
        Signal(*server, killed ? SIGKILL : SIGSTOP);
        if (killed)
            QTRY_VERIFY(Player(*w)->OutputLost());
    }
    if (state == ServerState::RestartedInDrill) {
        // The same address finds a new server, which the monitor listens to.
        monitor.reset();
        server = std::make_unique<SoundServer>(kScript, Kind());
        QVERIFY(server->Started());
        QVERIFY(PointAt(socketPath, *server));
        monitor.emplace();
        QVERIFY(monitor->Flowing());
    }

    // The draw cue, and the verdict's, with the server as it is.
    const qint64 before = monitor ? monitor->Size() : 0;
    int ticks = 0;
    for (int phase = 0; phase < 2; ++phase) {
        // A stalled server is known once a cue has not started within its length.
        if (stalled)
            QTest::qWait(1000);
        note(Timed([&] { ticks = w->TicksUntilStatusChanges(); }));
    }
    QVERIFY(w->DrillRunning());
    if (state == ServerState::StoppedAtStart) {
        QVERIFY(Player(*w)->OutputOpening());
        QTest::qWait(500);
        Signal(*server, SIGCONT);
        QVERIFY(HearCue(*monitor, before)); // the verdict's cue, played once the output opened
    }
    if (state == ServerState::RestartedInDrill) {
        // The output lost is replaced for the next cue, which plays on the new server.
        QVERIFY(HearCue(*monitor, before));
        QVERIFY(Player(*w)->OutputHeld());
    }
    if (!reason.isEmpty()) {
        // Reported when it is known: at once, or once the server has been waited for.
        QTRY_VERIFY_WITH_TIMEOUT(!w->dialogs.boxes.empty(), 10000);
        const QString text = w->dialogs.boxes.back().text;
        QVERIFY2(text.contains(reason), qPrintable(text));
        // Once: the next cue tries again without a word.
        if (stalled)
            QTest::qWait(1000);
        note(Timed([&] { ticks = w->TicksUntilStatusChanges(); }));
        QTRY_VERIFY_WITH_TIMEOUT(!Player(*w)->OutputOpening(), 10000);
        QCOMPARE(w->dialogs.boxes.size(), size_t(1));
    }
    if (stalled) {
        // Going on, the server takes the cues again, and nothing more is said.
        Signal(*server, SIGCONT);
        QVERIFY(monitor->WaitFor(monitor->Size() + Bytes(500)));
        const qint64 resumed = monitor->Size();
        note(Timed([&] { ticks = w->TicksUntilStatusChanges(); }));
        QVERIFY(HearCue(*monitor, resumed));
        QCOMPARE(w->dialogs.boxes.size(), size_t(1));
    } else if (state == ServerState::StoppedAtStart || state == ServerState::RestartedInDrill) {
        QVERIFY(w->dialogs.boxes.empty());
    }
    note(Timed([&] { w->Button("Button1")->click(); }));
    note(Timed([&] { w.reset(); }));
    if (state == ServerState::StoppedInDrill)
        Signal(*server, SIGCONT);
    qInfo("Start, two phase ends, Stop, closing: %s ms", qPrintable(calls.join(QStringLiteral(", "))));
    QVERIFY2(longest < kLongestCallMs, qPrintable(QStringLiteral("a call took %1 ms").arg(longest)));
}

// A server killed in the first milliseconds of an open, again and again: no open holds the player,
// which gives up on its own clock, and the next Start opens and plays. No open is left stuck
// either: with shared memory, libpulse 16.1 was left spinning in its ring-buffer switch with
// its lock held now and then (up to 1 open in 120 here), the opening thread waiting for ever and
// a core busy to the end of the process (see docs/sound.md).
void TestSoundServer::killedWhileOpening()
{
    if (!OwnStream())
        QSKIP("the player's own stream only");
    if (Kind() != QLatin1String("pulseaudio"))
        QSKIP("PulseAudio's server only: pipewire-pulse shares no memory, so no ring buffer is set up");
    // Fewer where the sanitizers slow each server start down (QUIVREL_KILL_TRIES).
    bool given = false;
    const int asked = qEnvironmentVariableIntValue("QUIVREL_KILL_TRIES", &given);
    const int kTries = given && asked > 0 ? asked : 120;
    TMediaPlayer player;
    int opened = 0;
    for (int attempt = 0; attempt < kTries; ++attempt) {
        SoundServer server(kScript, Kind());
        QVERIFY(server.Started());
        UseServer(server.Address());
        player.OpenOutput();
        // 0 to 6 ms into the open, by quarter milliseconds.
        const qint64 delayNs = qint64(attempt % 25) * 250000;
        QElapsedTimer clock;
        clock.start();
        while (clock.nsecsElapsed() < delayNs) { }
        Signal(server, SIGKILL);
        QTRY_VERIFY_WITH_TIMEOUT(!player.OutputOpening(), 10000);
        opened += player.OutputHeld() ? 1 : 0;
        player.ReleaseOutput();
    }
    // Every open has ended: no opening thread is left waiting.
    QTRY_COMPARE(AudioThreads().count(QStringLiteral("AudioOpen")), 0);
    qInfo("%d opens, %d opened before the kill", kTries, opened);

    ServerAndMonitor sound;
    QVERIFY(sound.Start());
    MonitorRecording& monitor = *sound.monitor;
    player.OpenOutput();
    QTRY_VERIFY(player.OutputHeld());
    const qint64 before = monitor.Size();
    player.SetFileName(QCoreApplication::applicationDirPath() + QStringLiteral("/sounds/draw.mp3"));
    player.Play();
    QVERIFY(HearCue(monitor, before));
}

// Start plays the get-ready cue only when there is one; without it, it leaves the player alone,
// and a cue still playing from the drill before plays on to its end.
void TestSoundServer::startLeavesAPlayingCueWithoutGetReady()
{
    const QString getReady = QCoreApplication::applicationDirPath() + QStringLiteral("/sounds/get_ready.mp3");
    const QString aside = getReady + QStringLiteral(".aside");
    QVERIFY(QFile::rename(getReady, aside));
    const auto restore = qScopeGuard([&] { QFile::rename(aside, getReady); });
    ServerAndMonitor sound;
    QVERIFY(sound.Start());
    MonitorRecording& monitor = *sound.monitor;

    WindowFixture w;
    ShortPhases(w);
    w.Button("BtnStart")->click();
    QTRY_COMPARE(SinkInputCount(), 1);
    qint64 before = monitor.Size();
    QCOMPARE(w.TicksUntilStatusChanges(), 1);
    const std::optional<Cue> whole = HearCue(monitor, before);
    QVERIFY(whole);
    QVERIFY(monitor.WaitFor(whole->onset + whole->length + kQuietAfterCue));

    before = monitor.Size();
    QCOMPARE(w.TicksUntilStatusChanges(), 1); // the verdict's cue
    QCOMPARE(w.TicksUntilStatusChanges(), 1); // and the draw cue again, which Stop and Start meet
    w.Button("Button1")->click();
    w.Button("BtnStart")->click();
    // The verdict's cue is cut at once by the draw cue, which plays on through Stop and Start.
    const std::optional<Cue> draw = HearCue(monitor, before);
    QVERIFY(draw);
    QVERIFY2(draw->length + Bytes(50) >= whole->length,
        qPrintable(QStringLiteral("%1 vs %2 bytes").arg(draw->length).arg(whole->length)));
    QVERIFY(w.dialogs.boxes.empty());
}

// A cue that the server's stream does not take is a player error, not silence: its output is
// found gone, no new one opens for it, and it says so.
void TestSoundServer::failedWriteIsAPlayerError()
{
    if (!OwnStream())
        QSKIP("the player's own stream only");
    SoundServer server(kScript, Kind());
    QVERIFY(server.Started());
    UseServer(server.Address());
    WindowFixture w;
    w.Button("BtnStart")->click();
    QTRY_VERIFY(Player(w)->OutputHeld());
    TMediaPlayer* player = Player(w);
    player->Clear();
    player->SetFileName(QCoreApplication::applicationDirPath() + QStringLiteral("/sounds/draw.mp3"));
    server.Stop();
    QTRY_VERIFY(player->OutputLost());
    QSignalSpy failures(player, &TMediaPlayer::PlayFailed);
    player->Play();
    QTRY_COMPARE_WITH_TIMEOUT(failures.size(), 1, 10000);
    const QString message = failures[0][1].toString();
    QVERIFY2(message.contains(QStringLiteral("the audio output has gone away")), qPrintable(message));
}

void TestSoundServer::sameCuesOnEveryRoute_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<int>("heardMs"); // how long the tone is heard; 0: refused
    QTest::addColumn<int>("withinMs");
    QTest::addColumn<QString>("reason"); // of the refusal
    for (const int rate : { 8000, 16000, 22050, 44100, 48000 }) // 8 kHz is MPEG-2.5
        for (const int channels : { 1, 2 })
            QTest::addRow("%d Hz, %d channels", rate, channels)
                << QStringLiteral("%1-%2.mp3").arg(rate).arg(channels) << 300 << 25 << QString();
    QTest::newRow("stray bytes after the audio")
        << QStringLiteral("junk-after.mp3") << 300 << 25 << QString();
    // Where the stray bytes break in, libmpg123 loses some frames, and with them its count of the
    // cue's end: heard for 92 to 273 ms of the 300 in different runs. What this row holds is that
    // the file plays at all, where a decoder that gives up at the stray bytes refuses it.
    QTest::newRow("stray bytes inside the audio")
        << QStringLiteral("junk-inside.mp3") << 190 << 170 << QString();
    QTest::newRow("ID3v1 tag") << QStringLiteral("id3v1.mp3") << 300 << 25 << QString();
    QTest::newRow("APE tag") << QStringLiteral("ape.mp3") << 300 << 25 << QString();
    QTest::newRow("4 MB ID3v2 tag") << QStringLiteral("id3v2-large.mp3") << 300 << 25 << QString();
    QTest::newRow("5 MB of empty chained ID3v2 tags")
        << QStringLiteral("id3v2-chain.mp3") << 300 << 25 << QString();
    QTest::newRow("free format") << QStringLiteral("free-format.mp3") << 300 << 25 << QString();
    // The second file's encoder delay and padding stay: a gap of about 60 ms, shorter than the
    // quiet that ends a cue here.
    QTest::newRow("two files joined") << QStringLiteral("joined.mp3") << 665 << 40 << QString();
    QTest::newRow("truncated") << QStringLiteral("truncated.mp3") << 150 << 40 << QString();
    QTest::newRow("empty") << QStringLiteral("empty.mp3") << 0 << 0 << QStringLiteral("the file is empty");
    QTest::newRow("text") << QStringLiteral("text.mp3") << 0 << 0 << QStringLiteral("it is not an mp3 file");
    QTest::newRow("PNG picture") << QStringLiteral("picture.mp3") << 0 << 0
                                 << QStringLiteral("it is not an mp3 file");
    QTest::newRow("WAV named mp3") << QStringLiteral("wave.mp3") << 0 << 0
                                   << QStringLiteral("it is not an mp3 file");
}

// Both routes play the same files to their end, and refuse the same files with the same words.
void TestSoundServer::sameCuesOnEveryRoute()
{
    QFETCH(QString, name);
    QFETCH(int, heardMs);
    QFETCH(int, withinMs);
    QFETCH(QString, reason);
    if (!fFixturesMissing.isEmpty())
        QSKIP(qPrintable(fFixturesMissing));
    static std::unique_ptr<SoundServer> server; // one for the whole table
    if (!server) {
        server = std::make_unique<SoundServer>(kScript, Kind());
        QVERIFY(server->Started());
        qAddPostRoutine([] { server.reset(); });
    }
    UseServer(server->Address());
    MonitorRecording monitor;
    QVERIFY(monitor.Flowing());
    TMediaPlayer player;
    player.OpenOutput();
    QTRY_VERIFY(player.OutputHeld());

    const QString path = Fixture(name);
    try {
        player.SetFileName(path);
        const qint64 before = monitor.Size();
        player.Play();
        QVERIFY2(heardMs > 0, "played a file that must be refused");
        const std::optional<Cue> cue = HearCue(monitor, before);
        QVERIFY(cue);
        const qint64 ms = cue->length * 1000 / Bytes(1000);
        QVERIFY2(std::abs(ms - heardMs) <= withinMs, qPrintable(QStringLiteral("heard for %1 ms").arg(ms)));
    } catch (const EMediaPlayerError& error) {
        QVERIFY2(heardMs == 0, qPrintable(error.Message()));
        QCOMPARE(error.Message(), QStringLiteral("Cannot play %1: %2").arg(path, reason));
    }
}

// The server remembers one volume per kind of stream (PulseAudio's module-stream-restore,
// WirePlumber's stream restore): the cues keep the volume given to Quivrel's own entry, and an
// alert-sound volume turned down does not silence them.
void TestSoundServer::cuesAtTheirOwnVolume()
{
    if (!OwnStream())
        QSKIP("SDL's stream carries SDL's properties");
    const QString id = QStringLiteral("org.quivrel.Quivrel");
    const QString ownEntry = QStringLiteral("application.id = \"%1\"").arg(id);
    const QString desktopFileName = QGuiApplication::desktopFileName();
    QGuiApplication::setDesktopFileName(id); // as the program's identity sets it
    const auto restoreName = qScopeGuard([&] { QGuiApplication::setDesktopFileName(desktopFileName); });
    SoundServer server(kScript, Kind());
    QVERIFY(server.Started());
    UseServer(server.Address());
    if (Kind() == QLatin1String("pulseaudio")) // loaded by default where PulseAudio is the desktop's
        QVERIFY(Pactl({ QStringLiteral("load-module"), QStringLiteral("module-stream-restore") }));
    MonitorRecording monitor;
    QVERIFY(monitor.Flowing());
    WindowFixture w; // the get-ready cue after Start, and the drill waits: its ticks come by hand

    // Start, the get-ready cue's peak, Stop, and the stream gone again.
    const auto drill = [&](const std::function<void()>& whileRunning) -> std::optional<int> {
        const qint64 before = monitor.Size();
        w.Button("BtnStart")->click();
        const std::optional<Cue> cue = HearCue(monitor, before);
        if (whileRunning)
            whileRunning();
        w.Button("Button1")->click();
        if (!cue || !QTest::qWaitFor([] { return SinkInputCount() == 0; }, 5000))
            return std::nullopt;
        return Peak(monitor, *cue);
    };
    const std::optional<int> full = drill({});
    QVERIFY2(full, "the first get-ready cue was not heard");

    // The alert sounds turned down to 15 %, as the server remembers for every later one.
    {
        OtherStream bell({ QStringLiteral("media.role=event"), QStringLiteral("application.name=Bell") });
        QTRY_VERIFY_WITH_TIMEOUT(FindSinkInput(QStringLiteral("Bell")), 5000);
        QVERIFY(Pactl({ QStringLiteral("set-sink-input-volume"), FindSinkInput(QStringLiteral("Bell"))->index,
            QStringLiteral("15%") }));
        QTRY_COMPARE(FindSinkInput(QStringLiteral("Bell"))->percent, 15);
    }
    QTRY_COMPARE_WITH_TIMEOUT(SinkInputCount(), 0, 5000);
    {
        OtherStream chime({ QStringLiteral("media.role=event"), QStringLiteral("application.name=Chime") });
        QTRY_VERIFY_WITH_TIMEOUT(FindSinkInput(QStringLiteral("Chime")), 5000);
        QCOMPARE(FindSinkInput(QStringLiteral("Chime"))->percent, 15);
    }
    QTRY_COMPARE_WITH_TIMEOUT(SinkInputCount(), 0, 5000);

    // The cues still reach the sink at their full level (within 1 dB); meanwhile the archer
    // turns Quivrel's own entry down to 50 %.
    std::optional<SinkInputVolume> own;
    const std::optional<int> afterAlerts = drill([&] {
        own = FindSinkInput(ownEntry);
        if (own)
            Pactl({ QStringLiteral("set-sink-input-volume"), own->index, QStringLiteral("50%") });
    });
    QVERIFY2(afterAlerts, "the get-ready cue was not heard after the alert sounds were turned down");
    QVERIFY2(*afterAlerts * 10 >= *full * 9,
        qPrintable(QStringLiteral("peak %1 after the alerts were turned down, %2 before")
                       .arg(*afterAlerts)
                       .arg(*full)));
    QVERIFY2(own, "no stream of Quivrel's own in the mixer");
    QCOMPARE(own->percent, 100);

    // The next drill's stream starts at the volume the archer gave it, and sounds like it: 50 %
    // of the server's volume scale is about -18 dB.
    std::optional<int> percent;
    const std::optional<int> turnedDown = drill([&] {
        if (const std::optional<SinkInputVolume> next = FindSinkInput(ownEntry))
            percent = next->percent;
    });
    qInfo("get-ready peak: %d at first, %d after the alerts were turned down, %d at 50 %%", *full,
        *afterAlerts, turnedDown.value_or(-1));
    QCOMPARE(percent, std::optional<int>(50));
    QVERIFY2(turnedDown && *turnedDown * 4 < *full,
        qPrintable(
            QStringLiteral("peak %1 at 50 %, %2 at full volume").arg(turnedDown.value_or(-1)).arg(*full)));
}

QTEST_MAIN(TestSoundServer)
#include "tst_soundserver.moc"
