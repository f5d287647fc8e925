# Runs fxhost once and checks its exit status and what it printed.
#   TOOL      the executable; EMULATOR runs it when cross-compiled (may be empty)
#   ARGS      its arguments, a list
#   RC        the exit status it must give
#   EXPECT    a regular expression its output (stdout and stderr) must match
#   WORKDIR   where it runs
#   REJECT    (optional) a regular expression its output must not match
execute_process(COMMAND ${EMULATOR} ${TOOL} ${ARGS}
                WORKING_DIRECTORY ${WORKDIR}
                OUTPUT_VARIABLE out ERROR_VARIABLE err RESULT_VARIABLE rc)
# The Windows tool ends its lines with CR LF.
string(REPLACE "\r" "" all "${out}${err}")
if(NOT rc STREQUAL RC)
  message(FATAL_ERROR "fxhost ${ARGS}: exit status ${rc}, expected ${RC}\n${all}")
endif()
if(NOT all MATCHES "${EXPECT}")
  message(FATAL_ERROR "fxhost ${ARGS}: output does not match '${EXPECT}'\n${all}")
endif()
if(DEFINED REJECT AND all MATCHES "${REJECT}")
  message(FATAL_ERROR "fxhost ${ARGS}: output matches '${REJECT}'\n${all}")
endif()
