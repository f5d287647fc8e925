# Windows: the sweep of private folders that ended processes left behind in
# TEMP removes only folders fxhost made there. A link of such a name to a
# victim folder that looks like one of fxhost's, and a folder of such a name
# whose access rules are not fxhost's, stay as they are; a folder fxhost
# made does go.
#   TOOL, EMULATOR   fxhost.exe and Wine
#   WORKDIR          the test's folder, its temp/ the run's TEMP
file(REMOVE_RECURSE ${WORKDIR})
set(temp ${WORKDIR}/temp)
set(owner_only OWNER_READ OWNER_WRITE OWNER_EXECUTE)
foreach(dir victim temp/fxhost-999995-foreign temp/fxhost-999991-abandoned)
  file(MAKE_DIRECTORY ${WORKDIR}/${dir})
  file(WRITE ${WORKDIR}/${dir}/lib.dll "kept")
endforeach()
# Wine gives a folder without access for others the DACL fxhost sets: only
# the link stands between the victim and the sweep.
file(CHMOD ${WORKDIR}/victim ${temp}/fxhost-999991-abandoned DIRECTORY_PERMISSIONS ${owner_only})
file(CREATE_LINK ${WORKDIR}/victim ${temp}/fxhost-999999-planted SYMBOLIC)

string(REPLACE "/" "\\" wtemp "Z:${temp}")
string(REPLACE "/" "\\" wtool "Z:${TOOL}")
file(WRITE ${WORKDIR}/run.bat "set TMP=${wtemp}\r\nset TEMP=${wtemp}\r\n${wtool} describe fxhsum\r\n")
string(REPLACE "/" "\\" wbat "Z:${WORKDIR}/run.bat")
include(${CMAKE_CURRENT_LIST_DIR}/fx_run_tool.cmake)
# What the shell gives back is not fxhost's status: the output is what tells.
fx_run_tool(problem FATAL RC ".*" IN stdout EXPECT "\"fxhsum  \"" TIMEOUT 60
            LABEL "fxhost describe fxhsum with TEMP=${wtemp}" COMMAND ${EMULATOR} cmd /c ${wbat})
set(faults "")
if(NOT EXISTS ${WORKDIR}/victim/lib.dll)
  string(APPEND faults "the sweep followed the link fxhost-999999-planted into the victim folder\n")
endif()
if(NOT IS_SYMLINK ${temp}/fxhost-999999-planted)
  string(APPEND faults "the planted link is gone\n")
endif()
if(NOT EXISTS ${temp}/fxhost-999995-foreign/lib.dll)
  string(APPEND faults "the sweep emptied a folder whose access rules are not fxhost's\n")
endif()
if(EXISTS ${temp}/fxhost-999991-abandoned)
  string(APPEND faults "an abandoned folder of fxhost's was left\n")
endif()
if(faults)
  message(FATAL_ERROR "${faults}")
endif()
file(REMOVE_RECURSE ${WORKDIR})
