# What the Windows cross builds share; each toolchain file names its CPU and
# includes this. SUMBRIX_CROSS_TRIPLET: mingw-w64's name for the target.
set(CMAKE_SYSTEM_NAME Windows)

# The POSIX thread model: GoogleTest needs std::mutex, which the win32 model of
# GCC 12 lacks. -static links its thread library in.
set(CMAKE_C_COMPILER ${SUMBRIX_CROSS_TRIPLET}-gcc-posix)
set(CMAKE_CXX_COMPILER ${SUMBRIX_CROSS_TRIPLET}-g++-posix)
set(CMAKE_RC_COMPILER ${SUMBRIX_CROSS_TRIPLET}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${SUMBRIX_CROSS_TRIPLET})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Each build tree gets a Wine prefix of its own.
get_filename_component(SUMBRIX_WINE_RUN "${CMAKE_CURRENT_LIST_DIR}/../scripts/wine-run" ABSOLUTE)
set(CMAKE_CROSSCOMPILING_EMULATOR "${SUMBRIX_WINE_RUN};--prefix;${CMAKE_BINARY_DIR}/wineprefix")
