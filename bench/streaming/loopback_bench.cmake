# A benchmark program against real servers on loopback: the tests' loopback
# starters are built in, so that it also builds without the test suite, and
# it drives the library through the curl engine and libcurl beside it.
find_package(Threads REQUIRED)
find_package(CURL REQUIRED)

set(KOLV_STREAMING_DIR ${CMAKE_CURRENT_LIST_DIR})

function(kolv_loopback_bench target)
  add_executable(${target} ${ARGN} ${KOLV_STREAMING_DIR}/bench_options.cpp
    ${KOLV_STREAMING_DIR}/verdicts.cpp
    ${PROJECT_SOURCE_DIR}/tests/support/servers/loopback_server.cpp)
  target_include_directories(${target} PRIVATE ${KOLV_STREAMING_DIR}
    ${PROJECT_SOURCE_DIR}/tests/support/servers ${PROJECT_SOURCE_DIR}/tests/support)
  target_compile_definitions(${target} PRIVATE
    KOLV_SERVERS_DIR="${PROJECT_SOURCE_DIR}/tests/integration/servers"
    KOLV_CERTS_SCRIPT="${PROJECT_SOURCE_DIR}/tests/support/servers/make-certs.sh")
  target_link_libraries(${target} PRIVATE
    tavrik-halvane-webdav-client tavrik_curl CURL::libcurl Threads::Threads kolv_warnings)
endfunction()
