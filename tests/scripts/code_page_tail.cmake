# fxhost check on a copy of a library with a system call in the bytes of the
# file that follow its code segment on that segment's last page, which the
# loader maps as code with it, and a jump there in the place of the version
# entry's first instruction: the check must name the system call.
#   TOOL, CHANGE      fxhost and the change_byte helper
#   LIBRARY           the built library; OBJDUMP and NM to find its code
#   WORKDIR           the folder to make (removed at the end)
file(REMOVE_RECURSE ${WORKDIR})
file(MAKE_DIRECTORY ${WORKDIR})
get_filename_component(name ${LIBRARY} NAME)
set(copy ${WORKDIR}/${name})
file(COPY_FILE ${LIBRARY} ${copy})

function(change from count hex new)
  math(EXPR to "${from} + ${count}")
  execute_process(COMMAND ${CHANGE} ${copy} ${from} ${to} ${hex} ${new}
                  ERROR_VARIABLE err RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "cannot change ${name}: ${err}")
  endif()
endfunction()

execute_process(COMMAND ${OBJDUMP} -p ${copy} OUTPUT_VARIABLE headers)
if(NOT headers MATCHES "LOAD off +0x([0-9a-f]+) vaddr 0x([0-9a-f]+)[^\n]*\n +filesz 0x([0-9a-f]+) memsz 0x[0-9a-f]+ flags r-x")
  message(FATAL_ERROR "no code segment in ${name}:\n${headers}")
endif()
set(code_offset 0x${CMAKE_MATCH_1})
set(code_vaddr 0x${CMAKE_MATCH_2})
math(EXPR tail_offset "${code_offset} + 0x${CMAKE_MATCH_3}")
math(EXPR tail_vaddr "${code_vaddr} + 0x${CMAKE_MATCH_3}")
math(EXPR room "4096 - ${tail_offset} % 4096")
if(room LESS 8)
  message(FATAL_ERROR "the code segment of ${name} leaves no room on its last page")
endif()
# mov $39, %eax (getpid); syscall; ret, in the padding after the code.
change(${tail_offset} 8 0000000000000000 B8270000000F05C3)

execute_process(COMMAND ${NM} ${copy} OUTPUT_VARIABLE symbols)
if(NOT symbols MATCHES "([0-9a-f]+) T zqvercn1\n")
  message(FATAL_ERROR "no zqvercn1 in ${name}")
endif()
math(EXPR entry_vaddr "0x${CMAKE_MATCH_1}")
math(EXPR entry_offset "${entry_vaddr} - ${code_vaddr} + ${code_offset}")
file(READ ${copy} first OFFSET ${entry_offset} LIMIT 5 HEX)
# jmp rel32 to the padding, its displacement in little-endian order.
math(EXPR displacement "${tail_vaddr} - (${entry_vaddr} + 5)" OUTPUT_FORMAT HEXADECIMAL)
string(SUBSTRING "${displacement}" 2 -1 digits)
string(LENGTH "${digits}" n)
while(n LESS 8)
  string(PREPEND digits 0)
  math(EXPR n "${n} + 1")
endwhile()
set(little "")
foreach(at 6 4 2 0)
  string(SUBSTRING "${digits}" ${at} 2 byte)
  string(APPEND little ${byte})
endforeach()
change(${entry_offset} 5 ${first} E9${little})

include(${CMAKE_CURRENT_LIST_DIR}/fx_run_tool.cmake)
fx_run_tool(problem RC 1 EXPECT "the library made system call 39 \\(getpid\\)" OUTPUT out
            WORKDIR ${WORKDIR} LABEL "fxhost check of ${name} with a system call after its code"
            COMMAND ${TOOL} check ${copy})
file(REMOVE_RECURSE ${WORKDIR})
if(NOT problem STREQUAL "")
  message(FATAL_ERROR "${problem}")
endif()
message(STATUS "${out}")
