// The program's entry for the sound-server benchmark: the same libraries and steps as Quivrel's
// main, plus what the benchmark asks for by option:
//
//   --buffer-frames N   the audio buffer the output asks for (instead of the player's own)
//   --drill             press Start once the window is up (after typing the times below)
//   --phase-ms MS       both phase times, typed into their boxes; unset, the form's defaults
//   --ticks             print "TICK <ns>" (steady clock) for each tick that ended a phase,
//                       read just before the tick was delivered
//   --seconds S         close the window after S seconds
//   --plain             show a plain Qt window of the same size instead of Quivrel's
//   --plain-edit        the same with one edit box, which has the focus and blinks its cursor
//                       as Quivrel's first box does
//
// Boxes are counted on stderr instead of shown, so a run never waits for a click.
#include "BenchSupport.h"
#include "CountingDialogs.h"

#include "app/Identity.h"
#include "core/NumberText.h"
#include "core/Random.h"
#include "platform/FormatSettings.h"
#include "platform/HighResolutionCounter.h"
#include "platform/TApplication.h"
#include "platform/TButton.h"
#include "sound/SdlCueOutput.h"
#include "sound/TMediaPlayer.h"
#include "ui/uMainFrm.h"

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QTimer>

#include <chrono>
#include <memory>
#include <optional>
#include <string>

namespace {

using Clock = std::chrono::steady_clock;

// Reads the clock before each QTimer tick (the drill's timers are QTimers) and reports the
// ticks after which the status line has changed: those ended a phase.
class TickWatch : public QApplication {
public:
    using QApplication::QApplication;

    QLabel* status = nullptr;

    bool notify(QObject* receiver, QEvent* event) override
    {
        if (!status || event->type() != QEvent::Timer || !qobject_cast<QTimer*>(receiver))
            return QApplication::notify(receiver, event);
        const QString before = status->text();
        const Clock::time_point tick = Clock::now();
        const bool result = QApplication::notify(receiver, event);
        if (status->text() != before)
            bench::Say("TICK "
                + std::to_string(
                    std::chrono::duration_cast<std::chrono::nanoseconds>(tick.time_since_epoch()).count()));
        return result;
    }
};

int RunPlain(int argc, char** argv, long long seconds, bool withEdit)
{
    QApplication qt(argc, argv);
    QWidget window;
    window.resize(310, 446);
    if (withEdit)
        (new QLineEdit(&window))->setGeometry(136, 32, 121, 33);
    window.show();
    if (seconds > 0)
        QTimer::singleShot(std::chrono::seconds(seconds), &window, &QWidget::close);
    return QApplication::exec();
}

} // namespace

int main(int argc, char** argv)
{
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    const long long seconds = bench::IntOption(argc, argv, "--seconds").value_or(0);
    bool drill = false;
    bool ticks = false;
    bool plain = false;
    bool plainEdit = false;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg(argv[i]);
        drill = drill || arg == "--drill";
        ticks = ticks || arg == "--ticks";
        plain = plain || arg == "--plain";
        plainEdit = plainEdit || arg == "--plain-edit";
    }
    if (plain || plainEdit)
        return RunPlain(argc, argv, seconds, plainEdit);

    std::optional<ScopedOutputBufferFrames> buffer;
    if (const std::optional<long long> frames = bench::IntOption(argc, argv, "--buffer-frames"))
        buffer.emplace(int(*frames));
    const std::optional<long long> phaseMs = bench::IntOption(argc, argv, "--phase-ms");

    TickWatch qt(argc, argv);
    TApplication app(argc, argv, QuivrelIdentity());
    CountingDialogs dialogs("quivrel_sound_probe");
    ProcessRandom().ReseedWith(ReadHighResolutionCounter());
    Application->Initialize();
    Application->CreateForm(frmMain);

    // Once the window is built and shown.
    QTimer::singleShot(0, &qt, [&] {
        if (seconds > 0)
            QTimer::singleShot(std::chrono::seconds(seconds), frmMain, &QWidget::close);
        if (!drill)
            return;
        if (phaseMs) {
            const QString text
                = NumberText::FormatDecimal(double(*phaseMs) / 1000.0, FormatSettings.DecimalSeparator);
            frmMain->findChild<QLineEdit*>(QStringLiteral("edPreparetime"))->setText(text);
            frmMain->findChild<QLineEdit*>(QStringLiteral("edDrawAndAnchorTime"))->setText(text);
        }
        if (ticks) {
            qt.status = frmMain->findChild<QLabel*>(QStringLiteral("lblStatus"));
            QObject::connect(qt.status, &QObject::destroyed, &qt, [&qt] { qt.status = nullptr; });
        }
        frmMain->findChild<TButton*>(QStringLiteral("BtnStart"))->click();
    });
    return Application->Run();
}
