#!/usr/bin/env bash
# Starts the real program on a private Xvfb display under openbox with its desktop font set
# through qt6ct (Qt's settings tool, as a desktop set to large text gives it), and checks the
# window's client area: at 9 pt (12 pixels at 96 dpi) the designed 310 x 446, at 14 pt (19
# pixels) that size times 19/12, the form having scaled with its text.
#   large_text_under_xvfb.sh EXE [SCREENSHOT_PREFIX]
# SCREENSHOT_PREFIX, if given, receives each window as PREFIX-<points>pt.png.
set -euo pipefail
exe=$1
[[ $exe == /* ]] || exe=$PWD/$exe
shots=${2:-}
[[ -z $shots || $shots == /* ]] || shots=$PWD/$shots
source "$(dirname "${BASH_SOURCE[0]}")/lib/session.sh"

session_begin
session_xvfb 1280x1024x24
session_openbox
export QT_QPA_PLATFORMTHEME=qt6ct

for points in 9 14; do
    mkdir -p "$HOME/.config/qt6ct"
    printf '[Fonts]\ngeneral="DejaVu Sans,%s,-1,5,50,0,0,0,0,0"\n' "$points" >"$HOME/.config/qt6ct/qt6ct.conf"
    session_start_app "$exe"
    wid=$(session_window '^Quivrel$' 30) || session_fail "no window titled Quivrel appeared at $points pt"
    # The font's size in whole pixels at 96 dpi, and the designed size scaled by its ratio to
    # the designed 12 pixels, rounded.
    pixels=$(((points * 8 + 3) / 6))
    expected="$(((310 * pixels * 2 + 12) / 24))x$(((446 * pixels * 2 + 12) / 24))"
    size=$(session_size "$wid")
    echo "$points pt: client area $size"
    [ "$size" = "$expected" ] || session_fail "expected a $expected client area at $points pt"
    [ -z "$shots" ] || import -window "$wid" "$shots-${points}pt.png"
    kill "$SESSION_APP"
    wait "$SESSION_APP" 2>/dev/null || true
done
echo "the window follows the desktop's font"
