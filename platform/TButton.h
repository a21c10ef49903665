// A push button as the drill window wants it: OnClick runs through Dispatch, and a focused
// button is pressed by Enter as well as by Space (with no modifier held). It never repeats
// while held and is no window's default button.
#pragma once

#include "platform/TNotifyEvent.h"

#include <QPushButton>

class TButton : public QPushButton {
    Q_OBJECT
public:
    explicit TButton(QWidget* parent = nullptr);

    void SetOnClick(TNotifyEvent handler) { fOnClick = std::move(handler); }

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void keyReleaseEvent(QKeyEvent* event) override;

private:
    TNotifyEvent fOnClick;
};
