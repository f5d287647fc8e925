# fxhost on a library cut to every multiple of STEP bytes below its size:
# describe refuses a few of them with the refusal status, and one check of
# all of them reports each as a failed load (with the refusal status too),
# no crash, and the summary.
#   TOOL, EMULATOR, MUTATE, INPUT, STEP (at least), RC (the refusal status), WORKDIR
file(REMOVE_RECURSE ${WORKDIR})
file(MAKE_DIRECTORY ${WORKDIR})
# An instrumented library is many times larger: about 200 cuts of any.
file(SIZE ${INPUT} size)
math(EXPR step "${size} / 200")
if(step LESS STEP)
  set(step ${STEP})
endif()
execute_process(COMMAND ${EMULATOR} ${MUTATE} ${INPUT} cuts truncations:${step}
                WORKING_DIRECTORY ${WORKDIR} RESULT_VARIABLE rc ERROR_VARIABLE err)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "mutate: ${rc} ${err}")
endif()
file(GLOB cuts RELATIVE ${WORKDIR} ${WORKDIR}/cuts/cut_*)
list(LENGTH cuts n)
if(n LESS 10)
  message(FATAL_ERROR "only ${n} cuts made")
endif()

foreach(i RANGE 0 ${n} 7)
  if(i LESS n)
    list(GET cuts ${i} cut)
    execute_process(COMMAND ${EMULATOR} ${TOOL} describe ${cut} WORKING_DIRECTORY ${WORKDIR}
                    TIMEOUT 30 OUTPUT_VARIABLE out ERROR_VARIABLE err RESULT_VARIABLE rc)
    if(NOT rc STREQUAL RC OR NOT "${err}" MATCHES "cannot load library")
      message(FATAL_ERROR "fxhost describe ${cut}: exit status ${rc}, expected ${RC}\n${out}${err}")
    endif()
  endif()
endforeach()

execute_process(COMMAND ${EMULATOR} ${TOOL} check ${cuts} WORKING_DIRECTORY ${WORKDIR}
                TIMEOUT 120 OUTPUT_VARIABLE out ERROR_VARIABLE err RESULT_VARIABLE rc)
string(REGEX MATCHALL "FAIL  library and its exports[^\n]*: cannot load library" refused "${out}")
list(LENGTH refused r)
if(NOT rc EQUAL RC OR NOT r EQUAL n OR NOT out MATCHES "0 passed, ${n} failed\n$")
  message(FATAL_ERROR "fxhost check of ${n} cuts: exit status ${rc}, ${r} refused\n${out}${err}")
endif()
file(REMOVE_RECURSE ${WORKDIR})
