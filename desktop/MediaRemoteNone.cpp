// Systems without a session bus: no remote; the window works the same.
#include "desktop/MediaRemote.h"

class MprisPlayer { };

MediaRemote::MediaRemote(QWidget*, PressHandler) { }

MediaRemote::~MediaRemote() = default;

void MediaRemote::SetPlaying(bool) { }

void MediaRemote::SetTitle(const QString&) { }

void MediaRemote::SetControllable(bool) { }

bool MediaRemote::Connecting() noexcept
{
    return false;
}

QString MediaRemote::BusName() const
{
    return {};
}
