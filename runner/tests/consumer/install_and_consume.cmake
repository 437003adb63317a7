# Installs the runner from the build tree into a private prefix, then configures, builds and
# tests the consumer project against it. Fails on the first step that fails.
#   cmake -DRUNNER_BUILD_DIR=... -DCONSUMER_SOURCE=... -DWORK=... [-DCXX_FLAGS=...]
#         [-DLINKER_FLAGS=...] -P install_and_consume.cmake
cmake_minimum_required(VERSION 3.25)
file(REMOVE_RECURSE "${WORK}")

function(step)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT status EQUAL 0)
    string(JOIN " " shown ${ARGN})
    message(FATAL_ERROR "${shown} failed (${status}):\n${out}\n${err}")
  endif()
  set(step_output "${out}" PARENT_SCOPE)
endfunction()

step("${CMAKE_COMMAND}" --install "${RUNNER_BUILD_DIR}" --prefix "${WORK}/prefix")
step("${CMAKE_COMMAND}" -S "${CONSUMER_SOURCE}" -B "${WORK}/build"
     "-DCMAKE_PREFIX_PATH=${WORK}/prefix" "-DCMAKE_BUILD_TYPE=Release"
     "-DCMAKE_CXX_FLAGS=${CXX_FLAGS}" "-DCMAKE_EXE_LINKER_FLAGS=${LINKER_FLAGS}")
step("${CMAKE_COMMAND}" --build "${WORK}/build")
step("${CMAKE_CTEST_COMMAND}" --test-dir "${WORK}/build" --output-on-failure)
foreach(name IN ITEMS consumer.counts_letters consumer.prints_quietly)
  string(FIND "${step_output}" "${name}" found)
  if(found EQUAL -1)
    message(FATAL_ERROR "ctest of the consumer did not run ${name}:\n${step_output}")
  endif()
endforeach()
