# Splits a built program or library into what ships and what a debugger
# reads, for cmake/symbols.cmake:
#   ELF: SHIPPED is FILE stripped of its symbol table and debug sections,
#        keeping its build id and given a .gnu_debuglink; what was taken out
#        goes to SYMBOLS/lib/debug/.build-id/xx/yyyy.debug, where a debugger
#        looks it up by that build id.
#   PE:  SHIPPED is FILE without its COFF symbol table; its PDB (PDB, named
#        by file name in FILE's CodeView debug entry) goes to
#        SYMBOLS/<name>.pdb/<GUID><age>/<name>.pdb, and SHIPPED itself to
#        SYMBOLS/<name>/<TimeDateStamp><SizeOfImage>/<name>, the layout of a
#        symbol store.
# SYMBOLS is emptied first, so that it holds this build's files only.
#   FILE, SHIPPED, SYMBOLS, KIND (elf or pe), OBJCOPY, READELF (ELF),
#   LLVM_OBJCOPY, LLVM_READOBJ, PDB (PE)
include(${CMAKE_CURRENT_LIST_DIR}/run_checked.cmake)

# The little-endian number in the hex digits given (two bytes or four).
function(fx_le_number hex out)
  if(hex MATCHES "^(..)(..)$")
    set(swapped ${CMAKE_MATCH_2}${CMAKE_MATCH_1})
  else()
    string(REGEX REPLACE "^(..)(..)(..)(..)$" "\\4\\3\\2\\1" swapped "${hex}")
  endif()
  math(EXPR value "0x${swapped}")
  set(${out} ${value} PARENT_SCOPE)
endfunction()

# Writes into the PE file its CheckSum as the system computes it: its 16-bit
# words summed with end-around carry, the field itself taken as 0, plus the
# file's length. (CMake writes no binary: printf and dd do, in place.)
function(fx_write_pe_checksum file)
  file(READ ${file} hex HEX)
  string(SUBSTRING "${hex}" 120 8 new_header)
  fx_le_number(${new_header} new_header)
  math(EXPR field "${new_header} + 24 + 64")
  math(EXPR first "${field} / 2")
  math(EXPR second "${first} + 1")
  string(LENGTH "${hex}" digits)
  math(EXPR size "${digits} / 2")
  if(size GREATER 4194304 OR size LESS 512 OR NOT field LESS size)
    message(FATAL_ERROR "${file}: not a PE image of a size this reckons with")
  endif()
  string(REGEX MATCHALL "...." words "${hex}")
  set(sum 0)
  set(index 0)
  foreach(word IN LISTS words)
    if(NOT index EQUAL first AND NOT index EQUAL second)
      fx_le_number(${word} value)
      math(EXPR sum "${sum} + ${value}")
      math(EXPR sum "(${sum} & 0xFFFF) + (${sum} >> 16)")
    endif()
    math(EXPR index "${index} + 1")
  endforeach()
  math(EXPR sum "((${sum} & 0xFFFF) + (${sum} >> 16)) + ${size}" OUTPUT_FORMAT HEXADECIMAL)
  string(REGEX REPLACE "^0x" "" sum ${sum})
  string(LENGTH ${sum} n)
  while(n LESS 8)
    string(PREPEND sum "0")
    math(EXPR n "${n} + 1")
  endwhile()
  string(REGEX REPLACE "(..)(..)(..)(..)" "\\\\x\\4\\\\x\\3\\\\x\\2\\\\x\\1" bytes ${sum})
  execute_process(COMMAND printf ${bytes} OUTPUT_FILE ${file}.checksum RESULT_VARIABLE rc)
  if(rc EQUAL 0)
    execute_process(COMMAND dd if=${file}.checksum of=${file} bs=1 seek=${field} count=4
                            conv=notrunc status=none RESULT_VARIABLE rc)
  endif()
  file(REMOVE ${file}.checksum)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "${file}: cannot write its CheckSum")
  endif()
endfunction()

file(REMOVE_RECURSE ${SYMBOLS})
file(MAKE_DIRECTORY ${SYMBOLS})
get_filename_component(shipped_dir ${SHIPPED} DIRECTORY)
file(MAKE_DIRECTORY ${shipped_dir})
file(REMOVE ${SHIPPED})

if(KIND STREQUAL "elf")
  fx_run(out ${READELF} --notes ${FILE})
  if(NOT out MATCHES "Build ID: ([0-9a-f][0-9a-f])([0-9a-f]+)")
    message(FATAL_ERROR "${FILE} has no build id")
  endif()
  set(debug_dir ${SYMBOLS}/lib/debug/.build-id/${CMAKE_MATCH_1})
  set(debug_file ${debug_dir}/${CMAKE_MATCH_2}.debug)
  file(MAKE_DIRECTORY ${debug_dir})
  fx_run(ignored ${OBJCOPY} --only-keep-debug ${FILE} ${debug_file})
  # What loading needs, the build id and the CET property note among it; the
  # compiler's .comment is not.
  fx_run(ignored ${OBJCOPY} --strip-all --remove-section=.comment --add-gnu-debuglink=${debug_file}
      ${FILE} ${SHIPPED})
  file(CHMOD ${debug_file} PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
elseif(KIND STREQUAL "pe")
  fx_run(out ${LLVM_READOBJ} --file-headers --coff-debug-directory ${FILE})
  if(NOT out MATCHES "PDBGUID: {([0-9A-F]+)-([0-9A-F]+)-([0-9A-F]+)-([0-9A-F]+)-([0-9A-F]+)}")
    message(FATAL_ERROR "${FILE} has no CodeView debug entry")
  endif()
  set(guid ${CMAKE_MATCH_1}${CMAKE_MATCH_2}${CMAKE_MATCH_3}${CMAKE_MATCH_4}${CMAKE_MATCH_5})
  if(NOT out MATCHES "PDBAge: ([0-9]+)")
    message(FATAL_ERROR "${FILE}'s CodeView entry has no age")
  endif()
  math(EXPR age "${CMAKE_MATCH_1}" OUTPUT_FORMAT HEXADECIMAL)
  string(REGEX REPLACE "^0x" "" age ${age})
  string(TOUPPER ${age} age)
  get_filename_component(pdb_name ${PDB} NAME)
  file(COPY ${PDB} DESTINATION ${SYMBOLS}/${pdb_name}/${guid}${age})
  if(out MATCHES "SymbolCount: 0\n")
    file(COPY_FILE ${FILE} ${SHIPPED})
  else()
    fx_run(ignored ${LLVM_OBJCOPY} --strip-all ${FILE} ${SHIPPED})
    # llvm-objcopy leaves the CheckSum 0; the linker's was the unstripped
    # file's.
    fx_write_pe_checksum(${SHIPPED})
  endif()
  # The image itself, where a debugger fetches it for a crash dump: by its
  # TimeDateStamp (eight upper-case hex digits) and SizeOfImage (hex).
  fx_run(shipped_headers ${LLVM_READOBJ} --file-headers ${SHIPPED})
  if(NOT shipped_headers MATCHES "TimeDateStamp: [^\n]*\\(0x([0-9A-Fa-f]+)\\)")
    message(FATAL_ERROR "${SHIPPED}: no TimeDateStamp")
  endif()
  math(EXPR stamp "0x${CMAKE_MATCH_1}" OUTPUT_FORMAT HEXADECIMAL)
  if(stamp STREQUAL "0x0")
    message(FATAL_ERROR "${SHIPPED}: its TimeDateStamp is 0, a key every version would share")
  endif()
  string(REGEX REPLACE "^0x" "" stamp ${stamp})
  string(TOUPPER ${stamp} stamp)
  string(LENGTH ${stamp} digits)
  while(digits LESS 8)
    string(PREPEND stamp "0")
    math(EXPR digits "${digits} + 1")
  endwhile()
  if(NOT shipped_headers MATCHES "SizeOfImage: ([0-9]+)")
    message(FATAL_ERROR "${SHIPPED}: no SizeOfImage")
  endif()
  math(EXPR size "${CMAKE_MATCH_1}" OUTPUT_FORMAT HEXADECIMAL)
  string(REGEX REPLACE "^0x" "" size ${size})
  string(TOLOWER ${size} size)
  get_filename_component(image_name ${SHIPPED} NAME)
  file(COPY ${SHIPPED} DESTINATION ${SYMBOLS}/${image_name}/${stamp}${size})
else()
  message(FATAL_ERROR "KIND is elf or pe, not '${KIND}'")
endif()
