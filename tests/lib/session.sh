# Private desktop parts for the tests that run the real program: sourced by a test script, which
# then starts what it needs. Everything lives in one temporary folder and is stopped when the
# script exits; nothing of the machine's own display, bus or sound set-up is touched.
#
#   source "$(dirname "$0")/lib/session.sh"
#   session_begin                 # $SESSION_DIR, and the cleanup on exit
#   session_xvfb [WxHxD]          # Xvfb -noreset; exports DISPLAY
#   session_openbox               # an EWMH window manager on that display
#   session_dbus                  # a private session bus that starts on demand none of the
#                                 # machine's services but the accessibility bus and dconf
#                                 # (lib/private_bus.sh); exports DBUS_SESSION_BUS_ADDRESS
#   session_pulseaudio            # PulseAudio with a null sink "null"; exports PULSE_SERVER
#   session_pipewire              # PipeWire, WirePlumber and pipewire-pulse with a null sink "null"
#                                 # as the default sink; exports PULSE_SERVER (needs session_dbus)
#   session_weston [ARGS]         # weston, headless, given ARGS too; exports WAYLAND_DISPLAY,
#                                 # XDG_RUNTIME_DIR; SESSION_WESTON is its process id
#   session_atspi                 # the accessibility bus, on the private session bus
#   session_screensaver [--portal-refuses]
#                                 # a stand-in screen saver service on the private session bus,
#                                 # and a desktop portal that refuses if asked to;
#                                 # exports SESSION_SCREENSAVER_LOG, a line per call it was given
#   session_speechd               # speech-dispatcher with its dummy output; exports
#                                 # SPEECHD_ADDRESS; $SESSION_SPEECH_LOG shows what it was given
#   session_orca                  # Orca on those; its debug output in $SESSION_ORCA_DEBUG
#                                 # (PYTHON3 names an interpreter with Debian's python modules)
#   session_track PID             # stop PID too when the script exits
#   session_start_app, session_fail, session_window, session_text_property, session_frame,
#   session_size: see below

SESSION_PIDS=()
SESSION_SOUND_PIDS=() # the sound server's own processes, for whoever counts their CPU time

session_begin() {
    SESSION_DIR=$(mktemp -d)
    # XDG_RUNTIME_DIR must be private and mode 0700 for weston, PulseAudio and Qt alike.
    mkdir -m 700 "$SESSION_DIR/runtime" "$SESSION_DIR/home"
    export XDG_RUNTIME_DIR=$SESSION_DIR/runtime
    export HOME=$SESSION_DIR/home
    # These would lead settings (Orca's among them) past the private HOME.
    unset XDG_CONFIG_HOME XDG_DATA_HOME XDG_CACHE_HOME XDG_STATE_HOME
    unset DISPLAY WAYLAND_DISPLAY QT_QPA_PLATFORM DBUS_SESSION_BUS_ADDRESS PULSE_SERVER
    unset AT_SPI_BUS_ADDRESS SPEECHD_ADDRESS
    trap session_end EXIT
}

session_track() { SESSION_PIDS+=("$1"); }

session_end() {
    local pid
    # A background child that a signal kept from being tracked goes too.
    SESSION_PIDS=($(jobs -p) "${SESSION_PIDS[@]}")
    # Newest first: clients before the servers they talk to.
    for ((i = ${#SESSION_PIDS[@]} - 1; i >= 0; i--)); do
        kill "${SESSION_PIDS[i]}" 2>/dev/null || true
    done
    for pid in "${SESSION_PIDS[@]}"; do
        for _ in $(seq 50); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
        kill -9 "$pid" 2>/dev/null || true
    done
    rm -rf "$SESSION_DIR"
}

# Waits up to $1 tenths of a second for the command after it to succeed.
session_wait() {
    local tries=$1
    shift
    for _ in $(seq "$tries"); do
        "$@" >/dev/null 2>&1 && return 0
        sleep 0.1
    done
    return 1
}

session_xvfb() {
    local screen=${1:-1024x768x24} fifo=$SESSION_DIR/xvfb.display
    # -noreset: without it Xvfb resets when its last client leaves, and a client that connects
    # during the reset fails.
    Xvfb -displayfd 3 -noreset -screen 0 "$screen" -nolisten tcp 3>"$fifo" >"$SESSION_DIR/xvfb.log" 2>&1 &
    session_track $!
    session_wait 100 test -s "$fifo" || { echo "Xvfb did not start" >&2; cat "$SESSION_DIR/xvfb.log" >&2; return 1; }
    export DISPLAY=":$(head -n1 "$fifo")"
}

session_openbox() {
    openbox --sm-disable >"$SESSION_DIR/openbox.log" 2>&1 &
    session_track $!
    # An EWMH manager announces itself on the root window.
    session_wait 100 sh -c 'xprop -root _NET_SUPPORTING_WM_CHECK | grep -q "window id"' ||
        { echo "openbox did not start" >&2; cat "$SESSION_DIR/openbox.log" >&2; return 1; }
}

source "$(dirname "${BASH_SOURCE[0]}")/private_bus.sh"

session_dbus() {
    local address config
    config=$(private_bus_config "$SESSION_DIR/bus")
    address=$(dbus-daemon --config-file="$config" --fork --nopidfile --print-address=1 --print-pid=3 3>"$SESSION_DIR/dbus.pid")
    session_track "$(cat "$SESSION_DIR/dbus.pid")"
    export DBUS_SESSION_BUS_ADDRESS=$address
}

session_atspi() {
    local launcher
    launcher=$(command -v at-spi-bus-launcher || echo /usr/libexec/at-spi-bus-launcher)
    "$launcher" --launch-immediately >"$SESSION_DIR/atspi.log" 2>&1 &
    session_track $!
    session_wait 100 dbus-send --session --print-reply --dest=org.a11y.Bus /org/a11y/bus org.a11y.Bus.GetAddress ||
        { echo "the accessibility bus did not start" >&2; cat "$SESSION_DIR/atspi.log" >&2; return 1; }
}

session_screensaver() {
    export SESSION_SCREENSAVER_LOG=$SESSION_DIR/screensaver.log
    "${PYTHON3:-python3}" "$(dirname "${BASH_SOURCE[0]}")/fake_screensaver.py" "$SESSION_SCREENSAVER_LOG" "$@" \
        >"$SESSION_DIR/screensaver.out" 2>&1 &
    session_track $!
    session_wait 100 grep -q ready "$SESSION_SCREENSAVER_LOG" ||
        { echo "the screen saver stand-in did not start" >&2; cat "$SESSION_DIR/screensaver.out" >&2; return 1; }
}

session_pulseaudio() {
    local socket=$SESSION_DIR/pulse.socket
    pulseaudio -n --daemonize=no --exit-idle-time=-1 --disallow-exit --use-pid-file=no \
        --log-target=file:"$SESSION_DIR/pulseaudio.log" \
        -L "module-null-sink sink_name=null" \
        -L "module-native-protocol-unix auth-anonymous=1 socket=$socket" &
    session_track $!
    SESSION_SOUND_PIDS+=($!)
    export PULSE_SERVER=unix:$socket
    session_wait 100 pactl info || { echo "PulseAudio did not start" >&2; cat "$SESSION_DIR/pulseaudio.log" >&2; return 1; }
}

session_pipewire() {
    local log=$SESSION_DIR/pipewire.log
    # WirePlumber would look for Bluetooth and seats on the machine's system bus: give it none.
    export DBUS_SYSTEM_BUS_ADDRESS=unix:path=$SESSION_DIR/no-system-bus
    export PIPEWIRE_RUNTIME_DIR=$XDG_RUNTIME_DIR
    pipewire >"$log" 2>&1 &
    session_track $!
    SESSION_SOUND_PIDS+=($!)
    session_wait 100 test -S "$XDG_RUNTIME_DIR/pipewire-0" || { echo "PipeWire did not start" >&2; cat "$log" >&2; return 1; }
    wireplumber >>"$log" 2>&1 &
    session_track $!
    SESSION_SOUND_PIDS+=($!)
    pipewire-pulse >>"$log" 2>&1 &
    session_track $!
    SESSION_SOUND_PIDS+=($!)
    export PULSE_SERVER=unix:$XDG_RUNTIME_DIR/pulse/native
    session_wait 100 pactl info || { echo "pipewire-pulse did not start" >&2; cat "$log" >&2; return 1; }
    pactl load-module module-null-sink sink_name=null >/dev/null
    # The session manager links new streams to the default sink.
    session_wait 100 pactl set-default-sink null ||
        { echo "PipeWire made no null sink" >&2; cat "$log" >&2; return 1; }
}

session_weston() {
    weston --backend=headless-backend.so --socket=wayland-test --idle-time=0 \
        --log="$SESSION_DIR/weston.log" "$@" >/dev/null 2>&1 &
    SESSION_WESTON=$!
    session_track $SESSION_WESTON
    export WAYLAND_DISPLAY=wayland-test
    session_wait 100 test -S "$XDG_RUNTIME_DIR/wayland-test" ||
        { echo "weston did not start" >&2; cat "$SESSION_DIR/weston.log" >&2; return 1; }
}

session_speechd() {
    local conf=$SESSION_DIR/speechd
    mkdir -p "$conf/log"
    # The dummy module synthesises nothing; it still wants an audio output, and ALSA's null
    # device takes it without a sound card or server. At log level 5 the log holds every text
    # that reaches the module.
    cat >"$conf/speechd.conf" <<'EOF'
AddModule "dummy" "sd_dummy" ""
DefaultModule dummy
AudioOutputMethod "alsa"
AudioALSADevice "null"
EOF
    speech-dispatcher --run-single --timeout 0 --config-dir "$conf" --log-dir "$conf/log" --log-level 5 \
        --communication-method unix_socket --socket-path "$conf/socket" >"$conf/out.log" 2>&1 &
    session_track $!
    export SPEECHD_ADDRESS=unix_socket:$conf/socket
    SESSION_SPEECH_LOG=$conf/log/speech-dispatcher.log
    session_wait 100 test -S "$conf/socket" ||
        { echo "speech-dispatcher did not start" >&2; cat "$conf/out.log" >&2; return 1; }
}

session_orca() {
    SESSION_ORCA_DEBUG=$SESSION_DIR/orca.debug
    "${PYTHON3:-python3}" "$(dirname "${BASH_SOURCE[0]}")/orca_in_session.py" "$SESSION_DIR/orca" "$SESSION_ORCA_DEBUG" \
        >"$SESSION_DIR/orca.log" 2>&1 &
    session_track $!
    session_wait 300 grep -q "Startup complete" "$SESSION_ORCA_DEBUG" ||
        { echo "Orca did not start" >&2; tail -n 30 "$SESSION_DIR/orca.log" "$SESSION_ORCA_DEBUG" >&2; return 1; }
}

# Starts the program $1 from the root folder, so that nothing hangs on the current folder, with
# its output in $SESSION_DIR/app.log; SESSION_APP is its process id.
session_start_app() {
    (cd / && exec "$1") >"$SESSION_DIR/app.log" 2>&1 &
    SESSION_APP=$!
    session_track $SESSION_APP
}

# Fails the test with a message, and shows what the program printed.
session_fail() {
    echo "$*"
    cat "$SESSION_DIR/app.log" 2>/dev/null || true
    exit 1
}

# X helpers for the tests that look at the program's windows through the window manager.

# Prints the id of the first visible window whose name matches the regular expression $1,
# waiting up to $2 seconds (10 unless given); fails when none appears.
session_window() {
    timeout "${2:-10}" xdotool search --sync --onlyvisible --name "$1" 2>/dev/null | head -n1
}

# Prints a text property of a window, WM_NAME or _NET_WM_NAME say, without its quotes.
session_text_property() {
    xprop -id "$1" -notype "$2" | sed -n 's/^[^=]*= "\(.*\)"$/\1/p'
}

# Prints the window manager's frame around a client: the ancestor just below the root.
session_frame() {
    local window=$1 parent root
    root=$(xwininfo -root | awk '/Window id:/ {print $4}')
    while parent=$(xwininfo -tree -id "$window" | awk '/Parent window id:/ {print $4}') &&
        [ "$parent" != "$root" ]; do
        window=$parent
    done
    echo "$window"
}

# Prints a window's size as WxH.
session_size() {
    xwininfo -id "$1" | awk '/Width:/ {w=$2} /Height:/ {h=$2} END {print w "x" h}'
}
