// The media player against the real SDL2_mixer. Tests that listen put SDL on its disk audio
// driver, which writes the mixed output to a file at real-time pace (see RawRecording.h).
#include "AudioThreads.h"
#include "CraftedCues.h"
#include "RawRecording.h"

#include "platform/Exception.h"
#include "sound/CueOutput.h"
#include "sound/SdlCueOutput.h"
#include "sound/TMediaPlayer.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace {

const QString kDataDir = QStringLiteral(QUIVREL_TEST_DATA);
QString DataFile(const QString& name)
{
    return QDir(kDataDir).filePath(name);
}

// Both cues are described by the script that makes them: tone.mp3 is a 2 s tone,
// burst.mp3 an 80 ms tone followed by 270 ms of silence (about 400 ms once decoded).
QString Tone()
{
    return DataFile(QStringLiteral("tone.mp3"));
}
QString Burst()
{
    return DataFile(QStringLiteral("burst.mp3"));
}

// What the mixer had already produced when the test acted but not yet written to the file:
// the file's stdio buffer (4 kB) and the buffer in flight (2 kB), with room to spare.
constexpr qint64 kInFlight = Bytes(50);
constexpr int kLoud = RawRecording::kLoud;
constexpr int kWaitLimitMs = 3000;

// Listens to the next player's output through SDL's disk driver.
class DiskOutput : public RawRecording {
public:
    DiskOutput()
    {
        qputenv("SDL_AUDIODRIVER", "disk");
        qputenv("SDL_DISKAUDIOFILE", QFile::encodeName(Path()));
    }
};

// Runs the load and returns the error's message; nothing when no error was raised.
std::optional<QString> LoadError(TMediaPlayer& player, const QString& path)
{
    try {
        player.SetFileName(path);
    } catch (const EMediaPlayerError& error) {
        return error.Message();
    }
    return std::nullopt;
}

// Loads path and tells whether that worked, naming the error when it did not.
bool Loads(TMediaPlayer& player, const QString& path)
{
    if (const std::optional<QString> message = LoadError(player, path)) {
        qWarning("%s", qPrintable(*message));
        return false;
    }
    return true;
}

// Has the player open its output and runs the event loop until it has opened or failed; whether
// it opened.
bool Opened(TMediaPlayer& player)
{
    player.OpenOutput();
    const QDeadlineTimer deadline(kWaitLimitMs);
    while (player.OutputOpening() && !deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 20);
    return player.OutputHeld();
}

// Runs the event loop until the player has given its output back, and not a moment longer.
bool RunUntilGivenBack(const TMediaPlayer& player)
{
    QTimer tick; // wakes the loop now and then, whatever the player does
    tick.start(50);
    const QDeadlineTimer deadline(kWaitLimitMs);
    while (player.OutputHeld() && !deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    return !player.OutputHeld();
}

enum class Entry { File, Folder, Nothing };

// Outputs handed out by a stand-in opener: each open waits while the test holds it, then gives an
// output that counts what it is asked to play, or fails. The stand-in outlives every open it began.
class StandInOpener {
public:
    struct Counts {
        std::atomic<int> opened = 0; // outputs handed out
        std::atomic<int> gone = 0; // of those, destroyed
        std::atomic<int> played = 0; // cues played on any of them
    };

    class Output : public CueOutput {
    public:
        explicit Output(const std::shared_ptr<Counts>& counts)
            : fCounts(counts)
        {
            ++fCounts->opened;
        }
        ~Output() override { ++fCounts->gone; }
        bool Lost() override { return fLost; }
        void Play(std::shared_ptr<const QByteArray>, const QString&) override { ++fCounts->played; }
        void Stop() override { }
        qint64 PlayingMsLeft() override { return -1; }
        void Lose() { fLost = true; }

    private:
        std::shared_ptr<Counts> fCounts;
        bool fLost = false;
    };

    StandInOpener()
        : fInstalled([state = fState, counts = fCounts](QString& whyNot) -> std::unique_ptr<CueOutput> {
            std::unique_lock lock(state->mutex);
            ++state->calls;
            state->changed.wait(lock, [&] { return !state->holding; });
            if (state->failing) {
                whyNot = QStringLiteral("the stand-in refuses");
                return nullptr;
            }
            auto output = std::make_unique<Output>(counts);
            state->last = output.get();
            return output;
        })
    {
    }
    // Lets every open go, so that no thread waits after the test.
    ~StandInOpener() { Hold(false); }

    // While held, an open waits (as on a server that is stuck); let go, it ends.
    void Hold(bool holding)
    {
        const std::lock_guard lock(fState->mutex);
        fState->holding = holding;
        fState->changed.notify_all();
    }
    void Fail(bool failing)
    {
        const std::lock_guard lock(fState->mutex);
        fState->failing = failing;
    }
    int Calls() const
    {
        const std::lock_guard lock(fState->mutex);
        return fState->calls;
    }
    // The output handed out last: lost from now on, as when its server goes away.
    void LoseLast()
    {
        const std::lock_guard lock(fState->mutex);
        fState->last->Lose();
    }
    const Counts& Counted() const { return *fCounts; }

private:
    struct State {
        std::mutex mutex;
        std::condition_variable changed;
        bool holding = false;
        bool failing = false;
        int calls = 0;
        Output* last = nullptr;
    };
    std::shared_ptr<State> fState = std::make_shared<State>();
    std::shared_ptr<Counts> fCounts = std::make_shared<Counts>();
    ScopedCueOutputOpener fInstalled;
};

// How long the player gives an open before it gives up, with room for a busy machine.
constexpr int kPastOpenBoundMs = 8000;

} // namespace

Q_DECLARE_METATYPE(Entry)

class TestMediaPlayer : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanup();

    void staysHiddenAndUnfocused();
    void leavesSignalsAlone_data();
    void leavesSignalsAlone();
    void playsLoadedCue_data();
    void playsLoadedCue();
    void clearCutsPlayingCue();
    void replayStartsFromBeginning_data();
    void replayStartsFromBeginning();
    void failedLoadLeavesNoCue_data();
    void failedLoadLeavesNoCue();
    void worksOnWithoutAudioDevice_data();
    void worksOnWithoutAudioDevice();
    void reportsPlayFailure();
    void holdsOutputOnlyWhileAsked();
    void releaseLetsTheCueEnd_data();
    void releaseLetsTheCueEnd();
    void destroyingSilencesAtOnce();
    void openWhileTheOutputCloses_data();
    void openWhileTheOutputCloses();
    void cueWaitsForItsOutput_data();
    void cueWaitsForItsOutput();
    void craftedTagsLeaveTheLoad_data();
    void craftedTagsLeaveTheLoad();
    void stuckOpenIsGivenUp();
    void lostOutputIsReplacedByTheNextCue_data();
    void lostOutputIsReplacedByTheNextCue();
};

void TestMediaPlayer::initTestCase()
{
    cleanup(); // quiet by default, also when run by hand
    QVERIFY2(QFileInfo(Tone()).isFile() && QFileInfo(Burst()).isFile(),
        "test cues missing: run tools/make-test-fixtures.sh");
}

void TestMediaPlayer::init()
{
    // Players of an earlier test may still be closing their device.
    QTRY_COMPARE(AudioThreads(), QStringList());
}

void TestMediaPlayer::cleanup()
{
    qputenv("SDL_AUDIODRIVER", "dummy");
    qunsetenv("SDL_DISKAUDIOFILE");
}

void TestMediaPlayer::staysHiddenAndUnfocused()
{
    QWidget window;
    auto* player = new TMediaPlayer(&window);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    QVERIFY(!player->isVisible());
    QCOMPARE(player->focusPolicy(), Qt::NoFocus);
}

void TestMediaPlayer::leavesSignalsAlone_data()
{
    QTest::addColumn<int>("number");
    QTest::newRow("SIGINT") << SIGINT;
    QTest::newRow("SIGTERM") << SIGTERM;
}

// Ctrl+C and a polite kill must still end the program while a player exists. The test runner
// handles these signals itself, and SDL only takes over a signal left at its default, so the
// default is put back for the time of the check.
void TestMediaPlayer::leavesSignalsAlone()
{
    QFETCH(int, number);
#ifdef Q_OS_WIN
    // Windows has signal() alone, which reads a handler only by setting one.
    const auto runners = std::signal(number, SIG_DFL);
    QVERIFY(runners != SIG_ERR);
    auto during = SIG_ERR;
    bool loaded = false;
    {
        TMediaPlayer player;
        QVERIFY(Opened(player));
        loaded = Loads(player, Tone());
        during = std::signal(number, SIG_DFL);
    }
    QVERIFY(std::signal(number, runners) != SIG_ERR);
    QVERIFY(loaded);
    QVERIFY(during == SIG_DFL);
#else
    struct sigaction runners = {};
    struct sigaction standard = {};
    standard.sa_handler = SIG_DFL;
    QCOMPARE(sigaction(number, &standard, &runners), 0);
    struct sigaction during = {};
    bool loaded = false;
    {
        TMediaPlayer player;
        QVERIFY(Opened(player));
        loaded = Loads(player, Tone());
        sigaction(number, nullptr, &during);
    }
    QCOMPARE(sigaction(number, &runners, nullptr), 0);
    QVERIFY(loaded);
    QVERIFY(during.sa_handler == SIG_DFL);
#endif
}

void TestMediaPlayer::playsLoadedCue_data()
{
    QTest::addColumn<QString>("name"); // copied into a fresh folder under this name
    QTest::newRow("plain name") << QStringLiteral("tone.mp3");
    QTest::newRow("space and letters outside ASCII") << QStringLiteral("Skyd på ærø – ñ.mp3");
}

void TestMediaPlayer::playsLoadedCue()
{
    QFETCH(QString, name);
    QTemporaryDir folder;
    const QString path = folder.filePath(name);
    QVERIFY(QFile::copy(Tone(), path));

    DiskOutput output;
    TMediaPlayer player;
    QVERIFY(Opened(player));
    QVERIFY(Loads(player, path));
    QCOMPARE(player.FileName(), path);

    // Loaded means ready and stopped: nothing sounds before Play.
    const qint64 loaded = output.Size();
    QVERIFY(output.WaitFor(loaded + Bytes(60)));
    QVERIFY(output.IsSilent(loaded, loaded + Bytes(60)));

    const qint64 played = output.Size();
    player.Play();
    QVERIFY(output.FindSound(played, Bytes(300)));
}

void TestMediaPlayer::clearCutsPlayingCue()
{
    DiskOutput output;
    TMediaPlayer player;
    QVERIFY(Opened(player));
    QVERIFY(Loads(player, Tone()));
    const qint64 played = output.Size();
    player.Play();
    const std::optional<qint64> onset = output.FindSound(played, Bytes(300));
    QVERIFY(onset);
    QVERIFY(output.WaitFor(*onset + Bytes(50)));

    player.Clear();
    const qint64 cleared = output.Size();
    QVERIFY(player.FileName().isEmpty());
    player.Clear(); // nothing loaded: does nothing
    player.Play(); // nothing loaded: plays nothing

    // The tone had almost two seconds left; after the output in flight, only silence.
    QVERIFY(output.WaitFor(cleared + kInFlight + Bytes(150)));
    QVERIFY(output.IsSilent(cleared + kInFlight, cleared + kInFlight + Bytes(150)));
}

void TestMediaPlayer::replayStartsFromBeginning_data()
{
    QTest::addColumn<int>("replayAfterMs"); // after the burst's onset; the cue lasts 400 ms
    QTest::addColumn<bool>("reload"); // Clear and load the file again first
    QTest::newRow("replay while it plays on in silence") << 160 << false;
    QTest::newRow("replay after it has ended") << 450 << false;
    QTest::newRow("reload and play while it plays on") << 160 << true;
}

void TestMediaPlayer::replayStartsFromBeginning()
{
    QFETCH(int, replayAfterMs);
    QFETCH(bool, reload);
    DiskOutput output;
    TMediaPlayer player;
    QVERIFY(Opened(player));
    QVERIFY(Loads(player, Burst()));

    const qint64 firstPlayed = output.Size();
    player.Play();
    const std::optional<qint64> firstOnset = output.FindSound(firstPlayed, Bytes(300), kLoud);
    QVERIFY(firstOnset);
    const std::optional<qint64> firstLength = output.LoudLength(*firstOnset, Bytes(150));
    QVERIFY(firstLength);
    QVERIFY2(
        *firstLength > Bytes(60) && *firstLength < Bytes(100), qPrintable(QString::number(*firstLength)));

    QVERIFY(output.WaitFor(*firstOnset + Bytes(replayAfterMs)));
    if (reload) {
        player.Clear();
        QVERIFY(Loads(player, Burst()));
    }
    const qint64 secondPlayed = output.Size();
    player.Play();
    // Played on from where it was, the cue would stay silent here.
    const std::optional<qint64> secondOnset = output.FindSound(secondPlayed, Bytes(300), kLoud);
    QVERIFY(secondOnset);
    const std::optional<qint64> secondLength = output.LoudLength(*secondOnset, Bytes(150));
    QVERIFY(secondLength);
    QVERIFY2(std::abs(*secondLength - *firstLength) <= Bytes(2),
        qPrintable(QStringLiteral("%1 vs %2").arg(*secondLength).arg(*firstLength)));
}

void TestMediaPlayer::failedLoadLeavesNoCue_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<Entry>("entry");
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<QString>("reason"); // part of the message after the path
    QTest::newRow("empty file") << QStringLiteral("draw.mp3") << Entry::File << QByteArray()
                                << QStringLiteral("the file is empty");
    QTest::newRow("text named mp3") << QStringLiteral("shoot.mp3") << Entry::File
                                    << QByteArray("This is not a sound.\n")
                                    << QStringLiteral("not an mp3 file");
    QTest::newRow("missing, space and non-ASCII")
        << QStringLiteral("lad være.mp3") << Entry::Nothing << QByteArray() << QStringLiteral("No such file");
    QTest::newRow("folder") << QStringLiteral("dont_shoot.mp3") << Entry::Folder << QByteArray()
                            << QStringLiteral("folder");
}

void TestMediaPlayer::failedLoadLeavesNoCue()
{
    QFETCH(QString, name);
    QFETCH(Entry, entry);
    QFETCH(QByteArray, content);
    QFETCH(QString, reason);
    QTemporaryDir folder;
    const QString path = folder.filePath(name);
    if (entry == Entry::File) {
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        QCOMPARE(file.write(content), content.size());
    } else if (entry == Entry::Folder) {
        QVERIFY(QDir(folder.path()).mkdir(name));
    }

    DiskOutput output;
    TMediaPlayer player;
    QVERIFY(Opened(player));
    QVERIFY(Loads(player, Tone())); // a good cue that the failed load must release
    const std::optional<QString> message = LoadError(player, path);
    QVERIFY(message);
    const QString prefix = QStringLiteral("Cannot play %1: ").arg(path);
    QVERIFY2(message->startsWith(prefix) && message->contains(reason), qPrintable(*message));
    QVERIFY(player.FileName().isEmpty());

    const qint64 played = output.Size();
    player.Play();
    QVERIFY(output.WaitFor(played + Bytes(150)));
    QVERIFY(output.IsSilent(played, played + Bytes(150)));
}

void TestMediaPlayer::worksOnWithoutAudioDevice_data()
{
    QTest::addColumn<QByteArray>("driver");
    QTest::addColumn<QString>("diskFile");
    QTest::newRow("unknown audio driver") << QByteArray("nosuchdriver") << QString();
    QTest::newRow("device cannot open") << QByteArray("disk") << QStringLiteral("no such folder/output.raw");
}

void TestMediaPlayer::worksOnWithoutAudioDevice()
{
    QFETCH(QByteArray, driver);
    QFETCH(QString, diskFile);
    QTemporaryDir folder;
    qputenv("SDL_AUDIODRIVER", driver);
    qputenv("SDL_DISKAUDIOFILE", QFile::encodeName(folder.filePath(diskFile)));
    {
        TMediaPlayer player;
        QVERIFY(!Opened(player));
        QVERIFY(!player.OutputHeld());
        const std::optional<QString> message = LoadError(player, Tone());
        QVERIFY(message);
        QVERIFY2(message->startsWith(QStringLiteral("Cannot play %1: ").arg(Tone()))
                && message->contains(QStringLiteral("no audio output device")),
            qPrintable(*message));
        QVERIFY(player.FileName().isEmpty());
        player.Play();
        player.Clear();
        player.ReleaseOutput();
        // Play tried the output again: that try reads the settings changed below.
        QTRY_VERIFY(!player.OutputOpening());
    }

    // The failed player gave back what it took: the next one plays.
    DiskOutput output;
    TMediaPlayer player;
    QVERIFY(Opened(player));
    QVERIFY(Loads(player, Tone()));
    const qint64 played = output.Size();
    player.Play();
    QVERIFY(output.FindSound(played, Bytes(300)));
}

void TestMediaPlayer::reportsPlayFailure()
{
    // Players share the mixer's channels; once every channel plays a cue, Play must report it.
    std::vector<std::unique_ptr<TMediaPlayer>> players;
    std::optional<QString> message;
    while (!message && players.size() < 64) {
        players.push_back(std::make_unique<TMediaPlayer>());
        QVERIFY(Opened(*players.back()));
        QVERIFY(Loads(*players.back(), Tone()));
        // A cue still being decoded starts, or fails, a moment later.
        connect(players.back().get(), &TMediaPlayer::PlayFailed, this,
            [&message](const QString&, const QString& failure) { message = failure; });
        try {
            players.back()->Play();
        } catch (const EMediaPlayerError& error) {
            message = error.Message();
        }
        QTest::qWait(20);
    }
    QVERIFY(message);
    QVERIFY2(message->startsWith(QStringLiteral("Cannot play %1: ").arg(Tone())), qPrintable(*message));
}

void TestMediaPlayer::holdsOutputOnlyWhileAsked()
{
    DiskOutput output;
    TMediaPlayer player;
    // A player that has not asked for the output opens nothing: no device, no thread.
    const std::optional<QString> message = LoadError(player, Tone());
    QVERIFY(message);
    QVERIFY2(message->contains(QStringLiteral("no audio output is open")), qPrintable(*message));
    QVERIFY(!QFileInfo::exists(output.Path()));
    QCOMPARE(AudioThreads(), QStringList());

    QVERIFY(Opened(player));
    QVERIFY(player.OutputHeld());
    QVERIFY(output.WaitFor(Bytes(50)));
    QVERIFY(!AudioThreads().isEmpty());

    player.ReleaseOutput(); // nothing plays: it goes back after a moment
    QTRY_VERIFY(!player.OutputHeld());
    QTRY_COMPARE(AudioThreads(), QStringList());
}

void TestMediaPlayer::releaseLetsTheCueEnd_data()
{
    QTest::addColumn<bool>("takenAgain"); // OpenOutput again while the cue still plays
    QTest::newRow("released while the cue plays") << false;
    QTest::newRow("taken again before the cue ends") << true;
}

void TestMediaPlayer::releaseLetsTheCueEnd()
{
    QFETCH(bool, takenAgain);
    DiskOutput output;
    TMediaPlayer player;
    QVERIFY(Opened(player));
    QVERIFY(Loads(player, Burst()));
    const qint64 played = output.Size();
    player.Play();
    player.ReleaseOutput();
    QVERIFY(player.OutputHeld()); // the cue plays on
    if (takenAgain)
        player.OpenOutput();

    const std::optional<qint64> onset = output.FindSound(played, Bytes(300), kLoud);
    QVERIFY(onset);
    const std::optional<qint64> length = output.LoudLength(*onset, Bytes(150));
    QVERIFY(length);
    QVERIFY2(*length > Bytes(60), qPrintable(QString::number(*length))); // all of it
    if (takenAgain) {
        // Long after the cue (about 400 ms once decoded) has ended, the output is still held.
        QVERIFY(output.WaitFor(*onset + Bytes(700)));
        QVERIFY(player.OutputHeld());
        QVERIFY(!AudioThreads().isEmpty());
        player.ReleaseOutput();
    }
    QTRY_VERIFY(!player.OutputHeld());
    QTRY_COMPARE(AudioThreads(), QStringList());
    QCOMPARE(player.FileName(), Burst()); // a cue that played to its end stays loaded, silent
}

void TestMediaPlayer::destroyingSilencesAtOnce()
{
    DiskOutput output;
    auto player = std::make_unique<TMediaPlayer>();
    QVERIFY(Opened(*player));
    QVERIFY(Loads(*player, Tone()));
    const qint64 played = output.Size();
    player->Play();
    const std::optional<qint64> onset = output.FindSound(played, Bytes(300));
    QVERIFY(onset);
    QVERIFY(output.WaitFor(*onset + Bytes(50)));

    player.reset();
    const qint64 destroyed = output.Size();
    QTRY_COMPARE(AudioThreads(), QStringList());
    // The tone had almost two seconds left: after the output in flight, silence until the
    // device closed, soon after.
    const qint64 end = output.Size();
    QVERIFY2(end < destroyed + Bytes(300), qPrintable(QString::number(end - destroyed)));
    if (end > destroyed + kInFlight)
        QVERIFY(output.IsSilent(destroyed + kInFlight, end));
}

void TestMediaPlayer::openWhileTheOutputCloses_data()
{
    QTest::addColumn<bool>("closed"); // let the close run to its end first
    QTest::newRow("asked again before the close begins") << false;
    QTest::newRow("opened again after the close") << true;
}

// An output given back goes on a short-lived thread, which closes the device once SDL has mixed
// one more buffer. An open before that takes the same device back; one after it opens a new one.
// Buffers of 8192 frames (186 ms) leave the open ample time to come first.
void TestMediaPlayer::openWhileTheOutputCloses()
{
    QFETCH(bool, closed);
    const ScopedOutputBufferFrames slowMixes(8192);
    DiskOutput first;
    TMediaPlayer player;
    QVERIFY(Opened(player));
    QVERIFY(first.WaitFor(Bytes(20)));
    player.ReleaseOutput();
    QVERIFY(RunUntilGivenBack(player));
    QVERIFY(!AudioThreads().isEmpty());
    if (closed)
        QTRY_COMPARE(AudioThreads(), QStringList());

    DiskOutput second; // a device opened from now on writes here
    QVERIFY(Opened(player));
    QVERIFY(Loads(player, Tone()));
    const qint64 firstPlayed = first.Size();
    const qint64 secondPlayed = second.Size();
    player.Play();
    if (closed) {
        QVERIFY(second.FindSound(secondPlayed, Bytes(600)));
    } else {
        QVERIFY(first.FindSound(firstPlayed, Bytes(600)));
        QVERIFY(!QFileInfo::exists(second.Path())); // no second device was opened
    }

    player.Clear();
    player.ReleaseOutput();
    QTRY_COMPARE(AudioThreads(), QStringList());
}

// Opening the output never holds up the caller: a cue loaded and played meanwhile starts once
// the output is open, or is reported when it could not be opened.
void TestMediaPlayer::cueWaitsForItsOutput_data()
{
    QTest::addColumn<QByteArray>("driver");
    QTest::newRow("opens") << QByteArray("disk");
    QTest::newRow("cannot open") << QByteArray("nosuchdriver");
}

void TestMediaPlayer::cueWaitsForItsOutput()
{
    QFETCH(QByteArray, driver);
    DiskOutput output;
    qputenv("SDL_AUDIODRIVER", driver);
    TMediaPlayer player;
    QSignalSpy failures(&player, &TMediaPlayer::PlayFailed);
    player.OpenOutput();
    QVERIFY(player.OutputOpening());
    QVERIFY(Loads(player, Tone()));
    player.Play();
    QCOMPARE(player.FileName(), Tone());
    if (driver == "disk") {
        QTRY_VERIFY(player.OutputHeld());
        QVERIFY(output.FindSound(0, Bytes(300)));
        QCOMPARE(failures.size(), 0);
    } else {
        QTRY_COMPARE(failures.size(), 1);
        QCOMPARE(failures[0][0].toString(), Tone());
        const QString message = failures[0][1].toString();
        QVERIFY2(message.startsWith(
                     QStringLiteral("Cannot play %1: no audio output device could be opened (").arg(Tone())),
            qPrintable(message));
        QVERIFY(!player.OutputHeld());
        QVERIFY(player.FileName().isEmpty());
    }
}

void TestMediaPlayer::craftedTagsLeaveTheLoad_data()
{
    QTest::addColumn<qint64>("tagBytes");
    QTest::addColumn<bool>("cueAfter"); // tone.mp3 follows the tags
    QTest::newRow("5 MB of empty chained tags before a cue") << qint64(5'000'000) << true;
    QTest::newRow("64 MiB of empty chained tags") << qint64(64) * 1024 * 1024 << false;
}

// A file that takes long to look through is looked through on the decoder's thread: the load
// returns, and the cue plays, or its failure is told as a late one, once the search has ended.
void TestMediaPlayer::craftedTagsLeaveTheLoad()
{
    QFETCH(qint64, tagBytes);
    QFETCH(bool, cueAfter);
    QTemporaryDir folder;
    const QString path = folder.filePath(QStringLiteral("draw.mp3"));
    QFile tone(Tone());
    QVERIFY(tone.open(QIODevice::ReadOnly));
    QVERIFY(CraftedCues::WriteChain(path, tagBytes, cueAfter ? tone.readAll() : QByteArray()));

    DiskOutput output;
    TMediaPlayer player;
    QSignalSpy failures(&player, &TMediaPlayer::PlayFailed);
    QVERIFY(Opened(player));
    QVERIFY(Loads(player, path));
    const qint64 played = output.Size();
    player.Play();
    if (cueAfter) {
        QVERIFY(output.FindSound(played, Bytes(300)));
        QCOMPARE(failures.size(), 0);
    } else {
        QTRY_COMPARE_WITH_TIMEOUT(failures.size(), 1, 20000);
        QCOMPARE(failures[0][0].toString(), path);
        QCOMPARE(
            failures[0][1].toString(), QStringLiteral("Cannot play %1: it is not an mp3 file").arg(path));
        QVERIFY(player.FileName().isEmpty());
    }
}

// An open that never ends (a sound server that hangs the opening thread) is given up by the
// player's own clock: the cue waiting for it is reported, once, and the next OpenOutput opens
// afresh and plays. The stuck open, when it ends at last, touches nothing.
void TestMediaPlayer::stuckOpenIsGivenUp()
{
    StandInOpener opener;
    opener.Hold(true);
    TMediaPlayer player;
    QSignalSpy failures(&player, &TMediaPlayer::PlayFailed);
    player.OpenOutput();
    QVERIFY(Loads(player, Tone()));
    player.Play();
    QTRY_COMPARE_WITH_TIMEOUT(failures.size(), 1, kPastOpenBoundMs);
    const QString message = failures[0][1].toString();
    QVERIFY2(message
            == QStringLiteral("Cannot play %1: no audio output device could be opened (the audio output "
                              "did not open within 4 s)")
                   .arg(Tone()),
        qPrintable(message));
    QVERIFY(!player.OutputOpening());
    QVERIFY(!player.OutputHeld());

    // The drill's next Start opens anew while the first open is still stuck.
    opener.Hold(false);
    player.OpenOutput();
    QTRY_VERIFY(player.OutputHeld());
    QCOMPARE(opener.Calls(), 2);
    QVERIFY(Loads(player, Tone()));
    player.Play();
    QTRY_COMPARE(opener.Counted().played.load(), 1);
    // Both opens have ended; the output of the one given up went without being used.
    QTRY_COMPARE(opener.Counted().gone.load(), 1);
    QCOMPARE(opener.Counted().opened.load(), 2);
    QCOMPARE(failures.size(), 1);
    QVERIFY(player.OutputHeld());
}

void TestMediaPlayer::lostOutputIsReplacedByTheNextCue_data()
{
    QTest::addColumn<bool>("serverBack"); // a new output opens for the next cue
    QTest::newRow("server back") << true;
    QTest::newRow("server still away") << false;
}

// An output whose server went away is replaced by the next cue, which waits for the new one and
// plays on it. When none opens, that cue says so once; the cues after it try again quietly, and
// play as soon as an output opens again.
void TestMediaPlayer::lostOutputIsReplacedByTheNextCue()
{
    QFETCH(bool, serverBack);
    StandInOpener opener;
    TMediaPlayer player;
    QSignalSpy failures(&player, &TMediaPlayer::PlayFailed);
    QVERIFY(Opened(player));
    QVERIFY(Loads(player, Tone())); // the drill's first cue, before the server goes
    player.Play();
    QTRY_COMPARE(opener.Counted().played.load(), 1);
    opener.LoseLast();
    opener.Fail(!serverBack);
    QVERIFY(player.OutputLost());
    QVERIFY(Loads(player, Tone())); // no box at once: the cue waits for a new output
    player.Play();
    QVERIFY(player.OutputOpening());
    if (serverBack) {
        QTRY_COMPARE(opener.Counted().played.load(), 2);
        QCOMPARE(opener.Counted().opened.load(), 2);
        QVERIFY(failures.isEmpty());
        return;
    }
    // Asked again and again while its bound lasts, then given up with one report.
    QTRY_COMPARE_WITH_TIMEOUT(failures.size(), 1, kPastOpenBoundMs);
    QVERIFY(opener.Calls() > 2);
    const QString message = failures[0][1].toString();
    QVERIFY2(message.contains(QStringLiteral("the audio output has gone away")), qPrintable(message));
    for (int cue = 0; cue < 3; ++cue) {
        QVERIFY(Loads(player, Tone())); // quietly, each cue tries again
        player.Play();
        QTRY_VERIFY(!player.OutputOpening());
        QVERIFY(player.FileName().isEmpty());
    }
    QCOMPARE(failures.size(), 1);
    QCOMPARE(opener.Counted().played.load(), 1);
    opener.Fail(false);
    QVERIFY(Loads(player, Tone()));
    player.Play();
    QTRY_COMPARE(opener.Counted().played.load(), 2);
    QCOMPARE(failures.size(), 1);
}

QTEST_MAIN(TestMediaPlayer)
#include "tst_mediaplayer.moc"
