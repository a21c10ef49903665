#!/usr/bin/env bash
# The soaks, side by side: a cue every 100 ms for the given seconds (120 unless told), each
# printing its memory figures.
#   - through SDL, under AddressSanitizer and UndefinedBehaviorSanitizer (build-asan);
#   - through the player's own stream on a private PulseAudio, the same way;
#   - through the player's own stream on a private PulseAudio, under ThreadSanitizer
#     (build-tsan), when tools/test-threads.sh has built it.
# They wait on the drill's pace, not on the processor, so they share the machine well. Each one's
# output is printed when all have ended; any failure fails the whole.
#
#   tools/soaks.sh [seconds]
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
seconds=${1:-120}
asan=$root/build-asan/bench/soak/bench_soak
tsan=$root/build-tsan/bench/soak/bench_soak
logs=$(mktemp -d)
trap 'rm -rf "$logs"' EXIT

names=()
declare -A pids
start() {
    local name=$1
    shift
    names+=("$name")
    "$@" >"$logs/${#names[@]}.log" 2>&1 &
    pids[$name]=$!
}

export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
start "Soak: a cue every 100 ms under AddressSanitizer and UndefinedBehaviorSanitizer" \
    "$asan" --seconds "$seconds"
start "Soak of the player's own stream on a private PulseAudio, the same way" \
    env LSAN_OPTIONS="suppressions=$root/tests/sound_server_leaks.supp" \
    bash "$root/bench/soak/stream_soak.sh" "$asan" pulseaudio --seconds "$seconds"
if [ -x "$tsan" ]; then
    start "Soak of the player's own stream on a private PulseAudio, under ThreadSanitizer" \
        env TSAN_OPTIONS="suppressions=$root/tests/thread_sanitizer.supp die_after_fork=0 history_size=4" \
        bash "$root/bench/soak/stream_soak.sh" "$tsan" pulseaudio --seconds "$seconds"
fi

failed=0
for index in "${!names[@]}"; do
    name=${names[$index]}
    status=0
    wait "${pids[$name]}" || status=$?
    echo "== $name"
    cat "$logs/$((index + 1)).log"
    if [ "$status" -ne 0 ]; then
        echo "== failed (exit status $status)"
        failed=1
    fi
done
exit "$failed"
