# CMake toolchain file: 64-bit ARM Linux with Debian's cross compiler (g++-aarch64-linux-gnu),
# against arm64 Debian packages unpacked into the folder QUIVREL_ARM64_ROOT, with the tests run
# under qemu-aarch64 (Debian qemu-user). tools/test-other-cpus.sh fills the folder (with a
# pkg-config folder of its own and a dpkg database of what it unpacked) and uses this.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(CMAKE_CXX_COMPILER aarch64-linux-gnu-g++)

if(NOT QUIVREL_ARM64_ROOT)
    message(FATAL_ERROR "Set QUIVREL_ARM64_ROOT to the folder of unpacked arm64 packages")
endif()
# The compiler checks that CMake makes in scratch projects need the folder too.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES QUIVREL_ARM64_ROOT)

# Qt, its CMake files and its libraries come from the folder; the compiler's own C and C++
# libraries from the cross compiler; moc and the other build tools from the host's Qt.
set(CMAKE_FIND_ROOT_PATH ${QUIVREL_ARM64_ROOT})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
set(QT_HOST_PATH /usr)
set(QT_HOST_PATH_CMAKE_DIR /usr/lib/${CMAKE_HOST_SYSTEM_PROCESSOR}-linux-gnu/cmake)

# The linker follows Qt's own dependencies (ICU, GLib, ...) into the folder, and libpulse's into
# its private folder.
set(CMAKE_EXE_LINKER_FLAGS_INIT
    "-Wl,-rpath-link,${QUIVREL_ARM64_ROOT}/usr/lib/aarch64-linux-gnu -Wl,-rpath-link,${QUIVREL_ARM64_ROOT}/lib/aarch64-linux-gnu -Wl,-rpath-link,${QUIVREL_ARM64_ROOT}/usr/lib/aarch64-linux-gnu/pulseaudio")

# CTest runs each test through qemu, which finds the arm64 loader and libraries in the folder.
set(CMAKE_CROSSCOMPILING_EMULATOR qemu-aarch64 -L ${QUIVREL_ARM64_ROOT})

# pkg-config reads the folder's files only, with their paths moved into it.
set(ENV{PKG_CONFIG_SYSROOT_DIR} ${QUIVREL_ARM64_ROOT})
set(ENV{PKG_CONFIG_LIBDIR} "${QUIVREL_ARM64_ROOT}/usr/lib/aarch64-linux-gnu/pkgconfig:${QUIVREL_ARM64_ROOT}/usr/share/pkgconfig:${QUIVREL_ARM64_ROOT}/.pkgconfig-static-only")
set(ENV{PKG_CONFIG_PATH} "")

# The Debian package is for arm64; dpkg-shlibdeps finds its libraries in the folder (and, with
# DPKG_ADMINDIR set to the folder's database when CPack runs, the packages they come from).
set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE arm64)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS
    ${QUIVREL_ARM64_ROOT}/usr/lib/aarch64-linux-gnu ${QUIVREL_ARM64_ROOT}/lib/aarch64-linux-gnu
    ${QUIVREL_ARM64_ROOT}/usr/lib/aarch64-linux-gnu/pulseaudio)
