# Cross-builds the Windows program on Debian with mingw-w64, and runs what
# it builds (the tests) under Wine:
#   cmake -S . -B build-windows -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64.cmake
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

# The posix-thread flavour: the win32-thread one has no std::mutex or
# std::thread, which GoogleTest needs.
set(RUXO_MINGW_TRIPLET x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${RUXO_MINGW_TRIPLET}-gcc-posix)
set(CMAKE_CXX_COMPILER ${RUXO_MINGW_TRIPLET}-g++-posix)
set(CMAKE_RC_COMPILER ${RUXO_MINGW_TRIPLET}-windres)

# Headers and libraries come from the Windows sysroot only; build tools from
# the host.
set(CMAKE_FIND_ROOT_PATH /usr/${RUXO_MINGW_TRIPLET})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Debian's /usr/bin/wine picks the 64-bit loader when no 32-bit Wine is
# installed; /usr/lib/wine/wine64 is that loader itself.
find_program(RUXO_WINE NAMES wine wine64 PATHS /usr/lib/wine NO_CMAKE_FIND_ROOT_PATH)
if(RUXO_WINE)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${RUXO_WINE})
endif()
