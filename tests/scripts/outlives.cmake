# fxhost check on a library whose functions start a process that leaves the
# child's session: the check must fail with output matching EXPECT, and no
# process the library started may be left once it has ended. The process, if
# it started, writes its id to a file of this test's folder; one found alive
# is ended here, by that id, and the test fails.
#   TOOL, LIBRARY, EXPECT, WORKDIR
file(REMOVE_RECURSE ${WORKDIR})
file(MAKE_DIRECTORY ${WORKDIR})
set(pid_file ${WORKDIR}/grandchild.pid)
set(ENV{FX_GRANDCHILD_PID_FILE} ${pid_file})
include(${CMAKE_CURRENT_LIST_DIR}/fx_run_tool.cmake)
fx_run_tool(problem RC 1 EXPECT "${EXPECT}" OUTPUT out WORKDIR ${WORKDIR} LABEL "fxhost check"
            COMMAND ${TOOL} check --allow-foreign --timeout 3 ${LIBRARY})
# The process writes its id once it runs; give it the time to.
execute_process(COMMAND ${CMAKE_COMMAND} -E sleep 1)
if(EXISTS ${pid_file})
  file(STRINGS ${pid_file} pid LIMIT_COUNT 1)
  if(pid MATCHES "^[0-9]+$" AND EXISTS /proc/${pid})
    execute_process(COMMAND kill -KILL ${pid})
    string(APPEND problem "\nprocess ${pid}, which the library started, outlived the check\n${out}")
  endif()
endif()
file(REMOVE_RECURSE ${WORKDIR})
if(NOT problem STREQUAL "")
  message(FATAL_ERROR "${problem}")
endif()
message(STATUS "${out}")
