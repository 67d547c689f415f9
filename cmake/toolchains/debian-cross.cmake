# Shared part of the toolchain files for Debian's cross compilers
# (g++-<triple>): the compilers, the target's root /usr/<triple> for every
# library, header and package lookup, and the emulator that runs the target's
# test programs here (ctest and gtest_discover_tests go through it). The
# including file sets CMAKE_SYSTEM_PROCESSOR, KOLV_CROSS_TRIPLE and
# KOLV_CROSS_EMULATOR.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_C_COMPILER ${KOLV_CROSS_TRIPLE}-gcc)
set(CMAKE_CXX_COMPILER ${KOLV_CROSS_TRIPLE}-g++)
set(CMAKE_FIND_ROOT_PATH /usr/${KOLV_CROSS_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
set(CMAKE_CROSSCOMPILING_EMULATOR ${KOLV_CROSS_EMULATOR})
# pkg-config knows nothing of the find root: it reads the target's own .pc
# files only (Debian's multiarch and cross directories), never the host's,
# so a library installed for the host alone (libavformat) is not taken for
# the target's.
set(ENV{PKG_CONFIG_LIBDIR}
  "/usr/lib/${KOLV_CROSS_TRIPLE}/pkgconfig:/usr/${KOLV_CROSS_TRIPLE}/lib/pkgconfig")
set(ENV{PKG_CONFIG_PATH} "")
