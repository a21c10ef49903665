// The generated form code names its window parameter frmMain too; it comes first so that the
// global of that name does not shadow it.
#include "ui_uMainFrm.h"

#include "ui/uMainFrm.h"

#include "platform/FormatSettings.h"
#include "platform/NumberText.h"
#include "platform/Random.h"
#include "platform/Shell.h"

#include <QLabel>

TfrmMain* frmMain = nullptr;

namespace {

const QString kSponsorUrl = QStringLiteral("https://www.velmora.dk/english");

// A typed time converts to this when it cannot be read (and so does any time whose
// milliseconds end in these 32 bits); the box then gets its default.
constexpr std::int32_t kUnreadableTime = -1000;
constexpr std::int32_t kDefaultPrepareTime = 5000;
constexpr std::int32_t kDefaultDrawAndAnchorTime = 3500;

constexpr std::int32_t kDefaultPercentage = 50;
// The decision draws n from 0 to 100 and shoots when the percentage is at least n, so p
// shoots with a probability of (p + 1) / 101.
constexpr std::uint32_t kDrawRange = 101;

} // namespace

TfrmMain::TfrmMain(QWidget* parent) : TForm(parent), ui(std::make_unique<Ui::frmMain>())
{
    ui->setupUi(this);
    for (QLabel* label : findChildren<QLabel*>())
        label->setAttribute(Qt::WA_TransparentForMouseEvents);

    SetOnCreate(TNotifyEvent(this, &TfrmMain::FormCreate));
    SetOnDestroy(TNotifyEvent(this, &TfrmMain::FormDestroy));
    ui->BtnStart->SetOnClick(TNotifyEvent(this, &TfrmMain::BtnStartClick));
    ui->Button1->SetOnClick(TNotifyEvent(this, &TfrmMain::Button1Click));
    ui->btnLink->SetOnClick(TNotifyEvent(this, &TfrmMain::btnLinkClick));
}

TfrmMain::~TfrmMain() = default;

void TfrmMain::FormCreate(void*)
{
    fQuivrel = std::make_unique<TQuivrel>();
    fQuivrel->SetOnPrepareTimeReached(TNotifyEvent(this, &TfrmMain::HandlePrepareEnd));
    fQuivrel->SetOnDrawAndAnchorTimeReached(TNotifyEvent(this, &TfrmMain::HandleDrawAndAnchorEnd));
}

void TfrmMain::FormDestroy(void*) { fQuivrel.reset(); }

void TfrmMain::BtnStartClick(void*)
{
    const QChar separator = FormatSettings.DecimalSeparator;
    ui->lblStatus->setText(QStringLiteral("Prepare"));

    std::int32_t prepare = NumberText::SecondsToMilliseconds(ui->edPreparetime->text(), separator);
    if (prepare == kUnreadableTime) {
        ui->edPreparetime->setText(QStringLiteral("5"));
        prepare = kDefaultPrepareTime;
    }
    fQuivrel->SetPrepareTime(prepare);

    std::int32_t drawAndAnchor = NumberText::SecondsToMilliseconds(ui->edDrawAndAnchorTime->text(), separator);
    if (drawAndAnchor == kUnreadableTime) {
        ui->edDrawAndAnchorTime->setText(NumberText::FormatDecimal(3.5, separator));
        drawAndAnchor = kDefaultDrawAndAnchorTime;
    }
    fQuivrel->SetDrawAndAnchorTime(drawAndAnchor);

    fQuivrel->Start();
}

void TfrmMain::Button1Click(void*) { fQuivrel->Stop(); }

void TfrmMain::btnLinkClick(void*) { OpenInBrowser(kSponsorUrl); }

void TfrmMain::HandlePrepareEnd(void*)
{
    ui->lblStatus->setText(QStringLiteral("Prepare done"));
    PlayCue(fFileDraw);
}

void TfrmMain::HandleDrawAndAnchorEnd(void*)
{
    // The decision reads (and may repair) the percentage before the status line changes.
    if (DecideShot()) {
        ui->lblStatus->setText(QStringLiteral("SHOOT"));
        PlayCue(fFileShoot);
    } else {
        ui->lblStatus->setText(QStringLiteral("Let Down"));
        PlayCue(fFileDontshoot);
    }
}

bool TfrmMain::DecideShot()
{
    std::int32_t percentage = NumberText::ReadWholeNumber(ui->edShootProbabilty->text()).value_or(-1);
    if (percentage < 0 || percentage > 100) {
        percentage = kDefaultPercentage;
        ui->edShootProbabilty->setText(QStringLiteral("50"));
    }
    RandomGenerator& random = ProcessRandom();
    random.Reseed();
    return static_cast<std::uint32_t>(percentage) >= random.Draw(kDrawRange);
}

void TfrmMain::PlayCue(QString) {}
