# A test whose tool this machine lacks is still registered, and reported as skipped with the
# package that brings the tool, so a run without it says what it did not check instead of
# quietly checking less.

function(optimize_demo_skipped_test name package)
  add_test(NAME ${name} COMMAND ${CMAKE_COMMAND} -E echo "${name}: skipped, needs ${package}")
  set_tests_properties(${name} PROPERTIES SKIP_REGULAR_EXPRESSION ": skipped, needs ")
endfunction()
