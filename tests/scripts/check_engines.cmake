cmake_policy(VERSION 3.25)
# fxhost check runs fxhsum's MD5 groups once for each engine it can reach
# here, each line naming its engine, and says of every other engine that it
# was not reached and why. Which engines it reaches is what fxhost --version
# says: natively on a processor with AVX-512VL and a kernel that makes cpuid
# fault, both; without AVX-512VL, or under Wine, the scalar one only.
#   TOOL, EMULATOR   fxhost and, when cross-compiled, what runs it
include(${CMAKE_CURRENT_LIST_DIR}/fx_run_tool.cmake)
fx_run_tool(problem FATAL EXPECT "MD5 engines fxhost check reaches here: ([^\n(]+)"
            LABEL "fxhost --version names no engine that check reaches"
            COMMAND ${EMULATOR} ${TOOL} --version)
string(STRIP "${CMAKE_MATCH_1}" reached)
string(REPLACE ", " ";" reached "${reached}")
fx_run_tool(problem FATAL OUTPUT out COMMAND ${EMULATOR} ${TOOL} check fxhsum)
foreach(engine scalar AVX-512VL)
  # Each MD5 group of the engine: the known answers and the engine's own.
  foreach(group "RFC 1321 suite" "the engine the rule gives this processor")
    set(line "  ok    MD5: ${group} (${engine} engine)")
    string(FIND "${out}" "${line}" at)
    if(engine IN_LIST reached AND at EQUAL -1)
      message(FATAL_ERROR "check reaches the ${engine} engine, but shows no line '${line}':\n${out}")
    elseif(NOT engine IN_LIST reached AND NOT at EQUAL -1)
      message(FATAL_ERROR "check ran the ${engine} engine, which --version says it cannot reach:\n${out}")
    endif()
  endforeach()
  if(NOT engine IN_LIST reached AND NOT out MATCHES "  engine  ${engine} not reached: [^\n]+")
    message(FATAL_ERROR "check does not say why it did not reach the ${engine} engine:\n${out}")
  endif()
endforeach()
list(JOIN reached ", " reached)
message(STATUS "engines checked: ${reached}")
