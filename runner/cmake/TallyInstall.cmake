# Install rules of tally: the libraries (tally, and tally_main, which is tally::main), the
# public headers and a package configuration with tally_discover_cases, so that another
# project can use find_package(tally). Included by runner/CMakeLists.txt only when
# TALLY_INSTALL is on, so that a parent project's install carries tally only when that project
# asks for it. The package version is tally's own (the project() of runner/), never the parent's.
include(CMakePackageConfigHelpers)

set(TALLY_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/tally)
install(TARGETS tally tally_main EXPORT tallyTargets
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
  INCLUDES DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
install(DIRECTORY ${tally_SOURCE_DIR}/include/tally DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
install(EXPORT tallyTargets NAMESPACE tally:: DESTINATION ${TALLY_CMAKE_DIR})
configure_package_config_file(${tally_SOURCE_DIR}/cmake/tallyConfig.cmake.in
  ${tally_BINARY_DIR}/tallyConfig.cmake INSTALL_DESTINATION ${TALLY_CMAKE_DIR})
write_basic_package_version_file(${tally_BINARY_DIR}/tallyConfigVersion.cmake
  VERSION ${tally_VERSION} COMPATIBILITY SameMajorVersion)
install(FILES
  ${tally_BINARY_DIR}/tallyConfig.cmake
  ${tally_BINARY_DIR}/tallyConfigVersion.cmake
  ${tally_SOURCE_DIR}/cmake/TallyDiscoverCases.cmake
  ${tally_SOURCE_DIR}/cmake/TallyAddCases.cmake
  DESTINATION ${TALLY_CMAKE_DIR})
