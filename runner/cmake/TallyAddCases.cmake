# Build-time half of tally_discover_cases: runs the built program's json listing and writes
# one add_test() per case into the file that ctest includes. Invoked as
#   cmake -DTALLY_ARGUMENTS_FILE=<file written by tally_discover_cases> -P TallyAddCases.cmake
cmake_minimum_required(VERSION 3.25)
include("${TALLY_ARGUMENTS_FILE}")

# The listing must show every case: variables that narrow a run are cleared for it.
execute_process(
  COMMAND "${CMAKE_COMMAND}" -E env
          --unset=TESTBRIDGE_TEST_ONLY --unset=TEST_TOTAL_SHARDS --unset=TEST_SHARD_INDEX
          TALLY_UNSTABLE=1
          "${TALLY_EXECUTABLE}" -Z unstable-options --list --format json
  WORKING_DIRECTORY "${TALLY_WORKING_DIRECTORY}"
  OUTPUT_VARIABLE listing
  ERROR_VARIABLE listing_errors
  RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR
    "tally_discover_cases: `${TALLY_EXECUTABLE} --list` failed (${status}):\n${listing_errors}")
endif()

set(script "# Generated from the listing of ${TALLY_EXECUTABLE}; do not edit.\n")
# Walk the listing line by line without turning it into a CMake list, which would split
# any line that holds a semicolon.
while(NOT listing STREQUAL "")
  string(FIND "${listing}" "\n" end)
  if(end EQUAL -1)
    set(line "${listing}")
    set(listing "")
  else()
    string(SUBSTRING "${listing}" 0 ${end} line)
    math(EXPR next "${end} + 1")
    string(SUBSTRING "${listing}" ${next} -1 listing)
  endif()
  if(line STREQUAL "")
    continue()
  endif()
  string(JSON event ERROR_VARIABLE json_error GET "${line}" event)
  if(json_error OR NOT event STREQUAL "discovered")
    continue()
  endif()
  string(JSON name GET "${line}" name)
  string(JSON ignored GET "${line}" ignore)
  set(test_name "${TALLY_TEST_PREFIX}${name}")
  string(APPEND script
    "add_test([==[${test_name}]==] [==[${TALLY_EXECUTABLE}]==] --exact [==[${name}]==])\n"
    "set_tests_properties([==[${test_name}]==] PROPERTIES\n"
    "  WORKING_DIRECTORY [==[${TALLY_WORKING_DIRECTORY}]==]\n")
  if(NOT TALLY_ENVIRONMENT STREQUAL "")
    string(APPEND script "  ENVIRONMENT [==[${TALLY_ENVIRONMENT}]==]\n")
  endif()
  if(ignored)
    string(APPEND script "  DISABLED TRUE\n")
  endif()
  foreach(item IN LISTS TALLY_PROPERTIES)
    string(APPEND script "  [==[${item}]==]\n")
  endforeach()
  string(APPEND script ")\n")
endwhile()

file(WRITE "${TALLY_TESTS_FILE}" "${script}")
