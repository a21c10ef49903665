#!/usr/bin/env bash
# Starts the real program on a private Xvfb display, from a folder without a sounds folder,
# and checks that it shows a window titled "Quivrel" with a 310 x 446 client area and stays up.
# With a second argument, also saves a screenshot of the window there.
set -euo pipefail
exe=$1
shot=${2:-}

work=$(mktemp -d)
pids=()
cleanup() {
    for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
    wait 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT

# A folder name with spaces and letters outside ASCII, as a user's may have.
app_dir="$work/Bue og pil æøå"
mkdir -p "$app_dir"
cp "$exe" "$app_dir/Quivrel"

exec 3>"$work/display"
Xvfb -displayfd 3 -screen 0 800x600x24 -nolisten tcp >"$work/xvfb.log" 2>&1 &
pids+=($!)
for _ in $(seq 100); do [ -s "$work/display" ] && break; sleep 0.1; done
display=":$(head -n1 "$work/display")"
[ "$display" != ":" ] || { echo "Xvfb did not start"; cat "$work/xvfb.log"; exit 1; }
export DISPLAY=$display
unset QT_QPA_PLATFORM

(cd / && exec "$app_dir/Quivrel") >"$work/app.log" 2>&1 &
app=$!
pids+=($app)

wid=$(timeout 30 xdotool search --sync --onlyvisible --name '^Quivrel$' | head -n1) || {
    echo "no window titled Quivrel appeared"; cat "$work/app.log"; exit 1; }
size=$(xwininfo -id "$wid" | awk '/Width:/ {w=$2} /Height:/ {h=$2} END {print w "x" h}')
echo "window $wid: $size"
[ "$size" = "310x446" ] || { echo "expected a 310x446 client area"; exit 1; }

sleep 2
kill -0 "$app" 2>/dev/null || { echo "the program ended by itself"; cat "$work/app.log"; exit 1; }
if [ -n "$shot" ]; then
    import -window "$wid" "$shot"
fi
echo "window test passed"
