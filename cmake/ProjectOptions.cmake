# Compiler settings shared by every target of the project, kept on one interface target so they
# reach the project's own code and not the libraries it links.

add_library(optimize_demo_options INTERFACE)
target_compile_features(optimize_demo_options INTERFACE cxx_std_20)

if(MSVC)
  # /utf-8: the report's labels are UTF-8 literals, whatever the machine's code page.
  target_compile_options(optimize_demo_options INTERFACE /W4 /permissive- /utf-8)
else()
  target_compile_options(optimize_demo_options INTERFACE -Wall -Wextra -Wpedantic)
  # Valgrind 3.19 cannot read the DWARF 5 that clang 14 writes by default. Only where the build
  # asks for debug information: -gdwarf-4 alone asks for it, and would give it to Release too.
  include(DebugInformation)
  string(TOUPPER "${CMAKE_BUILD_TYPE}" build_type)
  optimize_demo_flags_give_debug_information(
    "${CMAKE_CXX_FLAGS} ${CMAKE_CXX_FLAGS_${build_type}}" asks_for_debug_information)
  if(asks_for_debug_information)
    target_compile_options(optimize_demo_options INTERFACE $<$<CXX_COMPILER_ID:Clang>:-gdwarf-4>)
  endif()
endif()

# Only these build types optimise, so only in them can a check of what the optimiser did (a call
# kept, an allocation removed) prove anything.
set(OPTIMIZE_DEMO_OPTIMISED_BUILDS Release RelWithDebInfo MinSizeRel)

if(OPTIMIZE_DEMO_SANITIZE AND OPTIMIZE_DEMO_SANITIZE_THREADS)
  message(FATAL_ERROR "AddressSanitizer and ThreadSanitizer cannot watch the same build: pick one")
endif()
if(OPTIMIZE_DEMO_SANITIZE)
  set(sanitize_flags -fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer)
elseif(OPTIMIZE_DEMO_SANITIZE_THREADS)
  set(sanitize_flags -fsanitize=thread)
endif()
if(sanitize_flags)
  target_compile_options(optimize_demo_options INTERFACE ${sanitize_flags})
  target_link_options(optimize_demo_options INTERFACE ${sanitize_flags})
endif()
# A sanitizer replaces the allocator, so nothing else that does (valgrind, a preloaded malloc) can
# watch the same run.
if(OPTIMIZE_DEMO_SANITIZE OR OPTIMIZE_DEMO_SANITIZE_THREADS)
  set(OPTIMIZE_DEMO_SANITIZED ON)
else()
  set(OPTIMIZE_DEMO_SANITIZED OFF)
endif()

# The compilers whose exact figures the checks pin (how many heap calls a routine keeps, how many
# instructions the pool adds over its floor): "gcc-12", "clang-14", or empty for any other,
# whose figures are printed and not judged.
set(OPTIMIZE_DEMO_PINNED_COMPILER "")
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_CXX_COMPILER_VERSION VERSION_GREATER_EQUAL 12
    AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 13)
  set(OPTIMIZE_DEMO_PINNED_COMPILER gcc-12)
elseif(CMAKE_CXX_COMPILER_ID STREQUAL "Clang"
    AND CMAKE_CXX_COMPILER_VERSION VERSION_GREATER_EQUAL 14
    AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 15)
  set(OPTIMIZE_DEMO_PINNED_COMPILER clang-14)
endif()
