# Runs a no-heap gate that is expected to fail, for optimize_demo_add_no_heap_test(... FAILS_WITH):
# the test passes only when the gate exits 1, its "found", with output that matches `expected`.
# Any other exit fails it, 2 above all: the gate's own error (a routine renamed away, a stale
# vouch) must never pass as the failure a test expects.
#   cmake -D "expected=REGEX" -P NoHeapExpectFailure.cmake -- COMMAND...
set(command "")
set(after_separator FALSE)
math(EXPR last "${CMAKE_ARGC} - 1")
foreach(index RANGE ${last})
  if(after_separator)
    list(APPEND command "${CMAKE_ARGV${index}}")
  elseif(CMAKE_ARGV${index} STREQUAL "--")
    set(after_separator TRUE)
  endif()
endforeach()
if(NOT command)
  message(FATAL_ERROR "NoHeapExpectFailure.cmake: give the gate's command after --")
endif()
execute_process(COMMAND ${command} RESULT_VARIABLE status OUTPUT_VARIABLE said
  ERROR_VARIABLE complained)
execute_process(COMMAND ${CMAKE_COMMAND} -E echo_append "${said}${complained}")
if(NOT status STREQUAL "1")
  message(FATAL_ERROR "the gate exited with status ${status}, not 1: it did not find the route "
    "this test expects it to fail on")
endif()
if(NOT said MATCHES "${expected}")
  message(FATAL_ERROR "the gate failed, but its output does not match: ${expected}")
endif()
