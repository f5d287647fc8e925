# fxhost check on a library whose functions start a process that leaves the
# child's session: the check must fail with output matching EXPECT, and no
# process the library started may be left once it has ended. The process is
# found by the id it writes to a file of this test's folder or, given MARKER,
# by the name it gives itself (a library that can make no call to open a
# file cannot say who it started otherwise). One found alive is ended here,
# by its id, and the test fails.
#   TOOL, LIBRARY, EXPECT, WORKDIR [, MARKER]
file(REMOVE_RECURSE ${WORKDIR})
file(MAKE_DIRECTORY ${WORKDIR})
set(pid_file ${WORKDIR}/grandchild.pid)
set(ENV{FX_GRANDCHILD_PID_FILE} ${pid_file})
include(${CMAKE_CURRENT_LIST_DIR}/fx_run_tool.cmake)
fx_run_tool(problem RC 1 EXPECT "${EXPECT}" OUTPUT out WORKDIR ${WORKDIR} LABEL "fxhost check"
            COMMAND ${TOOL} check --allow-foreign --timeout 5 ${LIBRARY})
# The process writes its id, or names itself, once it runs; give it the time to.
execute_process(COMMAND ${CMAKE_COMMAND} -E sleep 1)
set(survivors)
if(DEFINED MARKER)
  file(GLOB names /proc/[0-9]*/comm)
  foreach(name IN LISTS names)
    if(EXISTS ${name})
      file(STRINGS ${name} comm LIMIT_COUNT 1)
      if(comm STREQUAL MARKER)
        string(REGEX REPLACE "^/proc/([0-9]+)/comm$" "\\1" pid ${name})
        list(APPEND survivors ${pid})
      endif()
    endif()
  endforeach()
elseif(EXISTS ${pid_file})
  file(STRINGS ${pid_file} pid LIMIT_COUNT 1)
  if(pid MATCHES "^[0-9]+$" AND EXISTS /proc/${pid})
    list(APPEND survivors ${pid})
  endif()
endif()
foreach(pid IN LISTS survivors)
  execute_process(COMMAND kill -KILL ${pid})
  string(APPEND problem "\nprocess ${pid}, which the library started, outlived the check")
endforeach()
file(REMOVE_RECURSE ${WORKDIR})
if(NOT problem STREQUAL "")
  message(FATAL_ERROR "${problem}\n${out}")
endif()
message(STATUS "${out}")
