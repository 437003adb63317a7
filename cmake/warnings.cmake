# The project's warning set, applied target by target; CI turns warnings into errors. It is
# tally's own set (runner/cmake/TallyWarnings.cmake), so that kiv, the suite and the runner
# are held to the same rules; KIV_WERROR makes them errors here.
include(${CMAKE_CURRENT_LIST_DIR}/../runner/cmake/TallyWarnings.cmake)
function(project_warnings target)
  set(TALLY_WERROR ${KIV_WERROR})  # seen by tally_warnings, called from this scope
  tally_warnings(${target})
endfunction()
