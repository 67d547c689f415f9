# What the target platform asks of every target: 64-bit file offsets, the
# page size of 64-bit Android devices, the hash tables of old Android
# loaders, and where the RapidJSON headers are. Cross builds come through a
# toolchain file (cmake/toolchains/ for Debian's cross compilers, the NDK's
# android.toolchain.cmake for Android).

# 64-bit off_t on every ABI: on 32-bit glibc this selects open64, fopen64,
# fstat64 and the other large-file functions, so local files may pass 2 GiB.
# 64-bit ABIs and musl are unchanged by it.
add_compile_definitions(_FILE_OFFSET_BITS=64)

# Devices with 16 KB pages (Android 15 and later) refuse a library whose LOAD
# segments are aligned for 4 KB pages. The linkage test checks the alignment.
set(KOLV_PAGE_ALIGN 0)
if(CMAKE_SIZEOF_VOID_P EQUAL 8 AND
   CMAKE_SYSTEM_PROCESSOR MATCHES "^(aarch64|arm64|ARM64|x86_64|AMD64|amd64)$")
  set(KOLV_PAGE_ALIGN 16384)
  add_link_options(-Wl,-z,max-page-size=16384)
endif()

# On 64-bit ARM, GCC and clang call out to their runtime's atomics, which
# pick LSE instructions in a load-time constructor that reads getauxval: the
# library would import __getauxval and run code when loaded. Inline atomics
# need neither.
if(CMAKE_SYSTEM_PROCESSOR MATCHES "^(aarch64|arm64|ARM64)$")
  include(CheckCXXCompilerFlag)
  check_cxx_compiler_flag(-mno-outline-atomics KOLV_HAVE_NO_OUTLINE_ATOMICS)
  if(KOLV_HAVE_NO_OUTLINE_ATOMICS)
    add_compile_options(-mno-outline-atomics)
  endif()
endif()

# Loaders before Android 6.0 (API 23) read only DT_HASH, later ones prefer
# DT_GNU_HASH: an Android library carries both.
option(KOLV_HASH_STYLE_BOTH "Emit both ELF hash tables (DT_HASH and DT_GNU_HASH)" ${ANDROID})
if(KOLV_HASH_STYLE_BOTH)
  add_link_options(-Wl,--hash-style=both)
endif()

# RapidJSON is header-only: its CMake package (Debian's rapidjson-dev) or the
# directory named by KOLV_RAPIDJSON_INCLUDE_DIR. A sysroot build has no
# /usr/include to fall back on, so the directory is always passed explicitly.
find_package(RapidJSON CONFIG QUIET)
find_path(KOLV_RAPIDJSON_INCLUDE_DIR rapidjson/reader.h
  HINTS ${RapidJSON_INCLUDE_DIRS} ${RAPIDJSON_INCLUDE_DIRS}
  DOC "Directory holding rapidjson/reader.h")
if(NOT KOLV_RAPIDJSON_INCLUDE_DIR)
  message(FATAL_ERROR "RapidJSON not found: install rapidjson-dev, or pass "
    "-DKOLV_RAPIDJSON_INCLUDE_DIR=<directory holding rapidjson/reader.h>")
endif()
include_directories(SYSTEM ${KOLV_RAPIDJSON_INCLUDE_DIR})
