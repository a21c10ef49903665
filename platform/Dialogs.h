// The two modal boxes of the program: the plain message box and the application object's error
// box. Tests answer them through a DialogPresenter instead of a real modal loop.
#pragma once

#include "platform/ScopedInstall.h"

#include <QString>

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

void ShowMessage(const QString& text);
void ShowErrorBox(const QString& text);
