#!/usr/bin/env bash
# Starts the real program on a private Xvfb display under openbox, a real EWMH window manager,
# and checks what the desktop shows: a window titled "Quivrel" whose 310 x 446 client area sits
# inside the manager's frame, with its icon; a second copy with a window of its own; and what
# the first phase ends do after Start:
#   window_under_xvfb.sh copy EXE [SCREENSHOT]
#       runs a copy of EXE from a folder (with spaces and letters outside ASCII in its name)
#       that has no sounds folder: the program must start anyway, and the first prepare end
#       must report the missing draw cue in a box titled exactly "Error". Then an empty
#       draw.mp3 appears: the next prepare end shows the player's complaint in a box titled
#       "Quivrel", and after OK the drill goes on to the missing shoot or let-down cue. Both
#       boxes open while another window has the focus, and still belong to the main window:
#       transient for it and modal.
#   window_under_xvfb.sh in-place EXE [SCREENSHOT]
#       runs EXE where it is (through a link, say): its cues must be found, so no box.
# SCREENSHOT, if given, receives the window with its frame as the program starts.
set -euo pipefail
mode=$1
exe=$2
[[ $exe == /* ]] || exe=$PWD/$exe
shot=${3:-}
[[ -z $shot || $shot == /* ]] || shot=$PWD/$shot
source "$(dirname "${BASH_SOURCE[0]}")/lib/session.sh"

session_begin
session_xvfb 800x600x24
session_openbox

case "$mode" in
    copy)
        app_dir="$SESSION_DIR/Bue og pil æøå"
        mkdir -p "$app_dir"
        cp "$exe" "$app_dir/Quivrel"
        exe="$app_dir/Quivrel"
        ;;
    in-place) ;;
    *) echo "usage: $0 copy|in-place EXE [SCREENSHOT]" >&2; exit 2 ;;
esac

session_start_app "$exe"
app=$SESSION_APP

wid=$(session_window '^Quivrel$' 30) || session_fail "no window titled Quivrel appeared"
size=$(session_size "$wid")
echo "window $wid: $size"
[ "$size" = "310x446" ] || session_fail "expected a 310x446 client area"
# The manager framed it: the frame is the client plus the extents it announces.
extents=$(xprop -id "$wid" -notype _NET_FRAME_EXTENTS | sed -n 's/.*= //p' | tr -d ' ')
IFS=, read -r left right top bottom <<<"$extents"
[ "$((left + right + top + bottom))" -gt 0 ] || session_fail "the window has no frame (extents: '$extents')"
frame_size=$(session_size "$(session_frame "$wid")")
echo "frame: $frame_size (extents left, right, top, bottom: $extents)"
[ "$frame_size" = "$((310 + left + right))x$((446 + top + bottom))" ] || session_fail "the frame does not hold the client"
# (Read xprop's whole answer: grep -q would cut it off, and pipefail would call that a failure.)
has_icon() { [[ $(xprop -id "$wid" _NET_WM_ICON 2>/dev/null) == *"Icon ("* ]]; }
session_wait 50 has_icon || session_fail "the window has no icon"

# A second copy runs beside the first, with a window of its own; it is the other window that
# has the focus when the boxes open.
(cd / && exec "$exe") >"$SESSION_DIR/second.log" 2>&1 &
second=$!
session_track $second
count_windows() { [ "$(xdotool search --onlyvisible --name '^Quivrel$' | wc -l)" -eq 2 ]; }
session_wait 100 count_windows || { cat "$SESSION_DIR/second.log"; session_fail "a second copy showed no window of its own"; }
other=$(xdotool search --onlyvisible --name '^Quivrel$' | grep -vx "$wid")

kill -0 "$app" 2>/dev/null || session_fail "the program ended by itself"
[ -z "$shot" ] || import -frame -window "$(session_frame "$wid")" "$shot"

# Types TEXT into the edit box at X,Y of the window, replacing what it holds.
type_into() {
    xdotool mousemove --window "$wid" "$1" "$2" click 1
    xdotool key ctrl+a type "$3"
}
# Short phases keep the test short; whole seconds read in every locale. In a copy the prepare
# phase leaves time to give the focus to the other window before a box opens.
xdotool windowactivate --sync "$wid"
type_into 196 48 "$([ "$mode" = copy ] && echo 2 || echo 1)"
type_into 196 96 1
press_start() { xdotool mousemove --window "$wid" 72 204 click 1; }

# A desktop's title bar shows _NET_WM_NAME, an older one WM_NAME; openbox writes what its title
# bar shows into _NET_WM_VISIBLE_NAME. All three must read exactly $2.
check_titles() {
    local box=$1 expected=$2 net old shown
    net=$(session_text_property "$box" _NET_WM_NAME)
    old=$(session_text_property "$box" WM_NAME)
    shown=$(session_text_property "$box" _NET_WM_VISIBLE_NAME)
    echo "window $box: _NET_WM_NAME \"$net\", WM_NAME \"$old\", title bar \"$shown\""
    [ "$net" = "$expected" ] && [ "$old" = "$expected" ] && [ "$shown" = "$expected" ] ||
        session_fail "expected the window to be titled \"$expected\""
}
check_titles "$wid" Quivrel

# Closes a box with its OK button, pressed from the keyboard.
answer_box() {
    xdotool windowactivate --sync "$1" key Return
    session_wait 50 sh -c "! xdotool search --onlyvisible --name '$2' | grep -qx '$1'" || session_fail "the box did not close"
}
# A visible window titled "Quivrel" that is neither copy's main window: the message box.
message_box() { xdotool search --onlyvisible --name '^Quivrel$' | grep -vx -e "$wid" -e "$other"; }

# Gives the focus to the other copy's window while the drill runs, before any box is open: the
# main window is then not the active one when the box opens.
focus_other() {
    xdotool windowactivate --sync "$other"
    [ "$(xdotool getactivewindow)" = "$other" ] || session_fail "the other window did not take the focus"
    ! xdotool search --onlyvisible --name '^Error$' >/dev/null && ! message_box >/dev/null ||
        session_fail "a box opened before the focus moved: too slow to tell whom it belongs to"
}
# A box belongs to the main window: transient for it, so the window manager keeps it above that
# window, and modal.
check_owned() {
    local owner state
    owner=$(xprop -id "$1" WM_TRANSIENT_FOR | sed -n 's/.*window id # //p')
    state=$(xprop -id "$1" _NET_WM_STATE)
    echo "box $1: transient for '$owner' (main window $(printf 0x%x "$wid")); $state"
    [ -n "$owner" ] && [ "$((owner))" -eq "$wid" ] || session_fail "the box is not transient for the main window"
    [[ $state == *_NET_WM_STATE_MODAL* ]] || session_fail "the box is not modal"
}

press_start
if [ "$mode" = in-place ]; then
    # Prepare end, draw-and-anchor end, and a margin: the cues are found, no box shows.
    sleep 2.5
    kill -0 "$app" 2>/dev/null || session_fail "the program ended during the drill"
    ! xdotool search --onlyvisible --name '^Error$' >/dev/null || session_fail "an error box appeared"
    ! message_box >/dev/null || session_fail "a message box appeared"
    echo "window test passed"
    exit 0
fi

focus_other
box=$(session_window '^Error$' 10) || session_fail "no error box after the first prepare phase"
check_titles "$box" Error
check_owned "$box"
answer_box "$box" '^Error$'

# A cue file that exists but cannot be decoded: the player's error, in the message box.
mkdir "$app_dir/sounds"
: >"$app_dir/sounds/draw.mp3"
press_start
focus_other
session_wait 100 message_box || session_fail "no message box for an undecodable cue"
box=$(message_box)
check_titles "$box" Quivrel
check_owned "$box"
answer_box "$box" '^Quivrel$'
# The drill went on: the draw-and-anchor phase ends at the missing shoot or let-down cue.
box=$(session_window '^Error$' 10) || session_fail "the drill did not go on after the message box"
check_titles "$box" Error
kill -0 "$app" 2>/dev/null || session_fail "the program ended during the drill"

kill "$second"
session_wait 50 sh -c '[ "$(xdotool search --onlyvisible --name "^Quivrel\$" | wc -l)" -eq 1 ]' ||
    session_fail "the second copy's window stayed"
echo "window test passed"
