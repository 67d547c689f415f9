# 64-bit ARM (arm64-v8a's instruction set), run under qemu-aarch64.
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(KOLV_CROSS_TRIPLE aarch64-linux-gnu)
set(KOLV_CROSS_EMULATOR qemu-aarch64 -L /usr/aarch64-linux-gnu)
include(${CMAKE_CURRENT_LIST_DIR}/debian-cross.cmake)
