# Whether compiler flags ask for debug information, which the storage report's notes on source
# lines read.

# Sets `result` to ON when `flags` (a command line's options, as one string) ask for debug
# information: the last of its -g options decides, as with the compiler, and -g0 turns it off.
function(optimize_demo_flags_give_debug_information flags result)
  string(REGEX MATCHALL "(^| )-g[^ ]*" debug_options " ${flags}")
  set(${result} OFF PARENT_SCOPE)
  if(debug_options)
    list(POP_BACK debug_options last)
    string(STRIP "${last}" last)
    if(NOT last STREQUAL "-g0")
      set(${result} ON PARENT_SCOPE)
    endif()
  endif()
endfunction()
