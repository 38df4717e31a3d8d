# Cross build for 64-bit Windows (x86-64) with mingw-w64; the programs run
# under Wine's 64-bit prefix. Its linker marks the program DYNAMIC_BASE,
# HIGH_ENTROPY_VA and NX_COMPAT by default (tests/windows/executable_test.py).
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(SUMBRIX_CROSS_TRIPLET x86_64-w64-mingw32)
include(${CMAKE_CURRENT_LIST_DIR}/windows-cross.cmake)
