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
