# A relative FX_LIBRARY_PATH entry is read against the current folder, and
# the file found there is the file loaded: a library of the same name in the
# same relative folder beside fxhost (planted there: here fxdigest renamed)
# is never looked at.
#   TOOL, EMULATOR   fxhost and, when cross-compiled, what runs it
#   REAL, PLANTED    the library to find, and the one planted beside fxhost
#   SUFFIX, WORKDIR
file(REMOVE_RECURSE ${WORKDIR})
file(MAKE_DIRECTORY ${WORKDIR}/here/lib ${WORKDIR}/tool/lib)
get_filename_component(tool_name ${TOOL} NAME)
file(COPY_FILE ${TOOL} ${WORKDIR}/tool/${tool_name})
file(COPY_FILE ${REAL} ${WORKDIR}/here/lib/fxhsum${SUFFIX})
file(COPY_FILE ${PLANTED} ${WORKDIR}/tool/lib/fxhsum${SUFFIX})
set(ENV{FX_LIBRARY_PATH} "lib")
include(${CMAKE_CURRENT_LIST_DIR}/fx_run_tool.cmake)
set(label "FX_LIBRARY_PATH=lib: not the library in the current folder's lib")
fx_run_tool(problem FATAL IN stdout EXPECT "library [^\n]*here[/\\\\]lib[/\\\\]fxhsum" OUTPUT out
            WORKDIR ${WORKDIR}/here TIMEOUT 30 LABEL "${label}"
            COMMAND ${EMULATOR} ${WORKDIR}/tool/${tool_name} describe fxhsum)
if(NOT out MATCHES "\"fxhsum  \"")
  message(FATAL_ERROR "${label}\n${out}")
endif()
file(REMOVE_RECURSE ${WORKDIR})
