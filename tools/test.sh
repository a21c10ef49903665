#!/usr/bin/env bash
# Installs what is missing, builds Quivrel with its tests and benchmarks (so that they compile
# too) and runs the whole suite. Extra arguments go to the CMake configure step.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=${QUIVREL_BUILD_DIR:-$root/build}
"$root/tools/setup.sh" --tests
QUIVREL_BUILD_DIR=$build "$root/tools/build.sh" -DBUILD_TESTING=ON -DQUIVREL_BUILD_BENCH=ON "$@"
# The sound server tests run a failed row once more; one that passed only then is named here.
retried=$build/retried-rows.log
rm -f "$retried"
status=0
ctest --test-dir "$build" --output-on-failure --parallel "$(nproc 2>/dev/null || echo 2)" || status=$?
if [ -s "$retried" ]; then
    echo "== Rows that failed once and passed when run again:"
    cat "$retried"
fi
exit "$status"
