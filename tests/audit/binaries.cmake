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
