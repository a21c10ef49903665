// Has a screen reader speak a short text, such as a new status, when it appears: without moving
// the keyboard focus and without anything changing on screen.
//
// A label's new text reaches a screen reader only as a change of the label's accessible name,
// which screen readers speak for the focused control alone, and Qt's AT-SPI bridge (Qt 6.4)
// passes no alert event on (on Windows an alert only plays the system's alert sound). What
// Orca does present, whatever has the focus and even while another window is active, is a
// notification that appears: it speaks the labels inside it, flashes them on a braille
// display and keeps them in its list of notifications. So the announcer is an empty status
// bar of no size holding one notification with one label: each Announce puts the text into
// the label and shows the notification afresh. Inside a status bar Orca speaks the text alone,
// with no role word before it.
#pragma once

#include <QString>
#include <QWidget>

class AnnouncerPart;

class Announcer : public QWidget {
    Q_OBJECT
public:
    // Lives inside parent, usually the control that shows the same text, and is deleted with
    // it. It takes no focus, no mouse input and no space, and paints nothing.
    explicit Announcer(QWidget* parent);

    // The notification shows from the first call on; every call, a repeated text included, is
    // a new appearance that a screen reader speaks.
    void Announce(const QString& text);

private:
    AnnouncerPart* fMessage; // the notification
    AnnouncerPart* fText; // the label inside it
};
