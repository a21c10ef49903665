#!/usr/bin/env bash
# A screen reader speaks the drill's status as it changes, while the keyboard focus stays put:
#   screen_reader_speaks_status.sh EXE
# runs EXE under Orca in a private session (X display, window manager, session and
# accessibility buses, speech-dispatcher with its dummy output), drives a short drill through
# AT-SPI and checks what Orca said (screen_reader_drill.py).
set -euo pipefail
exe=$1
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
source "$here/lib/session.sh"

session_begin
session_xvfb
session_openbox
session_dbus
session_atspi
session_speechd
session_orca

"$exe" >"$SESSION_DIR/quivrel.log" 2>&1 &
session_track $!

if ! /usr/bin/python3 "$here/screen_reader_drill.py" "$SESSION_ORCA_DEBUG" "$SESSION_SPEECH_LOG"; then
    echo "--- the program's output" >&2
    cat "$SESSION_DIR/quivrel.log" >&2
    echo "--- Orca's speech and focus from its debug output" >&2
    grep -E "SPEECH OUTPUT|locusOfFocus|state-changed:showing" "$SESSION_ORCA_DEBUG" >&2 || true
    exit 1
fi
