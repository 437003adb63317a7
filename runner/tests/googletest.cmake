# GoogleTest for tally's own unit tests, as GTest::gtest and GTest::gtest_main. The installed
# library where it was built for this toolchain's standard library; under libc++ (TALLY_LIBCXX)
# Debian's libgtest, built against libstdc++, cannot be linked, so GoogleTest is built here from
# the sources Debian's googletest package puts in /usr/src/googletest.
if(NOT TALLY_LIBCXX)
  find_package(GTest)
  return()
endif()

set(TALLY_GOOGLETEST_SOURCE /usr/src/googletest CACHE PATH
    "GoogleTest's sources, built for tally's tests under libc++")
if(NOT EXISTS "${TALLY_GOOGLETEST_SOURCE}/CMakeLists.txt")
  message(FATAL_ERROR
    "tally's tests under libc++ build GoogleTest from its sources, which are not in "
    "TALLY_GOOGLETEST_SOURCE (${TALLY_GOOGLETEST_SOURCE}); install them (Debian: googletest), "
    "or configure with -DTALLY_BUILD_TESTS=OFF")
endif()
# GoogleTest only, not installed with tally. Its options are set before its project reads them
# (CMP0077: a variable set here wins over its option()'s default).
set(CMAKE_POLICY_DEFAULT_CMP0077 NEW)
set(BUILD_GMOCK OFF)
set(INSTALL_GTEST OFF)
# SYSTEM: its headers are not ours to keep free of the warnings tally's tests turn on.
add_subdirectory("${TALLY_GOOGLETEST_SOURCE}" "${CMAKE_CURRENT_BINARY_DIR}/googletest"
                 EXCLUDE_FROM_ALL SYSTEM)
unset(CMAKE_POLICY_DEFAULT_CMP0077)
