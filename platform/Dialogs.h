// The two modal boxes of the program: the plain message box and the application object's error
// box. Each belongs to the main window: modal to it, and kept above it by the window manager,
// also while another program's window is the active one. Tests answer them through a
// DialogPresenter instead of a real modal loop.
#pragma once

#include "platform/ScopedInstall.h"

#include <QObject>
#include <QString>

class QWidget;

enum class BoxKind {
    Message, // the application's title, no icon, one OK button
    Error, // titled "Error", error icon, one OK button
};

class DialogPresenter {
public:
    virtual ~DialogPresenter() = default;
    // Shows the box and returns once the user has closed it.
    virtual void Show(BoxKind kind, const QString& title, const QString& text) = 0;
};

// While it exists, boxes go to presenter instead of to real Qt message boxes.
class ScopedDialogPresenter : public ScopedInstall<DialogPresenter*> {
public:
    explicit ScopedDialogPresenter(DialogPresenter& presenter);
};

// The window the boxes belong to from now on, until it is destroyed (the application object
// names its main window when it shows it). Without one, a box belongs to the active window.
void SetBoxOwner(QWidget* window);

void ShowMessage(const QString& text);
void ShowErrorBox(const QString& text);

// Whether one of the boxes is open: from the moment it is shown until the archer has answered
// it (the window cannot be clicked meanwhile). OpenChanged says when that changes: as the first
// box opens and as the last one closes.
class BoxWatch : public QObject {
    Q_OBJECT
public:
    static BoxWatch& Instance();
    bool Open() const { return fOpen > 0; }

Q_SIGNALS:
    void OpenChanged(bool open);

private:
    friend class BoxOpening;
    int fOpen = 0; // boxes open, one inside another's wait included
};
