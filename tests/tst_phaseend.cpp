// What the window does at each phase end: the status line, the shot decision with the
// percentage as typed, and the cues.
#include "AudioThreads.h"
#include "PercentageTexts.h"
#include "StandInOutputs.h"
#include "TestSupport.h"

#include "app/Identity.h"
#include "core/Random.h"
#include "platform/Exception.h"
#include "platform/TApplication.h"
#include "sound/TMediaPlayer.h"

#include <QDir>
#include <QtTest>

#include <chrono>
#include <optional>

namespace {

// A counter value that makes the next decision, from the generator's current state, draw n.
std::uint64_t CounterDrawing(const RandomGenerator& generator, std::uint32_t n)
{
    for (std::uint64_t c = 0;; ++c) {
        RandomGenerator g(generator.State());
        g.ReseedWith(c);
        if (g.Draw(101) == n)
            return c;
    }
}

const QString& kShoot = StatusText::Shoot;
const QString& kLetDown = StatusText::LetDown;
const QString& kPrepareDone = StatusText::PrepareDone;

// The cue folder the window under test looks in: "sounds" beside this test's executable.
QString SoundFolder()
{
    return QCoreApplication::applicationDirPath() + QStringLiteral("/sounds");
}
QString CuePath(const char* name)
{
    return QDir::toNativeSeparators(SoundFolder() + u'/' + QString::fromLatin1(name));
}

void WriteFile(const QString& path, const QByteArray& bytes)
{
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(bytes);
}

using Failure = StandInFailure;

} // namespace

Q_DECLARE_METATYPE(Failure)

class TestPhaseEnd : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void cleanupTestCase();
    void init();
    void percentageAsTyped_data();
    void percentageAsTyped();
    void statusOverTwoCycles();
    void percentageTypedWhileRunningCountsNext();
    void fullPercentageAlwaysShoots();
    void cuesPlayInOrder();
    void missingCueHaltsTheDrill_data();
    void missingCueHaltsTheDrill();
    void undecodableCueIsShownAndDrillGoesOn();
    void brokenGetReadyCueIsSkippedSilently();
    void outputHeldOnlyWhileTheDrillRuns();
    void errorOutOfPhaseEndGivesBackWhatTheDrillHeld_data();
    void errorOutOfPhaseEndGivesBackWhatTheDrillHeld();
    void failingGetReadyCueLeavesTheDrillAsAFailingCue_data();
    void failingGetReadyCueLeavesTheDrillAsAFailingCue();
    void lateFailureHoldsTheDrill();
    void lateFailuresOneBoxAtATime();
    void lateErrorHaltsTheDrillThenErrorBox_data();
    void lateErrorHaltsTheDrillThenErrorBox();

private:
    QString LoadedCue(const WindowFixture& w) const
    {
        return w.Get<TMediaPlayer>("MediaPlayer1")->FileName();
    }

    std::unique_ptr<TApplication> fApplication;
    // A window whose shots are decided by fRandom, reseeded with fCounter (or, with
    // fCounterFixed false, with the system's counter).
    std::unique_ptr<WindowFixture> Window()
    {
        DrillServices services { .random = fRandom };
        if (fCounterFixed)
            services.counter = [this] { return fCounter; };
        return std::make_unique<WindowFixture>(u',', std::move(services));
    }
    // A window whose phases each last one tick, its drill started.
    std::unique_ptr<WindowFixture> Started()
    {
        auto w = Window();
        w->Edit("edPreparetime")->setText("0");
        w->Edit("edDrawAndAnchorTime")->setText("0");
        w->Button("BtnStart")->click();
        return w;
    }

    std::unique_ptr<WindowFixture> DrawCueWaiting(StandInOutputs& outputs);

    RandomGenerator fRandom;
    bool fCounterFixed = true;
    std::uint64_t fCounter = 0;
};

void TestPhaseEnd::initTestCase()
{
    // The application object reports the errors that escape the window's handlers.
    static int argc = 0;
    fApplication = std::make_unique<TApplication>(argc, nullptr, QuivrelIdentity());
}

void TestPhaseEnd::cleanupTestCase()
{
    fApplication.reset();
}

void TestPhaseEnd::init()
{
    QDir(SoundFolder()).removeRecursively();
    QVERIFY(QDir().mkpath(SoundFolder()));
    for (const char* cue : { "draw.mp3", "shoot.mp3", "dont_shoot.mp3", "get_ready.mp3" })
        QVERIFY(QFile::copy(QStringLiteral(QUIVREL_SOUNDS "/") + cue, CuePath(cue)));
    fRandom.SetState(0x5eed);
    fCounterFixed = true;
    fCounter = 0;
}

void TestPhaseEnd::percentageAsTyped_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("used");
    QTest::addColumn<QString>("boxAfter");
    for (const PercentageText& row : kPercentageTexts) {
        QTest::newRow(PercentageRowName(row).constData())
            << row.text << row.used << (row.repaired ? QStringLiteral("50") : row.text);
    }
}

void TestPhaseEnd::percentageAsTyped()
{
    QFETCH(QString, text);
    QFETCH(int, used);
    QFETCH(QString, boxAfter);
    // The percentage used is pinned down by two draws: n == used must shoot, n == used + 1
    // must not.
    for (const int n : { used, used + 1 }) {
        if (n > 100)
            continue;
        auto w = Started();
        QLineEdit* box = w->Edit("edShootProbabilty");
        box->setText(text);
        QStringList statusWhenBoxChanged;
        connect(box, &QLineEdit::textChanged, box, [&] { statusWhenBoxChanged << w->Status(); });

        QCOMPARE(w->TicksUntilStatusChanges(), 1);
        QCOMPARE(w->Status(), kPrepareDone);
        fCounter = CounterDrawing(fRandom, std::uint32_t(n));
        QCOMPARE(w->TicksUntilStatusChanges(), 1);
        QCOMPARE(w->Status(), n <= used ? kShoot : kLetDown);
        QCOMPARE(box->text(), boxAfter);
        // A repaired box is written before the verdict is shown.
        QCOMPARE(statusWhenBoxChanged, boxAfter == text ? QStringList() : QStringList { kPrepareDone });
    }
}

void TestPhaseEnd::statusOverTwoCycles()
{
    fCounterFixed = false; // the system's counter: any verdict will do here
    auto w = Window();
    w->Edit("edPreparetime")->setText("0,3");
    w->Edit("edDrawAndAnchorTime")->setText("0,2");
    w->Button("BtnStart")->click();
    QCOMPARE(w->Status(), StatusText::Prepare);
    QStringList statuses;
    QList<int> ticks;
    for (int phase = 0; phase < 4; ++phase) {
        ticks << w->TicksUntilStatusChanges();
        statuses << w->Status();
        // Through the next phase, up to its last tick, the status line keeps what this end wrote.
        const int inner = phase % 2 == 0 ? 1 : 2;
        for (int i = 0; i < inner; ++i) {
            QVERIFY(w->clock.Advance());
            QCOMPARE(w->Status(), statuses.back());
        }
    }
    QCOMPARE(ticks, (QList<int> { 3, 1, 1, 1 }));
    QCOMPARE(statuses[0], kPrepareDone);
    QVERIFY(statuses[1] == kShoot || statuses[1] == kLetDown);
    QCOMPARE(statuses[2], kPrepareDone);
    QVERIFY(statuses[3] == kShoot || statuses[3] == kLetDown);
}

void TestPhaseEnd::percentageTypedWhileRunningCountsNext()
{
    auto w = Started();
    w->Edit("edShootProbabilty")->setText("0");
    QCOMPARE(w->TicksUntilStatusChanges(), 1);
    fCounter = CounterDrawing(fRandom, 60);
    QCOMPARE(w->TicksUntilStatusChanges(), 1);
    QCOMPARE(w->Status(), kLetDown);

    w->Edit("edShootProbabilty")->setText("60");
    QCOMPARE(w->TicksUntilStatusChanges(), 1);
    fCounter = CounterDrawing(fRandom, 60);
    QCOMPARE(w->TicksUntilStatusChanges(), 1);
    QCOMPARE(w->Status(), kShoot);
}

void TestPhaseEnd::fullPercentageAlwaysShoots()
{
    fCounterFixed = false;
    auto w = Started();
    w->Edit("edShootProbabilty")->setText("100");
    for (int decision = 0; decision < 200; ++decision) {
        QCOMPARE(w->TicksUntilStatusChanges(), 1);
        QCOMPARE(w->TicksUntilStatusChanges(), 1);
        QCOMPARE(w->Status(), kShoot);
    }
}

void TestPhaseEnd::cuesPlayInOrder()
{
    auto w = Started();
    QCOMPARE(LoadedCue(*w), CuePath("get_ready.mp3"));
    // At 50 %, a draw of 0 shoots and a draw of 100 lets down.
    for (const std::uint32_t n : { 0u, 100u, 100u, 0u }) {
        QCOMPARE(w->TicksUntilStatusChanges(), 1);
        QCOMPARE(w->Status(), kPrepareDone);
        QCOMPARE(LoadedCue(*w), CuePath("draw.mp3"));
        fCounter = CounterDrawing(fRandom, n);
        QCOMPARE(w->TicksUntilStatusChanges(), 1);
        QCOMPARE(w->Status(), n == 0 ? kShoot : kLetDown);
        QCOMPARE(LoadedCue(*w), CuePath(n == 0 ? "shoot.mp3" : "dont_shoot.mp3"));
    }
    QVERIFY(w->dialogs.boxes.empty());
}

void TestPhaseEnd::missingCueHaltsTheDrill_data()
{
    QTest::addColumn<QString>("layout");
    QTest::addColumn<QStringList>("statuses");
    QTest::addColumn<QString>("reported");
    QTest::newRow("no sound folder") << "no folder" << QStringList { kPrepareDone } << CuePath("draw.mp3");
    QTest::newRow("a folder named draw.mp3")
        << "draw folder" << QStringList { kPrepareDone } << CuePath("draw.mp3");
    QTest::newRow("only shoot.mp3 missing")
        << "no shoot" << QStringList { kPrepareDone, kShoot } << CuePath("shoot.mp3");
}

void TestPhaseEnd::missingCueHaltsTheDrill()
{
    QFETCH(QString, layout);
    QFETCH(QStringList, statuses);
    QFETCH(QString, reported);
    if (layout == "no folder") {
        QVERIFY(QDir(SoundFolder()).removeRecursively());
    } else if (layout == "draw folder") {
        QVERIFY(QFile::remove(CuePath("draw.mp3")));
        QVERIFY(QDir().mkpath(CuePath("draw.mp3")));
    } else {
        QVERIFY(QFile::remove(CuePath("shoot.mp3")));
    }
    auto w = Started();
    w->Edit("edShootProbabilty")->setText("100");
    QStringList seen;
    int ticks;
    while ((ticks = w->TicksUntilStatusChanges()) > 0)
        seen << w->Status();
    QCOMPARE(seen, statuses);
    QVERIFY(!w->DrillRunning());
    QCOMPARE(LoadedCue(*w), QString()); // the cue that was playing was stopped
    QCOMPARE(w->dialogs.boxes.size(), size_t(1));
    const ShownBox& box = w->dialogs.boxes.front();
    QCOMPARE(box.kind, BoxKind::Error);
    QCOMPARE(box.title, QStringLiteral("Error"));
    QCOMPARE(box.text, QStringLiteral("Filen ") + reported + QStringLiteral(" findes ikke."));

    // Start runs the drill again from a prepare phase.
    w->Button("BtnStart")->click();
    QVERIFY(w->DrillRunning());
    QCOMPARE(w->TicksUntilStatusChanges(), 1);
    QCOMPARE(w->Status(), kPrepareDone);
}

void TestPhaseEnd::undecodableCueIsShownAndDrillGoesOn()
{
    WriteFile(CuePath("draw.mp3"), QByteArray());
    auto w = Started();
    bool drillWaited = false;
    QString statusWhileOpen;
    w->dialogs.whileOpen = [&](const ShownBox&) {
        drillWaited = !w->DrillRunning();
        statusWhileOpen = w->Status();
    };
    QCOMPARE(w->TicksUntilStatusChanges(), 1);
    QCOMPARE(w->dialogs.boxes.size(), size_t(1));
    const ShownBox& box = w->dialogs.boxes.front();
    QCOMPARE(box.kind, BoxKind::Message);
    QCOMPARE(box.title, QStringLiteral("Quivrel"));
    QVERIFY2(box.text.startsWith(QStringLiteral("Cannot play ") + CuePath("draw.mp3")), qPrintable(box.text));
    QVERIFY(!box.text.endsWith(u'.')); // shown as the player said it
    QVERIFY(drillWaited);
    QCOMPARE(statusWhileOpen, kPrepareDone);
    // After OK the draw-and-anchor phase runs and the next verdict comes with its cue.
    QVERIFY(w->DrillRunning());
    QCOMPARE(w->TicksUntilStatusChanges(), 1);
    QVERIFY(w->Status() == kShoot || w->Status() == kLetDown);
    QVERIFY(!LoadedCue(*w).isEmpty());
}

void TestPhaseEnd::brokenGetReadyCueIsSkippedSilently()
{
    QVERIFY(QFile::remove(CuePath("get_ready.mp3")));
    for (const bool present : { false, true }) {
        if (present)
            WriteFile(CuePath("get_ready.mp3"), "not a sound at all");
        auto w = Started();
        QVERIFY(w->dialogs.boxes.empty());
        QVERIFY(w->DrillRunning());
        QCOMPARE(w->TicksUntilStatusChanges(), 1);
        QCOMPARE(LoadedCue(*w), CuePath("draw.mp3"));
    }
}

void TestPhaseEnd::outputHeldOnlyWhileTheDrillRuns()
{
    auto w = Window();
    auto* player = w->Get<TMediaPlayer>("MediaPlayer1");
    QVERIFY(!player->OutputHeld());
    QTRY_COMPARE(AudioThreads(), QStringList()); // the windows of earlier tests may still be closing

    // Stop lets the get-ready cue play to its end before the output goes back.
    w->Button("BtnStart")->click();
    QTRY_VERIFY(player->OutputHeld()); // opened on a thread of its own
    w->Button("Button1")->click();
    QVERIFY(player->OutputHeld());
    QTRY_VERIFY(!player->OutputHeld());
    QTRY_COMPARE(AudioThreads(), QStringList());

    // A missing cue halts the drill, and the output goes back with it.
    QVERIFY(QFile::remove(CuePath("draw.mp3")));
    w->Edit("edPreparetime")->setText("0");
    w->Button("BtnStart")->click();
    QTRY_VERIFY(player->OutputHeld()); // opened on a thread of its own
    QCOMPARE(w->TicksUntilStatusChanges(), 1);
    QCOMPARE(w->dialogs.boxes.size(), size_t(1));
    QVERIFY(!w->DrillRunning());
    QTRY_VERIFY(!player->OutputHeld());

    // The window ends during a drill.
    w->Button("BtnStart")->click();
    QTRY_VERIFY(player->OutputHeld()); // opened on a thread of its own
    w.reset();
    QTRY_COMPARE(AudioThreads(), QStringList());
}

void TestPhaseEnd::errorOutOfPhaseEndGivesBackWhatTheDrillHeld_data()
{
    QTest::addColumn<Failure>("failure");
    QTest::addColumn<bool>("boxFails"); // the player's message box itself runs out of memory
    QTest::newRow("out of memory decoding the cue") << Failure::OutOfMemory << false;
    QTest::newRow("another error decoding the cue") << Failure::OtherError << false;
    QTest::newRow("out of memory showing the player's error") << Failure::PlayerError << true;
}

void TestPhaseEnd::errorOutOfPhaseEndGivesBackWhatTheDrillHeld()
{
    QFETCH(Failure, failure);
    QFETCH(bool, boxFails);
    StandInOutputs outputs;
    outputs.Fail("draw.mp3", failure);
    auto w = Started();
    auto* player = w->Get<TMediaPlayer>("MediaPlayer1");
    QTRY_VERIFY(player->OutputHeld()); // opened on a thread of its own
    std::optional<bool> runningWhenReported;
    w->dialogs.whileOpen = [&](const ShownBox& box) {
        if (box.kind == BoxKind::Error)
            runningWhenReported = w->DrillRunning();
        else if (boxFails)
            throw std::bad_alloc();
    };

    QCOMPARE(w->TicksUntilStatusChanges(), 1);
    QCOMPARE(w->Status(), kPrepareDone);
    // A cue still being decoded fails once it is done, after the handler has returned.
    QTRY_VERIFY(!w->DrillRunning());
    QTRY_COMPARE(runningWhenReported, std::optional<bool>(false));
    QTRY_VERIFY(!player->OutputHeld());
    QCOMPARE(w->dialogs.boxes.back().kind, BoxKind::Error);

    // Start takes it again.
    outputs.Fail("draw.mp3", Failure::None);
    w->Button("BtnStart")->click();
    QTRY_VERIFY(player->OutputHeld());
    QCOMPARE(w->TicksUntilStatusChanges(), 1);
    QVERIFY(w->DrillRunning());
}

void TestPhaseEnd::failingGetReadyCueLeavesTheDrillAsAFailingCue_data()
{
    QTest::addColumn<Failure>("failure");
    QTest::newRow("player error: the drill runs on, nothing shown") << Failure::PlayerError;
    QTest::newRow("out of memory: the drill halts, then the error box") << Failure::OutOfMemory;
    QTest::newRow("another error: the drill halts, then the error box") << Failure::OtherError;
}

void TestPhaseEnd::failingGetReadyCueLeavesTheDrillAsAFailingCue()
{
    QFETCH(Failure, failure);
    const bool halts = failure != Failure::PlayerError;
    StandInOutputs outputs;
    outputs.Fail("get_ready.mp3", failure);
    auto w = Window();
    auto* player = w->Get<TMediaPlayer>("MediaPlayer1");
    std::optional<bool> runningWhenReported;
    w->dialogs.whileOpen = [&](const ShownBox&) { runningWhenReported = w->DrillRunning(); };
    w->Edit("edPreparetime")->setText("0");
    w->Button("BtnStart")->click();

    QCOMPARE(w->Status(), StatusText::Prepare);
    // The output opens on a thread of its own: the get-ready cue plays, or fails, once it is open.
    QTRY_VERIFY(player->OutputHeld() || !w->DrillRunning());
    QTRY_COMPARE(w->DrillRunning(), !halts);
    QTRY_COMPARE(w->dialogs.boxes.size(), size_t(halts ? 1 : 0));
    if (halts) {
        QCOMPARE(w->dialogs.boxes[0].kind, BoxKind::Error);
        QCOMPARE(runningWhenReported, std::optional<bool>(false));
        QTRY_VERIFY(!player->OutputHeld());
        QCOMPARE(w->TicksUntilStatusChanges(), -1);
    } else {
        QTRY_VERIFY(player->OutputHeld());
        QCOMPARE(w->TicksUntilStatusChanges(), 1);
        QCOMPARE(LoadedCue(*w), CuePath("draw.mp3"));
    }
}

// A drill of no prepare time and ten ticks of draw and anchor whose draw cue waits for its output
// (kept opening by outputs): at the first phase end, "Prepare done" and the draw cue played, then
// three ticks of the draw-and-anchor phase, all before the cue can start.
std::unique_ptr<WindowFixture> TestPhaseEnd::DrawCueWaiting(StandInOutputs& outputs)
{
    outputs.HoldOpens();
    auto w = Window();
    w->Edit("edPreparetime")->setText("0");
    w->Edit("edDrawAndAnchorTime")->setText("1");
    w->Button("BtnStart")->click();
    if (w->TicksUntilStatusChanges() != 1 || w->Status() != kPrepareDone)
        return nullptr;
    for (int tick = 0; tick < 3; ++tick) {
        if (!w->clock.Advance())
            return nullptr;
    }
    return w;
}

void TestPhaseEnd::lateFailureHoldsTheDrill()
{
    StandInOutputs outputs;
    outputs.Fail("draw.mp3", Failure::PlayerError);
    auto w = DrawCueWaiting(outputs);
    QVERIFY(w);
    QVERIFY(w->dialogs.boxes.empty()); // nothing has failed yet
    std::optional<bool> runningWhileOpen;
    bool tickedWhileOpen = false;
    w->dialogs.whileOpen = [&](const ShownBox&) {
        runningWhileOpen = w->DrillRunning();
        tickedWhileOpen = w->clock.Advance();
    };

    outputs.LetOpen();
    QTRY_COMPARE(w->dialogs.boxes.size(), size_t(1));
    const ShownBox& box = w->dialogs.boxes.front();
    QCOMPARE(box.kind, BoxKind::Message);
    QVERIFY2(box.text.startsWith(QStringLiteral("Cannot play ") + CuePath("draw.mp3")), qPrintable(box.text));
    // While the box was open no timer of the drill was armed and no tick came.
    QCOMPARE(runningWhileOpen, std::optional<bool>(false));
    QVERIFY(!tickedWhileOpen);
    QCOMPARE(w->Status(), kPrepareDone);
    // After OK the phase goes on where it was held: seven of its ten ticks are left.
    QVERIFY(w->DrillRunning());
    QCOMPARE(w->TicksUntilStatusChanges(), 7);
    QVERIFY(w->Status() == kShoot || w->Status() == kLetDown);
    QCOMPARE(w->dialogs.boxes.size(), size_t(1));
}

void TestPhaseEnd::lateFailuresOneBoxAtATime()
{
    StandInOutputs outputs;
    outputs.Fail("draw.mp3", Failure::PlayerError);
    auto w = DrawCueWaiting(outputs);
    QVERIFY(w);
    auto* player = w->Get<TMediaPlayer>("MediaPlayer1");
    // A second cue that fails late while the first one's box is open.
    const QString second = QStringLiteral("Cannot play %1: the second one").arg(CuePath("shoot.mp3"));
    int opened = 0;
    w->dialogs.whileOpen = [&](const ShownBox&) {
        if (++opened == 1)
            Q_EMIT player->PlayFailed(CuePath("shoot.mp3"), second);
    };

    outputs.LetOpen();
    QTRY_COMPARE(w->dialogs.boxes.size(), size_t(1));
    QCOMPARE(opened, 1); // the second failure came straight to the window, inside the first box
    QCOMPARE(w->dialogs.boxes.size(), size_t(1));
    QVERIFY(w->dialogs.boxes.front().text.startsWith(QStringLiteral("Cannot play ") + CuePath("draw.mp3")));
    // The drill goes on after the one OK: the second failure held nothing.
    QVERIFY(w->DrillRunning());
    QCOMPARE(w->TicksUntilStatusChanges(), 7);

    // Once the box is closed, a late failure has a box of its own again.
    Q_EMIT player->PlayFailed(CuePath("shoot.mp3"), second);
    QCOMPARE(w->dialogs.boxes.size(), size_t(2));
    QCOMPARE(w->dialogs.boxes.back().text, second);
    QVERIFY(w->DrillRunning());
}

void TestPhaseEnd::lateErrorHaltsTheDrillThenErrorBox_data()
{
    QTest::addColumn<Failure>("failure");
    QTest::addColumn<bool>("fromOutside"); // the player's signal comes from outside any handler
    QTest::addColumn<bool>("openNeverEnds"); // reported by the player's own bound on the open
    QTest::addColumn<QString>("text");
    QTest::newRow("out of memory starting the cue")
        << Failure::OutOfMemory << false << false << QStringLiteral("std::bad_alloc.");
    QTest::newRow("another error starting the cue")
        << Failure::OtherError << false << false << QStringLiteral("the stand-in broke.");
    QTest::newRow("out of memory, told from outside any handler")
        << Failure::OutOfMemory << true << false << QStringLiteral("std::bad_alloc.");
    // The open is given up by the player's timer; the box telling so runs out of memory.
    QTest::newRow("out of memory showing an open given up")
        << Failure::PlayerError << false << true << QStringLiteral("std::bad_alloc.");
}

void TestPhaseEnd::lateErrorHaltsTheDrillThenErrorBox()
{
    QFETCH(Failure, failure);
    QFETCH(bool, fromOutside);
    QFETCH(bool, openNeverEnds);
    QFETCH(QString, text);
    StandInOutputs outputs;
    outputs.Fail("draw.mp3", failure);
    auto w = DrawCueWaiting(outputs);
    QVERIFY(w);
    auto* player = w->Get<TMediaPlayer>("MediaPlayer1");
    std::optional<bool> runningWhenReported;
    w->dialogs.whileOpen = [&](const ShownBox& box) {
        if (box.kind == BoxKind::Error)
            runningWhenReported = w->DrillRunning();
        else
            throw std::bad_alloc();
    };

    if (fromOutside) {
        // Emitted here, in no handler: an error rethrown in the window's receiver would unwind
        // into this test instead of reaching the application object.
        Q_EMIT player->PlayAborted(CuePath("draw.mp3"), std::make_exception_ptr(std::bad_alloc()));
    } else if (!openNeverEnds) {
        outputs.LetOpen();
    }
    QTRY_COMPARE_WITH_TIMEOUT(w->dialogs.boxes.size(), size_t(openNeverEnds ? 2 : 1), 10000);
    QCOMPARE(w->dialogs.boxes.back().kind, BoxKind::Error);
    QCOMPARE(w->dialogs.boxes.back().text, text);
    QCOMPARE(runningWhenReported, std::optional<bool>(false));
    QVERIFY(!w->DrillRunning());
    QCOMPARE(w->TicksUntilStatusChanges(), -1);
    QCOMPARE(w->Status(), kPrepareDone);
}

QTEST_MAIN(TestPhaseEnd)
#include "tst_phaseend.moc"
