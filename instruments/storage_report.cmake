# The storage report: for each routine, its frame and the calls to the heap left in its optimised
# code, read back from the programs as built (storage_report.py), beside what one call of it
# allocates (allocations_per_call.cpp). The routines that main calls are read in the program; with
# the tests, the others, which the program leaves out, in the unit tests' program, which calls them
# all. Included before tests/, which registers the report's tests with what this file sets:
#   OPTIMIZE_DEMO_STORAGE_REPORT   the command, measurer included; unset where it cannot report
#   OPTIMIZE_DEMO_STORAGE_MISSING  the packages it lacks, where only those stop it
#   storage_routines, storage_programs, storage_compiler   what it reads, and with what compiler
#
# x86-64 ELF programs built by GCC or Clang with optimisation only: the report reads x86-64 code,
# unoptimised code keeps every call, and a sanitizer adds its own. With OPTIMIZE_DEMO_REMARKS the report is part of every build,
# printed once the programs are linked.

find_program(OBJDUMP_PROGRAM objdump)
if(NOT (CMAKE_SYSTEM_NAME STREQUAL "Linux" AND NOT CMAKE_CROSSCOMPILING
    AND CMAKE_SYSTEM_PROCESSOR MATCHES "^(x86_64|AMD64|amd64)$"
    AND CMAKE_CXX_COMPILER_ID MATCHES "^(GNU|Clang)$"
    AND CMAKE_BUILD_TYPE IN_LIST OPTIMIZE_DEMO_OPTIMISED_BUILDS AND NOT OPTIMIZE_DEMO_SANITIZED))
  return()
endif()
if(NOT (Python3_Interpreter_FOUND AND OBJDUMP_PROGRAM))
  set(OPTIMIZE_DEMO_STORAGE_MISSING "python3 and binutils")
  return()
endif()

set(storage_routines processPersonNew sliceEscape sliceNoEscape createPersonNew releasePerson)
set(storage_programs $<TARGET_FILE:optimize_demo>)
set(storage_measures "")
if(BUILD_TESTING)
  list(APPEND storage_routines
    describePerson growSequence reserveSequence reuseSequence
    localBox escapingBox localText escapingText localSequence
    createPersonThisThread releasePersonThisThread createPersonShared releasePersonShared)
  list(APPEND storage_programs $<TARGET_FILE:optimize_demo_tests>)
  set(storage_measures --measured-by $<TARGET_FILE:allocations_per_call>)
endif()
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  set(storage_compiler "g++ ${CMAKE_CXX_COMPILER_VERSION}")
else()
  set(storage_compiler "clang++ ${CMAKE_CXX_COMPILER_VERSION}")
endif()
set(OPTIMIZE_DEMO_STORAGE_REPORT ${Python3_EXECUTABLE}
  ${CMAKE_CURRENT_LIST_DIR}/storage_report.py ${storage_measures})

if(OPTIMIZE_DEMO_REMARKS)
  set(in_every_build ALL)
endif()
add_custom_target(storage_report ${in_every_build}
  COMMAND ${OPTIMIZE_DEMO_STORAGE_REPORT} ${storage_routines} -- ${storage_programs}
  USES_TERMINAL
  COMMENT "Frames and heap calls left in each routine's optimised code")
add_dependencies(storage_report optimize_demo)
if(BUILD_TESTING)
  add_dependencies(storage_report optimize_demo_tests allocations_per_call)
endif()
