# tally_discover_cases(<target> [WORKING_DIRECTORY <dir>] [ENVIRONMENT <var=value>...]
#                      [TEST_PREFIX <prefix>] [PROPERTIES <name> <value>...])
#
# Registers every case of the tally program <target> as a ctest test of its own, named
# <prefix><case name>, which runs `<program> --exact <case name>`. The cases are read from the
# program's own listing after each link (a POST_BUILD step), so adding a case needs no
# re-configure; a link that leaves the program and the shared libraries of this build it links
# byte for byte as they were does not list it again (TallyAddCases.cmake). Ignored cases are
# registered as DISABLED. ENVIRONMENT and PROPERTIES apply to every registered test; generator
# expressions in them are evaluated.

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
    "set(TALLY_TESTS_FILE [==[${base}_tests-$<CONFIG>.cmake]==])\n"
    "set(TALLY_INPUTS_FILE [==[${base}_tests-$<CONFIG>.inputs]==])\n"
    "include([==[${base}_libraries-$<CONFIG>.cmake]==])\n")
  file(GENERATE OUTPUT "${base}_arguments-$<CONFIG>.cmake" CONTENT "${arguments}")
  # The shared libraries the program links are known only once every directory has added
  # its targets and links: they go into a file of their own, written then.
  cmake_language(EVAL CODE "
    cmake_language(DEFER DIRECTORY [==[${CMAKE_SOURCE_DIR}]==]
                   CALL _tally_write_linked_libraries [==[${target}]==] [==[${base}]==])")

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

# Writes the file that names, as TALLY_SHARED_LIBRARIES, the shared libraries of this build
# that the program of tally_discover_cases(<target>) links: cases in them register themselves
# too, so they are part of what the listing depends on. Called once the project is configured.
function(_tally_write_linked_libraries target base)
  _tally_linked_shared_libraries(${target} libraries)
  file(GENERATE OUTPUT "${base}_libraries-$<CONFIG>.cmake"
       CONTENT "set(TALLY_SHARED_LIBRARIES [==[${libraries}]==])\n")
endfunction()

# Sets <out_var> to `$<TARGET_FILE:...>` of each shared library of this build that <target>
# links, directly or through other targets. Imported libraries come from elsewhere and do not
# change during a build; link items that are generator expressions, other than the
# $<LINK_ONLY:...> through which static libraries hand on their dependencies, are not followed.
function(_tally_linked_shared_libraries target out_var)
  get_target_property(pending ${target} LINK_LIBRARIES)
  if(pending MATCHES "-NOTFOUND$")
    set(pending "")
  endif()
  set(seen "")
  set(found "")
  list(LENGTH pending left)
  while(left GREATER 0)
    list(POP_FRONT pending item)
    if(item MATCHES "^\\$<LINK_ONLY:([^$<>]+)>$")
      set(item "${CMAKE_MATCH_1}")
    endif()
    if(TARGET "${item}")
      get_target_property(aliased "${item}" ALIASED_TARGET)
      if(aliased)
        set(item "${aliased}")
      endif()
    endif()
    if(TARGET "${item}" AND NOT item IN_LIST seen)
      list(APPEND seen "${item}")
      get_target_property(type "${item}" TYPE)
      get_target_property(imported "${item}" IMPORTED)
      if(type STREQUAL "SHARED_LIBRARY" AND NOT imported)
        list(APPEND found "$<TARGET_FILE:${item}>")
      endif()
      get_target_property(interface "${item}" INTERFACE_LINK_LIBRARIES)
      if(NOT interface MATCHES "-NOTFOUND$")
        list(APPEND pending ${interface})
      endif()
    endif()
    list(LENGTH pending left)
  endwhile()
  set(${out_var} "${found}" PARENT_SCOPE)
endfunction()
