# Cross build for 32-bit Windows with mingw-w64; the programs run under Wine.
set(CMAKE_SYSTEM_PROCESSOR i686)
set(SUMBRIX_CROSS_TRIPLET i686-w64-mingw32)
include(${CMAKE_CURRENT_LIST_DIR}/windows-cross.cmake)
