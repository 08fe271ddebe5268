# Checks that a test whose tool is missing is skipped in a reader's build and fails where
# OPTIMIZE_DEMO_NO_SKIPPED_TESTS is set, for the project's own skipped tests and for the gate a
# reader adds (cmake/SkippedTest.cmake, cmake/NoHeapTest.cmake), on a project that has neither
# tool:
#   cmake -P tests/skipped_tests_test.cmake
cmake_minimum_required(VERSION 3.25)
get_filename_component(cmake_folder ${CMAKE_CURRENT_LIST_DIR}/../cmake ABSOLUTE)
string(RANDOM LENGTH 8 suffix)
set(work ${CMAKE_CURRENT_BINARY_DIR}/skipped_tests_test_${suffix})
file(MAKE_DIRECTORY ${work}/source)
file(WRITE ${work}/source/CMakeLists.txt "cmake_minimum_required(VERSION 3.25)
project(without_tools NONE)
enable_testing()
include(${cmake_folder}/SkippedTest.cmake)
include(${cmake_folder}/NoHeapTest.cmake)
optimize_demo_skipped_test(needs_a_tool a-package)
optimize_demo_add_no_heap_test(gate a_target a_routine)
")

# (environment, tests skipped, tests failed): each test skipped, or each failed.
set(failed 0)
foreach(case "reader|2|0" "ci|0|2")
  string(REPLACE "|" ";" parts "${case}")
  list(GET parts 0 where)
  list(GET parts 1 expected_skips)
  list(GET parts 2 expected_failures)
  if(where STREQUAL "ci")
    set(environment OPTIMIZE_DEMO_NO_SKIPPED_TESTS=1)
  else()
    set(environment --unset=OPTIMIZE_DEMO_NO_SKIPPED_TESTS)
  endif()
  execute_process(COMMAND ${CMAKE_COMMAND} -E env ${environment}
      ${CMAKE_COMMAND} -S ${work}/source -B ${work}/${where}
    OUTPUT_QUIET RESULT_VARIABLE configured)
  execute_process(COMMAND ${CMAKE_CTEST_COMMAND} --test-dir ${work}/${where}
    OUTPUT_VARIABLE said ERROR_VARIABLE said)
  string(REGEX MATCHALL "[*]+Skipped" skips "${said}")
  list(LENGTH skips skipped)
  string(REGEX MATCH "([0-9]+) tests failed out of 2" ran "${said}")
  if(NOT configured EQUAL 0 OR NOT skipped EQUAL expected_skips
      OR NOT "${CMAKE_MATCH_1}" STREQUAL "${expected_failures}")
    message(SEND_ERROR "${where}: expected ${expected_skips} skipped and ${expected_failures} "
      "failed of 2, ctest said:\n${said}")
    set(failed 1)
  endif()
endforeach()
file(REMOVE_RECURSE ${work})
if(NOT failed)
  message(STATUS "a missing tool skips a reader's test and fails CI's, for both kinds of test")
endif()
