#!/usr/bin/env bash
# Builds Quivrel for other CPUs and the number library for other long double formats, and runs
# their tests:
#   arm64   AArch64 (128-bit long double): the program, its Debian package (checked by lintian)
#           and the tests that need no server (the drill timer, the window offscreen, the
#           decoder, the phase ends with the shot decision and the cues, the rules, the
#           generator, the number tests with the recorded table of x87 results), cross-built
#           with Debian's aarch64-linux-gnu-g++ against arm64 packages fetched into the build
#           folder and run under qemu-aarch64;
#   ld64    x86-64 with -mlong-double-64: long double is the 64-bit double, as with MSVC;
#   ld128   x86-64 with -mlong-double-128: the 128-bit format of AArch64, on this CPU.
#
#   tools/test-other-cpus.sh [arm64] [ld64] [ld128]      (all three when none is named)
#
# The build folder is build-cpus, or QUIVREL_CPUS_BUILD_DIR. The arm64 packages are fetched by
# apt-get with its own state and cache folders there and unpacked with dpkg-deb: nothing is
# installed for arm64 and dpkg's architectures stay as they are. Needs network access to the
# Debian mirrors of /etc/apt; installs qemu-user and g++-aarch64-linux-gnu (setup.sh --cross).
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=${QUIVREL_CPUS_BUILD_DIR:-$root/build-cpus}
jobs=$(nproc 2>/dev/null || echo 2)

targets=("$@")
[ ${#targets[@]} -gt 0 ] || targets=(arm64 ld64 ld128)
for target in "${targets[@]}"; do
    case "$target" in
        arm64 | ld64 | ld128) ;;
        *) echo "usage: $0 [arm64] [ld64] [ld128]" >&2; exit 2 ;;
    esac
done

"$root/tools/setup.sh" --cross
mkdir -p "$build"

# The libraries the program and its tests load, with everything they load in turn (the offscreen
# platform plugin is in libqt6gui6); the headers, CMake and pkg-config files of the -dev
# packages and the mkspecs of qmake6 (Qt's CMake files name their folder) without their
# dependencies, which are the headers of the rest of a desktop and not needed to build.
runtime_packages=(libqt6core6 libqt6gui6 libqt6widgets6 libqt6dbus6 libqt6test6
                  libsdl2-2.0-0 libsdl2-mixer-2.0-0 libmpg123-0 libpulse0)
development_packages=(qt6-base-dev qmake6 libgl-dev libglx-dev libopengl-dev
                      libsdl2-dev libsdl2-mixer-dev libmpg123-dev libpulse-dev)
# The tests run there. Not tst_mediaplayer: it checks that a cue is heard within 300 ms of its
# Play on SDL's disk driver, which writes in real time, and under qemu the decoding takes longer
# (docs/platforms.md). tst_drilltimer runs without its one case of 21 million ticks, which takes
# 0.1 s on the host and 100 s under qemu.
arm64_tests=(tst_drilltimer tst_mainwindow tst_mp3decoder tst_phaseend tst_drillrules tst_random
             tst_numbertext)
arm64_slow_cases=(largestDurationEndsWithoutWrapping)

fetch_arm64_root() {
    local sysroot=$1 apt=$build/arm64-apt
    local stamp="$sysroot/.packages"
    local wanted="${runtime_packages[*]} ${development_packages[*]}"
    if [ -f "$stamp" ] && [ "$(cat "$stamp")" = "$wanted" ]; then
        echo "arm64 packages: already in $sysroot"
        return
    fi
    rm -rf "$apt" "$sysroot"
    mkdir -p "$apt/state/lists/partial" "$apt/cache/archives/partial" "$apt/development"
    : >"$apt/state/status" # nothing installed: apt-get fetches every dependency
    local options=(-o "Dir::State=$apt/state" -o "Dir::State::status=$apt/state/status"
        -o "Dir::Cache=$apt/cache" -o APT::Architecture=arm64 -o APT::Architectures::=arm64)
    # As root apt-get downloads as the user _apt, who may not write into the build folder.
    [ "$(id -u)" -ne 0 ] || options+=(-o APT::Sandbox::User=root)
    echo "arm64 packages: fetching the package lists and ${wanted// /, }"
    apt-get "${options[@]}" -qq update
    apt-get "${options[@]}" -qq -y --no-install-recommends --download-only install "${runtime_packages[@]}"
    (cd "$apt/development" && apt-get "${options[@]}" -qq download "${development_packages[@]}")
    local debs=("$apt"/cache/archives/*.deb "$apt"/development/*.deb)
    local admin=$sysroot/.dpkg
    mkdir -p "$admin/info" "$admin/updates"
    : >"$admin/status"
    for deb in "${debs[@]}"; do
        dpkg-deb -x "$deb" "$sysroot"
        register_package "$deb" "$sysroot" "$admin"
    done
    echo "arm64 packages: ${#debs[@]} unpacked, $(du -ch "${debs[@]}" | tail -n 1 | cut -f 1) downloaded"
    echo "$wanted" >"$stamp"
}

# SDL2_mixer's pkg-config file names the libraries of its formats, which only a static link
# needs; pkg-config wants their files all the same. Each gets an empty one in a folder of its own.
stand_in_static_only_packages() {
    local sysroot=$1 pc=$1/.pkgconfig-static-only missing
    mkdir -p "$pc"
    for _ in 1 2 3 4 5 6 7 8; do
        missing=$({ arm64_pkg_config "$sysroot" --exists --print-errors SDL2_mixer sdl2 libmpg123 libpulse 2>&1 || true; } \
            | sed -n "s/^Package '\([^']*\)', required by .*/\1/p" | sort -u)
        [ -n "$missing" ] || return 0
        for name in $missing; do
            printf 'Name: %s\nDescription: needed only to link statically\nVersion: 0\n' "$name" >"$pc/$name.pc"
        done
    done
    echo "pkg-config still misses packages: $missing" >&2
    return 1
}

# pkg-config reading the arm64 folder only.
arm64_pkg_config() {
    local sysroot=$1
    shift
    PKG_CONFIG_SYSROOT_DIR=$sysroot \
        PKG_CONFIG_LIBDIR=$sysroot/usr/lib/aarch64-linux-gnu/pkgconfig:$sysroot/usr/share/pkgconfig:$sysroot/.pkgconfig-static-only \
        pkg-config "$@"
}

# Enters an unpacked package in a dpkg database of the folder's own (.dpkg), which dpkg-shlibdeps
# reads through DPKG_ADMINDIR to work out the arm64 package's dependencies: its control fields
# as installed, its files (under the folder's path, where dpkg-shlibdeps finds the libraries) and
# its shlibs and symbols files.
register_package() {
    local deb=$1 sysroot=$2 admin=$3 control
    control=$(mktemp -d)
    dpkg-deb -e "$deb" "$control"
    # dpkg names the files of a package that may be installed for several architectures at once
    # with its architecture, those of others with the package's name alone.
    local name
    name=$(dpkg-deb -f "$deb" Package)
    [ "$(dpkg-deb -f "$deb" Multi-Arch)" != same ] || name=$name:arm64
    echo 1 >"$admin/info/format"
    { cat "$control/control"; echo "Status: install ok installed"; echo; } >>"$admin/status"
    dpkg-deb -c "$deb" | awk -v root="$sysroot" '{ p = $6; sub(/^\./, "", p); sub(/\/$/, "", p); if (p != "") print root p }' \
        >"$admin/info/$name.list"
    for file in shlibs symbols; do
        [ ! -f "$control/$file" ] || cp "$control/$file" "$admin/info/$name.$file"
    done
    rm -rf "$control"
}

# Configures, builds and runs the number tests in $build/<name>; the rest are CMake arguments.
# Every build names the long double it means to test, and CMake stops when the compiler's differs.
build_and_test() {
    local name=$1
    shift
    echo "== $name"
    cmake -S "$root/tests/numbers" -B "$build/$name" "$@" >"$build/$name.configure.log" \
        || { cat "$build/$name.configure.log" >&2; return 1; }
    cmake --build "$build/$name" --parallel "$jobs"
    ctest --test-dir "$build/$name" --output-on-failure
}

# The whole program for arm64, at -O1 without debug information (quicker to build and to run
# under qemu); the tests that need no server, and the package.
build_and_test_arm64() {
    local sysroot=$build/arm64-root tree=$build/arm64
    echo "== arm64"
    stand_in_static_only_packages "$sysroot"
    cmake -S "$root" -B "$tree" -DCMAKE_TOOLCHAIN_FILE="$root/tools/aarch64-linux-gnu.cmake" \
        -DQUIVREL_ARM64_ROOT="$sysroot" -DQUIVREL_EXPECT_LONG_DOUBLE_DIGITS=113 \
        -DCMAKE_BUILD_TYPE=Release -DCMAKE_CXX_FLAGS_RELEASE="-O1 -DNDEBUG" \
        -DCMAKE_SKIP_INSTALL_ALL_DEPENDENCY=ON >"$build/arm64.configure.log" \
        || { cat "$build/arm64.configure.log" >&2; return 1; }
    # The package's files (the program, its compressed manual page and changelog) and the tests;
    # packing builds nothing more.
    local build_targets=(--target Quivrel --target quivrel_docs)
    for test in "${arm64_tests[@]}"; do
        build_targets+=(--target "$test")
    done
    cmake --build "$tree" --parallel "$jobs" "${build_targets[@]}"
    # Qt looks for its plugins in the arm64 folder; the decoder's tests wait longer for minutes of
    # sound to decode.
    export QT_PLUGIN_PATH=$sysroot/usr/lib/aarch64-linux-gnu/qt6/plugins QUIVREL_TEST_SLOWDOWN=5
    local pattern
    pattern="^($(IFS='|'; echo "${arm64_tests[*]}"))\$"
    ctest --test-dir "$tree" --output-on-failure --parallel "$jobs" -R "$pattern" -E '^tst_drilltimer$'
    local cases slow
    cases=$(qemu-aarch64 -L "$sysroot" "$tree/tests/tst_drilltimer" -functions | sed 's/()$//')
    for slow in "${arm64_slow_cases[@]}"; do
        cases=$(grep -vx "$slow" <<<"$cases")
    done
    echo "tst_drilltimer without ${arm64_slow_cases[*]}:"
    # shellcheck disable=SC2086 # one argument per case
    QT_QPA_PLATFORM=offscreen qemu-aarch64 -L "$sysroot" "$tree/tests/tst_drilltimer" -silent $cases
    # The package as tools/package.sh makes it, its dependencies worked out from the arm64
    # libraries; lintian checks it as for the host's.
    (cd "$tree" && DPKG_ADMINDIR=$sysroot/.dpkg cpack -G DEB >"$build/arm64.cpack.log" 2>&1) \
        || { cat "$build/arm64.cpack.log" >&2; return 1; }
    local deb
    deb=$(ls "$tree"/quivrel_*_arm64.deb)
    local depends
    depends=$(dpkg-deb -f "$deb" Depends)
    echo "$(basename "$deb"): Depends: $depends"
    for dep in libqt6widgets6 libsdl2-mixer libmpg123 libpulse0 qt6-qpa-plugins; do
        grep -q "$dep" <<<"$depends" || { echo "the arm64 package does not depend on $dep" >&2; return 1; }
    done
    lintian --fail-on error,warning --info "$deb"
    echo "lintian: no error, no warning"
}

for target in "${targets[@]}"; do
    start=$SECONDS
    case "$target" in
        arm64)
            fetch_arm64_root "$build/arm64-root"
            build_and_test_arm64
            ;;
        ld64)
            build_and_test ld64 -DCMAKE_CXX_FLAGS=-mlong-double-64 -DQUIVREL_EXPECT_LONG_DOUBLE_DIGITS=53
            ;;
        ld128)
            build_and_test ld128 -DCMAKE_CXX_FLAGS=-mlong-double-128 -DQUIVREL_EXPECT_LONG_DOUBLE_DIGITS=113
            ;;
    esac
    echo "$target: $((SECONDS - start)) s"
done
