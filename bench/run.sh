#!/usr/bin/env bash
# Runs every benchmark that is built and prints one table of their RESULT lines.
#
#   bench/run.sh [--build-dir DIR] [--quick] [--only NAME]...
#
# Without --build-dir it configures and builds the project (tests off) in build-bench/ (or the
# folder given as QUIVREL_BENCH_BUILD_DIR) first; with it, it runs what that folder holds as it
# is. --quick shortens every benchmark for CI: it sets QUIVREL_BENCH_QUICK=1 in each
# benchmark's environment, which each one reads (ours also take --quick on the command line).
# --only runs just the benchmarks named (bench_sound_server, say), and may be given again.
#
# Each benchmark prints readable lines, shown here as they come, and per metric one line
#     RESULT <metric> <median> <min> <max> <unit> <n>
# Exit status: non-zero when a benchmark failed (its results, if any, still appear).
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=""
quick=0
only=()

usage() { sed -n '2,11s/^# \{0,1\}//p' "${BASH_SOURCE[0]}"; }

while [ $# -gt 0 ]; do
    case $1 in
        --build-dir) [ $# -ge 2 ] || { usage >&2; exit 2; }; build=$2; shift 2 ;;
        --build-dir=*) build=${1#*=}; shift ;;
        --quick) quick=1; shift ;;
        --only) [ $# -ge 2 ] || { usage >&2; exit 2; }; only+=("$2"); shift 2 ;;
        -h|--help) usage; exit 0 ;;
        *) echo "run.sh: unknown argument: $1" >&2; usage >&2; exit 2 ;;
    esac
done

if [ -z "$build" ]; then
    build=${QUIVREL_BENCH_BUILD_DIR:-$root/build-bench}
    echo "Building in $build"
    cmake -S "$root" -B "$build" -DQUIVREL_BUILD_BENCH=ON -DBUILD_TESTING=OFF >/dev/null
    cmake --build "$build" --parallel "$(nproc 2>/dev/null || echo 2)" >/dev/null
fi
[ -d "$build" ] || { echo "run.sh: no build folder $build" >&2; exit 2; }
build=$(cd "$build" && pwd)

# The build folder lists every benchmark (bench/CMakeLists.txt holds the list).
list=$build/bench/benchmarks.txt
[ -f "$list" ] || { echo "run.sh: $build has no benchmarks; configure it with -DQUIVREL_BUILD_BENCH=ON" >&2; exit 2; }
mapfile -t benches <"$list"

cache_value() { sed -n "s/^$1:[A-Z]*=//p" "$build/CMakeCache.txt" 2>/dev/null | head -n 1; }

# The machine, first: every figure below depends on it.
cpu=$(sed -n 's/^model name[[:space:]]*:[[:space:]]*//p' /proc/cpuinfo 2>/dev/null | head -n 1)
os=$( (. /etc/os-release 2>/dev/null && echo "${PRETTY_NAME:-}") || true)
echo "Machine: ${cpu:-unknown CPU}, $(nproc 2>/dev/null || echo '?') cores, ${os:-$(uname -s)}," \
     "kernel $(uname -r), load average $(cut -d' ' -f1-3 /proc/loadavg 2>/dev/null || echo '?')"
build_type=$(cache_value CMAKE_BUILD_TYPE)
sanitize=$(cache_value QUIVREL_SANITIZE)
echo "Build: $build (${build_type:-default build type}$([ "$sanitize" = ON ] && echo ', sanitizers on'))"
[ "$quick" = 1 ] && echo "Quick mode: shortened runs"
echo

[ ${#only[@]} -eq 0 ] || benches=("${only[@]}")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
results=$work/results
: >"$results"
failed=()

for name in "${benches[@]}"; do
    exe=$(find "$build" -path '*/CMakeFiles' -prune -o -type f -name "$name" -perm -u+x -print 2>/dev/null | head -n 1)
    if [ -z "$exe" ]; then
        echo "== $name: not built, skipped"
        continue
    fi
    echo "== $name"
    log=$work/$name.log
    # A hung benchmark must not hold up CI for ever.
    set +e
    QUIVREL_BENCH_QUICK=$quick timeout --kill-after=10 3600 "$exe" 2>&1 | tee "$log" | sed -u 's/^/   /'
    status=${PIPESTATUS[0]}
    set -e
    if [ "$status" -ne 0 ]; then
        echo "== $name FAILED (exit status $status)"
        failed+=("$name")
    fi
    LC_ALL=C awk -v bench="$name" '$1 == "RESULT" && NF == 7 { print bench, $2, $3, $4, $5, $6, $7 }' "$log" >>"$results"
done

echo
if [ -s "$results" ]; then
    LC_ALL=C awk '
        { bench[NR] = $1; metric[NR] = $2; median[NR] = $3; range[NR] = ($4 == $5 ? $4 : $4 ".." $5)
          unit[NR] = $6; n[NR] = $7 }
        function widen(w, s) { return length(s) > w ? length(s) : w }
        END {
            wm = length("metric"); wd = length("median"); wr = length("range"); wu = length("unit"); wn = length("n")
            for (i = 1; i <= NR; i++) {
                wm = widen(wm, metric[i]); wd = widen(wd, median[i]); wr = widen(wr, range[i])
                wu = widen(wu, unit[i]); wn = widen(wn, n[i])
            }
            fmt = "%-" wm "s  %" wd "s  %-" wr "s  %-" wu "s  %" wn "s  %s\n"
            printf fmt, "metric", "median", "range", "unit", "n", "benchmark"
            for (i = 1; i <= NR; i++)
                printf fmt, metric[i], median[i], range[i], unit[i], n[i], bench[i]
        }' "$results"

    # Quivrel's cue latency beside the Qt Multimedia reference, when both were measured.
    sdl=$(LC_ALL=C awk '$2 == "cue_latency_sdl_from_play"' "$results" | head -n 1)
    qtmm=$(LC_ALL=C awk '$2 == "cue_latency_qtmultimedia"' "$results" | head -n 1)
    if [ -n "$sdl" ] && [ -n "$qtmm" ]; then
        echo
        printf '%s\n%s\n' "$sdl" "$qtmm" | LC_ALL=C awk '
            { median[NR] = $3; low[NR] = $4; high[NR] = $5; unit[NR] = $6; n[NR] = $7 }
            END {
                print "Cue latency, Quivrel beside Qt Multimedia:"
                printf "  %-22s  %10s  %-21s  %-5s  %s\n", "", "median", "range", "unit", "n"
                printf "  %-22s  %10s  %-21s  %-5s  %s\n", "Quivrel (SDL2_mixer)", median[1], low[1] ".." high[1], unit[1], n[1]
                printf "  %-22s  %10s  %-21s  %-5s  %s\n", "Qt Multimedia", median[2], low[2] ".." high[2], unit[2], n[2]
                if (unit[1] != unit[2])
                    print "  (units differ: no ratio)"
                else if (median[1] + 0 > 0)
                    printf "  Qt Multimedia / Quivrel (medians): %.1f\n", median[2] / median[1]
                else
                    print "  Quivrel median is 0: no ratio"
            }'
    fi

    # Through the sound server: each route's latency at the sink beside its CPU while drilling (its
    # own stream, then SDL's driver with each buffer).
    if LC_ALL=C awk '$1 == "bench_sound_server"' "$results" | grep -q .; then
        echo
        LC_ALL=C awk '$1 == "bench_sound_server" { value[$2] = $3 }
            END {
                print "Through a PulseAudio null sink (tick to first audible sample; CPU while drilling, % of a core):"
                printf "  %-16s  %8s  %8s  %8s  %8s  %8s\n", "", "median", "p95", "program", "server", "sum"
                n = split("stream 256 512 1024 2048", routes, " ")
                for (i = 1; i <= n; ++i) {
                    l = "sink_latency_quivrel_" routes[i]; c = "cpu_drill_" routes[i]
                    if (!(l in value)) continue
                    name = routes[i] == "stream" ? "Quivrel, stream" : "Quivrel, SDL " routes[i]
                    printf "  %-16s  %6s ms  %6s ms  %8s  %8s  %8.2f\n", name, value[l], value[l "_p95"],
                        value[c "_program"], value[c "_server"], value[c "_program"] + value[c "_server"]
                }
                if ("sink_latency_qmediaplayer" in value)
                    printf "  %-16s  %6s ms  %6s ms\n", "QMediaPlayer", value["sink_latency_qmediaplayer"],
                        value["sink_latency_qmediaplayer_p95"]
                printf "  idle, %% of a core: Quivrel %s (server %s, %s streams); a plain Qt window %s, with a focused edit box %s\n",
                    value["cpu_idle_quivrel_program"], value["cpu_idle_quivrel_server"], value["cpu_idle_quivrel_streams"],
                    value["cpu_idle_plain_qt_program"], value["cpu_idle_plain_qt_edit_program"]
            }' "$results"
    fi
else
    echo "No results."
fi

if [ ${#failed[@]} -gt 0 ]; then
    echo
    echo "Failed: ${failed[*]}"
    exit 1
fi
