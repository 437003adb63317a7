# Builds and tests the sample project (runner/examples/words) in one of the two ways a project
# takes tally:
#   MODE=find_package      installs tally from this build tree into a private prefix, and the
#                          sample finds it there;
#   MODE=add_subdirectory  the sample builds tally from its sources; the sample's install must
#                          then hold its own library and nothing of tally.
# Either way the sample is compiled with its strict warnings as errors (WORDS_WERROR): tally's
# headers must add none to a program that turns them on. The program must list the cases of
# both its files, sorted by name, pass them all, and ctest must run each case as a test of its
# own (the ignored one disabled).
#   cmake -DMODE=<mode> -DSAMPLE_SOURCE=<dir> -DWORK=<dir> [-DRUNNER_BUILD_DIR=<dir>]
#         [-DTALLY_SOURCE=<runner/>] [-DCXX_COMPILER=...] [-DBUILD_TYPE=...] [-DCXX_FLAGS=...]
#         [-DLINKER_FLAGS=...]
#         [-DWERROR=ON|OFF] -P sample.cmake
cmake_minimum_required(VERSION 3.25)
include("${CMAKE_CURRENT_LIST_DIR}/step.cmake")
file(REMOVE_RECURSE "${WORK}")
set(build "${WORK}/build")

set(configure "${CMAKE_COMMAND}" -S "${SAMPLE_SOURCE}" -B "${build}"
    "-DCMAKE_BUILD_TYPE=${BUILD_TYPE}" "-DCMAKE_CXX_FLAGS=${CXX_FLAGS}"
    "-DCMAKE_EXE_LINKER_FLAGS=${LINKER_FLAGS}" -DWORDS_WERROR=ON)
if(CXX_COMPILER)
  list(APPEND configure "-DCMAKE_CXX_COMPILER=${CXX_COMPILER}")
endif()
if(MODE STREQUAL "find_package")
  step("${CMAKE_COMMAND}" --install "${RUNNER_BUILD_DIR}" --prefix "${WORK}/tally")
  step(${configure} "-DCMAKE_PREFIX_PATH=${WORK}/tally")
elseif(MODE STREQUAL "add_subdirectory")
  step(${configure} "-DWORDS_TALLY_SOURCE=${TALLY_SOURCE}" "-DTALLY_WERROR=${WERROR}")
else()
  message(FATAL_ERROR "MODE must be find_package or add_subdirectory, was '${MODE}'")
endif()
# One job per core: in the add_subdirectory mode this compiles tally as well, and it is the
# longest of tally's tests.
cmake_host_system_information(RESULT jobs QUERY NUMBER_OF_LOGICAL_CORES)
step("${CMAKE_COMMAND}" --build "${build}" --parallel ${jobs})

# The program itself: the cases of both files, in name order, all run by tally::main.
set(expected_listing [=[
counts_every_word_of_a_long_text: test
failure_shows_both_values: test
frequencies_most_frequent_first: test
frequencies_of_blank_text_is_empty: test
split_keeps_empty_pieces: test
split_of_a_temporary: test
split_of_empty_text: test

7 tests, 0 benchmarks
]=])
step("${build}/words_tests" --list)
if(NOT step_output STREQUAL expected_listing)
  message(FATAL_ERROR "words_tests --list printed:\n${step_output}\nexpected:\n${expected_listing}")
endif()
step("${build}/words_tests")
set(summary "test result: ok. 6 passed; 0 failed; 1 ignored; 0 measured; 0 filtered out")
string(FIND "${step_output}" "${summary}" at)
if(at EQUAL -1)
  message(FATAL_ERROR "words_tests did not report '${summary}':\n${step_output}")
endif()

# ctest: one test per case through tally_discover_cases.
step("${CMAKE_CTEST_COMMAND}" --test-dir "${build}" --output-on-failure)
foreach(name IN ITEMS failure_shows_both_values frequencies_most_frequent_first
                      frequencies_of_blank_text_is_empty split_keeps_empty_pieces
                      split_of_a_temporary split_of_empty_text)
  if(NOT step_output MATCHES "words\\.${name} [^\n]* Passed")
    message(FATAL_ERROR "ctest of the sample did not pass words.${name}:\n${step_output}")
  endif()
endforeach()
if(NOT step_output MATCHES "words\\.counts_every_word_of_a_long_text [^\n]*Disabled")
  message(FATAL_ERROR "ctest of the sample did not disable the ignored case:\n${step_output}")
endif()

if(MODE STREQUAL "add_subdirectory")
  step("${CMAKE_COMMAND}" --install "${build}" --prefix "${WORK}/installed")
  files_below("${WORK}/installed" installed)
  foreach(file IN LISTS installed)
    if(file MATCHES "tally")
      message(FATAL_ERROR "the sample's install carries tally, which it did not ask for:\n${installed}")
    endif()
  endforeach()
  if(NOT installed MATCHES "libwords\\.a")
    message(FATAL_ERROR "the sample's install lacks its own library:\n${installed}")
  endif()
endif()
