# Runs fxhost on one hostile file and checks that it is refused as it must
# be: the exit status, a message, no crash, and no code of the file run.
#   TOOL, EMULATOR   fxhost and, when cross-compiled, what runs it
#   INPUT            the file; copied into WORKDIR as NAME (or, with
#                    MUTATE and FLAW, the mutate program writes the copy)
#   FIFO             instead of INPUT: NAME is made a FIFO (with MKFIFO)
#   COMMAND          the fxhost command (describe, check, ...)
#   RC, EXPECT       the exit status and a regular expression of its output
#   MARKER           set: the file writes fx_marker into the current folder
#                    when its code runs. It must not appear; run once more
#                    with --allow-foreign, it must, which shows that the
#                    file's code is what was kept from running.
#   WORKDIR          the folder to make and run in
file(REMOVE_RECURSE ${WORKDIR})
file(MAKE_DIRECTORY ${WORKDIR})
if(FIFO)
  execute_process(COMMAND ${MKFIFO} ${WORKDIR}/${NAME} RESULT_VARIABLE rc)
elseif(MUTATE)
  execute_process(COMMAND ${EMULATOR} ${MUTATE} ${INPUT} ${NAME} ${FLAW} WORKING_DIRECTORY ${WORKDIR}
                  RESULT_VARIABLE rc ERROR_VARIABLE err)
else()
  file(COPY_FILE ${INPUT} ${WORKDIR}/${NAME} RESULT rc)
endif()
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "cannot make ${NAME}: ${rc} ${err}")
endif()

include(${CMAKE_CURRENT_LIST_DIR}/fx_run_tool.cmake)
fx_run_tool(problem FATAL RC "${RC}" EXPECT "${EXPECT}" OUTPUT all WORKDIR ${WORKDIR} TIMEOUT 30
            LABEL "fxhost ${COMMAND} ${NAME}" COMMAND ${EMULATOR} ${TOOL} ${COMMAND} ${NAME})
if(MARKER)
  if(EXISTS ${WORKDIR}/fx_marker)
    message(FATAL_ERROR "fxhost ${COMMAND} ${NAME}: the file's code ran (fx_marker written)\n${all}")
  endif()
  # Whatever it answers: only the marker tells.
  fx_run_tool(ignored RC ".*" OUTPUT foreign STATUS rc WORKDIR ${WORKDIR} TIMEOUT 30
              COMMAND ${EMULATOR} ${TOOL} --allow-foreign ${COMMAND} ${NAME})
  if(NOT EXISTS ${WORKDIR}/fx_marker)
    message(FATAL_ERROR "fxhost --allow-foreign ${COMMAND} ${NAME}: no fx_marker, so the test "
                        "shows nothing (exit status ${rc})\n${foreign}")
  endif()
endif()
file(REMOVE_RECURSE ${WORKDIR})
