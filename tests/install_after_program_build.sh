#!/usr/bin/env bash
# `cmake --install` after a build of the program alone (what tools/run.sh builds): the folder's
# manual page and changelog are taken away first, as such a build finds them, then the program
# is built and installed into a scratch prefix, which must hold the command, the program with its
# cues, and the manual page.
#   install_after_program_build.sh BUILD_DIR
set -euo pipefail
build=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() {
    echo "$*"
    cat "$work/log" 2>/dev/null || true
    exit 1
}

rm -f "$build/app/quivrel.1.gz" "$build/app/changelog.gz"
cmake --build "$build" --target Quivrel >"$work/log" 2>&1 || fail "building the program failed"
cmake --install "$build" --prefix "$work/prefix" >"$work/log" 2>&1 || fail "cmake --install failed"

prefix=$work/prefix
[ "$(readlink -f "$prefix/bin/quivrel")" = "$(readlink -f "$prefix/lib/quivrel/Quivrel")" ] ||
    fail "bin/quivrel does not lead to lib/quivrel/Quivrel"
for cue in draw shoot dont_shoot get_ready; do
    [ -f "$prefix/lib/quivrel/sounds/$cue.mp3" ] || fail "the cue $cue.mp3 is missing"
done
manual=$(find "$prefix" -path '*/man1/quivrel.1.gz')
[ -n "$manual" ] && gzip -t "$manual" || fail "the manual page is missing"
echo "installed after a build of the program alone"
