# A parent project with VERSION 9.9 takes tally through add_subdirectory: by default tally
# adds nothing to the parent's install; with TALLY_INSTALL=ON it does, under tally's own
# package version. Configure-only (nothing is compiled), so it is cheap in every build.
#   cmake -DTALLY_SOURCE=<runner/> -DPARENT_SOURCE=<versioned_parent/> -DWORK=<dir>
#         -DEXPECTED_VERSION=<tally's version> -P install_when_asked.cmake
cmake_minimum_required(VERSION 3.25)
include("${CMAKE_CURRENT_LIST_DIR}/step.cmake")
file(REMOVE_RECURSE "${WORK}")
set(build "${WORK}/build")

step("${CMAKE_COMMAND}" -S "${PARENT_SOURCE}" -B "${build}" "-DTALLY_SOURCE=${TALLY_SOURCE}")
file(STRINGS "${build}/CMakeCache.txt" defaults REGEX "^TALLY_(INSTALL|BUILD_TESTS):BOOL=")
foreach(expected IN ITEMS "TALLY_INSTALL:BOOL=OFF" "TALLY_BUILD_TESTS:BOOL=OFF")
  if(NOT expected IN_LIST defaults)
    message(FATAL_ERROR "inside a parent project tally should default to ${expected}; cache has: ${defaults}")
  endif()
endforeach()
step("${CMAKE_COMMAND}" --install "${build}" --prefix "${WORK}/not-asked")
files_below("${WORK}/not-asked" installed)
if(installed)
  message(FATAL_ERROR "the parent's install installed tally without TALLY_INSTALL:\n${installed}")
endif()

# Asked: the install rules are generated (they cannot run here: nothing is built) and the
# package version file carries tally's version, not the parent's 9.9.
step("${CMAKE_COMMAND}" -S "${PARENT_SOURCE}" -B "${build}" -DTALLY_INSTALL=ON)
file(READ "${build}/tally/cmake_install.cmake" rules)
foreach(file IN ITEMS tallyConfig.cmake tallyConfigVersion.cmake tallyTargets.cmake)
  string(FIND "${rules}" "${file}" at)
  if(at EQUAL -1)
    message(FATAL_ERROR "with TALLY_INSTALL=ON the parent's install does not install ${file}")
  endif()
endforeach()
file(READ "${build}/tally/tallyConfigVersion.cmake" version_file)
string(FIND "${version_file}" "set(PACKAGE_VERSION \"${EXPECTED_VERSION}\")" at)
if(at EQUAL -1)
  message(FATAL_ERROR "tallyConfigVersion.cmake does not hold tally's version ${EXPECTED_VERSION}:\n${version_file}")
endif()
