#!/usr/bin/env bash
# Builds the libFuzzer targets of the number readers (tests/fuzz) with clang and runs each for a
# bounded time on a scratch copy of its seed corpus, all at once.
#
#   tools/fuzz.sh [seconds per target]     (default 60)
#
# The build folder is build-fuzz, or QUIVREL_FUZZ_BUILD_DIR. Needs clang (clang++ or
# clang++-14), its runtime libraries (libclang-rt-14-dev on Debian 12), cmake and qt6-base-dev.
# Exits non-zero when a target crashes, trips a sanitizer or finds a property broken; the
# input that did it is kept under the build folder's artifacts/.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=${QUIVREL_FUZZ_BUILD_DIR:-$root/build-fuzz}
seconds=${1:-60}
if ! [[ $seconds =~ ^[1-9][0-9]*$ ]] || [ $# -gt 1 ]; then
    echo "usage: $0 [seconds per target]" >&2
    exit 2
fi
targets=(fuzz_seconds fuzz_wholenumber)

cxx=
for candidate in clang++ clang++-14; do
    if command -v "$candidate" >/dev/null; then
        cxx=$(command -v "$candidate")
        break
    fi
done
if [ -z "$cxx" ]; then
    echo "No clang++ found; on Debian 12 install clang and libclang-rt-14-dev." >&2
    exit 1
fi

cmake -S "$root/tests/fuzz" -B "$build" -DCMAKE_CXX_COMPILER="$cxx"
cmake --build "$build" --parallel "$(nproc 2>/dev/null || echo 2)"

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
mkdir -p "$build/artifacts"

declare -A verdicts executions pids
failed=0
# The targets run side by side, a core each where there are as many.
for target in "${targets[@]}"; do
    corpus=$scratch/$target
    mkdir -p "$corpus"
    cp -R "$root/tests/fuzz/corpus/$target/." "$corpus/"
    echo "== $target: ${seconds} s"
    "$build/$target" -max_total_time="$seconds" -print_final_stats=1 -timeout=10 \
        -artifact_prefix="$build/artifacts/$target-" "$corpus" >"$build/$target.log" 2>&1 &
    pids[$target]=$!
done
for target in "${targets[@]}"; do
    log=$build/$target.log
    status=0
    wait "${pids[$target]}" || status=$?
    executions[$target]=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -n 1)
    if [ "$status" -eq 0 ] && grep -q '^Done [0-9]* runs' "$log"; then
        verdicts[$target]=PASS
    else
        verdicts[$target]="FAIL (exit status $status)"
        failed=1
        # The report: the property or sanitizer message, the stack, the saved input.
        grep -v -E '^#[0-9]+[[:space:]]+(NEW|REDUCE|pulse|INITED|RELOAD)' "$log" | tail -n 60 >&2
    fi
done

echo
for target in "${targets[@]}"; do
    printf '%-18s %-28s %s executions\n' "$target" "${verdicts[$target]}" "${executions[$target]:-?}"
done
if [ "$failed" -ne 0 ]; then
    echo "Saved inputs: $build/artifacts (replay one with: $build/<target> <file>)" >&2
fi
exit "$failed"
