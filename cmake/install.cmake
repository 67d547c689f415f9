# Installation: the public headers, the shared object with its version links,
# the curl engine, the tool, pkg-config files and a CMake package for
# find_package(TavrikHalvaneWebdavClient). Both package files find the rest
# relative to themselves, so an installed tree may be moved as a whole.
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

set(KOLV_INSTALL_INCLUDEDIR ${CMAKE_INSTALL_INCLUDEDIR}/tavrik-halvane-webdav-client)
set(KOLV_INSTALL_CMAKEDIR ${CMAKE_INSTALL_LIBDIR}/cmake/TavrikHalvaneWebdavClient)

install(FILES include/kolv.h include/kolv_session.h include/tavrik_http.h include/tovel_handler.h
  DESTINATION ${KOLV_INSTALL_INCLUDEDIR})
install(TARGETS tavrik-halvane-webdav-client LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR})

set(KOLV_HAVE_CURL_ENGINE 0)
if(TARGET tavrik_curl_shared)
  set(KOLV_HAVE_CURL_ENGINE 1)
  # Installed, the engine is a library like the client: versioned, with a
  # SONAME that hosts record instead of its path.
  set_target_properties(tavrik_curl_shared PROPERTIES VERSION ${PROJECT_VERSION} SOVERSION 1)
  install(FILES engine/tavrik_curl.h DESTINATION ${KOLV_INSTALL_INCLUDEDIR})
  install(TARGETS tavrik_curl_shared LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR})
endif()
if(TARGET kolv)
  install(TARGETS kolv RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  install(FILES tools/kolv/kolv.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
  install(FILES tools/kolv/kolv.bash-completion
    DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions RENAME kolv)
endif()

# pkg-config: the prefix is found from the .pc file's own place.
file(RELATIVE_PATH KOLV_PC_TO_PREFIX /root/${CMAKE_INSTALL_LIBDIR}/pkgconfig /root)
string(REGEX REPLACE "/$" "" KOLV_PC_TO_PREFIX ${KOLV_PC_TO_PREFIX})
configure_file(cmake/tavrik-halvane-webdav-client.pc.in
  ${CMAKE_BINARY_DIR}/tavrik-halvane-webdav-client.pc @ONLY)
install(FILES ${CMAKE_BINARY_DIR}/tavrik-halvane-webdav-client.pc
  DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
if(KOLV_HAVE_CURL_ENGINE)
  configure_file(cmake/tavrik-curl-engine.pc.in ${CMAKE_BINARY_DIR}/tavrik-curl-engine.pc @ONLY)
  install(FILES ${CMAKE_BINARY_DIR}/tavrik-curl-engine.pc
    DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
endif()

configure_package_config_file(cmake/TavrikHalvaneWebdavClientConfig.cmake.in
  ${CMAKE_BINARY_DIR}/TavrikHalvaneWebdavClientConfig.cmake
  INSTALL_DESTINATION ${KOLV_INSTALL_CMAKEDIR}
  PATH_VARS CMAKE_INSTALL_LIBDIR KOLV_INSTALL_INCLUDEDIR)
write_basic_package_version_file(${CMAKE_BINARY_DIR}/TavrikHalvaneWebdavClientConfigVersion.cmake
  VERSION ${PROJECT_VERSION} COMPATIBILITY SameMajorVersion)
install(FILES ${CMAKE_BINARY_DIR}/TavrikHalvaneWebdavClientConfig.cmake
  ${CMAKE_BINARY_DIR}/TavrikHalvaneWebdavClientConfigVersion.cmake
  DESTINATION ${KOLV_INSTALL_CMAKEDIR})

# The proof: install into a temporary prefix and build examples/host against
# it, through the CMake package and through pkg-config. Sanitizer builds are
# left out: a plain host cannot load an instrumented library.
if(KOLV_BUILD_TESTS AND KOLV_SANITIZE STREQUAL "")
  add_test(NAME install.tree
    COMMAND sh ${PROJECT_SOURCE_DIR}/tests/install/check_install.sh
            ${CMAKE_COMMAND} ${CMAKE_BINARY_DIR} ${PROJECT_SOURCE_DIR} ${CMAKE_C_COMPILER}
            ${KOLV_HAVE_CURL_ENGINE})
  set_tests_properties(install.tree PROPERTIES TIMEOUT 300)
endif()
