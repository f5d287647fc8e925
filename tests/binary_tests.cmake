# What the linker produced: exports, imports, entry point, initialisers.
# (Instrumented libraries lean on the sanitizer runtime, so they are not
# checked.)
if(NOT FX_SANITIZE AND NOT FX_TSAN AND NOT FX_FUZZ)
  add_test(NAME binaries
    COMMAND ${CMAKE_COMMAND} -DWINDOWS=${WIN32} -DOBJDUMP=${CMAKE_OBJDUMP}
            -DREADELF=${CMAKE_READELF} -DNM=${CMAKE_NM}
            "-DLIBRARIES=$<TARGET_FILE:fxhsum>;$<TARGET_FILE:fxdigest>"
            -P ${CMAKE_CURRENT_SOURCE_DIR}/check_binaries.cmake)
endif()
