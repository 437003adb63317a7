# Compiles one snippet that misuses tally and requires the compiler to refuse it with tally's
# sentence for that misuse, in at most MAX_ERRORS error lines (a sentence, not a backtrace).
#   cmake -DPARAMETERS=<file setting CXX, FLAGS, SOURCE, SENTENCE, MAX_ERRORS> -P expect_compile_error.cmake
cmake_minimum_required(VERSION 3.25)
include("${PARAMETERS}")

execute_process(
  COMMAND "${CXX}" ${FLAGS} -fsyntax-only -fdiagnostics-color=never "${SOURCE}"
  OUTPUT_VARIABLE output
  ERROR_VARIABLE output
  RESULT_VARIABLE status)

if(status EQUAL 0)
  message(FATAL_ERROR "${SOURCE} compiled, but tally must refuse it")
endif()
string(FIND "${output}" "${SENTENCE}" at)
if(at EQUAL -1)
  message(FATAL_ERROR "the compiler's output lacks the sentence\n  ${SENTENCE}\n"
                      "output:\n${output}")
endif()
set(error_count 0)
set(rest "${output}")
string(FIND "${rest}" ": error: " at)
while(NOT at EQUAL -1)
  math(EXPR error_count "${error_count} + 1")
  math(EXPR at "${at} + 9")
  string(SUBSTRING "${rest}" ${at} -1 rest)
  string(FIND "${rest}" ": error: " at)
endwhile()
if(error_count GREATER MAX_ERRORS)
  message(FATAL_ERROR "${error_count} error lines, at most ${MAX_ERRORS} expected:\n${output}")
endif()
