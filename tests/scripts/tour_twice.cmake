# Runs the tour twice in one fresh folder: the second run meets the files the
# first one wrote and must give the same output, which must be EXPECTED.
#   -DQUILLBOX=program -DSCRIPT=tour.ls -DEXPECTED=file -DWORK=folder
include(${CMAKE_CURRENT_LIST_DIR}/output_difference.cmake)
file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${WORK}/host)
foreach(run first second)
  execute_process(COMMAND ${QUILLBOX} --host-dir host ${SCRIPT} WORKING_DIRECTORY ${WORK}
                  OUTPUT_VARIABLE out ERROR_VARIABLE err RESULT_VARIABLE status)
  if(NOT status STREQUAL "0" OR NOT err STREQUAL "")
    message(FATAL_ERROR "${run} run: status ${status}\n${err}")
  endif()
  qbx_output_difference(out difference)
  if(NOT difference STREQUAL "")
    message(FATAL_ERROR "${run} run differs from ${EXPECTED}:\n${difference}")
  endif()
endforeach()
