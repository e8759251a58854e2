# Runs one script through quillbox in a fresh working folder and compares
# its standard output with EXPECTED, which every script has.
# Expected standard error and exit status: NAME.err next to the script, or
# nothing and 0; NAME.status holds another expected status. NAME.args holds
# options for quillbox, one a line (then hints are on).
#   -DQUILLBOX=program -DSCRIPT=NAME.ls -DMODE=plain|json|stdin -DEXPECTED=file -DWORK=folder
include(${CMAKE_CURRENT_LIST_DIR}/output_difference.cmake)
file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${WORK}/host)

# The host folder is given relative to the working folder, so replies that
# name it are the same on every machine. The scripts make the slips the
# hints are for on purpose, so hints are off (they have tests of their own).
get_filename_component(dir ${SCRIPT} DIRECTORY)
get_filename_component(name ${SCRIPT} NAME_WE)
if(EXISTS ${dir}/${name}.args)
  file(STRINGS ${dir}/${name}.args options)
  set(args --host-dir host ${options})
else()
  set(args --host-dir host --no-hints)
endif()
if(MODE STREQUAL "json")
  list(APPEND args --json)
endif()
if(MODE STREQUAL "stdin")
  execute_process(COMMAND ${QUILLBOX} ${args} WORKING_DIRECTORY ${WORK} INPUT_FILE ${SCRIPT}
                  OUTPUT_VARIABLE out ERROR_VARIABLE err RESULT_VARIABLE status)
else()
  execute_process(COMMAND ${QUILLBOX} ${args} ${SCRIPT} WORKING_DIRECTORY ${WORK}
                  OUTPUT_VARIABLE out ERROR_VARIABLE err RESULT_VARIABLE status)
endif()

set(want_err "")
set(want_status 0)
if(EXISTS ${dir}/${name}.err)
  file(READ ${dir}/${name}.err want_err)
  set(want_status 2)
endif()
if(EXISTS ${dir}/${name}.status)
  file(STRINGS ${dir}/${name}.status want_status)
endif()

set(failed FALSE)
if(NOT status STREQUAL "${want_status}")
  message(SEND_ERROR "exit status ${status}, expected ${want_status}")
  set(failed TRUE)
endif()
if(NOT err STREQUAL want_err)
  message(SEND_ERROR "standard error differs:\n--- got\n${err}--- expected\n${want_err}")
  set(failed TRUE)
endif()
if(NOT EXISTS "${EXPECTED}")
  message(FATAL_ERROR "no expected output for ${SCRIPT}: EXPECTED is \"${EXPECTED}\"")
endif()
qbx_output_difference(out difference)
if(NOT difference STREQUAL "")
  message(SEND_ERROR "standard output differs from ${EXPECTED}:\n${difference}")
  set(failed TRUE)
endif()
if(NOT failed)
  file(REMOVE_RECURSE ${WORK})
endif()
