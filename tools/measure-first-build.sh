#!/usr/bin/env bash
# Measures the first build of the run command the same way each time: a fresh clone of the
# committed sources (HEAD of this checkout) into a scratch folder, then
# `tools/build.sh --target Quivrel` there (configure and build, as ./tools/run.sh does), without
# ccache. Prints the wall-clock time, the CPU time (user + system) of everything it ran, and the
# load average before and after; the machine's packages must be installed already
# (tools/setup.sh).
#
#   tools/measure-first-build.sh [--runs N] [--steps] [CMake configure arguments]
#
# --steps also times every compile, link, moc/uic/rcc and custom step on its own and prints them,
# costliest first (the wrapper adds a little to each). On a shared machine the CPU time is the
# figure to compare; the wall-clock time moves with the load.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
runs=1
steps=0
while [ $# -gt 0 ]; do
    case "$1" in
        --runs) runs=$2; shift 2 ;;
        --steps) steps=1; shift ;;
        *) break ;;
    esac
done

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export CCACHE_DISABLE=1

# Each step's own time, in a list beside the build: the wrapper runs the step under time(1).
cat >"$work/time-step.sh" <<'EOF'
#!/bin/sh
# time-step.sh LOG COMMAND...: runs the command, adding its user, system and wall seconds and
# what it made (a compiler's -o, or the command's first words) to LOG.
log=$1
shift
what="$1 $2"
previous=
for arg in "$@"; do
    [ "$previous" != -o ] || what=$arg
    previous=$arg
done
exec /usr/bin/time -a -o "$log" -f "%U %S %e $(basename "$PWD")/${what##*/}" "$@"
EOF
chmod +x "$work/time-step.sh"

loadavg() { cut -d ' ' -f 1-3 /proc/loadavg; }

for run in $(seq "$runs"); do
    rm -rf "$work/src"
    git clone --quiet --no-hardlinks "$root" "$work/src"
    args=("$@")
    if [ $steps -eq 1 ]; then
        : >"$work/steps.log"
        wrap="$work/time-step.sh $work/steps.log"
        {
            echo "set_property(GLOBAL PROPERTY RULE_LAUNCH_COMPILE \"$wrap\")"
            echo "set_property(GLOBAL PROPERTY RULE_LAUNCH_LINK \"$wrap\")"
            echo "set_property(GLOBAL PROPERTY RULE_LAUNCH_CUSTOM \"$wrap\")"
        } >"$work/launch.cmake"
        args+=("-DCMAKE_PROJECT_INCLUDE=$work/launch.cmake")
    fi
    before=$(loadavg)
    /usr/bin/time -o "$work/total" -f "%e %U %S" "$work/src/tools/build.sh" --target Quivrel "${args[@]}" \
        >"$work/build.log" 2>&1 || { cat "$work/build.log"; exit 1; }
    after=$(loadavg)
    read -r wall user sys <"$work/total"
    cpu=$(awk -v u="$user" -v s="$sys" 'BEGIN { printf "%.1f", u + s }')
    echo "run $run: $wall s wall, $cpu CPU-seconds ($user user + $sys sys); load average $before before, $after after"
    if [ $steps -eq 1 ]; then
        echo "  steps, costliest first (user + sys, wall; the folder; the command):"
        awk '/^[0-9.]+ [0-9.]+ [0-9.]+ / { printf "%7.2f %6.2f  %s\n", $1 + $2, $3, substr($0, index($0, $4)) }' \
            "$work/steps.log" | sort -rn | head -n 40
        awk '/^[0-9.]+ [0-9.]+ [0-9.]+ / { u += $1; s += $2 } END { printf "  all steps: %.1f user + %.1f sys\n", u, s }' "$work/steps.log"
    fi
done
