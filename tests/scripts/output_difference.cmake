# Sets RESULT to what `diff -u` shows between the file EXPECTED and the text
# in the variable OUTPUT, a run's standard output, leaving that text in
# WORK/actual-output for a look after the run; "" when they are the same.
function(qbx_output_difference output result)
  file(READ ${EXPECTED} want)
  if(${output} STREQUAL want)
    set(${result} "" PARENT_SCOPE)
    return()
  endif()
  file(WRITE ${WORK}/actual-output "${${output}}")
  execute_process(COMMAND diff -u ${EXPECTED} ${WORK}/actual-output OUTPUT_VARIABLE difference)
  if(difference STREQUAL "")
    set(difference "(diff -u showed nothing)\n")
  endif()
  set(${result} "${difference}" PARENT_SCOPE)
endfunction()
