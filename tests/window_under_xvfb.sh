#!/usr/bin/env bash
# Starts the real program on a private Xvfb display and checks that it shows a window titled
# "Quivrel" with a 310 x 446 client area and its icon, that it stays up, and what the first
# prepare end does after a click on Start:
#   window_under_xvfb.sh copy EXE [SCREENSHOT]
#       runs a copy of EXE from a folder (with spaces and letters outside ASCII in its name)
#       that has no sounds folder: the program must start anyway, and the first prepare end
#       must report the missing draw cue in an "Error" box;
#   window_under_xvfb.sh in-place EXE
#       runs EXE where it is (through a link, say): its cues must be found, so no "Error" box.
set -euo pipefail
mode=$1
exe=$2
shot=${3:-}

work=$(mktemp -d)
pids=()
cleanup() {
    for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
    wait 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT

case "$mode" in
    copy)
        app_dir="$work/Bue og pil æøå"
        mkdir -p "$app_dir"
        cp "$exe" "$app_dir/Quivrel"
        exe="$app_dir/Quivrel"
        expect_error=yes
        ;;
    in-place) expect_error=no ;;
    *) echo "usage: $0 copy|in-place EXE [SCREENSHOT]" >&2; exit 2 ;;
esac

exec 3>"$work/display"
Xvfb -displayfd 3 -screen 0 800x600x24 -nolisten tcp >"$work/xvfb.log" 2>&1 &
pids+=($!)
for _ in $(seq 100); do [ -s "$work/display" ] && break; sleep 0.1; done
display=":$(head -n1 "$work/display")"
[ "$display" != ":" ] || { echo "Xvfb did not start"; cat "$work/xvfb.log"; exit 1; }
export DISPLAY=$display
unset QT_QPA_PLATFORM

(cd / && exec "$exe") >"$work/app.log" 2>&1 &
app=$!
pids+=($app)

wid=$(timeout 30 xdotool search --sync --onlyvisible --name '^Quivrel$' | head -n1) || {
    echo "no window titled Quivrel appeared"; cat "$work/app.log"; exit 1; }
size=$(xwininfo -id "$wid" | awk '/Width:/ {w=$2} /Height:/ {h=$2} END {print w "x" h}')
echo "window $wid: $size"
[ "$size" = "310x446" ] || { echo "expected a 310x446 client area"; exit 1; }
# (Read xprop's whole answer: grep -q would cut it off, and pipefail would call that a failure.)
has_icon() { [[ $(xprop -id "$wid" _NET_WM_ICON 2>/dev/null) == *"Icon ("* ]]; }
for _ in $(seq 50); do has_icon && break; sleep 0.1; done
has_icon || { echo "the window has no icon"; exit 1; }

# A second copy runs beside the first, with a window of its own.
(cd / && exec "$exe") >"$work/second.log" 2>&1 &
second=$!
pids+=($second)
for _ in $(seq 100); do
    [ "$(xdotool search --onlyvisible --name '^Quivrel$' | wc -l)" -ge 2 ] && break
    sleep 0.1
done
[ "$(xdotool search --onlyvisible --name '^Quivrel$' | wc -l)" -eq 2 ] || {
    echo "a second copy showed no window of its own"; cat "$work/second.log"; exit 1; }
kill "$second"

sleep 1
kill -0 "$app" 2>/dev/null || { echo "the program ended by itself"; cat "$work/app.log"; exit 1; }
[ -z "$shot" ] || import -window "$wid" "$shot"

# Start with the form's 5 s prepare phase; its end plays the draw cue.
xdotool mousemove --window "$wid" 72 204 click 1
sleep 6.5
kill -0 "$app" 2>/dev/null || { echo "the program ended during the drill"; cat "$work/app.log"; exit 1; }
if xdotool search --onlyvisible --name '^Error$' >/dev/null; then got_error=yes; else got_error=no; fi
echo "error box after the first prepare phase: $got_error (expected $expect_error)"
[ "$got_error" = "$expect_error" ] || { cat "$work/app.log"; exit 1; }
echo "window test passed"
