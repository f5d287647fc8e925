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
include(${CMAKE_CURRENT_LIST_DIR}/fx_run_tool.cmake)
# Status 77: the child inherited fxhost's standard input; the access
# violation: it got as far as looking, and found nothing. What the shell
# gives back is not fxhost's status.
fx_run_tool(problem FATAL RC ".*" IN stdout EXPECT "ended by exception 0xC0000005"
            REJECT "exited with status 77" TIMEOUT 50
            LABEL "fxhost check, its standard input an inheritable handle"
            COMMAND ${EMULATOR} cmd /c ${wdir}\\run.bat)
file(REMOVE_RECURSE ${WORKDIR})
