# Runs fxhost once and checks its exit status and what it printed.
#   TOOL      the executable; EMULATOR runs it when cross-compiled (may be empty)
#   ARGS      its arguments, a list
#   RC        the exit status it must give
#   EXPECT    a regular expression its output (stdout and stderr) must match
#   WORKDIR   where it runs
#   REJECT    (optional) a regular expression its output must not match
include(${CMAKE_CURRENT_LIST_DIR}/fx_run_tool.cmake)
string(REPLACE ";" " " label "fxhost ${ARGS}")
fx_run_tool(problem FATAL RC "${RC}" EXPECT "${EXPECT}" REJECT "${REJECT}" WORKDIR "${WORKDIR}"
            LABEL "${label}" COMMAND ${EMULATOR} ${TOOL} ${ARGS})
