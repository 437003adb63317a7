# step(<command> <arg>...): runs a command of a packaging test and stops the test with the
# command, its status and its output when it fails. The output is left in step_output.
function(step)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT status EQUAL 0)
    string(JOIN " " shown ${ARGN})
    message(FATAL_ERROR "${shown} failed (${status}):\n${out}\n${err}")
  endif()
  set(step_output "${out}" PARENT_SCOPE)
endfunction()

# Every file below <dir>, relative to it; empty when <dir> does not exist.
function(files_below dir out_var)
  set(found "")
  if(EXISTS "${dir}")
    file(GLOB_RECURSE found RELATIVE "${dir}" "${dir}/*")
  endif()
  set(${out_var} "${found}" PARENT_SCOPE)
endfunction()
