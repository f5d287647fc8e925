# Windows: fxhost check's child inherits none of fxhost's handles but its
# pipes. fxhost runs from a command shell with its standard input redirected
# from fx_inherit_probe.txt, a handle the shell makes inheritable; LIBRARY's
# MD5, in the child, ends with status 77 where it finds a handle on that file,
# and crashes otherwise.
#   TOOL, EMULATOR, LIBRARY, WORKDIR
file(REMOVE_RECURSE ${WORKDIR})
file(MAKE_DIRECTORY ${WORKDIR})
file(WRITE ${WORKDIR}/fx_inherit_probe.txt "probe")
string(REPLACE "/" "\\" wtool "Z:${TOOL}")
string(REPLACE "/" "\\" wlibrary "Z:${LIBRARY}")
string(REPLACE "/" "\\" wdir "Z:${WORKDIR}")
file(WRITE ${WORKDIR}/run.bat
     "${wtool} check --allow-foreign ${wlibrary} < ${wdir}\\fx_inherit_probe.txt\r\n")
execute_process(COMMAND ${EMULATOR} cmd /c ${wdir}\\run.bat TIMEOUT 50
                OUTPUT_VARIABLE out ERROR_VARIABLE err RESULT_VARIABLE rc)
string(REPLACE "\r" "" out "${out}")
if(out MATCHES "exited with status 77")
  message(FATAL_ERROR "the child inherited fxhost's standard input:\n${out}${err}")
endif()
if(NOT out MATCHES "ended by exception 0xC0000005")
  message(FATAL_ERROR "the child did not get as far as looking (status ${rc}):\n${out}${err}")
endif()
file(REMOVE_RECURSE ${WORKDIR})
