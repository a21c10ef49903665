#!/usr/bin/env bash
# Compiles every C++ file of the Windows build (the program, its libraries with the Windows-only
# files, and the tests a Windows build makes) for Windows with mingw-w64's g++, -fsyntax-only,
# and its resources with windres; a call, header or type that Windows lacks fails it. The files
# are the ones CMake's own Windows configuration of the project compiles (the toolchain file
# tools/windows-syntax-only.cmake), so a new source is checked as soon as it is built.
#
#   tools/check-windows-sources.sh
#
# No Qt for Windows exists on Debian, so nothing is linked: the host's Qt headers stand in for
# Windows' (the same headers, their Windows branches taken), with the host's SDL2 and libmpg123
# headers; SDL's configuration header is the host's. The build folder is build-windows, or
# QUIVREL_WINDOWS_BUILD_DIR.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=${QUIVREL_WINDOWS_BUILD_DIR:-$root/build-windows}
"$root/tools/setup.sh" --cross

# The Windows packages of SDL2, SDL2_mixer and libmpg123 as a MinGW build would find them: their
# headers (the host's), and pkg-config files that give their folders and SDL's main macro as
# SDL's Windows files do. Of the host's include folders the compiler sees Qt's and these alone.
deps=$build/deps
rm -rf "$deps"
mkdir -p "$deps/include/SDL2" "$deps/lib/pkgconfig"
multiarch=/usr/include/$(gcc -print-multiarch)
ln -s /usr/include/SDL2/*.h "$deps/include/SDL2/"
ln -s "$multiarch/SDL2/_real_SDL_config.h" "$deps/include/SDL2/"
ln -s "$multiarch/mpg123.h" "$multiarch/fmt123.h" "$deps/include/"
# shellcheck disable=SC2016 # ${prefix} and ${includedir} are pkg-config's own variables
pc() { # name, version, cflags, requires, library
    printf 'prefix=%s\nincludedir=${prefix}/include\n\nName: %s\nDescription: %s for Windows\nVersion: %s\nRequires: %s\nCflags: %s\nLibs: -l%s\n' \
        "$deps" "$1" "$1" "$2" "$4" "$3" "$5" >"$deps/lib/pkgconfig/$1.pc"
}
# shellcheck disable=SC2016
pc sdl2 "$(pkg-config --modversion sdl2)" '-I${includedir} -I${includedir}/SDL2 -Dmain=SDL_main' '' SDL2
# shellcheck disable=SC2016
pc SDL2_mixer "$(pkg-config --modversion SDL2_mixer)" '-I${includedir}/SDL2' sdl2 SDL2_mixer
# shellcheck disable=SC2016
pc libmpg123 "$(pkg-config --modversion libmpg123)" '-I${includedir}' '' mpg123

start=$SECONDS
rm -rf "$build/tree"
cmake -S "$root" -B "$build/tree" -DCMAKE_TOOLCHAIN_FILE="$root/tools/windows-syntax-only.cmake" \
    -DQUIVREL_WINDOWS_DEPS="$deps" -DQUIVREL_UNITY_BUILD=OFF >"$build/configure.log" 2>&1 \
    || { cat "$build/configure.log" >&2; exit 1; }
# Every file is checked even when one fails; each failure is shown.
status=0
cmake --build "$build/tree" --parallel "$(nproc 2>/dev/null || echo 2)" -- -k >"$build/build.log" 2>&1 || status=$?
units=$(grep -c 'Building CXX object' "$build/build.log" || true)
resources=$(grep -c 'Building RC object' "$build/build.log" || true)
if [ $status -ne 0 ]; then
    grep -E 'error|Error|\*\*\*' "$build/build.log" >&2 || cat "$build/build.log" >&2
    echo "The Windows build does not compile (the whole log: $build/build.log)" >&2
    exit 1
fi
echo "Windows (mingw-w64 g++ -fsyntax-only): $units C++ files and $resources resource file(s) compile, in $((SECONDS - start)) s"
