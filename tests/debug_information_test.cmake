# Checks cmake/DebugInformation.cmake on a table of command lines:
#   cmake -P tests/debug_information_test.cmake
cmake_minimum_required(VERSION 3.25)
include(${CMAKE_CURRENT_LIST_DIR}/../cmake/DebugInformation.cmake)

# flags|whether they give debug information
set(cases
  "-O2 -g|ON"
  "-g -O2|ON"
  "-O2 -ggdb3|ON"
  "-O2 -gdwarf-4|ON"
  "-O2|OFF"
  "-O2 -g0|OFF"
  "-g -g0|OFF"
  "-g0 -g|ON"
  "-O2 -fno-gnu-unique|OFF"
  "|OFF")
set(failed 0)
foreach(case IN LISTS cases)
  string(REPLACE "|" ";" parts "${case}")
  list(GET parts 0 flags)
  list(GET parts 1 expected)
  optimize_demo_flags_give_debug_information("${flags}" found)
  if(NOT found STREQUAL expected)
    message(SEND_ERROR "\"${flags}\": gives debug information ${found}, expected ${expected}")
    set(failed 1)
  endif()
endforeach()
if(NOT failed)
  list(LENGTH cases count)
  message(STATUS "debug information: all ${count} command lines read as expected")
endif()
