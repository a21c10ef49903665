#include "ui/uMainFrm.h"

#include "ui/StatusTexts.h"

// The generated code names its window parameter after the form's object name, frmMain, which is
// also the name of the global window variable. Inside the generated code the name means the
// parameter, as it should; only the compilers' warning about it is silenced here.
#if defined(_MSC_VER)
#pragma warning(push)
#pragma warning(disable : 4459)
#elif defined(__GNUC__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wshadow"
#endif
#include "ui_uMainFrm.h"
#if defined(_MSC_VER)
#pragma warning(pop)
#elif defined(__GNUC__)
#pragma GCC diagnostic pop
#endif

#include "core/DrillRules.h"
#include "desktop/Shell.h"
#include "platform/Dialogs.h"
#include "platform/Dispatch.h"
#include "platform/Exception.h"
#include "platform/FormatSettings.h"
#include "platform/Paths.h"
#include "sound/TMediaPlayer.h"

#include <QLabel>

#include <functional>
#include <utility>

TfrmMain* frmMain = nullptr;

namespace {

const QString kSponsorUrl = QStringLiteral("https://www.velmora.dk/english");

// Writes a repaired value's text back into its box; a box whose value was usable keeps its text.
void WriteBack(QLineEdit* box, const DrillRules::TypedValue& read)
{
    if (read.repairedText)
        box->setText(*read.repairedText);
}

} // namespace

TfrmMain::TfrmMain(DrillServices services, QWidget* parent)
    : TForm(parent)
    , ui(std::make_unique<Ui::TfrmMain>())
    , fServices(std::move(services))
{
    ui->setupUi(this);
    for (QLabel* label : findChildren<QLabel*>())
        label->setAttribute(Qt::WA_TransparentForMouseEvents);
    fStatusAnnouncer = new Announcer(ui->lblStatus);
    // The window's way in; FormCreate connects every other event it receives.
    SetOnCreate(TNotifyEvent(this, &TfrmMain::FormCreate));
}

TfrmMain::~TfrmMain() = default;

void TfrmMain::FormCreate(void*)
{
    fQuivrel = std::make_unique<TQuivrel>(fServices.timerBackends);

    // A media remote, a headset button, the media keys or a phone press Start and Stop from the
    // shooting line; the player shows the status line and follows the drill.
    fRemote = std::make_unique<MediaRemote>(this, std::bind_front(&TfrmMain::RemotePress, this));
    fRemote->SetTitle(ui->lblStatus->text());
    fRemote->SetControllable(!BoxWatch::Instance().Open());

    // Every event the window receives, each to a handler of its own, and each entering through
    // the platform's dispatch as a tick or a click does: what a handler raises goes to the
    // application object's error box and never unwinds through Qt.
    SetOnDestroy(TNotifyEvent(this, &TfrmMain::FormDestroy));
    ui->BtnStart->SetOnClick(TNotifyEvent(this, &TfrmMain::BtnStartClick));
    ui->Button1->SetOnClick(TNotifyEvent(this, &TfrmMain::Button1Click));
    ui->btnLink->SetOnClick(TNotifyEvent(this, &TfrmMain::btnLinkClick));
    fQuivrel->SetOnPrepareTimeReached(TNotifyEvent(this, &TfrmMain::HandlePrepareEnd));
    fQuivrel->SetOnDrawAndAnchorTimeReached(TNotifyEvent(this, &TfrmMain::HandleDrawAndAnchorEnd));
    fQuivrel->SetOnRunningChanged(TNotifyEvent(this, &TfrmMain::DrillRunningChanged));
    ConnectDispatched(ui->MediaPlayer1, &TMediaPlayer::PlayFailed, this, &TfrmMain::MediaPlayer1PlayFailed);
    ConnectDispatched(ui->MediaPlayer1, &TMediaPlayer::PlayAborted, this, &TfrmMain::MediaPlayer1PlayAborted);
    ConnectDispatched(&BoxWatch::Instance(), &BoxWatch::OpenChanged, this, &TfrmMain::BoxOpenChanged);

    // The cues live in "sounds" beside the executable, wherever the program was started from.
    // Nothing is looked up on disk here: each cue is tested when it is played.
    const QString soundFolder = Paths::IncludeTrailingPathDelimiter(
        Paths::IncludeTrailingPathDelimiter(Paths::ExtractFilePath(Paths::ExecutableFilePath()))
        + QStringLiteral("sounds"));
    fFileGetReady = Paths::Combine(soundFolder, QStringLiteral("get_ready.mp3"));
    fFileDontshoot = Paths::Combine(soundFolder, QStringLiteral("dont_shoot.mp3"));
    fFileDraw = Paths::Combine(soundFolder, QStringLiteral("draw.mp3"));
    fFileShoot = Paths::Combine(soundFolder, QStringLiteral("shoot.mp3"));
}

void TfrmMain::FormDestroy(void*)
{
    if (fQuivrel)
        fQuivrel->Stop(); // what a running drill held goes back with it
    fRemote.reset();
    fQuivrel.reset();
}

void TfrmMain::BtnStartClick(void*)
{
    const QChar separator = FormatSettings.DecimalSeparator;
    SetStatus(StatusText::Prepare);

    const DrillRules::TypedValue prepare
        = DrillRules::ReadTime(ui->edPreparetime->text(), separator, DrillRules::kDefaultPrepareTime);
    WriteBack(ui->edPreparetime, prepare);
    fQuivrel->SetPrepareTime(prepare.value);

    const DrillRules::TypedValue drawAndAnchor = DrillRules::ReadTime(
        ui->edDrawAndAnchorTime->text(), separator, DrillRules::kDefaultDrawAndAnchorTime);
    WriteBack(ui->edDrawAndAnchorTime, drawAndAnchor);
    fQuivrel->SetDrawAndAnchorTime(drawAndAnchor.value);

    fQuivrel->Start();
    try {
        PlayGetReady();
    } catch (...) {
        // Anything the get-ready step lets pass halts the drill before it is reported, as an
        // error out of a phase end does: the error box never opens over a running drill.
        fQuivrel->Stop();
        throw;
    }
}

void TfrmMain::Button1Click(void*)
{
    fQuivrel->Stop();
}

// A press of the media remote is a click of the button it stands for, so it takes the click's
// whole path: the platform's dispatch, every rule of Start and Stop, and an error shown in the
// application's error box. While a box is open the remote ignores presses (MediaRemote.h): the
// box waits for the archer at the computer, and a press kept for later would start or stop a
// drill long after it was made.
void TfrmMain::RemotePress(MediaRemote::Press press)
{
    const bool start = press == MediaRemote::Press::Play
        || (press == MediaRemote::Press::PlayPause && !(fQuivrel && fQuivrel->Running()));
    (start ? ui->BtnStart : ui->Button1)->click();
}

void TfrmMain::btnLinkClick(void*)
{
    OpenInBrowser(kSponsorUrl);
}

void TfrmMain::HandlePrepareEnd(void*)
{
    SetStatus(StatusText::PrepareDone);
    PlayCue(fFileDraw);
}

void TfrmMain::HandleDrawAndAnchorEnd(void*)
{
    // The decision reads (and may repair) the percentage before the status line changes.
    if (DecideShot()) {
        SetStatus(StatusText::Shoot);
        PlayCue(fFileShoot);
    } else {
        SetStatus(StatusText::LetDown);
        PlayCue(fFileDontshoot);
    }
}

bool TfrmMain::DecideShot()
{
    const DrillRules::TypedValue percentage = DrillRules::ReadPercentage(ui->edShootProbabilty->text());
    WriteBack(ui->edShootProbabilty, percentage);
    return DrillRules::DecideShot(percentage.value, fServices.random, fServices.counter());
}

void TfrmMain::SetStatus(const QString& text)
{
    ui->lblStatus->setText(text);
    // A screen reader user cannot watch the status line: have it read out.
    fStatusAnnouncer->Announce(text);
    if (fRemote)
        fRemote->SetTitle(text);
}

void TfrmMain::PlayCue(QString fileName)
{
    ui->MediaPlayer1->Clear(); // a cue still playing stops here, whatever follows
    // A missing cue is not caught here: it halts the drill and the application reports it.
    if (!Paths::FileExists(fileName)) {
        // The drill timer arms the next phase only once this handler returns, which the error
        // prevents: the drill is at rest from here until the next Start.
        throw Exception(QStringLiteral("Filen ") + fileName + QStringLiteral(" findes ikke"));
    }
    try {
        LoadAndPlay(fileName);
    } catch (const Exception& e) {
        // A cue that cannot be played is shown; the drill waits for OK, then goes on.
        ShowMessage(e.Message());
    }
}

// The audio output and the screen's wake hold are what a running drill needs and an idle window
// must not keep: both follow the drill timer from here alone, whichever way it started or
// halted (Start, Stop, an error out of a phase end or the get-ready step, the window's end). The
// media remote's "Playing" and "Stopped" follow it the same way.
void TfrmMain::DrillRunningChanged(void*)
{
    if (fQuivrel->Running()) {
        ui->MediaPlayer1->OpenOutput();
        fScreenAwake.Acquire();
        if (fRemote)
            fRemote->SetPlaying(true);
        return;
    }
    // Start brings the drill to rest before it starts it again: what it holds goes back only if
    // the drill is still at rest once the event under way is over, so a Start while it runs
    // never gives the hold back and asks for it anew.
    PostDispatched(this, &TfrmMain::GiveBackIfAtRest);
}

void TfrmMain::GiveBackIfAtRest()
{
    if (fQuivrel && fQuivrel->Running())
        return;
    ui->MediaPlayer1->ReleaseOutput();
    fScreenAwake.Release();
    if (fRemote)
        fRemote->SetPlaying(false);
}

// A cue that Play left to start later (its output still opening, or its decoding not done) and
// that then could not play is shown as PlayCue shows one that fails at once, and the drill waits
// the same way: inside a phase end its timers are off while the box is open; here the phase
// under way is held, its count kept, and goes on when the archer has closed the box. The
// get-ready cue stays a quiet courtesy.
void TfrmMain::MediaPlayer1PlayFailed(const QString& fileName, const QString& message)
{
    if (fileName == fFileGetReady)
        return;
    // One box at a time. A box already open holds the drill and waits for the archer at the
    // computer; a failure told meanwhile is dropped, not stacked over it or kept for later: it
    // can only be of a cue due while the drill waits, which no phase of the drill is waiting for.
    if (BoxWatch::Instance().Open())
        return;
    const ScopedTimerHold hold;
    try {
        ShowMessage(message);
    } catch (...) {
        // A box that fails halts the drill before the error is reported, as one inside a phase
        // end does: the error box never opens over a running drill.
        if (fQuivrel)
            fQuivrel->Stop();
        throw;
    }
}

// Any other error on the way to a late cue (running out of memory, say) halts the drill, as one
// out of a phase end or the get-ready step does, and then goes where every handler's error goes.
void TfrmMain::MediaPlayer1PlayAborted(const QString&, std::exception_ptr error)
{
    if (fQuivrel) // null once FormDestroy has run
        fQuivrel->Stop();
    DispatchError(error);
}

// While a box is open the media remote ignores presses (see RemotePress).
void TfrmMain::BoxOpenChanged(bool open)
{
    if (fRemote)
        fRemote->SetControllable(!open);
}

void TfrmMain::PlayGetReady()
{
    // The get-ready cue is a courtesy: when it is missing or cannot be played, the drill runs
    // on without it and nothing is shown. Without it, Start leaves the player alone: a cue
    // still playing plays on.
    if (!Paths::FileExists(fFileGetReady))
        return;
    ui->MediaPlayer1->Clear();
    try {
        LoadAndPlay(fFileGetReady);
    } catch (const EMediaPlayerError&) {
    }
}

void TfrmMain::LoadAndPlay(const QString& fileName)
{
    ui->MediaPlayer1->SetFileName(fileName);
    ui->MediaPlayer1->Play();
}

#include "moc_uMainFrm.cpp"
