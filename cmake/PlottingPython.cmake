# Finds a Python 3 that can draw the charts: one that imports matplotlib. The first python3 on PATH
# need not be it (a version manager's interpreter may come before the system's, which has
# python3-matplotlib), so each python3 found is asked in turn, and the ones that cannot are named.
# FindPython3 then takes the one chosen, so the project's other scripts run under it as well.

function(optimize_demo_imports_matplotlib result candidate)
  execute_process(COMMAND ${candidate} -c "import matplotlib"
    RESULT_VARIABLE status OUTPUT_QUIET ERROR_QUIET)
  if(NOT status EQUAL 0)
    set(${result} FALSE PARENT_SCOPE)
    set_property(GLOBAL APPEND PROPERTY optimize_demo_pythons_without_matplotlib ${candidate})
  endif()
endfunction()

find_program(OPTIMIZE_DEMO_PLOTTING_PYTHON NAMES python3
  VALIDATOR optimize_demo_imports_matplotlib
  DOC "A Python 3 interpreter that can import matplotlib, to draw the benchmarks' charts")

if(OPTIMIZE_DEMO_PLOTTING_PYTHON)
  set(Python3_EXECUTABLE ${OPTIMIZE_DEMO_PLOTTING_PYTHON})
else()
  get_property(tried GLOBAL PROPERTY optimize_demo_pythons_without_matplotlib)
  list(JOIN tried ", " tried)
  set(OPTIMIZE_DEMO_NO_CHARTS
    "no python3 here can import matplotlib (${tried} cannot); install python3-matplotlib")
  message(STATUS "No charts: ${OPTIMIZE_DEMO_NO_CHARTS}")
endif()
find_package(Python3 COMPONENTS Interpreter)
