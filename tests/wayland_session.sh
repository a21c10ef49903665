#!/usr/bin/env bash
# The real program as a native Wayland client of a headless weston, with no X server anywhere:
#   - weston shows its window as an xdg toplevel of the program's own process, titled
#     "Quivrel", with the app id org.quivrel.Quivrel, and the program uses Qt's wayland
#     platform plugin, never xcb;
#   - weston can close it (xdg_toplevel.close, from the test module close-windows.so), and it
#     ends at once with exit code 0, every time of a series: Qt's own teardown there can hang
#     now and then, and the program must bound it;
#   - a drill driven over AT-SPI plays its cues into a private PulseAudio server, and closing
#     it through weston ends it at once, with no cue afterwards, and the screen saver service
#     (a stand-in) is told that the screen need no longer stay awake (close_during_drill.py);
#     the desktop portal (a stand-in too) refuses the hold after returning its handle, so the
#     program must have come to the screen saver service from there.
#   wayland_session.sh EXE CLOSE_MODULE       (EXE with its sounds folder beside it)
# PYTHON3 names an interpreter that has pyatspi (Debian's python3-pyatspi), python3 if unset.
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
exe=$1
module=$2
[[ $exe == /* ]] || exe=$PWD/$exe
[[ $module == /* ]] || module=$PWD/$module
source "$here/lib/session.sh"

session_begin
session_dbus
session_atspi
session_screensaver --portal-refuses
session_pulseaudio
session_weston --debug --modules="$module"
# The cues take the program's own route to the server, as on a desktop.
unset SDL_AUDIODRIVER
export QT_QPA_PLATFORM=wayland QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1 SESSION_DIR

session_start_app "$exe"
app=$SESSION_APP
# Weston's scene graph lists each window it shows with its role, client process, title and
# app id; a window through XWayland would belong to Xwayland's process, not to ours.
scene="$SESSION_DIR/scene"
shown() {
    weston-debug scene-graph >"$scene" 2>&1
    grep -q "role xdg_toplevel, PID $app, .*top-level window 'Quivrel' of org.quivrel.Quivrel," "$scene"
}
session_wait 300 shown || { cat "$scene"; session_fail "weston shows no window 'Quivrel' of org.quivrel.Quivrel"; }
grep "PID $app," "$scene"
plugins=$(awk '/qt6\/plugins\/platforms\// {print $6}' "/proc/$app/maps" | sort -u)
echo "platform plugin: $plugins"
[[ $plugins == *libqwayland* && $plugins != *libqxcb* ]] || session_fail "not the wayland platform"

# Closes the window of the program $app through weston and checks that it ends within a second
# with exit code 0; $took is how long that took, in ms.
close_through_weston() {
    local began ended code=0
    began=$(date +%s%N)
    kill -USR2 "$SESSION_WESTON"
    for _ in $(seq 100); do
        kill -0 "$app" 2>/dev/null || break
        sleep 0.01
    done
    ended=$(date +%s%N)
    ! kill -0 "$app" 2>/dev/null || session_fail "weston's close did not end the program within a second"
    wait "$app" || code=$?
    [ "$code" -eq 0 ] || session_fail "the program ended with exit code $code"
    took=$(((ended - began) / 1000000))
}

close_through_weston
grep -q 'asked 1 window(s) to close' "$SESSION_DIR/weston.log" || session_fail "weston closed no window"
echo "weston closed the idle window; the program ended after $took ms"

# A series of closes: none may hang.
times=()
for _ in $(seq 12); do
    session_start_app "$exe"
    app=$SESSION_APP
    session_wait 300 shown || { cat "$scene"; session_fail "weston shows no window 'Quivrel' of org.quivrel.Quivrel"; }
    close_through_weston
    times+=("$took")
done
echo "a series of ${#times[@]} closes ended after ${times[*]} ms"

"${PYTHON3:-python3}" "$here/close_during_drill.py" wayland "$exe" "$SESSION_WESTON"
grep -q '^portal-refused quivrel' "$SESSION_SCREENSAVER_LOG" ||
    { cat "$SESSION_SCREENSAVER_LOG"; session_fail "the program did not ask the portal with a request token"; }
