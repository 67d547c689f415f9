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
# The exported targets, named in the package as TavrikHalvaneWebdavClient::
# client and ::curl_engine (their EXPORT_NAMEs), the same names as the ALIAS
# targets of a build tree that a host adds with add_subdirectory or FetchContent.
install(TARGETS tavrik-halvane-webdav-client EXPORT TavrikHalvaneWebdavClientTargets
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
  INCLUDES DESTINATION ${KOLV_INSTALL_INCLUDEDIR})

set(KOLV_HAVE_CURL_ENGINE 0)
if(TARGET tavrik_curl_shared)
  set(KOLV_HAVE_CURL_ENGINE 1)
  install(FILES engine/tavrik_curl.h DESTINATION ${KOLV_INSTALL_INCLUDEDIR})
  install(TARGETS tavrik_curl_shared EXPORT TavrikHalvaneWebdavClientTargets
    LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
    INCLUDES DESTINATION ${KOLV_INSTALL_INCLUDEDIR})
endif()
install(EXPORT TavrikHalvaneWebdavClientTargets NAMESPACE TavrikHalvaneWebdavClient::
  DESTINATION ${KOLV_INSTALL_CMAKEDIR})
if(TARGET kolv)
  install(TARGETS kolv RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  install(FILES ${PROJECT_BINARY_DIR}/tools/kolv/kolv.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
  install(FILES tools/kolv/kolv.bash-completion
    DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions RENAME kolv)
endif()

# pkg-config: the prefix is found from the .pc file's own place.
file(RELATIVE_PATH KOLV_PC_TO_PREFIX /root/${CMAKE_INSTALL_LIBDIR}/pkgconfig /root)
string(REGEX REPLACE "/$" "" KOLV_PC_TO_PREFIX ${KOLV_PC_TO_PREFIX})
configure_file(cmake/tavrik-halvane-webdav-client.pc.in
  ${PROJECT_BINARY_DIR}/tavrik-halvane-webdav-client.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/tavrik-halvane-webdav-client.pc
  DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
if(KOLV_HAVE_CURL_ENGINE)
  configure_file(cmake/tavrik-curl-engine.pc.in ${PROJECT_BINARY_DIR}/tavrik-curl-engine.pc @ONLY)
  install(FILES ${PROJECT_BINARY_DIR}/tavrik-curl-engine.pc
    DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
endif()

configure_package_config_file(cmake/TavrikHalvaneWebdavClientConfig.cmake.in
  ${PROJECT_BINARY_DIR}/TavrikHalvaneWebdavClientConfig.cmake
  INSTALL_DESTINATION ${KOLV_INSTALL_CMAKEDIR})
write_basic_package_version_file(${PROJECT_BINARY_DIR}/TavrikHalvaneWebdavClientConfigVersion.cmake
  VERSION ${PROJECT_VERSION} COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/TavrikHalvaneWebdavClientConfig.cmake
  ${PROJECT_BINARY_DIR}/TavrikHalvaneWebdavClientConfigVersion.cmake
  DESTINATION ${KOLV_INSTALL_CMAKEDIR})
