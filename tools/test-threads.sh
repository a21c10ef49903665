#!/usr/bin/env bash
# Builds the tests of what the program does on threads of its own (ctest label "threads") and
# the soak with ThreadSanitizer, in build-tsan (or QUIVREL_TSAN_BUILD_DIR), and runs the tests:
# any report fails the test it comes from. The soak is run by tools/soaks.sh.
#
# Qt, libdbus and GLib are not built with the sanitizer: tests/thread_sanitizer.supp says what
# is not recorded of them, and why.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=${QUIVREL_TSAN_BUILD_DIR:-$root/build-tsan}
"$root/tools/setup.sh" --tests
# Line tables are enough for the sanitizer's stacks, and compile in half the time of full
# debugging information.
cmake -S "$root" -B "$build" -DBUILD_TESTING=ON -DQUIVREL_BUILD_BENCH=ON -DQUIVREL_TSAN=ON \
    -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O1 -g1" >/dev/null
cmake --build "$build" --parallel "$(nproc 2>/dev/null || echo 2)" --target thread_tests
# die_after_fork=0: the tests start sound servers and programs (QProcess) from a process with
# threads, which the sanitizer would otherwise stop; the child only runs exec.
# history_size: enough to name both sides of a report on Qt's D-Bus thread (and so to apply
# the suppressions).
export TSAN_OPTIONS="suppressions=$root/tests/thread_sanitizer.supp die_after_fork=0 history_size=4 second_deadlock_stack=1${TSAN_OPTIONS:+ $TSAN_OPTIONS}"
retried=$build/retried-rows.log
rm -f "$retried"
status=0
ctest --test-dir "$build" -L threads --output-on-failure --parallel "$(nproc 2>/dev/null || echo 2)" || status=$?
if [ -s "$retried" ]; then
    echo "== Rows that failed once and passed when run again:"
    cat "$retried"
fi
exit "$status"
