# optimize_demo_add_no_heap_test(NAME TARGET [ROUTINE...] [MARKED] [TRUST VOUCH...]
#                                [ALLOW_THROWING] [FAILS_WITH REGEX])
#
# Adds the test NAME, which fails when a routine of TARGET can reach the heap (operator new or
# delete, malloc and its family) on a path its optimised code keeps, printing a compiler's error
# at each source line where a route to the heap leaves the reader's code (for a virtual call, the
# overrider's line). The routines are each ROUTINE named, and with MARKED each routine that
# TARGET's marks name (optimize_demo/no_heap.h, from the target optimize_demo::no_heap_marks),
# with the vouches those marks make: no list of names to keep in sync with the code, and a
# renamed routine is a compile error. A call whose target the code does not say fails the test
# too, unless a VOUCH of TRUST covers it (CALLEE, CALLER->CALLEE or FILE:LINE->CALLEE, as --trust
# takes them); routes that run only on the way to throwing fail it unless ALLOW_THROWING is
# given. With FAILS_WITH the test expects the gate to fail: it passes only when the gate exits 1
# with output matching REGEX, never on the gate's own error (exit 2). TARGET must be built
# optimised, with debug information for the lines.
#
# OPTIMIZE_DEMO_STORAGE_REPORT_COMMAND names the report: the package's config sets it to the
# installed command, where one was installed; without it the test is skipped, saying why, or
# fails where OPTIMIZE_DEMO_NO_SKIPPED_TESTS is set in the environment as CMake configures: a
# build that must check every routine (a CI) cannot then stay green without its gate.
function(optimize_demo_add_no_heap_test name target)
  cmake_parse_arguments(PARSE_ARGV 2 gate "ALLOW_THROWING;MARKED" "FAILS_WITH" "TRUST")
  if(NOT OPTIMIZE_DEMO_STORAGE_REPORT_COMMAND)
    set(needs "needs optimize-demo-storage-report (python3-pyelftools, python3-capstone)")
    if(DEFINED ENV{OPTIMIZE_DEMO_NO_SKIPPED_TESTS})
      add_test(NAME ${name} COMMAND ${CMAKE_COMMAND} -E echo
        "${name}: not run, ${needs}, and OPTIMIZE_DEMO_NO_SKIPPED_TESTS allows no skip")
      set_tests_properties(${name} PROPERTIES WILL_FAIL TRUE)
    else()
      add_test(NAME ${name} COMMAND ${CMAKE_COMMAND} -E echo "${name}: skipped, ${needs}")
      set_tests_properties(${name} PROPERTIES SKIP_REGULAR_EXPRESSION ": skipped, needs ")
    endif()
    return()
  endif()
  if(NOT gate_UNPARSED_ARGUMENTS AND NOT gate_MARKED)
    message(FATAL_ERROR
      "optimize_demo_add_no_heap_test(${name}): name the routines to check, or give MARKED")
  endif()
  set(options --no-heap --source-root ${CMAKE_SOURCE_DIR})
  if(gate_MARKED)
    list(APPEND options --marked)
  endif()
  foreach(trusted IN LISTS gate_TRUST)
    list(APPEND options --trust ${trusted})
  endforeach()
  if(gate_ALLOW_THROWING)
    list(APPEND options --allow-throwing)
  endif()
  set(gate ${OPTIMIZE_DEMO_STORAGE_REPORT_COMMAND} ${options} ${gate_UNPARSED_ARGUMENTS}
    -- $<TARGET_FILE:${target}>)
  if(DEFINED gate_FAILS_WITH)
    add_test(NAME ${name}
      COMMAND ${CMAKE_COMMAND} "-Dexpected=${gate_FAILS_WITH}"
        -P ${CMAKE_CURRENT_FUNCTION_LIST_DIR}/NoHeapExpectFailure.cmake -- ${gate})
  else()
    add_test(NAME ${name} COMMAND ${gate})
  endif()
endfunction()
