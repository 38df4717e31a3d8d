# Cross build for IBM Z Linux (s390x, big-endian); the programs run under
# qemu-s390x.
set(CMAKE_SYSTEM_PROCESSOR s390x)
set(SUMBRIX_DEBIAN_ARCHITECTURE s390x)
set(SUMBRIX_CROSS_TRIPLET s390x-linux-gnu)
set(SUMBRIX_QEMU qemu-s390x)
include(${CMAKE_CURRENT_LIST_DIR}/linux-cross.cmake)
