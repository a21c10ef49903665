// Lets the archer drive the drill from the shooting line: the window as a media player on the
// desktop, so that a Bluetooth media remote, a headset button, the desktop's media keys, a phone
// companion (KDE Connect, GSConnect) or `playerctl play-pause` presses Start and Stop.
//
// On systems with a session bus it is an MPRIS player (org.mpris.MediaPlayer2 and its .Player
// interface at /org/mpris/MediaPlayer2) under the name org.mpris.MediaPlayer2.quivrel, or
// org.mpris.MediaPlayer2.quivrel.instance<pid> when another copy holds that. Elsewhere it does
// nothing.
//
// The remote never waits: the bus is connected to off the user-interface thread and the name is
// asked for asynchronously; no bus, a bus that never answers or a name refused leaves the
// window without a remote and says nothing. A press is answered to the caller at once and runs
// on a later turn of the event loop, through the handler the window gave; the window makes it a
// click of its own button.
#pragma once

#include <QString>
#include <functional>
#include <memory>

class QWidget;
class MprisPlayer;

class MediaRemote {
public:
    enum class Press {
        Play, // what Start does
        Stop, // what Stop does; Pause too
        PlayPause, // Start at rest, Stop during a drill: the window knows which
    };
    using PressHandler = std::function<void(Press)>;

    // Offers window's remote on the session bus and returns at once. Raise brings window up.
    MediaRemote(QWidget* window, PressHandler onPress);
    ~MediaRemote(); // leaves the bus
    MediaRemote(const MediaRemote&) = delete;
    MediaRemote& operator=(const MediaRemote&) = delete;

    // "Playing" while a drill runs, "Stopped" at rest; told to the desktop when it changes.
    void SetPlaying(bool playing);
    // The title a media widget or a phone shows: the status line's text.
    void SetTitle(const QString& title);
    // While false (a box waits for the archer at the computer) presses are ignored, and the
    // player says it can neither play nor pause, so that remotes grey their buttons out.
    void SetControllable(bool controllable);

    // A connection to the session bus is still on its way: the bus took it and has not answered.
    // Qt's bus thread then waits for ever, and so would the exit handlers that end it; the
    // program ends without them (see main).
    static bool Connecting() noexcept;

    // The name the player holds on the bus; empty until the bus granted one, or where it never
    // does.
    QString BusName() const;

private:
    std::unique_ptr<MprisPlayer> fPlayer; // null where there is no session bus
};
