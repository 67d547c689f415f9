# 64-bit big-endian IBM Z, a probe of byte-order assumptions; qemu-s390x.
set(CMAKE_SYSTEM_PROCESSOR s390x)
set(KOLV_CROSS_TRIPLE s390x-linux-gnu)
set(KOLV_CROSS_EMULATOR qemu-s390x -L /usr/s390x-linux-gnu)
include(${CMAKE_CURRENT_LIST_DIR}/debian-cross.cmake)
