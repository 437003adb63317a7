# tally_warnings(<target>): the warning set tally's own targets (library, test programs,
# benchmark driver) are compiled with. It lives here, not in a parent project, so that runner/
# builds on its own and inside any project. TALLY_WERROR turns the warnings into errors.
function(tally_warnings target)
  if(CMAKE_CXX_COMPILER_ID MATCHES "GNU|Clang")
    target_compile_options(${target} PRIVATE
      -Wall -Wextra -Wpedantic -Wshadow -Wconversion -Wsign-conversion
      -Wnon-virtual-dtor -Wold-style-cast -Wcast-align -Woverloaded-virtual
      -Wnull-dereference -Wdouble-promotion -Wformat=2 -Wimplicit-fallthrough)
    if(TALLY_WERROR)
      target_compile_options(${target} PRIVATE -Werror)
    endif()
  endif()
endfunction()
