# Cross build for 32-bit ARM Linux with hardware floating point (ARMv7 or
# later, Thumb-2, VFPv3-D16: Debian's baseline); the programs run under
# qemu-arm. Debian calls the CPU armhf; uname -m on such a system says armv7l.
set(CMAKE_SYSTEM_PROCESSOR armv7l)
set(SUMBRIX_DEBIAN_ARCHITECTURE armhf)
set(SUMBRIX_CROSS_TRIPLET arm-linux-gnueabihf)
set(SUMBRIX_QEMU qemu-arm)
include(${CMAKE_CURRENT_LIST_DIR}/linux-cross.cmake)
