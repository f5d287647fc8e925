# Proves that a bare library name is looked up in the folders of
# FX_LIBRARY_PATH: a copy of fxhost alone in a folder of this test's own
# finds no library by itself, then finds fxhsum through the variable, also as
# the second folder of a list.
#   TOOL, EMULATOR   fxhost and, when cross-compiled, what runs it
#   LIBDIR           the folder that holds the built libraries
#   WORKDIR          the folder to make (removed at the end)
file(REMOVE_RECURSE ${WORKDIR})
file(MAKE_DIRECTORY ${WORKDIR})
get_filename_component(tool_name ${TOOL} NAME)
set(tool ${WORKDIR}/${tool_name})
file(COPY_FILE ${TOOL} ${tool})

if(EMULATOR)
  # Wine sees the build machine's root as drive Z:.
  string(REPLACE "/" "\\" libdir "Z:${LIBDIR}")
  set(sep ";")
else()
  set(libdir ${LIBDIR})
  set(sep ":")
endif()

set(problem "")
include(${CMAKE_CURRENT_LIST_DIR}/fx_run_tool.cmake)
function(run path expect_rc expect)
  set(ENV{FX_LIBRARY_PATH} "${path}")
  fx_run_tool(problem RC ${expect_rc} EXPECT "${expect}" WORKDIR ${WORKDIR}
              LABEL "FX_LIBRARY_PATH='${path}'" COMMAND ${EMULATOR} ${tool} call fxhsum MD5 abc)
  set(problem "${problem}" PARENT_SCOPE)
endfunction()
run("" 3 "cannot load library 'fxhsum'")
if(problem STREQUAL "")
  run("${libdir}" 0 "900150983CD24FB0D6963F7D28E17F72")
endif()
if(problem STREQUAL "")
  run("${WORKDIR}/nowhere${sep}${libdir}" 0 "900150983CD24FB0D6963F7D28E17F72")
endif()

file(REMOVE_RECURSE ${WORKDIR})
if(NOT problem STREQUAL "")
  message(FATAL_ERROR "${problem}")
endif()
