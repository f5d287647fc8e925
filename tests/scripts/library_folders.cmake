# Copies LIBRARY into folders whose names a Windows program can get wrong, and
# has fxhost call it there and check it, by its full path:
#   a folder named in letters outside ASCII (and outside every ANSI code
#   page but UTF-8), and one so deep that the file's path passes 260
#   characters.
#   TOOL, EMULATOR (empty natively), LIBRARY, WORKDIR
include(${CMAKE_CURRENT_LIST_DIR}/fx_run_tool.cmake)
file(REMOVE_RECURSE ${WORKDIR})
get_filename_component(name ${LIBRARY} NAME)
set(deep ${WORKDIR}/deep)
foreach(i RANGE 1 8)
  set(deep ${deep}/a_folder_name_of_forty_characters_______${i})
endforeach()
set(folders "${WORKDIR}/Prüfung Ελέγχος 検査" "${deep}")
set(failed FALSE)
foreach(folder IN LISTS folders)
  file(MAKE_DIRECTORY "${folder}")
  file(COPY_FILE ${LIBRARY} "${folder}/${name}")
  # Under Wine, as a Windows user writes it: Z:\work\...
  set(file "${folder}/${name}")
  if(EMULATOR)
    string(REPLACE "/" "\\" file "Z:${file}")
  endif()
  string(LENGTH "${file}" length)
  foreach(verb call check)
    if(verb STREQUAL "call")
      set(args call "${file}" MD5 abc)
      set(expect "900150983CD24FB0D6963F7D28E17F72")
    else()
      set(args check "${file}")
      set(expect "[1-9][0-9]* passed, 0 failed")
    endif()
    fx_run_tool(problem EXPECT "${expect}" OUTPUT all WORKDIR ${WORKDIR}
                LABEL "fxhost ${verb} in a folder of ${length} characters' path (${folder})"
                COMMAND ${EMULATOR} ${TOOL} ${args})
    if(NOT problem STREQUAL "")
      message(SEND_ERROR "${problem}")
      set(failed TRUE)
    elseif(verb STREQUAL "check" AND NOT all MATCHES "Prüfung|a_folder_name")
      message(SEND_ERROR "fxhost check names another file than ${folder}/${name}:\n${all}")
      set(failed TRUE)
    else()
      message(STATUS "${verb}: ${length} characters, ${folder}")
    endif()
  endforeach()
endforeach()
if(failed)
  message(FATAL_ERROR "a library in one of these folders was not reached")
endif()
