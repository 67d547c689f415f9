# The host's musl libc (Debian's musl-tools): C through musl-gcc, C++ through
# g++ with musl-gcc's specs and libstdc++'s headers only. Only the shared
# object builds this way (it uses no C++ runtime); the tests need a C++
# runtime built for musl, which Debian does not ship.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR ${CMAKE_HOST_SYSTEM_PROCESSOR})
set(CMAKE_C_COMPILER musl-gcc)
set(CMAKE_CXX_COMPILER g++)
set(CMAKE_TRY_COMPILE_TARGET_TYPE STATIC_LIBRARY)

set(musl_triple ${CMAKE_HOST_SYSTEM_PROCESSOR}-linux-musl)
execute_process(COMMAND g++ -dumpversion OUTPUT_VARIABLE gxx_version OUTPUT_STRIP_TRAILING_WHITESPACE)
execute_process(COMMAND g++ -print-multiarch OUTPUT_VARIABLE gxx_multiarch OUTPUT_STRIP_TRAILING_WHITESPACE)
string(REGEX REPLACE "\\..*" "" gxx_major "${gxx_version}")
set(CMAKE_CXX_FLAGS_INIT "-specs /usr/lib/${musl_triple}/musl-gcc.specs -nostdinc \
-isystem /usr/include/c++/${gxx_major} -isystem /usr/include/${gxx_multiarch}/c++/${gxx_major} \
-isystem /usr/include/${musl_triple} -include ${CMAKE_CURRENT_LIST_DIR}/musl_libstdcxx.h")
