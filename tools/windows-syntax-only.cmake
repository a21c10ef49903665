# CMake toolchain file: the Windows build (x86-64, MinGW) as far as it can go without a Qt for
# Windows. Every C++ file is compiled for Windows with mingw-w64's g++ (Debian
# g++-mingw-w64-x86-64-posix) with -fsyntax-only, against the host's Qt headers (Qt's own
# Windows branches are taken, as the compiler defines _WIN32) and SDL2 and libmpg123 headers
# that tools/check-windows-sources.sh lays out in the folder QUIVREL_WINDOWS_DEPS with the
# pkg-config files of a Windows build; the resources go through mingw-w64's windres for real.
# Libraries and executables are not made: there is no Qt for Windows to link against, so each
# is an empty stamp file. moc, uic and rcc are the host's, through QT_HOST_PATH.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(CMAKE_CXX_COMPILER /usr/bin/x86_64-w64-mingw32-g++-posix)
set(CMAKE_RC_COMPILER /usr/bin/x86_64-w64-mingw32-windres)
# Named in full: no program is looked for on the host (below).
set(CMAKE_MAKE_PROGRAM /usr/bin/make CACHE FILEPATH "make")
foreach(tool AR RANLIB NM OBJCOPY OBJDUMP STRIP DLLTOOL ADDR2LINE READELF)
    string(TOLOWER ${tool} name)
    set(CMAKE_${tool} /usr/bin/x86_64-w64-mingw32-${name})
endforeach()
set(CMAKE_LINKER /usr/bin/x86_64-w64-mingw32-ld)

if(NOT QUIVREL_WINDOWS_DEPS)
    message(FATAL_ERROR "Set QUIVREL_WINDOWS_DEPS to the folder that tools/check-windows-sources.sh lays out")
endif()
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES QUIVREL_WINDOWS_DEPS)

# Nothing of the host is found but what a Windows build has: Qt (the host's CMake files, whose
# tools are the host's) and the SDL2, SDL2_mixer and libmpg123 of the folder. No program is
# found, so the tests that drive Linux programs (Xvfb, PulseAudio, weston...) are left out as
# on Windows.
set(CMAKE_FIND_ROOT_PATH ${QUIVREL_WINDOWS_DEPS})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE BOTH)
set(Qt6_DIR /usr/lib/${CMAKE_HOST_SYSTEM_PROCESSOR}-linux-gnu/cmake/Qt6)
set(QT_HOST_PATH /usr)
set(QT_HOST_PATH_CMAKE_DIR /usr/lib/${CMAKE_HOST_SYSTEM_PROCESSOR}-linux-gnu/cmake)
set(PKG_CONFIG_EXECUTABLE /usr/bin/pkg-config CACHE FILEPATH "pkg-config, reading only the folder's files")
set(ENV{PKG_CONFIG_LIBDIR} ${QUIVREL_WINDOWS_DEPS}/lib/pkgconfig)
set(ENV{PKG_CONFIG_PATH} "")

# Compiling only checks; archiving and linking leave a stamp (outside the checks CMake makes of
# the compiler, which compile and link for real).
set(CMAKE_USER_MAKE_RULES_OVERRIDE_CXX ${CMAKE_CURRENT_LIST_DIR}/windows-syntax-only-rules.cmake)

# Windows links a DLL through its import library, which the host's Qt has none of; as nothing is
# linked, each Qt library stands in as its own.
set(CMAKE_PROJECT_INCLUDE ${CMAKE_CURRENT_LIST_DIR}/windows-syntax-only-rules.cmake)
