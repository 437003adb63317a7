# Runs the version_changelog suite once and checks its report, for ctest:
#   cmake -DSUITE=<exe> -DKIV=<kiv path> -DSOURCE_DIR=<project root> -DCHECK=<what> -P this
# With -DCALLER_KIV_FIRST=ON, TALLY_BIN_EXE_kiv in the environment wins over KIV.
# CHECK is one of
#   all_pass     every case "ok", the summary of sixteen passes, exit status 0
#   installed    `cmake --install BUILD_DIR --component version_changelog --prefix PREFIX`, then
#                the installed suite run from PREFIX: as all_pass, and no NOTE line
#   no_note      the reference-block case passes without a NOTE line (the checked-in copy is current)
#   kiv_missing  with KIV naming a missing file: every case fails with "kiv binary must be
#                built: " and that path, at a location relative to the project root; status 101
# The case names come from the suite's source, so a renamed or added case needs no edit here.
cmake_minimum_required(VERSION 3.25)

foreach(required SUITE KIV SOURCE_DIR CHECK)
  if(NOT DEFINED ${required})
    message(FATAL_ERROR "check_suite_run: -D${required}=... is required")
  endif()
endforeach()

file(STRINGS ${SOURCE_DIR}/tests/version_changelog.cpp case_lines REGEX "^TALLY_CASE\\(")
set(cases "")
foreach(line IN LISTS case_lines)
  string(REGEX REPLACE "^TALLY_CASE\\(([a-z0-9_]+),.*$" "\\1" name "${line}")
  list(APPEND cases ${name})
endforeach()
list(LENGTH cases case_count)
if(NOT case_count EQUAL 16)
  message(FATAL_ERROR "expected 16 TALLY_CASE lines in tests/version_changelog.cpp, found ${case_count}")
endif()

if(CALLER_KIV_FIRST AND DEFINED ENV{TALLY_BIN_EXE_kiv})
  set(KIV "$ENV{TALLY_BIN_EXE_kiv}")
endif()

set(arguments "")
set(run_in ${SOURCE_DIR})
if(CHECK STREQUAL "no_note")
  set(arguments --exact block_reason_matches_reference_invariants --show-output)
elseif(CHECK STREQUAL "installed")
  file(REMOVE_RECURSE ${PREFIX})
  execute_process(
    COMMAND ${CMAKE_COMMAND} --install ${BUILD_DIR} --component version_changelog --prefix ${PREFIX}
    OUTPUT_VARIABLE install_log ERROR_VARIABLE install_log RESULT_VARIABLE install_status)
  if(NOT install_status EQUAL 0)
    message(FATAL_ERROR "cmake --install failed:\n${install_log}")
  endif()
  set(SUITE ${PREFIX}/bin/version_changelog)
  set(run_in ${PREFIX})
  set(arguments --show-output)
endif()

execute_process(
  COMMAND ${CMAKE_COMMAND} -E env --unset=TALLY_NOCAPTURE --unset=TALLY_UNSTABLE
          --unset=VERSION_CHANGELOG_VERBOSE TALLY_BIN_EXE_kiv=${KIV} ${SUITE} ${arguments}
  WORKING_DIRECTORY ${run_in}
  OUTPUT_VARIABLE report
  ERROR_VARIABLE errors
  RESULT_VARIABLE status)

set(problems "")
# require(<if() condition> WHY <text>): records <text> as a problem unless the condition holds.
function(require)
  cmake_parse_arguments(PARSE_ARGV 0 arg "" "WHY" "")
  if(NOT (${arg_UNPARSED_ARGUMENTS}))
    set(problems "${problems}  - ${arg_WHY}\n" PARENT_SCOPE)
  endif()
endfunction()

# Counts the matches of `regex` in the report.
function(count_matches regex out)
  string(REGEX MATCHALL "${regex}" found "${report}")
  list(LENGTH found n)
  set(${out} ${n} PARENT_SCOPE)
endfunction()

if(CHECK STREQUAL "all_pass" OR CHECK STREQUAL "installed")
  require(status EQUAL 0 WHY "exit status 0 (got ${status})")
  foreach(name IN LISTS cases)
    string(FIND "${report}" "test ${name} ... ok\n" at)
    require(NOT at EQUAL -1 WHY "the line \"test ${name} ... ok\"")
  endforeach()
  string(FIND "${report}"
    "\ntest result: ok. 16 passed; 0 failed; 0 ignored; 0 measured; 0 filtered out; finished in " at)
  require(NOT at EQUAL -1 WHY "the summary of 16 passed cases")
  if(CHECK STREQUAL "installed")
    string(FIND "${report}${errors}" "NOTE: " at)
    require(at EQUAL -1 WHY "no NOTE line: the installed suite finds the reference block")
  endif()
elseif(CHECK STREQUAL "no_note")
  require(status EQUAL 0 WHY "exit status 0 (got ${status})")
  string(FIND "${report}" "test block_reason_matches_reference_invariants ... ok\n" at)
  require(NOT at EQUAL -1 WHY "block_reason_matches_reference_invariants passes")
  string(FIND "${report}${errors}" "NOTE: " at)
  require(at EQUAL -1 WHY "no NOTE line: tests/fixtures/version_changelog_block_reference.txt matches what kiv queues")
elseif(CHECK STREQUAL "kiv_missing")
  require(status EQUAL 101 WHY "exit status 101 (got ${status})")
  foreach(name IN LISTS cases)
    string(FIND "${report}" "test ${name} ... FAILED\n" at)
    require(NOT at EQUAL -1 WHY "the line \"test ${name} ... FAILED\"")
  endforeach()
  string(REPLACE "." "\\." escaped_kiv "${KIV}")
  count_matches("\nkiv binary must be built: [^\n]*\"${escaped_kiv}\"" with_path)
  require(with_path EQUAL 16 WHY "16 failures \"kiv binary must be built: ...\" naming ${KIV} (found ${with_path})")
  count_matches("panicked at tests/version_changelog\\.cpp:[0-9]+:[0-9]+:\n" located)
  require(located EQUAL 16 WHY "16 failure locations tests/version_changelog.cpp:LINE:COL (found ${located})")
  string(FIND "${report}"
    "\ntest result: FAILED. 0 passed; 16 failed; 0 ignored; 0 measured; 0 filtered out; finished in " at)
  require(NOT at EQUAL -1 WHY "the summary of 16 failed cases")
else()
  message(FATAL_ERROR "check_suite_run: unknown CHECK=${CHECK}")
endif()

if(problems)
  message(FATAL_ERROR "version_changelog run (CHECK=${CHECK}) lacks:\n${problems}"
                      "--- stdout ---\n${report}\n--- stderr ---\n${errors}")
endif()
