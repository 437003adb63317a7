# Runs one tally program with given arguments and environment and compares its exit status,
# standard output and standard error with what is expected: a golden file for standard output,
# an exact text for standard error. Output is normalised first: the program's path becomes
# <PROGRAM>, the junit timestamp and host name become <TIMESTAMP> and <HOST>.
# With EXACT_POSITIONS off (clang), source positions (file:line:column in texts, a case's
# span in JSON, its line in junit) are left out of the comparison, on both sides: the goldens
# hold g++'s, and a compiler's std::source_location places a macro call where it likes (g++
# at its start, clang at its closing parenthesis, so on another column, and on another line
# for a call written over several). tests/unit pins clang's positions of failed checks.
# With TALLY_UPDATE_GOLDENS=1 in the environment the golden file is rewritten instead (g++ only).
# With PROGRAM_DIR (and EMULATOR), the program is the build for another system of the same
# name in PROGRAM_DIR, run through EMULATOR: the Windows stage runs the rows against the
# Windows builds of the programs under Wine, with the same goldens.
#   cmake -DPARAMETERS=<file setting PROGRAM, ARGS, ENV, STATUS, STDOUT_GOLDEN, STDERR, ...>
#         [-DPROGRAM_DIR=<dir> -DEMULATOR=<program>] -P compare.cmake
cmake_minimum_required(VERSION 3.25)
include("${PARAMETERS}")
set(program_path_seen "${PROGRAM}")
set(run_program "${PROGRAM}")
if(DEFINED PROGRAM_DIR)
  get_filename_component(program_name "${PROGRAM}" NAME)
  set(PROGRAM "${PROGRAM_DIR}/${program_name}.exe")
  set(run_program ${EMULATOR} "${PROGRAM}")
  # What the program is told it is called: Wine's path of it, on drive Z:.
  string(REPLACE "/" "\\" program_path_seen "Z:${PROGRAM}")
endif()

# Variables of the caller's environment that change a run are removed, so the result depends
# only on this row.
set(clean_env)
foreach(name IN ITEMS TALLY_TEST_THREADS TALLY_NOCAPTURE TALLY_UNSTABLE TALLY_SHUFFLE
        TALLY_SHUFFLE_SEED TALLY_TIME_UNIT TALLY_TIME_INTEGRATION TALLY_TIME_DOC
        TALLY_TIME_UNKNOWN TALLY_BACKTRACE TALLY_FIXED_ELAPSED_MS TALLY_NOTICE_AFTER_SECS
        NO_COLOR CLICOLOR_FORCE TEST_TOTAL_SHARDS TEST_SHARD_INDEX TEST_SHARD_STATUS_FILE
        XML_OUTPUT_FILE TESTBRIDGE_TEST_ONLY TALLY_SEED)
  list(APPEND clean_env "--unset=${name}")
endforeach()

file(MAKE_DIRECTORY "${WORK_DIRECTORY}")
# OUTPUT_FILE sends standard output somewhere else (for example /dev/full) instead.
if(DEFINED OUTPUT_FILE)
  set(stdout_to OUTPUT_FILE "${OUTPUT_FILE}")
else()
  set(stdout_to OUTPUT_VARIABLE out)
endif()
set(out "")
execute_process(
  COMMAND "${CMAKE_COMMAND}" -E env ${clean_env} ${ENV} ${run_program} ${ARGS}
  WORKING_DIRECTORY "${WORK_DIRECTORY}"
  ${stdout_to}
  ERROR_VARIABLE err
  RESULT_VARIABLE status)

foreach(stream IN ITEMS out err)
  string(REPLACE "${program_path_seen}" "<PROGRAM>" ${stream} "${${stream}}")
  string(REGEX REPLACE "timestamp=\"[^\"]*\"" "timestamp=\"<TIMESTAMP>\"" ${stream} "${${stream}}")
  string(REGEX REPLACE "hostname=\"[^\"]*\"" "hostname=\"<HOST>\"" ${stream} "${${stream}}")
endforeach()

function(forget_positions variable)
  string(REGEX REPLACE "(\\.[ch]pp):[0-9]+:[0-9]+" "\\1:<position>" text "${${variable}}")
  string(REGEX REPLACE "\"(start|end)_(line|col)\":[0-9]+" "\"\\1_\\2\":<position>"
                       text "${text}")
  string(REGEX REPLACE "(\\.[ch]pp\" line=\")[0-9]+" "\\1<position>" text "${text}")
  set(${variable} "${text}" PARENT_SCOPE)
endfunction()
if(NOT EXACT_POSITIONS)
  if("$ENV{TALLY_UPDATE_GOLDENS}" STREQUAL "1")
    message(FATAL_ERROR "the goldens hold g++'s source positions: update them from a g++ build")
  endif()
  foreach(text IN ITEMS out err STDERR STDOUT)
    if(DEFINED ${text})
      forget_positions(${text})
    endif()
  endforeach()
endif()

set(problems "")
if(NOT status STREQUAL STATUS)
  string(APPEND problems "exit status: expected ${STATUS}, got ${status}\n")
endif()
if(NOT err STREQUAL STDERR)
  string(APPEND problems "stderr: expected\n[${STDERR}]\ngot\n[${err}]\n")
endif()
if(DEFINED STDOUT_GOLDEN)
  if("$ENV{TALLY_UPDATE_GOLDENS}" STREQUAL "1")
    file(WRITE "${STDOUT_GOLDEN}" "${out}")
  else()
    file(READ "${STDOUT_GOLDEN}" golden)
    if(NOT EXACT_POSITIONS)
      forget_positions(golden)
    endif()
    if(NOT out STREQUAL golden)
      file(WRITE "${WORK_DIRECTORY}/actual.stdout" "${out}")
      execute_process(COMMAND diff -u "${STDOUT_GOLDEN}" "${WORK_DIRECTORY}/actual.stdout"
                      OUTPUT_VARIABLE difference)
      string(APPEND problems "stdout differs from ${STDOUT_GOLDEN}:\n${difference}\n")
    endif()
  endif()
elseif(DEFINED STDOUT)
  if(NOT out STREQUAL STDOUT)
    string(APPEND problems "stdout: expected\n[${STDOUT}]\ngot\n[${out}]\n")
  endif()
endif()
if(DEFINED FILE_GOLDEN)
  file(READ "${WORK_DIRECTORY}/${FILE_NAME}" written)
  if("$ENV{TALLY_UPDATE_GOLDENS}" STREQUAL "1")
    file(WRITE "${FILE_GOLDEN}" "${written}")
  elseif(NOT written STREQUAL "")
    file(READ "${FILE_GOLDEN}" golden)
    if(NOT EXACT_POSITIONS)
      forget_positions(golden)
      forget_positions(written)
    endif()
    if(NOT written STREQUAL golden)
      string(APPEND problems "${FILE_NAME} differs from ${FILE_GOLDEN}:\n[${written}]\n")
    endif()
  else()
    string(APPEND problems "${FILE_NAME} is empty\n")
  endif()
endif()

if(NOT problems STREQUAL "")
  string(JOIN " " shown ${ENV} "${PROGRAM}" ${ARGS})
  message(FATAL_ERROR "${shown}\n${problems}")
endif()
