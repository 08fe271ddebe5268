# A test whose tool this machine lacks is still registered, and reported as skipped with the
# package that brings the tool, so a run without it says what it did not check instead of
# quietly checking less. Where every tool is meant to be there (this project's CI, which sets
# OPTIMIZE_DEMO_NO_SKIPPED_TESTS in the environment before configuring), the same test fails
# instead: a skip there is a check lost, and a skip keeps a run green.

function(optimize_demo_skipped_test name package)
  if(DEFINED ENV{OPTIMIZE_DEMO_NO_SKIPPED_TESTS})
    add_test(NAME ${name} COMMAND ${CMAKE_COMMAND} -E echo
      "${name}: not run, needs ${package}, and OPTIMIZE_DEMO_NO_SKIPPED_TESTS allows no skip")
    set_tests_properties(${name} PROPERTIES WILL_FAIL TRUE)
    return()
  endif()
  add_test(NAME ${name} COMMAND ${CMAKE_COMMAND} -E echo "${name}: skipped, needs ${package}")
  set_tests_properties(${name} PROPERTIES SKIP_REGULAR_EXPRESSION ": skipped, needs ")
endfunction()
