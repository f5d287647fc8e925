cmake_policy(VERSION 3.25)
# Proves that fxhost check notices a library that differs from the built one
# in one byte: copies the library and fxhost into a folder of this test's own, changes
# the first byte of the run HEX inside the section SECTION (found with
# objdump), runs the check on the copy and wants exit status 1 and output that
# matches EXPECT. The folder goes again afterwards, whatever the outcome.
#   TOOL, EMULATOR   fxhost and, when cross-compiled, what runs it
#   CHANGE           the change_byte helper
#   LIBRARY          the built library; OBJDUMP to find its sections
#   SECTION, HEX     where and what to change
#   EXPECT           a regular expression the check's output must match
#   WORKDIR          the folder to make (removed at the end)
#   SYMBOL, NEW, NM  optional: the change is made at the start of the symbol
#                    SYMBOL (found with NM) of SECTION instead, where HEX
#                    must stand and NEW is put in its place
#   ENGINE           optional: the MD5 engine the change is made to; where
#                    fxhost check cannot reach it (fxhost --version says
#                    which it reaches) the test says so and is skipped
include(${CMAKE_CURRENT_LIST_DIR}/fx_run_tool.cmake)
file(REMOVE_RECURSE ${WORKDIR})
file(MAKE_DIRECTORY ${WORKDIR})
get_filename_component(name ${LIBRARY} NAME)
set(copy ${WORKDIR}/${name})
file(COPY_FILE ${LIBRARY} ${copy})
get_filename_component(tool_name ${TOOL} NAME)
set(tool_copy ${WORKDIR}/${tool_name})
file(COPY_FILE ${TOOL} ${tool_copy})

if(ENGINE)
  fx_run_tool(problem FATAL RC ".*" EXPECT "MD5 engines fxhost check reaches here: ([^\n(]+)"
              LABEL "fxhost --version names no MD5 engine that check reaches"
              COMMAND ${EMULATOR} ${TOOL} --version)
  string(REPLACE ", " ";" reached "${CMAKE_MATCH_1}")
  string(STRIP "${reached}" reached)
  if(NOT ENGINE IN_LIST reached)
    file(REMOVE_RECURSE ${WORKDIR})
    message(STATUS "skipped: the change is to the ${ENGINE} engine, which fxhost check cannot reach here (it reaches ${CMAKE_MATCH_1})")
    return()
  endif()
endif()

set(problem "")
execute_process(COMMAND ${OBJDUMP} -h ${copy} OUTPUT_VARIABLE sections RESULT_VARIABLE rc)
string(REPLACE "." "\\." section_pattern "${SECTION}")
# "Idx Name Size VMA LMA File-off Algn"
if(NOT sections MATCHES " ${section_pattern} +([0-9a-f]+) +[0-9a-f]+ +[0-9a-f]+ +([0-9a-f]+)")
  set(problem "no section ${SECTION} in ${name}")
else()
  math(EXPR from "0x${CMAKE_MATCH_2}")
  math(EXPR to "0x${CMAKE_MATCH_2} + 0x${CMAKE_MATCH_1}")
  if(SYMBOL)
    # VMA and file offset of the section, then the symbol's place in it.
    string(REGEX MATCH " ${section_pattern} +[0-9a-f]+ +([0-9a-f]+) +[0-9a-f]+ +([0-9a-f]+)"
           _ "${sections}")
    set(vma ${CMAKE_MATCH_1})
    set(offset ${CMAKE_MATCH_2})
    execute_process(COMMAND ${NM} ${copy} OUTPUT_VARIABLE symbols)
    if(NOT symbols MATCHES "(^|\n)([0-9a-f]+) [tT] ${SYMBOL}\n")
      set(problem "no symbol ${SYMBOL} in ${name}")
    else()
      math(EXPR from "0x${CMAKE_MATCH_2} - 0x${vma} + 0x${offset}")
      string(LENGTH "${HEX}" digits)
      math(EXPR to "${from} + ${digits} / 2")
    endif()
  endif()
  if(NOT problem)
    execute_process(COMMAND ${EMULATOR} ${CHANGE} ${copy} ${from} ${to} ${HEX} ${NEW}
                    OUTPUT_VARIABLE changed ERROR_VARIABLE err RESULT_VARIABLE rc)
  endif()
  if(problem)
  elseif(NOT rc EQUAL 0)
    set(problem "cannot change ${name}: ${err}")
  else()
    # By its bare name, with a copy of fxhost beside it, which looks there
    # first (Wine would load a DLL given by a relative path from fxhost's
    # own folder, the original).
    get_filename_component(stem ${LIBRARY} NAME_WE)
    set(ENV{FX_LIBRARY_PATH} "")
    fx_run_tool(problem RC 1 EXPECT "${EXPECT}" OUTPUT out WORKDIR ${WORKDIR}
                LABEL "fxhost check of ${name} with ${changed}"
                COMMAND ${EMULATOR} ${tool_copy} check ${stem})
  endif()
endif()

file(REMOVE_RECURSE ${WORKDIR})
if(problem)
  message(FATAL_ERROR "${problem}")
endif()
message(STATUS "${name}, ${changed}${out}")
