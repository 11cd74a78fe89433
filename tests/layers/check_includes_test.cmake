# The include check on a made-up tree (fixture/src) with known breaches: it
# must report exactly these, and fail.
cmake_minimum_required(VERSION 3.25)

execute_process(
  COMMAND ${CMAKE_COMMAND} -DSRC_DIR=${CMAKE_CURRENT_LIST_DIR}/fixture/src -P ${CMAKE_CURRENT_LIST_DIR}/check_includes.cmake
  RESULT_VARIABLE result
  OUTPUT_VARIABLE out
  ERROR_VARIABLE err)

set(expected
"src/app/state.hpp: includes \"tui/list_state.hpp\": app may include base
src/backup/run.cpp: includes \"harness/pty_harness.hpp\", which is in no folder of src
src/base/error.hpp: includes \"term/output.hpp\": base may include nothing
src/extra: a folder with no rule in tests/layers/check_includes.cmake
src/tui/list.cpp: includes \"term/event.hpp\": tui may include base, text
src/ui/screen.cpp: includes \"backup/run.hpp\": ui may include base, tui, app, text
src/ui/screen.cpp: includes \"../backup/run.hpp\": reach another folder by its name, not by ..
")

# The report is the lines before the closing error.
string(FIND "${err}" "CMake Error" cut)
if(cut GREATER -1)
  string(SUBSTRING "${err}" 0 ${cut} report)
else()
  set(report "${err}")
endif()

if(result EQUAL 0)
  message(FATAL_ERROR "the check passed a tree with breaches:\n${err}")
endif()
if(NOT report STREQUAL expected)
  message(FATAL_ERROR "reported:\n${report}\nexpected:\n${expected}")
endif()
