# CMake toolchain file: 64-bit ARM Linux with Debian's cross compiler (g++-aarch64-linux-gnu),
# against arm64 Debian packages unpacked into the folder QUIVREL_ARM64_ROOT, with the tests run
# under qemu-aarch64 (Debian qemu-user). tools/test-other-cpus.sh fills the folder and uses this.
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

# The linker follows Qt's own dependencies (ICU, GLib, ...) into the folder.
set(CMAKE_EXE_LINKER_FLAGS_INIT
    "-Wl,-rpath-link,${QUIVREL_ARM64_ROOT}/usr/lib/aarch64-linux-gnu -Wl,-rpath-link,${QUIVREL_ARM64_ROOT}/lib/aarch64-linux-gnu")

# CTest runs each test through qemu, which finds the arm64 loader and libraries in the folder.
set(CMAKE_CROSSCOMPILING_EMULATOR qemu-aarch64 -L ${QUIVREL_ARM64_ROOT})
