# What the linker produced: exports, imports, entry point, initialisers.
# (Instrumented libraries lean on the sanitizer runtime, so they are not
# checked.)
if(NOT FX_INSTRUMENTED)
  add_test(NAME binaries
    COMMAND ${CMAKE_COMMAND} -DWINDOWS=${WIN32} -DOBJDUMP=${CMAKE_OBJDUMP}
            -DREADELF=${CMAKE_READELF} -DNM=${CMAKE_NM}
            "-DLIBRARIES=$<TARGET_FILE:fxhsum>;$<TARGET_FILE:fxdigest>"
            -P ${FX_TEST_SCRIPTS}/check_binaries.cmake)
endif()

# The frame's memcpy and memset, compiled without loop-pattern recognition,
# are loops and never calls (of themselves or of each other).
if(NOT FX_INSTRUMENTED)
  if(WIN32)
    # lld drops the routines nothing calls, as the ELF linker does; both
    # DLLs copy records.
    set(required_routines memcpy)
  endif()
  add_test(NAME memory_routines
    COMMAND ${CMAKE_COMMAND} -DOBJDUMP=${CMAKE_OBJDUMP} "-DREQUIRED=${required_routines}"
            "-DLIBRARIES=$<TARGET_FILE:fxhsum>;$<TARGET_FILE:fxdigest>"
            -P ${FX_TEST_SCRIPTS}/check_memory_routines.cmake)
endif()

# The shipped copies (cmake/symbols.cmake): no symbol table, and the
# symbols apart still name the code.
if(NOT FX_INSTRUMENTED)
  find_program(FX_SYMBOLIZER NAMES llvm-symbolizer-19 llvm-symbolizer REQUIRED
               DOC "llvm-symbolizer (Debian: llvm-19)")
  find_program(FX_PDBUTIL NAMES llvm-pdbutil-19 llvm-pdbutil DOC "llvm-pdbutil (Debian: llvm-19)")
  if(WIN32)
    set(symbols_tools -DKIND=pe -DREADOBJ=${FX_LLVM_READOBJ} -DPDBUTIL=${FX_PDBUTIL})
  else()
    set(symbols_tools -DKIND=elf -DREADELF=${CMAKE_READELF})
  endif()
  # fxhost's PDB on Windows holds public names only (GCC writes no
  # CodeView), which llvm-symbolizer does not read: it is checked for what
  # it holds.
  foreach(entry fxhsum${FX_LIB_SUFFIX}:md5_function fxdigest${FX_LIB_SUFFIX}:sha256hex_function
                fxhost${CMAKE_EXECUTABLE_SUFFIX}:)
    string(REPLACE ":" ";" entry "${entry}")
    list(GET entry 0 file)
    list(GET entry 1 function)
    string(REGEX REPLACE "\\..*$" "" target ${file})
    add_test(NAME shipped_symbols_${target}
      COMMAND ${CMAKE_COMMAND} ${symbols_tools} -DNM=${CMAKE_NM} -DSYMBOLIZER=${FX_SYMBOLIZER}
              -DBUILT=$<TARGET_FILE:${target}> -DSHIPPED=${FX_SHIPPED_DIR}/${file}
              -DSYMBOLS=${FX_SYMBOLS_DIR}/${file} "-DFUNCTION=${function}"
              -DWORKDIR=${CMAKE_CURRENT_BINARY_DIR}/shipped_symbols_${target}
              -P ${FX_TEST_SCRIPTS}/shipped_symbols.cmake)
  endforeach()
endif()

# The library suite and fxhost check once more, on the shipped copies: a
# bare module name finds them first through FX_LIBRARY_PATH.
if(NOT FX_INSTRUMENTED)
  add_test(NAME library_tests_shipped COMMAND library_tests --gtest_brief=1)
  set_tests_properties(library_tests_shipped PROPERTIES
    ENVIRONMENT "${wine_env};FX_LIBRARY_PATH=${FX_SHIPPED_DIR}" TIMEOUT 900)
  fx_tool_test(check_shipped 0 "shipped.fxhsum${FX_LIB_SUFFIX}.*[1-9][0-9]* passed, 0 failed"
               check ${FX_SHIPPED_DIR}/fxhsum${FX_LIB_SUFFIX} ${FX_SHIPPED_DIR}/fxdigest${FX_LIB_SUFFIX})
  # The Windows audit finds the stack guard by name, which a shipped DLL no
  # longer holds: the built one, whose sections it must match, names it.
  foreach(library fxhsum fxdigest)
    add_test(NAME audit_shipped_${library}
             COMMAND fx_audit --symbols-of $<TARGET_FILE:${library}>
                     ${FX_SHIPPED_DIR}/${library}${FX_LIB_SUFFIX})
    set_tests_properties(audit_shipped_${library} PROPERTIES ENVIRONMENT "${wine_env}")
  endforeach()
  if(WIN32)
    # Names from another library's file are refused, not applied.
    add_test(NAME audit_shipped_other_names
             COMMAND fx_audit --symbols-of $<TARGET_FILE:fxdigest> ${FX_SHIPPED_DIR}/fxhsum.dll)
    set_tests_properties(audit_shipped_other_names PROPERTIES ENVIRONMENT "${wine_env}"
                         PASS_REGULAR_EXPRESSION "not a stripped copy")
  endif()
endif()
