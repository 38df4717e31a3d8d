# What the Linux cross builds share; each toolchain file names its CPU (as
# GNU and as Debian call it), the Debian cross compiler's triplet and the
# qemu-user emulator, then includes this. The test programs, and the program
# where it is linked to the C library (cmake/hardening.cmake), find the
# target's shared libraries and dynamic loader through qemu's -L, in the tree
# the cross compiler's packages install.
set(CMAKE_SYSTEM_NAME Linux)

set(CMAKE_C_COMPILER ${SUMBRIX_CROSS_TRIPLET}-gcc)
set(CMAKE_CXX_COMPILER ${SUMBRIX_CROSS_TRIPLET}-g++)

set(CMAKE_FIND_ROOT_PATH /usr/${SUMBRIX_CROSS_TRIPLET})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

set(CMAKE_CROSSCOMPILING_EMULATOR ${SUMBRIX_QEMU} -L /usr/${SUMBRIX_CROSS_TRIPLET})
