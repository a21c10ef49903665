#!/usr/bin/env bash
# The program's command line, with no display anywhere: --help and --version (and -h, -v)
# answer on the terminal and end with 0; anything else is left to Qt and starts the window,
# Qt's own single-dash options (-reverse is not -r -e -v ...) included.
#   command_line.sh EXE VERSION
set -euo pipefail
exe=$1
version=$2
unset DISPLAY WAYLAND_DISPLAY QT_QPA_PLATFORM
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
fail() {
    echo "$*"
    echo "--- stdout:"; cat "$out/stdout"
    echo "--- stderr:"; cat "$out/stderr"
    exit 1
}

# Runs EXE with the arguments given, with a time limit; sets $code.
run() {
    code=0
    (cd / && timeout 10 "$exe" "$@") >"$out/stdout" 2>"$out/stderr" || code=$?
}

for help in --help -h -help; do
    run "$help"
    [ "$code" -eq 0 ] || fail "$help: exit code $code"
    [ ! -s "$out/stderr" ] || fail "$help: wrote to stderr"
    grep -q '^Usage: .*Quivrel \[options\]$' "$out/stdout" || fail "$help: no usage line"
    grep -q -- '-h, --help' "$out/stdout" && grep -q -- '-v, --version' "$out/stdout" || fail "$help: options missing"
    ! grep -q -- '--help-all' "$out/stdout" || fail "$help: offers --help-all, which the program does not answer"
done
echo "--help:"
cat "$out/stdout"

for option in --version -v; do
    run "$option"
    [ "$code" -eq 0 ] || fail "$option: exit code $code"
    [ "$(cat "$out/stdout")" = "Quivrel $version" ] || fail "$option: expected \"Quivrel $version\""
    [ ! -s "$out/stderr" ] || fail "$option: wrote to stderr"
done
echo "--version: $(cat "$out/stdout")"

# Among Qt's options, --help still answers.
run -platform offscreen --help
[ "$code" -eq 0 ] && grep -q '^Usage:' "$out/stdout" || fail "-platform offscreen --help: no help (exit code $code)"

# Anything else is the window's: without a display it says it has none and ends with 1.
for args in "" "-reverse" "-style fusion" "--unknown" "--help-all"; do
    # shellcheck disable=SC2086 # the arguments are split on purpose
    run $args
    [ "$code" -eq 1 ] && grep -q 'no display found' "$out/stderr" ||
        fail "'$args': expected the window's start without a display (exit code $code)"
done

# The hint names the command as it was typed: a path to the built program, or the installed
# command found on the PATH.
run
grep -qxF "Quivrel: no display found (DISPLAY and WAYLAND_DISPLAY are not set); to run without a screen use: xvfb-run $exe" \
    "$out/stderr" || fail "the hint does not name $exe"
mkdir "$out/bin"
ln -s "$exe" "$out/bin/quivrel"
code=0
(cd / && PATH=$out/bin:$PATH timeout 10 quivrel) >"$out/stdout" 2>"$out/stderr" || code=$?
[ "$code" -eq 1 ] && grep -q 'to run without a screen use: xvfb-run quivrel$' "$out/stderr" ||
    fail "the installed command: the hint does not name quivrel (exit code $code)"

# A display that is named but cannot be reached (no X server there, Wayland without a
# compositor) ends the same way, in one line of the program's own, instead of Qt's abort.
runtime=$(mktemp -d)
chmod 700 "$runtime"
for display in "DISPLAY=:987" "QT_QPA_PLATFORM=xcb DISPLAY=:987" \
               "QT_QPA_PLATFORM=wayland WAYLAND_DISPLAY=quivrel-none XDG_RUNTIME_DIR=$runtime"; do
    code=0
    # shellcheck disable=SC2086 # the assignments are split on purpose
    (cd / && env $display timeout 10 "$exe") >"$out/stdout" 2>"$out/stderr" || code=$?
    [ "$code" -eq 1 ] && grep -q '^Quivrel: the display cannot be reached' "$out/stderr" ||
        fail "$display: expected the program's own end for a display it cannot reach (exit code $code)"
    ! grep -q 'Reinstalling' "$out/stderr" || fail "$display: Qt's page about reinstalling was shown"
done
rm -rf "$runtime"

# With a display, from Qt's own option or from the environment, the window starts and runs
# until it is ended.
for platform in "-platform offscreen" "--platform offscreen" "QT_QPA_PLATFORM=offscreen"; do
    code=0
    case $platform in
        -*) (cd / && timeout 3 "$exe" $platform) >"$out/stdout" 2>"$out/stderr" || code=$? ;;
        *) (cd / && env "$platform" timeout 3 "$exe") >"$out/stdout" 2>"$out/stderr" || code=$? ;;
    esac
    [ "$code" -eq 124 ] || fail "$platform: the window did not keep running (exit code $code)"
done
echo "command line test passed"
