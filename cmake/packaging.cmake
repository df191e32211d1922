# Installing the reading library for other projects: the CMake package
# (find_package(marvek CONFIG) -> marvek::reader), the pkg-config file, and
# a Debian package of everything installed (cpack -G DEB).
include(CMakePackageConfigHelpers)
set(MARVEK_PACKAGE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/marvek)

install(EXPORT marvekTargets NAMESPACE marvek:: FILE marvekTargets.cmake DESTINATION ${MARVEK_PACKAGE_DIR})
configure_package_config_file(${PROJECT_SOURCE_DIR}/cmake/marvekConfig.cmake.in
  ${PROJECT_BINARY_DIR}/marvekConfig.cmake
  INSTALL_DESTINATION ${MARVEK_PACKAGE_DIR}
  PATH_VARS CMAKE_INSTALL_BINDIR)
write_basic_package_version_file(${PROJECT_BINARY_DIR}/marvekConfigVersion.cmake
  VERSION ${PROJECT_VERSION} COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/marvekConfig.cmake ${PROJECT_BINARY_DIR}/marvekConfigVersion.cmake
  ${PROJECT_SOURCE_DIR}/cmake/MarvekResources.cmake ${PROJECT_SOURCE_DIR}/cmake/MarvekEmbed.cmake
  DESTINATION ${MARVEK_PACKAGE_DIR})

# The prefix is found from where the file lies, so the same file serves an
# install into any prefix and the Debian package alike.
file(RELATIVE_PATH MARVEK_PC_TO_PREFIX /${CMAKE_INSTALL_LIBDIR}/pkgconfig /)
string(REGEX REPLACE "/$" "" MARVEK_PC_TO_PREFIX "${MARVEK_PC_TO_PREFIX}")
configure_file(${PROJECT_SOURCE_DIR}/cmake/marvek.pc.in ${PROJECT_BINARY_DIR}/marvek.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/marvek.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)

set(CPACK_PACKAGE_NAME marvek)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Compiles text files into string-list resource files, and reads them back")
set(CPACK_PACKAGE_CONTACT "Marvek developers <marvek@localhost>")
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS OFF)
# The reading library links the C library alone; the programs need the C++
# runtime only when it is not built into them.
if(MARVEK_STATIC_CXX_RUNTIME)
  set(CPACK_DEBIAN_PACKAGE_DEPENDS "libc6")
else()
  set(CPACK_DEBIAN_PACKAGE_DEPENDS "libc6, libstdc++6, libgcc-s1")
endif()
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_GENERATOR DEB)
include(CPack)
