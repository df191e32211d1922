# SPDX-License-Identifier: MIT
# Installing the reading library for other projects: the CMake package
# (find_package(marvek CONFIG) -> marvek::reader), the pkg-config file, and
# a Debian package of everything installed (cpack -G DEB), under the MIT
# licence (LICENSE, and the copyright file cmake/copyright).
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
  ${PROJECT_SOURCE_DIR}/cmake/MarvekStrictBuild.cmake
  DESTINATION ${MARVEK_PACKAGE_DIR})

# The prefix is found from where the file lies, so the same file serves an
# install into any prefix and the Debian package alike.
file(RELATIVE_PATH MARVEK_PC_TO_PREFIX /${CMAKE_INSTALL_LIBDIR}/pkgconfig /)
string(REGEX REPLACE "/$" "" MARVEK_PC_TO_PREFIX "${MARVEK_PC_TO_PREFIX}")
configure_file(${PROJECT_SOURCE_DIR}/cmake/marvek.pc.in ${PROJECT_BINARY_DIR}/marvek.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/marvek.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)

# The licence: the copyright file in the machine-readable form Debian reads,
# where every package keeps it, for an install into any prefix too.
install(FILES ${PROJECT_SOURCE_DIR}/cmake/copyright DESTINATION ${CMAKE_INSTALL_DOCDIR})

set(CPACK_PACKAGE_NAME marvek)
set(CPACK_PACKAGE_VENDOR "The Marvek developers")
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${PROJECT_DESCRIPTION}")
set(CPACK_PACKAGE_CONTACT "The Marvek developers <marvek@example.org>")
string(JOIN "\n" CPACK_PACKAGE_DESCRIPTION
  "Marvek compiles plain text files (help texts, messages) into lists of"
  "strings, written as an object-stream file or as a named item of a keyed"
  "resource file. The package holds the compiler marvek, marvek-dump to look"
  "into the files, marvek-res to compact them and take items out, and the"
  "reading library libmarvek with its C and C++ headers.")
set(CPACK_DEBIAN_PACKAGE_SECTION devel)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS OFF)
# A shlibs file and the ldconfig trigger, for the shared library.
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS_POLICY ">=")
file(WRITE ${PROJECT_BINARY_DIR}/debian/triggers "activate-noawait ldconfig\n")
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA ${PROJECT_BINARY_DIR}/debian/triggers)
set(CPACK_STRIP_FILES ON)
set(CPACK_MARVEK_DEBIAN_CHANGELOG ${PROJECT_SOURCE_DIR}/cmake/debian-changelog)
set(CPACK_PRE_BUILD_SCRIPTS ${PROJECT_SOURCE_DIR}/cmake/package_staging.cmake)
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
