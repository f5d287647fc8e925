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
function(run path expect_rc expect)
  set(ENV{FX_LIBRARY_PATH} "${path}")
  execute_process(COMMAND ${EMULATOR} ${tool} call fxhsum MD5 abc WORKING_DIRECTORY ${WORKDIR}
                  OUTPUT_VARIABLE out ERROR_VARIABLE err RESULT_VARIABLE rc)
  string(REPLACE "\r" "" out "${out}${err}")  # CR LF from the Windows tool
  if(NOT rc STREQUAL expect_rc OR NOT "${out}" MATCHES "${expect}")
    set(problem "FX_LIBRARY_PATH='${path}': exit status ${rc}, expected ${expect_rc} and '${expect}'\n${out}"
        PARENT_SCOPE)
  endif()
endfunction()
run("" 3 "cannot load library 'fxhsum'")
if(NOT problem)
  run("${libdir}" 0 "900150983CD24FB0D6963F7D28E17F72")
endif()
if(NOT problem)
  run("${WORKDIR}/nowhere${sep}${libdir}" 0 "900150983CD24FB0D6963F7D28E17F72")
endif()

file(REMOVE_RECURSE ${WORKDIR})
if(problem)
  message(FATAL_ERROR "${problem}")
endif()
