# Build-time half of tally_discover_cases: runs the built program's json listing and writes
# one add_test() per case into the file that ctest includes. Invoked after each link as
#   cmake -DTALLY_ARGUMENTS_FILE=<file written by tally_discover_cases> -P TallyAddCases.cmake
#
# A link that leaves the program as it was (a touched header, a branch checked out and back)
# lists nothing: the listing depends only on the bytes of the program, of the shared libraries
# of this build it links, of the arguments and of this script, so their digests are recorded
# beside the generated file and the program is listed again only when one of them changed.
# The generated file is rewritten only when its text changes, so ctest sees no new file either.
# The work is linear in the number of cases: no step copies the listing or the generated text
# once per case.
cmake_minimum_required(VERSION 3.25)
include("${TALLY_ARGUMENTS_FILE}")

# What the listing was made from. The digests of the libraries name them too, so that a
# library dropped from the link counts as a change.
file(MD5 "${CMAKE_CURRENT_LIST_FILE}" script_digest)
file(MD5 "${TALLY_ARGUMENTS_FILE}" arguments_digest)
file(MD5 "${TALLY_EXECUTABLE}" program_digest)
set(inputs "script ${script_digest}\narguments ${arguments_digest}\nprogram ${program_digest}\n")
foreach(library IN LISTS TALLY_SHARED_LIBRARIES)
  file(MD5 "${library}" library_digest)
  string(APPEND inputs "library ${library_digest} ${library}\n")
endforeach()
if(EXISTS "${TALLY_TESTS_FILE}" AND EXISTS "${TALLY_INPUTS_FILE}")
  file(READ "${TALLY_INPUTS_FILE}" recorded_inputs)
  if(recorded_inputs STREQUAL inputs)
    return()
  endif()
endif()

if(NOT IS_DIRECTORY "${TALLY_WORKING_DIRECTORY}")
  message(FATAL_ERROR "tally_discover_cases: the working directory of ${TALLY_EXECUTABLE}, "
                      "${TALLY_WORKING_DIRECTORY}, does not exist")
endif()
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

# Every value goes into the generated file as a bracket argument, which takes any text as it
# is; the number of `=` is chosen so that no value can close it early, by holding the closing
# bracket or by ending in all of it but the last `]`.
set(eq "==")
string(CONCAT all_values "${listing}" "${TALLY_EXECUTABLE}" "${TALLY_WORKING_DIRECTORY}"
       "${TALLY_TEST_PREFIX}" "${TALLY_ENVIRONMENT}" "${TALLY_PROPERTIES}")
while(TRUE)
  string(FIND "${all_values}" "]${eq}" closing)
  if(closing EQUAL -1)
    break()
  endif()
  string(APPEND eq "=")
endwhile()
set(open "[${eq}[")
set(close "]${eq}]")

# What every test gets, written once.
set(command_head "${open}${TALLY_EXECUTABLE}${close} --exact")
set(common_properties "  WORKING_DIRECTORY ${open}${TALLY_WORKING_DIRECTORY}${close}\n")
if(NOT TALLY_ENVIRONMENT STREQUAL "")
  string(APPEND common_properties "  ENVIRONMENT ${open}${TALLY_ENVIRONMENT}${close}\n")
endif()
set(user_properties "")
foreach(item IN LISTS TALLY_PROPERTIES)
  string(APPEND user_properties "  ${open}${item}${close}\n")
endforeach()

# The listing holds one JSON object per line; the lines of discovered cases become a CMake
# list. First the characters that list splitting treats specially are written as JSON
# escapes: a semicolon splits, and an unmatched square bracket stops the semicolons after it
# from splitting. In a line that is one JSON object they can only stand inside a string, where
# the escape means the same character, so every value reads back unchanged. Inside a string
# every quote is escaped, so `"event":"discovered"` can only be the key with its value.
string(REPLACE ";" "\\u003b" listing "${listing}")
string(REPLACE "[" "\\u005b" listing "${listing}")
string(REPLACE "]" "\\u005d" listing "${listing}")
string(REGEX MATCHALL "[^\n]*\"event\":\"discovered\"[^\n]*" cases "${listing}")

# CMake's cost is per command, so a case takes few. The text goes out in pieces of a few
# hundred tests: appending to one text of every test would copy it whole each time.
set(disabled_ON "  DISABLED TRUE\n")
set(disabled_OFF "")
set(written "${TALLY_TESTS_FILE}.new")
file(WRITE "${written}" "# Generated from the listing of ${TALLY_EXECUTABLE}; do not edit.\n")
set(script "")
set(pending 0)
foreach(line IN LISTS cases)
  string(JSON name GET "${line}" name)
  string(JSON ignored GET "${line}" ignore)
  string(APPEND script
    "add_test(${open}${TALLY_TEST_PREFIX}${name}${close} ${command_head} ${open}${name}${close})\n"
    "set_tests_properties(${open}${TALLY_TEST_PREFIX}${name}${close} PROPERTIES\n"
    "${common_properties}${disabled_${ignored}}${user_properties})\n")
  math(EXPR pending "${pending} + 1")
  if(pending EQUAL 256)
    file(APPEND "${written}" "${script}")
    set(script "")
    set(pending 0)
  endif()
endforeach()
file(APPEND "${written}" "${script}")

file(COPY_FILE "${written}" "${TALLY_TESTS_FILE}" ONLY_IF_DIFFERENT)
file(REMOVE "${written}")
file(WRITE "${TALLY_INPUTS_FILE}" "${inputs}")
