# Cross build for 32-bit x86 Linux (i686, Debian's baseline); the programs run
# under qemu-i386. Debian calls the CPU i386.
set(CMAKE_SYSTEM_PROCESSOR i686)
set(SUMBRIX_DEBIAN_ARCHITECTURE i386)
set(SUMBRIX_CROSS_TRIPLET i686-linux-gnu)
set(SUMBRIX_QEMU qemu-i386)
include(${CMAKE_CURRENT_LIST_DIR}/linux-cross.cmake)
