#!/usr/bin/env bash
# Builds the Debian package from a finished build folder, has lintian check it as Debian does,
# unpacks it into a scratch folder and checks its name, dependencies and layout, then starts the
# packaged program through its bin/quivrel link under Xvfb.
#   check_deb_package.sh BUILD_DIR VERSION ICON_SIZE...
set -euo pipefail
build=$1
version=$2
shift 2
icon_sizes=("$@")
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

cpack -G DEB -B "$work/out" --config "$build/CPackConfig.cmake" >"$work/cpack.log" 2>&1 || {
    cat "$work/cpack.log"; exit 1; }
arch=$(dpkg --print-architecture)
deb="$work/out/quivrel_${version}_${arch}.deb"
[ -f "$deb" ] || { echo "expected $(basename "$deb")"; ls "$work/out"; exit 1; }

# Any error or warning fails; so would a tag we accepted without saying why. None is accepted
# today: a tag that must be, goes into this list with its reason beside it.
suppressed=()
command -v lintian >/dev/null || { echo "lintian is missing (tools/setup.sh --tests installs it)"; exit 1; }
lintian_args=(--fail-on error,warning --info)
[ ${#suppressed[@]} -eq 0 ] || lintian_args+=(--suppress-tags "$(IFS=,; echo "${suppressed[*]}")")
status=0
lintian "${lintian_args[@]}" "$deb" >"$work/lintian.log" 2>&1 || status=$?
grep -v 'running with root privileges' "$work/lintian.log" || true
[ $status -eq 0 ] || { echo "lintian finds fault with the package (exit $status)"; exit 1; }
echo "lintian: no error, no warning"

depends=$(dpkg-deb -f "$deb" Depends)
echo "Depends: $depends"
for dep in libqt6widgets6 libsdl2-mixer qt6-qpa-plugins; do
    grep -q "$dep" <<<"$depends" || { echo "missing dependency on $dep"; exit 1; }
done
recommends=$(dpkg-deb -f "$deb" Recommends)
echo "Recommends: $recommends"
grep -qw qt6-wayland <<<"$recommends" || { echo "qt6-wayland is not recommended"; exit 1; }

root="$work/root"
dpkg-deb -x "$deb" "$root"
fail=0
for f in usr/lib/quivrel/Quivrel \
         usr/lib/quivrel/sounds/draw.mp3 usr/lib/quivrel/sounds/shoot.mp3 \
         usr/lib/quivrel/sounds/dont_shoot.mp3 usr/lib/quivrel/sounds/get_ready.mp3 \
         usr/share/applications/org.quivrel.Quivrel.desktop \
         usr/share/metainfo/org.quivrel.Quivrel.metainfo.xml \
         usr/share/icons/hicolor/scalable/apps/org.quivrel.Quivrel.svg; do
    [ -e "$root/$f" ] || { echo "missing: /$f"; fail=1; }
done
for size in "${icon_sizes[@]}"; do
    f=usr/share/icons/hicolor/${size}x${size}/apps/org.quivrel.Quivrel.png
    [ -f "$root/$f" ] || { echo "missing: /$f"; fail=1; }
done
grep -qF "<release version=\"$version\" " "$root/usr/share/metainfo/org.quivrel.Quivrel.metainfo.xml" || {
    echo "the packaged metainfo has no release $version"; fail=1; }
cmp -s "$root/usr/share/doc/quivrel/copyright" "$here/../LICENSE" || {
    echo "usr/share/doc/quivrel/copyright is not the LICENSE"; fail=1; }
# The manual page tells of the options; the changelog's latest entry is this version.
man=$root/usr/share/man/man1/quivrel.1.gz
for option in help version; do
    zcat "$man" | grep -qF -- "\\-\\-$option" || { echo "the manual page does not document --$option"; fail=1; }
done
latest=$(zcat "$root/usr/share/doc/quivrel/changelog.gz" | head -n 1)
[[ $latest == "quivrel ($version) "* ]] || { echo "the changelog's latest entry is not $version: $latest"; fail=1; }
[ "$(readlink "$root/usr/bin/quivrel")" = "../lib/quivrel/Quivrel" ] || {
    echo "usr/bin/quivrel is not a link to ../lib/quivrel/Quivrel"; fail=1; }
[ $fail -eq 0 ] || exit 1
echo "package layout ok"

"$here/window_under_xvfb.sh" in-place "$root/usr/bin/quivrel"
