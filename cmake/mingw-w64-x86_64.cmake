# Cross build for 64-bit Windows with Debian's mingw-w64 (g++-mingw-w64-x86-64-posix) and tests
# run under Debian's wine64:
#   cmake -S . -B build/windows -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake
#
# The programs are linked statically (C and C++ runtimes and winpthreads included), so that they
# need nothing on a plain Windows machine but its own system libraries.
#
# The posix-threads flavour of the compiler is required: the win32 flavour of gcc 12 has no
# std::thread, std::mutex or std::condition_variable.
#
# Dependencies: nlohmann/json and fmt are header-only and taken from the host's /usr/include,
# each through a folder that holds only that library's headers (never /usr/include itself, whose
# C library headers would shadow the cross compiler's). GoogleTest is built from Debian's source
# package in /usr/src/googletest. The package files that arrange this are in mingw-w64/.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(BRIDGE_MINGW_TRIPLET x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${BRIDGE_MINGW_TRIPLET}-gcc-posix)
set(CMAKE_CXX_COMPILER ${BRIDGE_MINGW_TRIPLET}-g++-posix)
set(CMAKE_RC_COMPILER ${BRIDGE_MINGW_TRIPLET}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${BRIDGE_MINGW_TRIPLET})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")

# Find the three libraries through our own package files instead of the host's, whose targets
# would put /usr/include on the cross compiler's include path.
set(CMAKE_FIND_PACKAGE_PREFER_CONFIG ON)
set(nlohmann_json_DIR ${CMAKE_CURRENT_LIST_DIR}/mingw-w64)
set(fmt_DIR ${CMAKE_CURRENT_LIST_DIR}/mingw-w64)
set(GTest_DIR ${CMAKE_CURRENT_LIST_DIR}/mingw-w64)

# Test programs (and GoogleTest's discovery of their cases at build time) run under wine64 in a
# private prefix inside the build tree, with Wine's own diagnostics silenced. scripts/test makes
# the prefix and starts Wine's server and background programs before it builds; to build and run
# the tests by hand, do the same first (see startWine there): background programs that the
# first test started would hold its output open, and the build or ctest would wait for them.
# wine-run tries a program again when Wine fails to start it (see there).
set(BRIDGE_WINE /usr/lib/wine/wine64)
if(NOT DEFINED BRIDGE_WINEPREFIX)
  set(BRIDGE_WINEPREFIX ${CMAKE_BINARY_DIR}/wine)
endif()
set(CMAKE_CROSSCOMPILING_EMULATOR
    /usr/bin/env WINEDEBUG=-all WINEPREFIX=${BRIDGE_WINEPREFIX} WINELOADER=${BRIDGE_WINE}
    ${CMAKE_CURRENT_LIST_DIR}/wine-run ${BRIDGE_WINE})
