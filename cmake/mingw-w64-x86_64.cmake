# Cross-building the Windows DLL on Debian: mingw-w64 with POSIX threads (the
# win32-threads variant has no std::thread or std::mutex), Windows 10 as the
# target, and Wine to run what the build produces (tests, generators).
#   cmake -S . -B build-windows -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_VERSION 10.0)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(KELO_MINGW_TRIPLE x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${KELO_MINGW_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${KELO_MINGW_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER ${KELO_MINGW_TRIPLE}-windres)
set(CMAKE_AR ${KELO_MINGW_TRIPLE}-gcc-ar-posix CACHE FILEPATH "")
set(CMAKE_RANLIB ${KELO_MINGW_TRIPLE}-gcc-ranlib-posix CACHE FILEPATH "")

# Programs built here run under Wine (ctest, gtest_discover_tests).
# Debian's wine64 keeps its loader in /usr/lib/wine (the package wine adds
# the launcher to PATH).
find_program(KELO_WINE NAMES wine wine64 PATHS /usr/lib/wine REQUIRED)
set(CMAKE_CROSSCOMPILING_EMULATOR ${KELO_WINE})

# The compiler's runtime goes into every binary: the DLL and the test
# programs depend on system DLLs only, and Wine needs no search path.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")
set(CMAKE_MODULE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")

# Libraries and headers of the target only from the compiler's own root and
# the prefix of Windows dependencies (KELO_WINDOWS_PREFIX, which
# scripts/build-windows.sh fills); the build machine's programs stay usable.
set(CMAKE_TRY_COMPILE_PLATFORM_VARIABLES KELO_WINDOWS_PREFIX)
set(CMAKE_FIND_ROOT_PATH /usr/${KELO_MINGW_TRIPLE} ${KELO_WINDOWS_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
