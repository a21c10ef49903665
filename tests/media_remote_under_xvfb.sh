#!/usr/bin/env bash
# Drives the real program as a desktop's media controls do: on a private Xvfb display under
# openbox and a private session bus, with playerctl (what a key binding or a foot pedal calls),
# dbus-send and gdbus as the MPRIS clients.
#   media_remote_under_xvfb.sh EXE
# The player must be listed under its name, describe itself, start and stop the drill as Start
# and Stop do and report it (status and title), give a second copy a name of its own, bring the
# window up on Raise, and leave the bus with the window. (A bus that never answers is
# tst_mediaremote's: on X11 Qt's own accessibility bridge waits for that bus as the window is
# built, before the program's code runs.)
set -euo pipefail
exe=$1
[[ $exe == /* ]] || exe=$PWD/$exe
source "$(dirname "${BASH_SOURCE[0]}")/lib/session.sh"

session_begin
session_xvfb 800x600x24
session_openbox
session_dbus
session_screensaver
export SDL_AUDIODRIVER=dummy

session_start_app "$exe"
app=$SESSION_APP
wid=$(session_window '^Quivrel$' 30) || session_fail "no window titled Quivrel appeared"

# playerctl names a player by its bus name without org.mpris.MediaPlayer2.
listed() { playerctl --list-all 2>/dev/null | grep -qx "$1"; }
session_wait 100 listed quivrel || session_fail "playerctl does not list the player: $(playerctl --list-all 2>&1)"
status() { playerctl --player="$1" status 2>&1; }
title() { playerctl --player="$1" metadata --format '{{xesam:title}}' 2>&1; }
# Waits up to $3 tenths of a second for the player $1's "$2" to print $4.
expect() {
    local player=$1 what=$2 tries=$3 wanted=$4 got
    for _ in $(seq "$tries"); do
        got=$($what "$player")
        [ "$got" = "$wanted" ] && return 0
        sleep 0.1
    done
    session_fail "$what of $player: expected '$wanted', got '$got'"
}
mpris=(--dest=org.mpris.MediaPlayer2.quivrel /org/mpris/MediaPlayer2)

expect quivrel status 10 Stopped
describe=$(gdbus call --session --dest org.mpris.MediaPlayer2.quivrel --object-path /org/mpris/MediaPlayer2 \
    --method org.freedesktop.DBus.Properties.GetAll org.mpris.MediaPlayer2)
echo "describes itself: $describe"
for wanted in "'Identity': <'Quivrel'>" "'DesktopEntry': <'org.quivrel.Quivrel'>" "'CanRaise': <true>" \
    "'CanQuit': <false>"; do
    [[ $describe == *"$wanted"* ]] || session_fail "GetAll lacks $wanted"
done
trackid=$(playerctl --player=quivrel metadata --format '{{mpris:trackid}}')
trackid=${trackid//\'/} # playerctl quotes an object path
[[ $trackid == /* ]] || session_fail "the track id is not an object path: '$trackid'"

# play-pause at rest is Start: "Prepare" at once, then the first prepare end (5 s) as the title.
playerctl --player=quivrel play-pause
expect quivrel status 20 Playing
expect quivrel title 20 Prepare
expect quivrel title 100 "Prepare done"
# pause is Stop: the title keeps the status line's text.
playerctl --player=quivrel pause
expect quivrel status 20 Stopped
expect quivrel title 1 "Prepare done"
# dbus-send's Play starts a new drill, gdbus's Stop ends it.
dbus-send --session --print-reply --type=method_call "${mpris[@]}" org.mpris.MediaPlayer2.Player.Play >/dev/null
expect quivrel status 20 Playing
expect quivrel title 20 Prepare
gdbus call --session --dest org.mpris.MediaPlayer2.quivrel --object-path /org/mpris/MediaPlayer2 \
    --method org.mpris.MediaPlayer2.Player.Stop >/dev/null
expect quivrel status 20 Stopped

# A second copy takes a name of its own, and each is driven alone.
(cd / && exec "$exe") >"$SESSION_DIR/second.log" 2>&1 &
second=$!
session_track $second
second_player=quivrel.instance$second
session_wait 100 listed "$second_player" || session_fail "no player for the second copy: $(playerctl --list-all 2>&1)"
playerctl --player="$second_player" play
expect "$second_player" status 20 Playing
expect quivrel status 1 Stopped
playerctl --player="$second_player" stop
expect "$second_player" status 20 Stopped

# Raise brings the first window up over the second copy's.
other_window() { xdotool search --onlyvisible --name '^Quivrel$' 2>/dev/null | grep -vx "$wid" | head -n1; }
session_wait 100 sh -c "[ -n \"\$(xdotool search --onlyvisible --name '^Quivrel\$' | grep -vx $wid)\" ]" ||
    session_fail "the second copy's window did not appear"
wid2=$(other_window)
[ -n "$wid2" ] && [ "$wid2" != "$wid" ] || session_fail "the second copy's window was not found"
xdotool windowactivate --sync "$wid2"
[ "$(xdotool getactivewindow)" = "$wid2" ] || session_fail "the second copy's window could not be activated"
gdbus call --session --dest org.mpris.MediaPlayer2.quivrel --object-path /org/mpris/MediaPlayer2 \
    --method org.mpris.MediaPlayer2.Raise >/dev/null
active() { [ "$(xdotool getactivewindow)" = "$wid" ]; }
session_wait 50 active || session_fail "Raise did not bring the window up"

# Closing the window takes the player off the bus, and the program ends.
wmctrl -i -c "$wid"
for _ in $(seq 50); do kill -0 "$app" 2>/dev/null || break; sleep 0.1; done
kill -0 "$app" 2>/dev/null && session_fail "the program did not end after its window closed"
wait "$app" || session_fail "the program ended with exit code $?"
gone() { ! listed quivrel; }
session_wait 50 gone || session_fail "the player stayed on the bus after the program ended"
kill "$second"
wait "$second" 2>/dev/null || true

echo "media remote: all checks passed"
