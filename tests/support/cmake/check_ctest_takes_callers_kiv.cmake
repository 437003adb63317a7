# Runs the suite's own ctest tests with TALLY_BIN_EXE_kiv naming a kiv that exits 3 after a
# line on stderr, and requires that ctest fails them: the whole-suite test and the per-case
# tests of the hook-idle cases. Guards against a registration that pins our kiv and reports a
# false pass for someone else's. The inner ctest runs from a scratch folder whose test file
# includes the suite's registrations, so its logs stay out of the build tree that the outer
# ctest is writing its own logs to.
#   cmake -DTESTS_DIR=<build tree of tests/> -DSCRATCH=<scratch dir> -P this
cmake_minimum_required(VERSION 3.25)

file(REMOVE_RECURSE ${SCRATCH})
file(MAKE_DIRECTORY ${SCRATCH})
file(WRITE ${SCRATCH}/failing-kiv "#!/bin/sh\necho 'failing-kiv: always fails' >&2\nexit 3\n")
file(CHMOD ${SCRATCH}/failing-kiv PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE)
file(MAKE_DIRECTORY ${SCRATCH}/ctest)
file(WRITE ${SCRATCH}/ctest/CTestTestfile.cmake "subdirs(\"${TESTS_DIR}\")\n")

execute_process(
  COMMAND ${CMAKE_COMMAND} -E env TALLY_BIN_EXE_kiv=${SCRATCH}/failing-kiv
          ${CMAKE_CTEST_COMMAND} --test-dir ${SCRATCH}/ctest
          -R "^version_changelog(\\.single_step_mismatch_emits_block|\\.sentinel_equal_no_emit)?$"
  OUTPUT_VARIABLE report
  ERROR_VARIABLE errors
  RESULT_VARIABLE status)

set(problems "")
if(status EQUAL 0)
  string(APPEND problems "  - ctest passed\n")
endif()
foreach(test IN ITEMS version_changelog version_changelog.single_step_mismatch_emits_block
                      version_changelog.sentinel_equal_no_emit)
  string(REPLACE "." "\\." pattern "${test}")
  if(NOT report MATCHES "Test +#[0-9]+: ${pattern} \\.+\\*\\*\\*Failed")
    string(APPEND problems "  - ${test} did not fail\n")
  endif()
endforeach()
if(NOT report MATCHES "0% tests passed, 3 tests failed out of 3")
  string(APPEND problems "  - not exactly the three selected tests, all failed\n")
endif()
if(problems)
  message(FATAL_ERROR "ctest with a failing TALLY_BIN_EXE_kiv:\n${problems}"
                      "--- stdout ---\n${report}\n--- stderr ---\n${errors}")
endif()
