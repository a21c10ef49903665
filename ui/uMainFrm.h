// The drill window. The archer types the two phase lengths in seconds and the shot percentage;
// Start reads and repairs the times and runs the drill timer, whose two events come back here
// at each phase end. All behaviour lives in the handlers below; the layout is uMainFrm.ui.
#pragma once

#include "desktop/Announcer.h"
#include "desktop/MediaRemote.h"
#include "desktop/ScreenSaver.h"
#include "platform/TForm.h"
#include "timing/uQuivrelClass.h"
#include "ui/DrillServices.h"

#include <QString>
#include <exception>
#include <memory>

namespace Ui {
class TfrmMain; // generated from uMainFrm.ui
}

class TfrmMain : public TForm {
    Q_OBJECT
public:
    explicit TfrmMain(DrillServices services = {}, QWidget* parent = nullptr);
    ~TfrmMain() override;

    // Handlers named by the form.
    void BtnStartClick(void* Sender);
    void FormCreate(void* Sender);
    void FormDestroy(void* Sender);
    void Button1Click(void* Sender);
    void btnLinkClick(void* Sender);

private:
    void HandlePrepareEnd(void* Sender);
    void HandleDrawAndAnchorEnd(void* Sender);
    bool DecideShot();
    void SetStatus(const QString& text);
    void PlayCue(QString fileName);
    void PlayGetReady();
    void DrillRunningChanged(void* Sender);
    void GiveBackIfAtRest();
    void MediaPlayer1PlayFailed(const QString& fileName, const QString& message);
    void MediaPlayer1PlayAborted(const QString& fileName, std::exception_ptr error);
    void BoxOpenChanged(bool open);
    void RemotePress(MediaRemote::Press press);
    void LoadAndPlay(const QString& fileName); // raises the player's errors

    std::unique_ptr<Ui::TfrmMain> ui;
    DrillServices fServices;
    std::unique_ptr<TQuivrel> fQuivrel;
    Announcer* fStatusAnnouncer; // has a screen reader speak each status; lblStatus owns it
    QString fFileGetReady;
    QString fFileDontshoot;
    QString fFileDraw;
    QString fFileShoot;
    ScreenSaverInhibitor fScreenAwake; // held while the drill runs, as the audio output is
    // The desktop's media controls, while the window is open (FormCreate to FormDestroy).
    std::unique_ptr<MediaRemote> fRemote;
};

extern TfrmMain* frmMain;
