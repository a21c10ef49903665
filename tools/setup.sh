#!/usr/bin/env bash
# Installs the Debian packages that building (with --tests: testing, --bench: the benchmarks,
# --fuzz: the fuzzers, --cross: the builds for arm64 and Windows, --package: the Debian package)
# Quivrel needs and that are not installed yet. apt-get runs as root, through sudo otherwise.
set -euo pipefail

# On Linux the cues go to the sound server through libpulse, decoded by libmpg123.
build_packages=(g++ cmake make pkg-config qt6-base-dev libsdl2-mixer-dev libpulse-dev libmpg123-dev)
# The real-window tests run the program under Xvfb with openbox managing it and ask X for its
# windows (maximising and closing through wmctrl, pictures compared with ImageMagick, cues heard
# through a private PulseAudio server by a python script), and as a native Wayland client of a
# headless weston (Qt's wayland plugin; driven over AT-SPI with pyatspi; closed by a weston
# module built against libweston's headers); the screen reader test runs Orca on the X display,
# speaking through speech-dispatcher's dummy output; the sound server tests run PulseAudio and
# PipeWire of their own and listen with pactl and parec; the package test needs dpkg-shlibdeps
# and file, which CPack reads the binary's dependencies with; the screen saver test runs its own
# session bus, and lintian checks the package as Debian does; qt6ct gives the real window a large
# desktop font; the desktop files are checked with their validators, the Windows resources with
# the mingw-w64 resource compiler and icotool; playerctl is the media remote test's real MPRIS
# client, as an archer's key binding or foot pedal would call it.
test_packages=(clang-format xvfb xauth xdotool x11-utils dpkg-dev file dbus-daemon dbus-session-bus-common
               openbox wmctrl imagemagick pulseaudio pulseaudio-utils python3
               weston libweston-10-dev qt6-wayland at-spi2-core python3-pyatspi orca speech-dispatcher
               desktop-file-utils appstream icoutils
               binutils-mingw-w64-x86-64 gcc-mingw-w64-x86-64-win32 mingw-w64-x86-64-dev
               pipewire pipewire-pulse wireplumber lintian qt6ct
               sox lame playerctl
               # Not used by any test: installed so that the suite shows it passes on a desktop
               # that has the portal, whose service the tests' private buses must never start.
               xdg-desktop-portal)

# CPack works out the package's dependencies with dpkg-shlibdeps, which reads the binary with file.
package_packages=(dpkg-dev file)

# The benchmarks set our cue route beside Qt Multimedia's (GStreamer decodes its mp3s), also
# through a private PulseAudio whose null sink they record with libpulse.
bench_packages=(qt6-multimedia-dev gstreamer1.0-plugins-base gstreamer1.0-plugins-good
                gstreamer1.0-pulseaudio pulseaudio pulseaudio-utils libpulse-dev)

# The fuzzers of the number readers build with clang and its sanitizer runtimes.
fuzz_packages=(clang libclang-rt-14-dev llvm-14)

# tools/test-other-cpus.sh cross-builds the program for arm64 and runs its tests under qemu (and
# checks the arm64 package with lintian); tools/check-windows-sources.sh compiles every file of
# the Windows build with mingw-w64's g++ (the posix threads flavour, for std::thread and
# std::mutex) and its resources with windres.
cross_packages=(qemu-user g++-aarch64-linux-gnu lintian
                g++-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64)

packages=("${build_packages[@]}")
for arg in "$@"; do
    case "$arg" in
        --tests) packages+=("${test_packages[@]}") ;;
        --bench) packages+=("${bench_packages[@]}") ;;
        --fuzz) packages+=("${fuzz_packages[@]}") ;;
        --cross) packages+=("${cross_packages[@]}") ;;
        --package) packages+=("${package_packages[@]}") ;;
        *) echo "usage: $0 [--tests] [--bench] [--fuzz] [--cross] [--package]" >&2; exit 2 ;;
    esac
done

missing=()
for p in "${packages[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
        missing+=("$p")
    fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

if [ "$(id -u)" -eq 0 ]; then
    as_root=()
elif command -v sudo >/dev/null; then
    as_root=(sudo)
else
    echo "Missing packages: ${missing[*]}; install them as root (no sudo found)." >&2
    exit 1
fi
echo "Installing: ${missing[*]}"
"${as_root[@]}" apt-get update -qq
DEBIAN_FRONTEND=noninteractive "${as_root[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
