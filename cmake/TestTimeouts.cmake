# A timeout for every test that has none of its own, so that a test that hangs fails in any build,
# with or without a preset (whose timeout applies only to runs through it).

# Gives each test of the calling directory that sets no TIMEOUT one of `seconds`. Deferred to the
# end of that directory's CMakeLists.txt, so it sees every test the file adds, wherever it calls
# this.
function(optimize_demo_default_test_timeout seconds)
  # Through EVAL, so that the call keeps the value of `seconds`: a deferred call's arguments are
  # read when it runs, where this function's variables are gone.
  cmake_language(EVAL CODE "cmake_language(DEFER CALL _optimize_demo_apply_test_timeout ${seconds})")
endfunction()

function(_optimize_demo_apply_test_timeout seconds)
  get_directory_property(tests TESTS)
  foreach(test IN LISTS tests)
    get_test_property(${test} TIMEOUT timeout)
    if(NOT timeout)
      set_tests_properties(${test} PROPERTIES TIMEOUT ${seconds})
    endif()
  endforeach()
endfunction()
