#!/usr/bin/env bash
# Builds the number library (core/) and its tests (tests/numbers) for other CPUs and long double
# formats and runs them, the recorded table of x87 results included:
#   arm64   AArch64 (128-bit long double): cross-built with Debian's aarch64-linux-gnu-g++
#           against arm64 Qt packages fetched into the build folder, run under qemu-aarch64;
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

# QtCore and QtTest with the libraries they load; the headers and CMake files of qt6-base-dev
# and the mkspecs of qmake6 (Qt's CMake files name their folder) without their dependencies,
# which are the rest of a desktop and not needed to build against QtCore.
runtime_packages=(libqt6core6 libqt6test6)
development_packages=(qt6-base-dev qmake6)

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
    for deb in "${debs[@]}"; do
        dpkg-deb -x "$deb" "$sysroot"
    done
    echo "arm64 packages: ${#debs[@]} unpacked, $(du -ch "${debs[@]}" | tail -n 1 | cut -f 1) downloaded"
    echo "$wanted" >"$stamp"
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

for target in "${targets[@]}"; do
    start=$SECONDS
    case "$target" in
        arm64)
            fetch_arm64_root "$build/arm64-root"
            build_and_test arm64 -DCMAKE_TOOLCHAIN_FILE="$root/tools/aarch64-linux-gnu.cmake" \
                -DQUIVREL_ARM64_ROOT="$build/arm64-root" -DQUIVREL_EXPECT_LONG_DOUBLE_DIGITS=113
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
