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

include(${CMAKE_CURRENT_LIST_DIR}/fx_run_tool.cmake)
foreach(i RANGE 0 ${n} 7)
  if(i LESS n)
    list(GET cuts ${i} cut)
    fx_run_tool(problem FATAL RC "${RC}" IN stderr EXPECT "cannot load library" WORKDIR ${WORKDIR}
                TIMEOUT 30 COMMAND ${EMULATOR} ${TOOL} describe ${cut})
  endif()
endforeach()

fx_run_tool(problem FATAL RC "${RC}" IN stdout EXPECT "0 passed, ${n} failed\n$" OUTPUT out
            WORKDIR ${WORKDIR} TIMEOUT 120 LABEL "fxhost check of ${n} cuts"
            COMMAND ${EMULATOR} ${TOOL} check ${cuts})
string(REGEX MATCHALL "FAIL  library and its exports[^\n]*: cannot load library" refused "${out}")
list(LENGTH refused r)
if(NOT r EQUAL n)
  message(FATAL_ERROR "fxhost check of ${n} cuts: ${r} refused\n${out}")
endif()
file(REMOVE_RECURSE ${WORKDIR})
