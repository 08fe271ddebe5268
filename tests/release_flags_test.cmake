# Checks that a Release build of the project asks for no debug information, with the compiler
# given: an option added for the debug information of other builds must not bring it here.
#   cmake -DSOURCE=DIR -DCOMPILER=PATH -P tests/release_flags_test.cmake
cmake_minimum_required(VERSION 3.25)
string(RANDOM LENGTH 8 suffix)
set(build ${CMAKE_CURRENT_BINARY_DIR}/release_flags_${suffix})
execute_process(
  COMMAND ${CMAKE_COMMAND} -S ${SOURCE} -B ${build} -G Ninja -DCMAKE_BUILD_TYPE=Release
    -DCMAKE_CXX_COMPILER=${COMPILER} -DBUILD_TESTING=OFF -DCMAKE_EXPORT_COMPILE_COMMANDS=ON
  OUTPUT_QUIET RESULT_VARIABLE configured)
if(NOT configured EQUAL 0)
  file(REMOVE_RECURSE ${build})
  message(FATAL_ERROR "a Release build with ${COMPILER} did not configure")
endif()
file(READ ${build}/compile_commands.json commands)
file(REMOVE_RECURSE ${build})
string(JSON count LENGTH "${commands}")
math(EXPR last "${count} - 1")
set(failed 0)
foreach(index RANGE ${last})
  string(JSON command GET "${commands}" ${index} command)
  string(JSON file GET "${commands}" ${index} file)
  if(command MATCHES " -g[^ ]*")
    message(SEND_ERROR "${file}: a Release build compiles it with ${CMAKE_MATCH_0}")
    set(failed 1)
  endif()
endforeach()
if(NOT failed)
  message(STATUS "${count} Release compile commands, none asking for debug information")
endif()
