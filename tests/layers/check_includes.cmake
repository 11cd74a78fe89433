# Which folders of src/ each folder's sources may include: the one place
# these rules are written. Every library shares src/ as its include root, so
# a header-only include across a layer compiles and links; this check is
# what stops it.
#
#   cmake -DSRC_DIR=<src> -P check_includes.cmake
#
# Prints one line per include that breaks a rule and fails when there is one.
# A folder of the table that does not exist is fine; a folder of src/ that
# is not in the table is an error (new folders state their rules here).

cmake_minimum_required(VERSION 3.25)

# <folder>:<folders it may include besides itself>
set(rules
  "base:"
  "text:base"
  "term:base text"
  "tui:base text"
  "app:base"
  "ui:base tui app text"
  "backup:base app term"
  "main:base text term tui app ui backup")

if(NOT SRC_DIR OR NOT IS_DIRECTORY "${SRC_DIR}")
  message(FATAL_ERROR "SRC_DIR must name the source folder (got '${SRC_DIR}')")
endif()

set(known "")
foreach(rule IN LISTS rules)
  string(REPLACE ":" ";" parts "${rule}")
  list(GET parts 0 folder)
  list(APPEND known "${folder}")
  set(allowed "")
  list(LENGTH parts count)
  if(count GREATER 1)
    list(GET parts 1 deps)
    string(REPLACE " " ";" allowed "${deps}")
  endif()
  set("allowed_${folder}" "${allowed}")
endforeach()

set(violations 0)
macro(violation text)
  message(NOTICE "${text}")
  math(EXPR violations "${violations} + 1")
endmacro()

file(GLOB entries RELATIVE "${SRC_DIR}" "${SRC_DIR}/*")
list(SORT entries)
foreach(folder IN LISTS entries)
  if(NOT IS_DIRECTORY "${SRC_DIR}/${folder}")
    continue()
  endif()
  if(NOT folder IN_LIST known)
    violation("src/${folder}: a folder with no rule in tests/layers/check_includes.cmake")
    continue()
  endif()
  file(GLOB_RECURSE files RELATIVE "${SRC_DIR}" "${SRC_DIR}/${folder}/*.hpp" "${SRC_DIR}/${folder}/*.h"
       "${SRC_DIR}/${folder}/*.cpp")
  list(SORT files)
  foreach(file IN LISTS files)
    file(STRINGS "${SRC_DIR}/${file}" lines REGEX "^[ \t]*#[ \t]*include[ \t]*[\"<]")
    foreach(line IN LISTS lines)
      if(NOT line MATCHES "^[ \t]*#[ \t]*include[ \t]*([\"<])([^\">]+)[\">]")
        continue()
      endif()
      set(quoted "${CMAKE_MATCH_1}")
      set(path "${CMAKE_MATCH_2}")
      if(NOT path MATCHES "/")
        # A file of the same folder, or a system header.
        continue()
      endif()
      string(REGEX REPLACE "/.*" "" target "${path}")
      if(target STREQUAL "..")
        violation("src/${file}: includes \"${path}\": reach another folder by its name, not by ..")
        continue()
      endif()
      if(NOT target IN_LIST known)
        if(quoted STREQUAL "\"")
          violation("src/${file}: includes \"${path}\", which is in no folder of src")
        endif()
        continue()  # <sys/stat.h> and the like
      endif()
      if(target STREQUAL folder OR target IN_LIST "allowed_${folder}")
        continue()
      endif()
      string(REPLACE ";" ", " may "${allowed_${folder}}")
      if(may STREQUAL "")
        set(may "nothing")
      endif()
      violation("src/${file}: includes \"${path}\": ${folder} may include ${may}")
    endforeach()
  endforeach()
endforeach()

if(violations GREATER 0)
  message(FATAL_ERROR "${violations} include(s) across the layers' rules")
endif()
