# For each mark in MARKS: fx_audit --without <mark> makes a copy of LIBRARY
# that lacks it, and the audit of that copy must fail on that mark and on no
# other (without its load configuration, a DLL has no guard function table
# either, and the default routine put into the table takes an entry's place),
# which shows that the audit sees each mark by itself.
#   AUDIT, EMULATOR (empty natively), LIBRARY, MARKS, WORKDIR
file(REMOVE_RECURSE ${WORKDIR})
file(MAKE_DIRECTORY ${WORKDIR})
get_filename_component(name ${LIBRARY} NAME)
set(failed FALSE)
foreach(mark ${MARKS})
  set(copy ${WORKDIR}/${mark}_${name})
  execute_process(COMMAND ${EMULATOR} ${AUDIT} --without ${mark} ${LIBRARY} ${copy}
                  RESULT_VARIABLE rc ERROR_VARIABLE err)
  if(NOT rc EQUAL 0)
    message(SEND_ERROR "${name}: cannot take ${mark} away: ${err}")
    set(failed TRUE)
    continue()
  endif()
  execute_process(COMMAND ${EMULATOR} ${AUDIT} ${copy} RESULT_VARIABLE rc OUTPUT_VARIABLE out)
  string(REGEX MATCHALL "MISSING  [a-z_]+" missing "${out}")
  set(expected "MISSING  ${mark}")
  if(mark STREQUAL "load_config")
    list(APPEND expected "MISSING  guard_table")
  elseif(mark STREQUAL "guard_exact")
    # The copy's extra entry took the place of one the image hands out.
    set(expected "MISSING  guard_table;MISSING  guard_exact")
  endif()
  if(NOT rc EQUAL 1 OR NOT missing STREQUAL expected)
    message(SEND_ERROR "${name} without ${mark}: the audit gave status ${rc} and:\n${out}")
    set(failed TRUE)
  else()
    message(STATUS "${name} without ${mark}: refused")
  endif()
endforeach()
if(failed)
  message(FATAL_ERROR "the audit missed a mark")
endif()
