# Has the compiler write down each function's frame size in bytes, for the storage report
# (instruments/storage_report.py) to read beside the code it disassembles.
#
# GCC writes a .su file per object it compiles, or, with link-time optimisation, per unit of the
# link step, beside the output (PROGRAM.ltransN.ltrans.su). Clang's -fstack-usage has no effect at
# a link-time-optimised link, so with Clang the sizes go into the program itself instead, in its
# .stack_sizes section; its driver does not pass that switch on to the link step, so it is given
# to the linker plugin directly. Only ELF toolchains are served: the report reads ELF programs.

function(optimize_demo_record_frame_sizes target)
  if(NOT CMAKE_SYSTEM_NAME STREQUAL "Linux")
    return()
  endif()
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    target_compile_options(${target} PRIVATE -fstack-usage)
    target_link_options(${target} PRIVATE -fstack-usage)
  elseif(CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    target_compile_options(${target} PRIVATE -fstack-size-section)
    set(at_the_link_step $<BOOL:$<TARGET_PROPERTY:INTERPROCEDURAL_OPTIMIZATION>>)
    target_link_options(${target} PRIVATE $<${at_the_link_step}:-Wl,-plugin-opt=-stack-size-section>)
  endif()
endfunction()
