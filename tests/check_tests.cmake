# fxhost check on the built libraries passes; on a file that is not a
# library, and on a copy with one byte of its code or data changed, it fails.
fx_tool_test(check 0 "[1-9][0-9]* passed, 0 failed" check fxhsum fxdigest)
if(WIN32)
  # And with both libraries away from their preferred base.
  fx_tool_test(check_moved 0 "[1-9][0-9]* passed, 0 failed" check fxhsum fxdigest)
  set_tests_properties(fxhost_check_moved PROPERTIES ENVIRONMENT "${wine_env_moved}")
endif()
fx_tool_test(check_not_a_library 3 "FAIL  library and its exports.*0 passed, 1 failed" check
             tool_input.txt)

add_executable(change_byte change_byte.cpp)
target_link_libraries(change_byte PRIVATE fxhost_core)
fx_warnings(change_byte)
if(WIN32)
  target_link_options(change_byte PRIVATE -static)
  set(data_section .rdata)
else()
  set(data_section .rodata)
endif()
# Each change is one the check must see, and where it must see it: an MD5
# step constant (a displacement in the scalar engine's code, an entry of the
# AVX-512VL engine's table: each test runs where its engine is the one
# bound, and is skipped elsewhere), a catalogue name, SHA256's failure
# status (an immediate in the code), the text of a host message.
# fx_changed_copy_test(NAME LIBRARY SECTION HEX EXPECT [ENGINE])
function(fx_changed_copy_test name library section hex expect)
  set(engine ${ARGN})
  add_test(NAME changed_${name}
           COMMAND ${CMAKE_COMMAND} -DTOOL=$<TARGET_FILE:fxhost>
                   "-DEMULATOR=${CMAKE_CROSSCOMPILING_EMULATOR}"
                   -DCHANGE=$<TARGET_FILE:change_byte> -DLIBRARY=$<TARGET_FILE:${library}>
                   -DOBJDUMP=${CMAKE_OBJDUMP} -DSECTION=${section} -DHEX=${hex}
                   "-DEXPECT=${expect}" -DWORKDIR=${CMAKE_CURRENT_BINARY_DIR}/changed_${name}
                   "-DENGINE=${engine}" -P ${FX_TEST_SCRIPTS}/changed_copy.cmake)
  set_tests_properties(changed_${name} PROPERTIES ENVIRONMENT "${wine_env}"
                       SKIP_REGULAR_EXPRESSION "-- skipped: ")
endfunction()
# The changes are made to the deliverables' code, so an instrumented build,
# whose code is the sanitizers', is not changed.
if(NOT FX_INSTRUMENTED)
  fx_changed_copy_test(fxhsum_code fxhsum .text 78A46AD7 "FAIL  MD5: RFC 1321 suite" scalar)
  fx_changed_copy_test(fxhsum_table fxhsum ${data_section} 78A46AD7 "FAIL  MD5: RFC 1321 suite"
                       AVX-512VL)
  fx_changed_copy_test(fxhsum_data fxhsum ${data_section} 4D443500 "FAIL  catalogue")
  fx_changed_copy_test(fxdigest_code fxdigest .text 02D80180 "FAIL  SHA256: failures")
  fx_changed_copy_test(fxdigest_data fxdigest ${data_section} 44696765737420757064617465
                       "FAIL  SHA256: failures.*Digest update failed")
endif()
