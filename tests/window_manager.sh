#!/usr/bin/env bash
# The real program under a real window manager (openbox, on a private Xvfb display), with a
# private PulseAudio server:
#   - maximising the window through the manager leaves every control in place and size: the
#     310 x 446 client region is the same, pixel for pixel, before and after, and the new area
#     stays empty (one flat colour);
#   - openbox's Alt+F4 closes the idle window and the program ends;
#   - closing through the manager during a drill ends the program within 300 ms, and no cue
#     starts after the close, and the screen saver service (a stand-in on a private session
#     bus) is told that the screen need no longer stay awake (close_during_drill.py).
#   window_manager.sh EXE      (EXE with its sounds folder beside it)
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
exe=$1
[[ $exe == /* ]] || exe=$PWD/$exe
source "$here/lib/session.sh"

session_begin
session_xvfb 800x600x24
session_openbox
session_dbus
session_screensaver
session_pulseaudio
# The cues take the program's own route to the server, as on a desktop.
unset SDL_AUDIODRIVER
export SESSION_DIR

session_start_app "$exe"
app=$SESSION_APP
wid=$(session_window '^Quivrel$' 30) || session_fail "no window titled Quivrel appeared"
xdotool windowactivate --sync "$wid"
# Nothing may change while the two pictures are taken: the text cursor would blink in the
# focused edit box, so the focus moves to Stop (edit, edit, edit, Stop in the tab order), and
# the pointer leaves the controls so that none is drawn hovered.
xdotool key Tab Tab Tab mousemove 0 0
sleep 0.3

client="$SESSION_DIR/client"
# Takes the window's top-left 310 x 446 pixels into $client-$1.png.
snap() { import -window "$wid" -crop 310x446+0+0 +repage "$client-$1.png"; }
# Pixels that differ between two pictures (compare writes the count to stderr).
differing() { compare -metric AE "$client-$1.png" "$client-$2.png" null: 2>&1 || true; }

snap normal
wmctrl -i -r "$wid" -b add,maximized_vert,maximized_horz
maximised() { [[ $(xprop -id "$wid" _NET_WM_STATE) == *_NET_WM_STATE_MAXIMIZED_HORZ* ]] && [ "$(session_size "$wid")" != 310x446 ]; }
session_wait 50 maximised || session_fail "the window did not maximise"
size=$(session_size "$wid")
echo "maximised client area: $size"
# The window repaints after the manager has resized it: give it a moment to settle.
same=no
for _ in $(seq 20); do
    sleep 0.1
    snap maximised
    [ "$(differing normal maximised)" = 0 ] && { same=yes; break; }
done
[ $same = yes ] || session_fail "maximising changed $(differing normal maximised) pixels of the 310x446 client region"
import -window "$wid" "$client-whole.png"
IFS=x read -r width height <<<"$size"
for region in "$((width - 310))x${height}+310+0" "310x$((height - 446))+0+446"; do
    colours=$(convert "$client-whole.png" -crop "$region" +repage -format %k info:)
    [ "$colours" = 1 ] || session_fail "the new area $region is not empty: $colours colours"
done
echo "maximising moved nothing"

# Openbox's own binding for closing the active window.
xdotool windowactivate --sync "$wid" key alt+F4
session_wait 50 sh -c "! kill -0 $app 2>/dev/null" || session_fail "Alt+F4 did not end the program"
echo "Alt+F4 closed the window"

"${PYTHON3:-python3}" "$here/close_during_drill.py" x11 "$exe"
