# What ships and what a debugger reads, apart. Each deliverable is split by
# cmake/split_symbols.cmake into a stripped copy in FX_SHIPPED_DIR, which the
# install rules take, and its symbols below FX_SYMBOLS_DIR/<file name>/,
# which the install component "symbols" holds:
#   Linux:   the debug file under lib/debug/.build-id/xx/yyyy.debug
#   Windows: the PDB in a symbol store's layout, <name>.pdb/<GUID><age>/
# The build's own bin/ keeps the unstripped files, whose symbol tables the
# build's checks read; the tests run on the stripped copies too.
set(FX_SHIPPED_DIR ${CMAKE_BINARY_DIR}/shipped)
set(FX_SYMBOLS_DIR ${CMAKE_BINARY_DIR}/symbols)
if(WIN32)
  find_program(FX_LLVM_OBJCOPY NAMES llvm-objcopy-19 llvm-objcopy REQUIRED
               DOC "llvm-objcopy, which strips the DLLs' COFF symbol tables (Debian: llvm-19)")
  find_program(FX_LLVM_READOBJ NAMES llvm-readobj-19 llvm-readobj REQUIRED
               DOC "llvm-readobj, which reads the DLLs' debug entries (Debian: llvm-19)")
endif()

# fx_debug_info(<target>): debug information in the target's objects, the
# same whatever folders the source and the build are in. (It changes no
# instruction: only sections that nothing loads.)
function(fx_debug_info target)
  if(WIN32 AND CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    # CodeView for lld's PDB, without the compiler's command line, which
    # holds the build's paths, and with the object's own name relative to
    # the build folder.
    target_compile_options(${target} PRIVATE
      $<$<COMPILE_LANGUAGE:CXX>:-g -gcodeview -gno-codeview-command-line -ffile-compilation-dir=.>)
  elseif(NOT WIN32)
    target_compile_options(${target} PRIVATE $<$<COMPILE_LANGUAGE:C,CXX>:-g -gno-record-gcc-switches>)
  endif()
endfunction()

# fx_program_database(<target> [SYMBOL_TABLE]): on Windows, lld writes
# <target>.pdb beside the image, and the image's CodeView entry names it by
# file name alone. SYMBOL_TABLE keeps the COFF symbol table in the built
# image too, for the build's checks (the shipped copy has none).
# The PDB records lld's command line and makes relative paths absolute
# against a fixed folder, so the paths given must be relative: the output
# lies in this build's tree, which the Ninja generator names relative to it.
function(fx_program_database target)
  cmake_parse_arguments(PARSE_ARGV 1 arg "SYMBOL_TABLE" "" "")
  if(NOT WIN32)
    return()
  endif()
  if(arg_SYMBOL_TABLE)
    target_link_options(${target} PRIVATE -Wl,-Xlink=-debug:symtab)
  endif()
  file(RELATIVE_PATH out_dir ${CMAKE_BINARY_DIR} ${CMAKE_RUNTIME_OUTPUT_DIRECTORY})
  if(out_dir MATCHES "^\\.\\./" OR IS_ABSOLUTE "${out_dir}")
    message(FATAL_ERROR "${target}: its PDB must be written inside the build folder")
  endif()
  target_link_options(${target} PRIVATE -Wl,--pdb=${out_dir}/${target}.pdb
                      -Wl,-Xlink=-pdbaltpath:%_PDB% -Wl,-Xlink=-pdbsourcepath:C:/fxlibs)
endfunction()

# fx_ship(<file name> <target>): the split of bin/<file name>, made whenever
# the target is; the outputs join the target fx_shipped.
function(fx_ship file target)
  set(input ${CMAKE_RUNTIME_OUTPUT_DIRECTORY}/${file})
  set(output ${FX_SHIPPED_DIR}/${file})
  if(WIN32)
    get_filename_component(stem ${file} NAME_WE)
    set(kind -DKIND=pe -DLLVM_OBJCOPY=${FX_LLVM_OBJCOPY} -DLLVM_READOBJ=${FX_LLVM_READOBJ}
             -DPDB=${CMAKE_RUNTIME_OUTPUT_DIRECTORY}/${stem}.pdb)
  else()
    set(kind -DKIND=elf -DOBJCOPY=${CMAKE_OBJCOPY} -DREADELF=${CMAKE_READELF})
  endif()
  add_custom_command(OUTPUT ${output}
    COMMAND ${CMAKE_COMMAND} -DFILE=${input} -DSHIPPED=${output}
            -DSYMBOLS=${FX_SYMBOLS_DIR}/${file} ${kind}
            -P ${PROJECT_SOURCE_DIR}/cmake/split_symbols.cmake
    DEPENDS ${input} ${PROJECT_SOURCE_DIR}/cmake/split_symbols.cmake
            ${PROJECT_SOURCE_DIR}/cmake/run_checked.cmake
    COMMENT "Splitting ${file} into what ships and its symbols"
    VERBATIM)
  set_property(GLOBAL APPEND PROPERTY FX_SHIPPED_FILES ${output})
  set_property(GLOBAL APPEND PROPERTY FX_SHIPPED_TARGETS ${target})
endfunction()

# fx_shipped_target(): the target that makes every split, built by default.
function(fx_shipped_target)
  get_property(files GLOBAL PROPERTY FX_SHIPPED_FILES)
  get_property(targets GLOBAL PROPERTY FX_SHIPPED_TARGETS)
  add_custom_target(fx_shipped ALL DEPENDS ${files})
  # (An imported target, the Windows libraries, stands for the build that
  # makes it: cmake/clang_libraries.cmake.)
  add_dependencies(fx_shipped ${targets})
endfunction()
