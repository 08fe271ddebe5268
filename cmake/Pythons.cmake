# Finds the Python 3 interpreters that the scripts need: one that imports matplotlib, to draw the
# charts, and one that imports pyelftools and capstone, to read programs for the storage report.
# The first python3 on PATH need not be either (a version manager's interpreter may come before
# the system's, which has Debian's python3-* packages), so each python3 found is asked in turn.
# FindPython3 then takes the charts' one, so the project's other scripts run under it as well.

# Whether `candidate` imports every module in optimize_demo_wanted_modules, set by the caller.
function(optimize_demo_imports_wanted result candidate)
  list(JOIN optimize_demo_wanted_modules ", " modules)
  execute_process(COMMAND ${candidate} -c "import ${modules}"
    RESULT_VARIABLE status OUTPUT_QUIET ERROR_QUIET)
  if(NOT status EQUAL 0)
    set(${result} FALSE PARENT_SCOPE)
  endif()
endfunction()

set(optimize_demo_wanted_modules matplotlib)
find_program(OPTIMIZE_DEMO_PLOTTING_PYTHON NAMES python3
  VALIDATOR optimize_demo_imports_wanted
  DOC "A Python 3 interpreter that can import matplotlib, to draw the benchmarks' charts")

set(optimize_demo_wanted_modules elftools capstone)
find_program(OPTIMIZE_DEMO_ELF_PYTHON NAMES python3
  VALIDATOR optimize_demo_imports_wanted
  DOC "A Python 3 interpreter that can import elftools and capstone, for the storage report")

if(OPTIMIZE_DEMO_PLOTTING_PYTHON)
  set(Python3_EXECUTABLE ${OPTIMIZE_DEMO_PLOTTING_PYTHON})
else()
  set(OPTIMIZE_DEMO_NO_CHARTS "no python3 here can import matplotlib; install python3-matplotlib")
  message(STATUS "No charts: ${OPTIMIZE_DEMO_NO_CHARTS}")
endif()
find_package(Python3 COMPONENTS Interpreter)
