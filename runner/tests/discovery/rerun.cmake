# tally_discover_cases on a stand-in program (discovery/project): every name of its listing,
# odd characters included, becomes the ctest test it names, with the command, directory,
# environment and properties asked for; and the program is listed again only when it, or a
# shared library of the build that it links, changed:
#   - a build with nothing to do lists nothing and leaves the generated file as it was;
#   - a relink that gives the same program lists nothing;
#   - a changed program is listed, but the same listing leaves the generated file as it was;
#   - a changed shared library is listed, and the new case registered.
#   cmake -DTALLY_SOURCE=<runner/> -DWORK=<dir> -DCXX=<compiler> -DGENERATOR=<generator>
#         -P rerun.cmake
cmake_minimum_required(VERSION 3.25)
include("${CMAKE_CURRENT_LIST_DIR}/../packaging/step.cmake")
file(REMOVE_RECURSE "${WORK}")
set(src "${WORK}/src")
set(build "${WORK}/build")
set(runs_log "${WORK}/runs.log")

# The listing, one JSON object per line as tally prints it (the fields discovery reads).
function(discovered out_var name_json ignored)
  set(${out_var} "${${out_var}}{\"type\":\"test\",\"event\":\"discovered\",\"name\":\"${name_json}\",\"ignore\":${ignored},\"ignore_message\":\"\"}\n" PARENT_SCOPE)
endfunction()
set(listing "{\"type\":\"suite\",\"event\":\"discovery\"}\n")
discovered(listing [[semi;colon]] false)
discovered(listing [[open[bracket]] false)
discovered(listing [[close]bracket]] false)
discovered(listing [[key=value]] false)
discovered(listing [[]==]closes_a_bracket]] false)
discovered(listing [==[ends_in]===]==] false)
discovered(listing [[$dollar{HOME}]] false)
discovered(listing [[quote\"and\\backslash]] false)
discovered(listing [[with space #hash]] false)
discovered(listing [[na\u00efve]] false)
discovered(listing [[ignored;odd]] true)
set(listing_end "{\"type\":\"suite\",\"event\":\"completed\",\"tests\":11,\"benchmarks\":0,\"total\":11,\"ignored\":1}\n")
# The names ctest must show, in order, as a JSON array (a CMake list would split them).
set(expected_names [=[["odd.semi;colon", "odd.open[bracket", "odd.close]bracket",
  "odd.key=value", "odd.]==]closes_a_bracket", "odd.ends_in]===", "odd.$dollar{HOME}",
  "odd.quote\"and\\backslash", "odd.with space #hash", "odd.na\u00efve", "odd.ignored;odd"]]=])

function(write_listing_library text)
  file(WRITE "${src}/listing.cpp"
    "const char* listing() { return R\"listing(${text})listing\"; }\n")
endfunction()
function(write_program run_word)
  file(WRITE "${src}/main.cpp"
    "#include <cstdio>\n"
    "const char* listing();\n"
    "int main() {\n"
    "  if (std::FILE* log = std::fopen(RUNS_LOG, \"a\")) {\n"
    "    std::fputs(\"${run_word}\\n\", log);\n"
    "    std::fclose(log);\n"
    "  }\n"
    "  std::fputs(listing(), stdout);\n"
    "}\n")
endfunction()

function(require_runs expected why)
  set(runs 0)
  if(EXISTS "${runs_log}")
    file(STRINGS "${runs_log}" lines)
    list(LENGTH lines runs)
  endif()
  if(NOT runs EQUAL expected)
    message(FATAL_ERROR "${why}: the program was listed ${runs} times in all, expected ${expected}")
  endif()
endfunction()

function(build)
  step("${CMAKE_COMMAND}" --build "${build}")
endfunction()

function(tests_file_stamp out_var)
  file(GLOB tests_file "${build}/program_tally_tests-*.cmake")
  if(NOT tests_file)
    message(FATAL_ERROR "no generated tests file in ${build}")
  endif()
  file(TIMESTAMP "${tests_file}" stamp "%s.%f" UTC)
  set(${out_var} "${stamp}" PARENT_SCOPE)
endfunction()

# The tests as ctest reads them; checks every test against the expected names and settings.
function(require_tests expected_names_json)
  step("${CMAKE_CTEST_COMMAND}" --test-dir "${build}" --show-only=json-v1)
  set(shown "${step_output}")
  string(JSON count LENGTH "${shown}" tests)
  string(JSON expected_count LENGTH "${expected_names_json}")
  if(NOT count EQUAL expected_count)
    message(FATAL_ERROR "ctest shows ${count} tests, expected ${expected_count}:\n${shown}")
  endif()
  set(program "${build}/program")
  math(EXPR last "${count} - 1")
  foreach(i RANGE ${last})
    string(JSON name GET "${shown}" tests ${i} name)
    string(JSON expected GET "${expected_names_json}" ${i})
    if(NOT name STREQUAL expected)
      message(FATAL_ERROR "test ${i} is named [${name}], expected [${expected}]")
    endif()
    string(JSON word_count LENGTH "${shown}" tests ${i} command)
    string(JSON command0 GET "${shown}" tests ${i} command 0)
    string(JSON command1 GET "${shown}" tests ${i} command 1)
    string(JSON command2 GET "${shown}" tests ${i} command 2)
    string(SUBSTRING "${expected}" 4 -1 case_name)  # without "odd."
    if(NOT word_count EQUAL 3 OR NOT command0 STREQUAL program OR NOT command1 STREQUAL "--exact"
       OR NOT command2 STREQUAL case_name)
      string(JSON command GET "${shown}" tests ${i} command)
      message(FATAL_ERROR "[${name}] runs ${command}, expected ${program} --exact [${case_name}]")
    endif()

    # Its properties, by name.
    string(JSON property_count LENGTH "${shown}" tests ${i} properties)
    math(EXPR last_property "${property_count} - 1")
    set(disabled OFF)
    set(properties "")
    foreach(p RANGE ${last_property})
      string(JSON property GET "${shown}" tests ${i} properties ${p} name)
      string(JSON value GET "${shown}" tests ${i} properties ${p} value)
      if(property STREQUAL "ENVIRONMENT")
        string(JSON value0 GET "${value}" 0)
        string(JSON value1 GET "${value}" 1)
        string(JSON value_count LENGTH "${value}")
        set(value "${value_count}:${value0}|${value1}")
      elseif(property STREQUAL "LABELS")
        string(JSON value GET "${value}" 0)
      elseif(property STREQUAL "DISABLED")
        set(disabled "${value}")
        continue()
      endif()
      list(APPEND properties "${property}=${value}")
    endforeach()
    set(expected_properties
      "ENVIRONMENT=2:PROGRAM=${program}|PLAIN=1" "LABELS=discovered" "TIMEOUT=7.0"
      "WORKING_DIRECTORY=${build}/work [dir]")
    list(SORT properties)
    if(NOT properties STREQUAL expected_properties)
      message(FATAL_ERROR "[${name}] has the properties\n  ${properties}\nexpected\n  ${expected_properties}")
    endif()
    if(expected MATCHES "^odd\\.ignored")
      set(expected_disabled ON)
    else()
      set(expected_disabled OFF)
    endif()
    if(NOT disabled STREQUAL expected_disabled)
      message(FATAL_ERROR "[${name}] is DISABLED ${disabled}, expected ${expected_disabled}")
    endif()
  endforeach()
endfunction()

write_listing_library("${listing}${listing_end}")
write_program(run)
step("${CMAKE_COMMAND}" -S "${CMAKE_CURRENT_LIST_DIR}/project" -B "${build}" -G "${GENERATOR}"
     "-DCMAKE_CXX_COMPILER=${CXX}" "-DTALLY_SOURCE=${TALLY_SOURCE}" "-DCASES_SOURCE=${src}"
     "-DRUNS_LOG=${runs_log}")
build()
require_runs(1 "first build")
require_tests("${expected_names}")
tests_file_stamp(first_stamp)

build()
require_runs(1 "a build with nothing to do")
tests_file_stamp(stamp)
if(NOT stamp STREQUAL first_stamp)
  message(FATAL_ERROR "a build with nothing to do rewrote the generated tests file")
endif()

# The same source, newer: compiled and linked again into the same bytes.
file(TIMESTAMP "${build}/program" program_before "%s.%f" UTC)
execute_process(COMMAND "${CMAKE_COMMAND}" -E sleep 1)
file(TOUCH "${src}/main.cpp")
build()
file(TIMESTAMP "${build}/program" program_after "%s.%f" UTC)
if(program_after STREQUAL program_before)
  message(FATAL_ERROR "touching the program's source did not link it again; the test proves nothing")
endif()
require_runs(1 "a link into the same program")

# A changed program with the same cases: listed, and the generated file left as it was.
write_program(again)
build()
require_runs(2 "a changed program")
tests_file_stamp(stamp)
if(NOT stamp STREQUAL first_stamp)
  message(FATAL_ERROR "the same listing rewrote the generated tests file")
endif()
require_tests("${expected_names}")

# A new case in the shared library: the program's own bytes stay the same.
discovered(listing [[added_later]] false)
write_listing_library("${listing}${listing_end}")
build()
require_runs(3 "a changed shared library")
string(REPLACE [["odd.ignored;odd"]] [["odd.ignored;odd", "odd.added_later"]]
       expected_names "${expected_names}")
require_tests("${expected_names}")
