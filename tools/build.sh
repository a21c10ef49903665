#!/usr/bin/env bash
# Configures Quivrel in build/ (or the folder given as QUIVREL_BUILD_DIR) and builds it.
#
#   tools/build.sh [--target NAME]... [CMake configure arguments]
#
# With --target it builds only those targets and what they need (tools/run.sh builds just the
# program); without, everything the folder is configured for: the tests unless
# -DBUILD_TESTING=OFF, the benchmarks only with -DQUIVREL_BUILD_BENCH=ON.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=${QUIVREL_BUILD_DIR:-$root/build}
targets=()
while [ $# -gt 0 ] && [ "$1" = --target ]; do
    [ $# -ge 2 ] || { echo "build.sh: --target needs a name" >&2; exit 2; }
    targets+=(--target "$2")
    shift 2
done
cmake -S "$root" -B "$build" "$@" >/dev/null
cmake --build "$build" --parallel "$(nproc 2>/dev/null || echo 2)" "${targets[@]}"
