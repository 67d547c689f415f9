# 32-bit x86 (Android's x86). Its programs run natively on an x86_64 host
# through the cross libc's own loader: qemu-i386 7.2 hangs in fork() children.
set(CMAKE_SYSTEM_PROCESSOR i686)
set(KOLV_CROSS_TRIPLE i686-linux-gnu)
set(KOLV_CROSS_EMULATOR /usr/i686-linux-gnu/lib/ld-linux.so.2
    --library-path /usr/i686-linux-gnu/lib)
include(${CMAKE_CURRENT_LIST_DIR}/debian-cross.cmake)
