# fxhost as a person uses it: what it shows for good calls, and a clear
# message for each kind of mistake, with its exit status: 2 for a usage
# error, 3 for a library that cannot be loaded or is refused.
fx_tool_test(describe 0 "\"fxhsum  \".*\"MD5\".*character" describe fxhsum)
# The MD5 engine named, whichever this processor gets (test_md5_engine_choice
# checks that it is the one the library runs).
fx_tool_test(describe_engine 0 "\"MD5\".*engine +(AVX-512VL|scalar) \\(on this processor\\)"
             describe fxhsum)
fx_tool_test(version 0 "fxhost [0-9.]+.*MD5 engine of fxhsum on this processor: (AVX-512VL|scalar)"
             --version)
fx_tool_test(md5 0 "status 0x00000000 \\(ok\\).*900150983CD24FB0D6963F7D28E17F72" call fxhsum MD5 abc)
fx_tool_test(md5_file 0 "900150983CD24FB0D6963F7D28E17F72" call fxhsum MD5 @tool_input.txt)
fx_tool_test(md5_fixed 0 "900150983CD24FB0D6963F7D28E17F7220202020" call fxhsum MD5 abc --capacity 20 --fixed)
fx_tool_test(hex_input 0 "BA7816BF8F01CFEA414140DE5DAE2223B00361A396177A9CB410FF61F20015AD" call fxdigest SHA256HEX 616263 1)
fx_tool_test(message 0 "Digest update failed: 7.*%1zDigest update failed: %d" call fxdigest SHA256 abc --fail-ext update:7)
# The table only: its figures are not checked, a test is no place for timing.
fx_tool_test(speed 0 "MD5 +3 B +[0-9.]+ +[0-9.]+ +[0-9.]+ +[0-9.]+ +[0-9.]+x" speed fxhsum --sizes 3 --seconds 0.01 --threads 2)
fx_tool_test(speed_bad_size 2 "bad size 'x'" speed fxhsum --sizes 3,x)
fx_tool_test(no_library 3 "cannot load library 'nosuchlib'" call nosuchlib MD5 abc)
fx_tool_test(no_function 2 "no function 'SHA1'.*MD5" call fxhsum SHA1 abc)
fx_tool_test(argument_count 2 "MD5 takes 1 argument, 2 given" call fxhsum MD5 abc def)
fx_tool_test(unreadable_file 2 "cannot read file 'no-such-file'" call fxhsum MD5 @no-such-file)
fx_tool_test(bad_number 2 "numeric" call fxdigest SHA256HEX abc one)
fx_tool_test(create_null 0 "status 0x8001D802.*SHA256 not available.*objects created +0.*balanced +yes"
             call fxdigest SHA256 abc --fail-ext create-null)
# --fail-ext takes the faults of the extension's catalogue by name; a
# status only for a failing step.
fx_tool_test(fail_ext_by_name 0 "status 0x8001D802.*Digest finalization failed: -1"
             call fxdigest SHA256 abc --fail-ext final-short)
fx_tool_test(fail_ext_status_without_step 2 "final-short takes no status"
             call fxdigest SHA256 abc --fail-ext final-short:7)
fx_tool_test(fail_ext_unknown 2 "'nope' is not one of load, create"
             call fxdigest SHA256 abc --fail-ext nope)
fx_tool_test(fail_alloc 1 "the catalogue could not be obtained" call fxhsum MD5 abc --fail-alloc)
fx_tool_test(help 0 "Exit status:.*1  a check failed.*2  a usage error.*3  a library" --help)

# The same habits for every verb: the errors carry the tool's name, the
# parser's too; the unknown verb and the unknown function are named with
# what there is; every verb's help ends with the lookup order, examples from
# this build and the exit statuses.
fx_tool_test(unknown_command 2 "^fxhost: unknown command 'frobnicate'; commands: describe, call, speed, check\n$"
             frobnicate)
fx_tool_test(no_command 2 "^fxhost: no command given; commands: describe, call, speed, check\n$")
fx_tool_test(parser_error 2 "^fxhost: FUNC is required" call fxhsum)
fx_tool_test(parser_range 2 "^fxhost: --seconds: " speed fxhsum --seconds 0)
fx_tool_test(speed_no_function 2 "^fxhost: library fxhsum has no function 'SHA1'; it offers: MD5\n$"
             speed fxhsum SHA1)
if(WIN32)
  set(example_file "build/windows/bin/fxhsum.dll")
else()
  set(example_file "build/native/bin/fxhsum.so")
endif()
foreach(verb describe call speed check)
  fx_tool_test(help_${verb} 0
               "FX_LIBRARY_PATH.*then beside this program.*then in ../lib/fxlibs.*${example_file}.*Exit status:.*3  a library"
               ${verb} --help)
endforeach()
# What a call shows: the message routine is a service call too, and the
# extension's counters are there when nothing reached it.
fx_tool_test(message_service 0 "service calls: 1\n  group 39 slot 89 \\(host message 1\\)"
             call fxdigest SHA256 abc --fail-ext update:7)
fx_tool_test(extension_unused 0 "digest extension zqsecure\n  loads +0 " call fxhsum MD5 abc)
# A bare name that is nowhere: every folder searched is named, in order.
fx_tool_test(lookup_folders 3
             "no nosuchlib${FX_LIB_SUFFIX} in the folders searched, in order: [^,]*bin, [^,]*lib.fxlibs\n$"
             describe nosuchlib)
# Paths are shown without . or .. in them.
add_test(NAME fxhost_normal_path
         COMMAND ${CMAKE_COMMAND} -DTOOL=$<TARGET_FILE:fxhost>
                 "-DEMULATOR=${CMAKE_CROSSCOMPILING_EMULATOR}"
                 "-DARGS=describe;../bin/./fxhsum${FX_LIB_SUFFIX}" -DRC=0
                 "-DEXPECT=library [^\n]*fxhsum" "-DREJECT=library [^\n]*[/\\][.]"
                 -DWORKDIR=$<TARGET_FILE_DIR:fxhsum> -P ${CMAKE_CURRENT_SOURCE_DIR}/run_tool.cmake)
set_tests_properties(fxhost_normal_path PROPERTIES ENVIRONMENT "${wine_env}")

# A bare name found through FX_LIBRARY_PATH, by a copy of fxhost that has no
# library beside it.
add_test(NAME fxhost_library_path
         COMMAND ${CMAKE_COMMAND} -DTOOL=$<TARGET_FILE:fxhost>
                 "-DEMULATOR=${CMAKE_CROSSCOMPILING_EMULATOR}" -DLIBDIR=$<TARGET_FILE_DIR:fxhsum>
                 -DWORKDIR=${CMAKE_CURRENT_BINARY_DIR}/library_path
                 -P ${CMAKE_CURRENT_SOURCE_DIR}/library_path.cmake)
set_tests_properties(fxhost_library_path PROPERTIES ENVIRONMENT "${wine_env}")

# Refusals: each within seconds, exit status 2 and a message that names the
# mistake. A number that wrapped would run the call instead.
file(MAKE_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}/tool_folder)
fx_tool_test(final_length_negative 2 "--final-length.*negative"
             call fxdigest SHA256 abc --final-length -1)
fx_tool_test(final_length_wrapping 2 "--final-length.*negative"
             call fxdigest SHA256 abc --final-length -18446744073709551584)
fx_tool_test(final_length_too_large 2 "--final-length.*out of range"
             call fxdigest SHA256 abc --final-length 18446744073709551616)
fx_tool_test(capacity_negative 2 "--capacity" call fxhsum MD5 abc --capacity -1)
fx_tool_test(folder_as_file 2 "cannot read file 'tool_folder': is a directory"
             call fxhsum MD5 @tool_folder)
# A name with the suffix is a file in the current folder, never one the
# system's library path would find.
fx_tool_test(suffix_not_here 3 "cannot load library 'fxhsum${FX_LIB_SUFFIX}'"
             call fxhsum${FX_LIB_SUFFIX} MD5 abc)
if(WIN32)
  # Foreign DLLs: what sits at their ordinal 1 is never called.
  foreach(dll msvcrt kernel32 ntdll)
    fx_tool_test(foreign_${dll} 3 "is not a function library: it exports no mcn_main"
                 describe C:/windows/system32/${dll}.dll)
    set_tests_properties(fxhost_foreign_${dll} PROPERTIES TIMEOUT 60)
  endforeach()
else()
  fx_tool_test(foreign_shared_object 3 "is not a function library: it exports no mcn_main"
               describe ${OPENSSL_CRYPTO_LIBRARY})
  fx_tool_test(foreign_executable 3 "cannot load library" describe $<TARGET_FILE:fxhost>)
endif()
fx_tool_test_in($<TARGET_FILE_DIR:fxhsum> suffix_here 0 "900150983CD24FB0D6963F7D28E17F72"
                call fxhsum${FX_LIB_SUFFIX} MD5 abc)
set_tests_properties(fxhost_final_length_negative fxhost_final_length_wrapping
  fxhost_final_length_too_large fxhost_capacity_negative fxhost_folder_as_file
  fxhost_suffix_not_here fxhost_suffix_here PROPERTIES TIMEOUT 60)

# A library in a folder named outside ASCII, and in one whose path passes 260
# characters. Wine passes the arguments in the Unix locale, so the test runs
# in a UTF-8 one.
add_test(NAME fxhost_library_folders
         COMMAND ${CMAKE_COMMAND} -DTOOL=$<TARGET_FILE:fxhost>
                 "-DEMULATOR=${CMAKE_CROSSCOMPILING_EMULATOR}" -DLIBRARY=$<TARGET_FILE:fxhsum>
                 -DWORKDIR=${CMAKE_CURRENT_BINARY_DIR}/library_folders
                 -P ${CMAKE_CURRENT_SOURCE_DIR}/library_folders.cmake)
set_tests_properties(fxhost_library_folders PROPERTIES ENVIRONMENT "${wine_env};LC_ALL=C.UTF-8")

# Operator mistakes that once passed: a "failure" with status 0 digests data
# it never had; --version with more after it.
fx_tool_test(fail_ext_status_zero 2 "--fail-ext: update:0 is no failure \\(status 0 is success\\)"
             call fxdigest SHA256 abc --fail-ext update:0)
fx_tool_test(version_extra 2 "--version takes no other arguments" --version extra)
