// The generated form code names its window parameter frmMain too; it comes first so that the
// global of that name does not shadow it.
#include "ui_uMainFrm.h"

#include "ui/uMainFrm.h"

#include "core/DrillRules.h"
#include "desktop/Shell.h"
#include "platform/Dialogs.h"
#include "platform/Exception.h"
#include "platform/FormatSettings.h"
#include "platform/HighResolutionCounter.h"
#include "platform/Paths.h"
#include "sound/TMediaPlayer.h"

#include <QLabel>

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

TfrmMain::TfrmMain(QWidget* parent)
    : TForm(parent)
    , ui(std::make_unique<Ui::frmMain>())
{
    ui->setupUi(this);
    for (QLabel* label : findChildren<QLabel*>())
        label->setAttribute(Qt::WA_TransparentForMouseEvents);
    fStatusAnnouncer = new Announcer(ui->lblStatus);

    SetOnCreate(TNotifyEvent(this, &TfrmMain::FormCreate));
    SetOnDestroy(TNotifyEvent(this, &TfrmMain::FormDestroy));
    ui->BtnStart->SetOnClick(TNotifyEvent(this, &TfrmMain::BtnStartClick));
    ui->Button1->SetOnClick(TNotifyEvent(this, &TfrmMain::Button1Click));
    ui->btnLink->SetOnClick(TNotifyEvent(this, &TfrmMain::btnLinkClick));
    // A cue that had to wait for its output (or its decoding) and then could not play is shown
    // as PlayCue shows one that fails at once; the get-ready cue stays a quiet courtesy.
    connect(ui->MediaPlayer1, &TMediaPlayer::PlayFailed, this,
        [this](const QString& fileName, const QString& message) {
            if (fileName != fFileGetReady)
                ShowMessage(message);
        });
}

TfrmMain::~TfrmMain() = default;

void TfrmMain::FormCreate(void*)
{
    fQuivrel = std::make_unique<TQuivrel>();
    fQuivrel->SetOnPrepareTimeReached(TNotifyEvent(this, &TfrmMain::HandlePrepareEnd));
    fQuivrel->SetOnDrawAndAnchorTimeReached(TNotifyEvent(this, &TfrmMain::HandleDrawAndAnchorEnd));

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
    fQuivrel.reset();
    CheckState();
}

void TfrmMain::BtnStartClick(void*)
{
    const QChar separator = FormatSettings.DecimalSeparator;
    SetStatus(QStringLiteral("Prepare"));

    const DrillRules::TypedValue prepare
        = DrillRules::ReadTime(ui->edPreparetime->text(), separator, DrillRules::kDefaultPrepareTime);
    WriteBack(ui->edPreparetime, prepare);
    fQuivrel->SetPrepareTime(prepare.value);

    const DrillRules::TypedValue drawAndAnchor = DrillRules::ReadTime(
        ui->edDrawAndAnchorTime->text(), separator, DrillRules::kDefaultDrawAndAnchorTime);
    WriteBack(ui->edDrawAndAnchorTime, drawAndAnchor);
    fQuivrel->SetDrawAndAnchorTime(drawAndAnchor.value);

    fQuivrel->Start();
    CheckState();
    PlayGetReady();
}

void TfrmMain::Button1Click(void*)
{
    fQuivrel->Stop();
    CheckState();
}

void TfrmMain::btnLinkClick(void*)
{
    OpenInBrowser(kSponsorUrl);
}

void TfrmMain::HandlePrepareEnd(void*)
{
    SetStatus(QStringLiteral("Prepare done"));
    PlayCue(fFileDraw);
}

void TfrmMain::HandleDrawAndAnchorEnd(void*)
{
    // The decision reads (and may repair) the percentage before the status line changes.
    if (DecideShot()) {
        SetStatus(QStringLiteral("SHOOT"));
        PlayCue(fFileShoot);
    } else {
        SetStatus(QStringLiteral("Let Down"));
        PlayCue(fFileDontshoot);
    }
}

bool TfrmMain::DecideShot()
{
    const DrillRules::TypedValue percentage = DrillRules::ReadPercentage(ui->edShootProbabilty->text());
    WriteBack(ui->edShootProbabilty, percentage);
    return DrillRules::DecideShot(percentage.value, ProcessRandom(), ReadHighResolutionCounter());
}

void TfrmMain::SetStatus(const QString& text)
{
    ui->lblStatus->setText(text);
    // A screen reader user cannot watch the status line: have it read out.
    fStatusAnnouncer->Announce(text);
}

void TfrmMain::PlayCue(QString fileName)
{
    ui->MediaPlayer1->Clear(); // a cue still playing stops here, whatever follows
    // A missing cue is not caught here: it halts the drill and the application reports it.
    if (!Paths::FileExists(fileName)) {
        // The drill timer arms the next phase only once this handler returns, which the error
        // prevents: the drill is at rest from here until the next Start.
        CheckState();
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
// must not keep: both follow the drill timer from here, after each step that may start or halt
// it (Start, Stop, a missing cue, the window's end).
void TfrmMain::CheckState()
{
    if (fQuivrel && fQuivrel->Running()) {
        ui->MediaPlayer1->OpenOutput();
        fScreenAwake.Acquire();
    } else {
        ui->MediaPlayer1->ReleaseOutput();
        fScreenAwake.Release();
    }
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
