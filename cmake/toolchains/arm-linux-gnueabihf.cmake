# 32-bit ARM with hardware floating point (armeabi-v7a's), run under qemu-arm.
set(CMAKE_SYSTEM_PROCESSOR armv7l)
set(KOLV_CROSS_TRIPLE arm-linux-gnueabihf)
set(KOLV_CROSS_EMULATOR qemu-arm -L /usr/arm-linux-gnueabihf)
include(${CMAKE_CURRENT_LIST_DIR}/debian-cross.cmake)
