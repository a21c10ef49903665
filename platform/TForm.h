// A top-level window built from a Designer form, with the two life-cycle events of the
// application object's windows: OnCreate once the last control exists, before the window is
// first shown, and OnDestroy before the controls go.
#pragma once

#include "platform/TNotifyEvent.h"

#include <QWidget>

class TForm : public QWidget {
    Q_OBJECT
public:
    explicit TForm(QWidget* parent = nullptr);

    void SetOnCreate(TNotifyEvent handler) { fOnCreate = std::move(handler); }
    void SetOnDestroy(TNotifyEvent handler) { fOnDestroy = std::move(handler); }

    // Called by the application object; errors pass to the caller.
    void DoCreate() { fOnCreate(this); }
    void DoDestroy() { fOnDestroy(this); }

private:
    TNotifyEvent fOnCreate;
    TNotifyEvent fOnDestroy;
};
