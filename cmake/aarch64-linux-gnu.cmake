# Cross build for 64-bit ARM Linux (little-endian); the programs run under
# qemu-aarch64. Debian calls the CPU arm64.
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(SUMBRIX_DEBIAN_ARCHITECTURE arm64)
set(SUMBRIX_CROSS_TRIPLET aarch64-linux-gnu)
set(SUMBRIX_QEMU qemu-aarch64)
include(${CMAKE_CURRENT_LIST_DIR}/linux-cross.cmake)
