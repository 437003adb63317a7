# The ctest runs of the version_changelog suite, included from tests/CMakeLists.txt once the
# suite and our kiv are targets. The suite runs take the caller's kiv when TALLY_BIN_EXE_kiv
# is set in ctest's environment and ours otherwise, so a kiv written elsewhere can be checked
# with `TALLY_BIN_EXE_kiv=/path/to/kiv ctest -R version_changelog`.
set(check_script ${CMAKE_CURRENT_LIST_DIR}/check_suite_run.cmake)
set(suite_args -DSUITE=$<TARGET_FILE:version_changelog> -DSOURCE_DIR=${PROJECT_SOURCE_DIR})

# The whole suite, as a user runs it from the project root.
add_test(NAME version_changelog
  COMMAND ${CMAKE_COMMAND} ${suite_args} -DKIV=$<TARGET_FILE:kiv> -DCALLER_KIV_FIRST=ON
          -DCHECK=all_pass -P ${check_script}
  WORKING_DIRECTORY ${PROJECT_SOURCE_DIR})
# Our checked-in reference block against what our kiv queues: always our kiv.
add_test(NAME version_changelog_reference_block_is_current
  COMMAND ${CMAKE_COMMAND} ${suite_args} -DKIV=$<TARGET_FILE:kiv> -DCHECK=no_note
          -P ${check_script}
  WORKING_DIRECTORY ${PROJECT_SOURCE_DIR})
add_test(NAME version_changelog_without_kiv
  COMMAND ${CMAKE_COMMAND} ${suite_args} -DKIV=/nonexistent -DCHECK=kiv_missing
          -P ${check_script}
  WORKING_DIRECTORY ${PROJECT_SOURCE_DIR})
# Installed alone into a fresh prefix and run from there, away from the project root: every
# case passes and the reference is found (no NOTE).
add_test(NAME version_changelog_installed
  COMMAND ${CMAKE_COMMAND} ${suite_args} -DKIV=$<TARGET_FILE:kiv> -DCHECK=installed
          -DBUILD_DIR=${PROJECT_BINARY_DIR}
          -DPREFIX=${CMAKE_CURRENT_BINARY_DIR}/installed_suite -P ${check_script}
  WORKING_DIRECTORY ${PROJECT_SOURCE_DIR})

# Each case on its own. No TALLY_BIN_EXE_kiv here: the suite finds our kiv beside itself in
# the build's bin folder, and a caller's setting reaches it untouched.
if(COMMAND tally_discover_cases)
  tally_discover_cases(version_changelog
    WORKING_DIRECTORY ${PROJECT_SOURCE_DIR}
    TEST_PREFIX "version_changelog.")
  # ctest itself, run with a kiv that fails, must fail those tests.
  add_test(NAME version_changelog_under_ctest_takes_callers_kiv
    COMMAND ${CMAKE_COMMAND} -DTESTS_DIR=${CMAKE_CURRENT_BINARY_DIR}
            -DSCRATCH=${CMAKE_CURRENT_BINARY_DIR}/callers_kiv
            -P ${CMAKE_CURRENT_LIST_DIR}/check_ctest_takes_callers_kiv.cmake)
endif()
