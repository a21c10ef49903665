#!/usr/bin/env bash
# A screen reader speaks the drill's status as it changes, while the keyboard focus stays put:
#   screen_reader_speaks_status.sh EXE
# runs EXE under Orca in a private session (X display, window manager, session and
# accessibility buses, speech-dispatcher with its dummy output), drives a short drill over
# AT-SPI and checks what Orca said (screen_reader_drill.py).
# PYTHON3 names an interpreter that has pyatspi (Debian's python3-pyatspi), python3 if unset.
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
exe=$1
[[ $exe == /* ]] || exe=$PWD/$exe
source "$here/lib/session.sh"

session_begin
session_xvfb
session_openbox
session_dbus
session_atspi
session_speechd
session_orca

# Orca switches the session's accessibility on (org.a11y.Status), and with it Qt's AT-SPI bridge.
session_start_app "$exe"

if ! "${PYTHON3:-python3}" "$here/screen_reader_drill.py" "$SESSION_ORCA_DEBUG" "$SESSION_SPEECH_LOG"; then
    echo "--- Orca's speech and focus from its debug output"
    grep -E "SPEECH OUTPUT|locusOfFocus|state-changed:showing" "$SESSION_ORCA_DEBUG" || true
    session_fail "--- the program's output"
fi
