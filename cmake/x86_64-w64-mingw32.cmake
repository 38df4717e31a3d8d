# Cross build for 64-bit Windows (x86-64) with mingw-w64; the programs run
# under Wine's 64-bit prefix. Its linker marks the program DYNAMIC_BASE,
# HIGH_ENTROPY_VA and NX_COMPAT by default (tests/windows/executable_test.py).
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

# The POSIX thread model, as for 32-bit Windows (i686-w64-mingw32.cmake).
set(CMAKE_C_COMPILER x86_64-w64-mingw32-gcc-posix)
set(CMAKE_CXX_COMPILER x86_64-w64-mingw32-g++-posix)
set(CMAKE_RC_COMPILER x86_64-w64-mingw32-windres)

set(CMAKE_FIND_ROOT_PATH /usr/x86_64-w64-mingw32)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Each build tree gets a Wine prefix of its own.
get_filename_component(SUMBRIX_WINE_RUN "${CMAKE_CURRENT_LIST_DIR}/../scripts/wine-run" ABSOLUTE)
set(CMAKE_CROSSCOMPILING_EMULATOR "${SUMBRIX_WINE_RUN};--prefix;${CMAKE_BINARY_DIR}/wineprefix")
