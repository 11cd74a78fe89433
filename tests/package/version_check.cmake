# One version: the project version in CMakeLists.txt is the one of the latest
# entries in changelog and NEWS, and the man page, the PKGBUILD and the RPM
# spec take it from the build instead of naming one of their own. Reports every breach.
# cmake -DSOURCE_DIR=<tree> -DVERSION=<project version> -P version_check.cmake
cmake_minimum_required(VERSION 3.25)

set(breaches "")
function(first_line file out)
  file(STRINGS "${SOURCE_DIR}/${file}" line LIMIT_COUNT 1)
  string(REPLACE "\\;" ";" line "${line}")
  set(${out} "${line}" PARENT_SCOPE)
endfunction()

first_line(changelog line)
if(NOT line MATCHES "^halvorn \\(([^)]+)\\) " OR NOT CMAKE_MATCH_1 STREQUAL VERSION)
  string(APPEND breaches "changelog: the latest entry is not for ${VERSION}: ${line}\n")
endif()
first_line(NEWS line)
if(NOT line MATCHES "^Halvorn ([^ ]+) " OR NOT CMAKE_MATCH_1 STREQUAL VERSION)
  string(APPEND breaches "NEWS: the latest entry is not for ${VERSION}: ${line}\n")
endif()
file(STRINGS "${SOURCE_DIR}/docs/halvorn.1.in" header REGEX "^\\.TH ")
if(NOT header MATCHES "\"Halvorn @PROJECT_VERSION@\"")
  string(APPEND breaches "docs/halvorn.1.in: the .TH line names no @PROJECT_VERSION@: ${header}\n")
endif()
file(STRINGS "${SOURCE_DIR}/packaging/arch/PKGBUILD" pkgver REGEX "^pkgver=")
if(NOT pkgver STREQUAL "pkgver=@VERSION@")
  string(APPEND breaches "packaging/arch/PKGBUILD: ${pkgver} instead of pkgver=@VERSION@\n")
endif()
file(STRINGS "${SOURCE_DIR}/packaging/rpm/halvorn.spec" rpmver REGEX "^Version:")
if(NOT rpmver MATCHES "^Version: +@VERSION@$")
  string(APPEND breaches "packaging/rpm/halvorn.spec: ${rpmver} instead of Version: @VERSION@\n")
endif()

if(breaches)
  message("${breaches}")
  message(FATAL_ERROR "the version is not taken from CMakeLists.txt everywhere")
endif()
