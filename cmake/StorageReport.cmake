# The storage report: for each routine, its frame and the calls to the heap left in its optimised
# code, read back from the programs as built (instruments/storage_report.py), beside what one call
# of it allocates. The routines that main calls are read in the program; the others, which the
# program leaves out, in the unit tests' program, which calls them all.
#
# ELF programs built by GCC or Clang with optimisation only: unoptimised code keeps every call,
# and a sanitizer adds its own. With OPTIMIZE_DEMO_REMARKS the report is part of every build,
# printed once the programs are linked.

find_program(OBJDUMP_PROGRAM objdump)
if(NOT (CMAKE_SYSTEM_NAME STREQUAL "Linux" AND NOT CMAKE_CROSSCOMPILING
    AND CMAKE_CXX_COMPILER_ID MATCHES "^(GNU|Clang)$"
    AND CMAKE_BUILD_TYPE IN_LIST OPTIMIZE_DEMO_OPTIMISED_BUILDS AND NOT OPTIMIZE_DEMO_SANITIZED))
  return()
endif()
if(NOT (Python3_Interpreter_FOUND AND OBJDUMP_PROGRAM))
  optimize_demo_skipped_test(storage_report "python3 and binutils")
  optimize_demo_skipped_test(storage_report_script "python3 and binutils")
  return()
endif()

set(storage_routines processPersonNew sliceEscape sliceNoEscape createPersonNew releasePerson)
set(storage_programs $<TARGET_FILE:optimize_demo>)
set(storage_measures "")
if(TARGET optimize_demo_tests AND TARGET allocations_per_call)
  list(APPEND storage_routines
    describePerson growSequence reserveSequence reuseSequence
    localBox escapingBox localText escapingText localSequence
    createPersonThisThread releasePersonThisThread createPersonShared releasePersonShared)
  list(APPEND storage_programs $<TARGET_FILE:optimize_demo_tests>)
  set(storage_measures --measured-by $<TARGET_FILE:allocations_per_call>)
endif()
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  set(compiler "g++ ${CMAKE_CXX_COMPILER_VERSION}")
else()
  set(compiler "clang++ ${CMAKE_CXX_COMPILER_VERSION}")
endif()
set(storage_report ${Python3_EXECUTABLE} ${PROJECT_SOURCE_DIR}/instruments/storage_report.py
  ${storage_measures})

if(OPTIMIZE_DEMO_REMARKS)
  set(in_every_build ALL)
endif()
add_custom_target(storage_report ${in_every_build}
  COMMAND ${storage_report} ${storage_routines} -- ${storage_programs}
  USES_TERMINAL
  COMMENT "Frames and heap calls left in each routine's optimised code")
add_dependencies(storage_report optimize_demo)

if(TARGET optimize_demo_tests AND TARGET allocations_per_call)
  add_dependencies(storage_report optimize_demo_tests allocations_per_call)
  # Whether a compiler removes localText's allocation was measured for these two; another
  # version's report is printed, not judged on it.
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_CXX_COMPILER_VERSION VERSION_GREATER_EQUAL 12
      AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 13)
    set(local_text_sites --expect-sites=localText=1)
  elseif(CMAKE_CXX_COMPILER_ID STREQUAL "Clang"
      AND CMAKE_CXX_COMPILER_VERSION VERSION_GREATER_EQUAL 14
      AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 15)
    set(local_text_sites --expect-sites=localText=0)
  endif()
  add_test(NAME storage_report
    COMMAND ${storage_report} --check --expect-sites=localBox=0 ${local_text_sites}
      "--compiler=${compiler}"
      ${storage_routines} -- ${storage_programs})
endif()

add_test(NAME storage_report_script
  COMMAND ${Python3_EXECUTABLE} ${PROJECT_SOURCE_DIR}/tests/storage_report_test.py
    $<TARGET_FILE:optimize_demo>)
