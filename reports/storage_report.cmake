# The storage report: for each routine, its frame and the calls to the heap left in its optimised
# code, read back from the programs as built (storage_report.py), beside what one call of it
# allocates (allocations_per_call.cpp). The routines that main calls are read in the program; with
# the tests, the others, which the program leaves out, in the unit tests' program, which calls them
# all. Included before tests/, which registers the report's tests with what this file sets:
#   OPTIMIZE_DEMO_STORAGE_REPORT   the command, measurer included; unset where it cannot report
#   OPTIMIZE_DEMO_STORAGE_MISSING  the packages it lacks, where only those stop it
#   storage_routines, storage_programs, storage_compiler   what it reads, and with what compiler
#   storage_notes                  the options for its notes on source lines, where it can give them
#
# x86-64 ELF programs built by GCC or Clang with optimisation only: the report reads x86-64 code,
# unoptimised code keeps every call, and a sanitizer adds its own. With debug information (-g) it
# also names the source line of each heap call, and what a run under DHAT allocated there. With
# OPTIMIZE_DEMO_REMARKS the report is part of every build, printed once the programs are linked.

if(NOT (CMAKE_SYSTEM_NAME STREQUAL "Linux" AND NOT CMAKE_CROSSCOMPILING
    AND CMAKE_SYSTEM_PROCESSOR MATCHES "^(x86_64|AMD64|amd64)$"
    AND CMAKE_CXX_COMPILER_ID MATCHES "^(GNU|Clang)$" AND NOT OPTIMIZE_DEMO_SANITIZED))
  return()
endif()
if(NOT CMAKE_BUILD_TYPE IN_LIST OPTIMIZE_DEMO_OPTIMISED_BUILDS)
  # Asked for by name in such a build, the report says why it has nothing to say.
  add_custom_target(storage_report
    COMMAND ${CMAKE_COMMAND} -E echo "storage_report: this build is not optimised \
(CMAKE_BUILD_TYPE is '${CMAKE_BUILD_TYPE}'), so its code keeps every call the source makes and \
says nothing of what an optimiser removes: configure with -DCMAKE_BUILD_TYPE=RelWithDebInfo"
    COMMAND ${CMAKE_COMMAND} -E false
    VERBATIM)
  return()
endif()
find_program(LDD_PROGRAM ldd)
find_program(CXXFILT_PROGRAM c++filt)
if(NOT (OPTIMIZE_DEMO_ELF_PYTHON AND CXXFILT_PROGRAM AND LDD_PROGRAM))
  set(OPTIMIZE_DEMO_STORAGE_MISSING "python3-pyelftools, python3-capstone and binutils")
  return()
endif()

set(storage_routines ${OPTIMIZE_DEMO_MAIN_ROUTINES})
set(storage_programs $<TARGET_FILE:optimize_demo>)
set(storage_measures "")
# The run the notes set beside each line: the program itself, or, with the tests, the program
# that calls each routine once.
set(storage_run $<TARGET_FILE:optimize_demo>)
if(optimize_demo_testing)
  list(APPEND storage_routines
    describePerson growSequence reserveSequence reuseSequence
    localBox escapingBox localText escapingText localSequence
    createPersonThisThread releasePersonThisThread createPersonShared releasePersonShared)
  list(APPEND storage_programs $<TARGET_FILE:optimize_demo_tests>)
  set(storage_measures --measured-by $<TARGET_FILE:allocations_per_call>)
  set(storage_run $<TARGET_FILE:allocations_per_call>)
endif()
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  set(storage_compiler "g++ ${CMAKE_CXX_COMPILER_VERSION}")
else()
  set(storage_compiler "clang++ ${CMAKE_CXX_COMPILER_VERSION}")
endif()
set(OPTIMIZE_DEMO_STORAGE_REPORT ${OPTIMIZE_DEMO_ELF_PYTHON}
  ${PROJECT_SOURCE_DIR}/instruments/storage_report.py ${storage_measures})
# The report as the gate of optimize_demo_add_no_heap_test runs it in this build.
set(OPTIMIZE_DEMO_STORAGE_REPORT_COMMAND ${OPTIMIZE_DEMO_ELF_PYTHON}
  ${PROJECT_SOURCE_DIR}/instruments/storage_report.py)
# Without link-time optimisation GCC writes each object's frame sizes beside the object, in the
# build folder of its target, where the report is told to look.
set(OPTIMIZE_DEMO_FRAME_SIZES_BESIDE_OBJECTS OFF)
if(NOT CMAKE_INTERPROCEDURAL_OPTIMIZATION AND CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  set(OPTIMIZE_DEMO_FRAME_SIZES_BESIDE_OBJECTS ON)
  list(APPEND OPTIMIZE_DEMO_STORAGE_REPORT --stack-usage-under ${CMAKE_BINARY_DIR}/escape)
endif()

# The notes on source lines need the debug information, and their run needs valgrind.
string(TOUPPER "${CMAKE_BUILD_TYPE}" build_type)
find_program(VALGRIND_PROGRAM valgrind)
include(DebugInformation)
optimize_demo_flags_give_debug_information("${CMAKE_CXX_FLAGS} ${CMAKE_CXX_FLAGS_${build_type}}"
  storage_debug_information)
if(storage_debug_information)
  set(storage_notes --notes --source-root ${PROJECT_SOURCE_DIR})
  if(VALGRIND_PROGRAM)
    list(APPEND storage_notes --run ${storage_run})
  endif()
else()
  set(storage_notes_missing COMMAND ${CMAKE_COMMAND} -E echo "storage_report: the notes on \
source lines need debug information: configure with -DCMAKE_BUILD_TYPE=RelWithDebInfo")
endif()

if(OPTIMIZE_DEMO_REMARKS)
  set(in_every_build ALL)
endif()
add_custom_target(storage_report ${in_every_build}
  COMMAND ${OPTIMIZE_DEMO_STORAGE_REPORT} ${storage_notes} ${storage_routines} -- ${storage_programs}
  ${storage_notes_missing}
  WORKING_DIRECTORY ${PROJECT_SOURCE_DIR}
  USES_TERMINAL
  VERBATIM
  COMMENT "Frames and heap calls left in each routine's optimised code")
add_dependencies(storage_report optimize_demo)
if(optimize_demo_testing)
  add_dependencies(storage_report optimize_demo_tests allocations_per_call)
endif()
