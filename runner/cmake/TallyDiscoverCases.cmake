# tally_discover_cases(<target> [WORKING_DIRECTORY <dir>] [ENVIRONMENT <var=value>...]
#                      [TEST_PREFIX <prefix>] [PROPERTIES <name> <value>...])
#
# Registers every case of the tally program <target> as a ctest test of its own, named
# <prefix><case name>, which runs `<program> --exact <case name>`. The cases are read from the
# program's own listing after each build (a POST_BUILD step), so adding a case needs no
# re-configure. Ignored cases are registered as DISABLED. ENVIRONMENT and PROPERTIES apply to
# every registered test; generator expressions in them are evaluated.

function(tally_discover_cases target)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "WORKING_DIRECTORY;TEST_PREFIX"
                        "ENVIRONMENT;PROPERTIES")
  if(arg_UNPARSED_ARGUMENTS)
    message(FATAL_ERROR "tally_discover_cases: unknown arguments: ${arg_UNPARSED_ARGUMENTS}")
  endif()
  if(NOT TARGET ${target})
    message(FATAL_ERROR "tally_discover_cases: ${target} is not a target")
  endif()
  if(NOT arg_WORKING_DIRECTORY)
    set(arg_WORKING_DIRECTORY "${CMAKE_CURRENT_BINARY_DIR}")
  endif()

  set(base "${CMAKE_CURRENT_BINARY_DIR}/${target}_tally")
  get_property(multi_config GLOBAL PROPERTY GENERATOR_IS_MULTI_CONFIG)
  if(multi_config)
    set(tests_for_ctest "${base}_tests-\${CTEST_CONFIGURATION_TYPE}.cmake")
  else()
    set(tests_for_ctest "${base}_tests-${CMAKE_BUILD_TYPE}.cmake")
  endif()

  # The build-time step reads its arguments from a generated file: file(GENERATE) evaluates
  # generator expressions, and lists survive without any command-line quoting.
  string(CONCAT arguments
    "set(TALLY_EXECUTABLE [==[$<TARGET_FILE:${target}>]==])\n"
    "set(TALLY_WORKING_DIRECTORY [==[${arg_WORKING_DIRECTORY}]==])\n"
    "set(TALLY_TEST_PREFIX [==[${arg_TEST_PREFIX}]==])\n"
    "set(TALLY_ENVIRONMENT [==[${arg_ENVIRONMENT}]==])\n"
    "set(TALLY_PROPERTIES [==[${arg_PROPERTIES}]==])\n"
    "set(TALLY_TESTS_FILE [==[${base}_tests-$<CONFIG>.cmake]==])\n")
  file(GENERATE OUTPUT "${base}_arguments-$<CONFIG>.cmake" CONTENT "${arguments}")

  add_custom_command(TARGET ${target} POST_BUILD
    COMMAND "${CMAKE_COMMAND}" "-DTALLY_ARGUMENTS_FILE=${base}_arguments-$<CONFIG>.cmake"
            -P "${CMAKE_CURRENT_FUNCTION_LIST_DIR}/TallyAddCases.cmake"
    COMMENT "Listing the cases of ${target} for ctest"
    VERBATIM)

  file(WRITE "${base}_include.cmake"
    "if(EXISTS \"${tests_for_ctest}\")\n"
    "  include(\"${tests_for_ctest}\")\n"
    "else()\n"
    "  add_test(${target}_NOT_BUILT ${target}_NOT_BUILT)\n"
    "endif()\n")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES "${base}_include.cmake")
endfunction()
