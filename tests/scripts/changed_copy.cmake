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
#   ENGINE           optional: the MD5 engine the change is made to; where
#                    fxhost check cannot reach it (fxhost --version says
#                    which it reaches) the test says so and is skipped
file(REMOVE_RECURSE ${WORKDIR})
file(MAKE_DIRECTORY ${WORKDIR})
get_filename_component(name ${LIBRARY} NAME)
set(copy ${WORKDIR}/${name})
file(COPY_FILE ${LIBRARY} ${copy})
get_filename_component(tool_name ${TOOL} NAME)
set(tool_copy ${WORKDIR}/${tool_name})
file(COPY_FILE ${TOOL} ${tool_copy})

if(ENGINE)
  execute_process(COMMAND ${EMULATOR} ${TOOL} --version OUTPUT_VARIABLE version)
  string(REPLACE "\r" "" version "${version}")
  if(NOT version MATCHES "MD5 engines fxhost check reaches here: ([^\n(]+)")
    message(FATAL_ERROR "fxhost --version names no MD5 engine that check reaches:\n${version}")
  endif()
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
  execute_process(COMMAND ${EMULATOR} ${CHANGE} ${copy} ${from} ${to} ${HEX}
                  OUTPUT_VARIABLE changed ERROR_VARIABLE err RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    set(problem "cannot change ${name}: ${err}")
  else()
    # By its bare name, with a copy of fxhost beside it, which looks there
    # first (Wine would load a DLL given by a relative path from fxhost's
    # own folder, the original).
    get_filename_component(stem ${LIBRARY} NAME_WE)
    set(ENV{FX_LIBRARY_PATH} "")
    execute_process(COMMAND ${EMULATOR} ${tool_copy} check ${stem} WORKING_DIRECTORY ${WORKDIR}
                    OUTPUT_VARIABLE out ERROR_VARIABLE err RESULT_VARIABLE rc)
    string(REPLACE "\r" "" out "${out}")  # CR LF from the Windows tool
    string(REPLACE "\r" "" err "${err}")
    if(NOT rc EQUAL 1)
      set(problem "fxhost check of ${name} with ${changed}: exit status ${rc}, expected 1\n${out}${err}")
    elseif(NOT "${out}${err}" MATCHES "${EXPECT}")
      set(problem "fxhost check of ${name}: output does not match '${EXPECT}'\n${out}${err}")
    endif()
  endif()
endif()

file(REMOVE_RECURSE ${WORKDIR})
if(problem)
  message(FATAL_ERROR "${problem}")
endif()
message(STATUS "${name}, ${changed}${out}")
