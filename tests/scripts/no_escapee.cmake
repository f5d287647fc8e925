# fxhost check on a library whose first entry starts a process that leaves
# the child's session and names itself MARKER: the check must fail with
# output matching EXPECT, and no process of that name may be left once it
# has ended (the library cannot write a file to say who it started, so it
# is found by its name). One found is ended here, by its id, and the test
# fails.
#   TOOL, LIBRARY, EXPECT, MARKER, WORKDIR
file(REMOVE_RECURSE ${WORKDIR})
file(MAKE_DIRECTORY ${WORKDIR})
execute_process(COMMAND ${TOOL} check --timeout 5 ${LIBRARY}
                WORKING_DIRECTORY ${WORKDIR} OUTPUT_VARIABLE out ERROR_VARIABLE err
                RESULT_VARIABLE rc)
set(problem "")
if(NOT rc EQUAL 1)
  set(problem "fxhost check: exit status ${rc}, expected 1")
elseif(NOT "${out}${err}" MATCHES "${EXPECT}")
  set(problem "fxhost check: output does not match '${EXPECT}'")
endif()
# A process that started names itself at once; give it the time to.
execute_process(COMMAND ${CMAKE_COMMAND} -E sleep 1)
file(GLOB names /proc/[0-9]*/comm)
foreach(name IN LISTS names)
  if(EXISTS ${name})
    file(STRINGS ${name} comm LIMIT_COUNT 1)
    if(comm STREQUAL MARKER)
      string(REGEX REPLACE "^/proc/([0-9]+)/comm$" "\\1" pid ${name})
      execute_process(COMMAND kill -KILL ${pid})
      string(APPEND problem "\nprocess ${pid} (${MARKER}), which the library started, outlived the check")
    endif()
  endif()
endforeach()
file(REMOVE_RECURSE ${WORKDIR})
if(problem)
  message(FATAL_ERROR "${problem}\n${out}${err}")
endif()
message(STATUS "${out}")
