# The version check on a made-up tree (fixture/) with a stale changelog, a
# man page, a PKGBUILD and an RPM spec that name a version of their own: it
# must report exactly these, and fail. Its NEWS is right and goes unmentioned.
cmake_minimum_required(VERSION 3.25)

execute_process(
  COMMAND ${CMAKE_COMMAND} -DSOURCE_DIR=${CMAKE_CURRENT_LIST_DIR}/fixture -DVERSION=0.1.0
          -P ${CMAKE_CURRENT_LIST_DIR}/version_check.cmake
  RESULT_VARIABLE result
  ERROR_VARIABLE err)

set(expected
"changelog: the latest entry is not for 0.1.0: halvorn (0.0.9) unstable; urgency=medium
docs/halvorn.1.in: the .TH line names no @PROJECT_VERSION@: .TH HALVORN 1 \"2025\" \"Halvorn 0.1.0\" \"User Commands\"
packaging/arch/PKGBUILD: pkgver=0.1.0 instead of pkgver=@VERSION@
packaging/rpm/halvorn.spec: Version:        0.1.0 instead of Version: @VERSION@
")

string(FIND "${err}" "CMake Error" cut)
if(cut GREATER -1)
  string(SUBSTRING "${err}" 0 ${cut} report)
else()
  set(report "${err}")
endif()
string(STRIP "${report}" report)
string(STRIP "${expected}" expected)

if(result EQUAL 0)
  message(FATAL_ERROR "the check passed a tree with a stale version:\n${err}")
endif()
if(NOT report STREQUAL expected)
  message(FATAL_ERROR "the check reported:\n${report}\ninstead of:\n${expected}")
endif()
