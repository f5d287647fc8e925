# fxhost check as a deployment check: each library in a process of its own
# (a crashing or hanging one is a failed group, and the summary line still
# ends the output), the file's SHA-256 against SHA256SUMS, and the numbers
# and files that the tool refuses. Included by this folder's CMakeLists.txt,
# after change_byte.

# Libraries that look like fxhsum but whose MD5 crashes (0) or never
# returns (1).
function(fx_crasher way number)
  fx_test_library(crash_${way} crashers crasher/crasher.cpp FX_CRASHER_WAY=${number})
endfunction()
fx_crasher(segv 0)
fx_crasher(hang 1)
set(crash_lib crashers/crash_segv${FX_LIB_SUFFIX})
set(hang_lib crashers/crash_hang${FX_LIB_SUFFIX})
# One that asks the host for 2 GiB at binding: the default cap of 1 GiB
# refuses it, and the cap is the failure named, though MD5 then crashes.
fx_crasher(greedy 6)
fx_tool_test(check_memory_cap 1
  "FAIL  the checks, in a process of their own \\(1 of 1 failed\\): the library asked the host's allocator for more than its cap of 1024 MiB \\(--memory-cap\\)\r?\n[0-9]+ passed, [1-9][0-9]* failed\r?\n$"
  check crashers/crash_greedy${FX_LIB_SUFFIX})
# The crash is reported with its signal or exception; the library after it
# is still checked, and the summary is the last line.
fx_tool_test(check_crash 1
  "FAIL  the checks, in a process of their own \\(1 of 1 failed\\): (killed by signal 11 \\(SIGSEGV|ended by exception 0xC0000005 \\(access violation).*\nfxhsum\n.*ok    MD5: RFC 1321 suite.*\n[0-9]+ passed, [1-9][0-9]* failed\r?\n$"
  check ${crash_lib} fxhsum)
fx_tool_test(check_hang 1
  "FAIL  the checks, in a process of their own \\(1 of 1 failed\\): did not finish within 2 s, stopped\r?\n[0-9]+ passed, [1-9][0-9]* failed\r?\n$"
  check --timeout 2 ${hang_lib})
set_tests_properties(fxhost_check_hang PROPERTIES TIMEOUT 60)
if(NOT WIN32)
  # A library that forges the child's tally on its output, one that starts a
  # process of its own, one that asks for its process id: each makes a
  # system call from its own code, which ends its checks as a breach of the
  # contract (and nothing it wrote counts).
  fx_crasher(forge 2)
  fx_crasher(fork 3)
  fx_crasher(syscall 4)
  fx_tool_test(check_forged_tally 1
    "FAIL  the checks, in a process of their own \\(1 of 1 failed\\): the library made system call 1 \\(write\\).*\n[0-9]+ passed, [1-9][0-9]* failed\n$"
    check crashers/crash_forge${FX_LIB_SUFFIX})
  fx_tool_test(check_library_forks 1
    "the library made system call 57 \\(fork\\).*\n[0-9]+ passed, [1-9][0-9]* failed\n$"
    check --timeout 5 crashers/crash_fork${FX_LIB_SUFFIX})
  fx_tool_test(check_library_system_call 1
    "the library made system call 39 \\(getpid\\).*\n[0-9]+ passed, [1-9][0-9]* failed\n$"
    check crashers/crash_syscall${FX_LIB_SUFFIX})
  set_tests_properties(fxhost_check_library_forks PROPERTIES TIMEOUT 60)
  # Without the filter, a library may write on every descriptor it can find:
  # the child's observation pipe is among them, and what it writes there is
  # read as frames, a failure named, never as a tally that passed.
  fx_crasher(forge_every 10)
  fx_crasher(forge_frames 11)
  fx_tool_test(check_forged_old_tally 1
    "FAIL  the checks, in a process of their own \\(1 of 1 failed\\): the child sent a malformed frame: a frame of [a-z0-9 ]+\n[0-9]+ passed, [1-9][0-9]* failed, without lockdown\n$"
    check --without-lockdown crashers/crash_forge_every${FX_LIB_SUFFIX})
  fx_tool_test(check_forged_answer 1
    "FAIL  the checks, in a process of their own \\(1 of 1 failed\\): the child sent an answer to case 99, which was not asked \\(case [0-9]+ was\\)\n[0-9]+ passed, [1-9][0-9]* failed, without lockdown\n$"
    check --without-lockdown crashers/crash_forge_frames${FX_LIB_SUFFIX})

  # Run by hand, the child refuses: it has no pipes to take cases on and answer on.
  fx_tool_test(check_in_child_by_hand 2 "--in-child is for the process that fxhost check starts"
    check --in-child fxhsum)
endif()
# A foreign library (it links the C library) whose MD5 starts a process that
# outlives the child and holds its pipes open: the timeout still ends the
# check, its process group or job object whole, and the summary follows.
add_library(crash_fork_libc SHARED crasher/crasher.cpp)
set_target_properties(crash_fork_libc PROPERTIES PREFIX "" SUFFIX ${FX_LIB_SUFFIX}
  LIBRARY_OUTPUT_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}/crashers
  RUNTIME_OUTPUT_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}/crashers)
target_include_directories(crash_fork_libc PRIVATE ${PROJECT_SOURCE_DIR})
target_compile_definitions(crash_fork_libc PRIVATE FX_CRASHER_WAY=5 FX_CRASHER_LIBC)
if(WIN32)
  target_sources(crash_fork_libc PRIVATE crasher/crasher.def)
else()
  target_compile_options(crash_fork_libc PRIVATE -fno-sanitize=all)
  target_link_options(crash_fork_libc PRIVATE -fno-sanitize=all)
endif()
# Natively the C library's fork is itself a process the filter forbids,
# whoever asks for it; on Windows the job holds one process, and the timeout
# ends it.
if(WIN32)
  set(fork_ends "did not finish within 3 s, stopped")
else()
  set(fork_ends "the library made system call 56 \\(clone\\)")
endif()
fx_tool_test(check_timeout_ends_grandchildren 1
  "${fork_ends}[^\n]*\n[0-9]+ passed, [1-9][0-9]* failed\n$"
  check --allow-foreign --timeout 3 crashers/crash_fork_libc${FX_LIB_SUFFIX})
set_tests_properties(fxhost_check_timeout_ends_grandchildren PROPERTIES TIMEOUT 60)
if(NOT WIN32)
  # A grandchild in a session of its own, started through the C library:
  # it never starts, and no process of the library's outlives the check.
  add_library(crash_session_libc SHARED crasher/crasher.cpp)
  set_target_properties(crash_session_libc PROPERTIES PREFIX "" SUFFIX ${FX_LIB_SUFFIX}
    LIBRARY_OUTPUT_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}/crashers)
  target_include_directories(crash_session_libc PRIVATE ${PROJECT_SOURCE_DIR})
  target_compile_definitions(crash_session_libc PRIVATE FX_CRASHER_WAY=7 FX_CRASHER_LIBC)
  target_compile_options(crash_session_libc PRIVATE -fno-sanitize=all)
  target_link_options(crash_session_libc PRIVATE -fno-sanitize=all)
  add_test(NAME fxhost_check_no_process_outlives
           COMMAND ${CMAKE_COMMAND} -DTOOL=$<TARGET_FILE:fxhost>
                   -DLIBRARY=$<TARGET_FILE:crash_session_libc>
                   "-DEXPECT=the library made system call 56 \\(clone\\)"
                   -DWORKDIR=${CMAKE_CURRENT_BINARY_DIR}/outlives
                   -P ${FX_TEST_SCRIPTS}/outlives.cmake)
  set_tests_properties(fxhost_check_no_process_outlives PROPERTIES TIMEOUT 60)
endif()
if(WIN32)
  # A fail-fast in the child is reported as one, with the group it ended.
  fx_crasher(fail_fast 8)
  fx_tool_test(check_fail_fast 1
    "FAIL  the checks, in a process of their own \\(1 of 1 failed\\): ended by exception 0xC0000409 \\(a fail-fast[^)]*\\) in group [1-9]"
    check crashers/crash_fail_fast${FX_LIB_SUFFIX})
  # The child inherits its pipes and nothing else: not fxhost's standard
  # input, a file opened as inheritable by the command shell that started it.
  add_library(crash_handles_libc SHARED crasher/crasher.cpp crasher/crasher.def)
  set_target_properties(crash_handles_libc PROPERTIES PREFIX "" SUFFIX ${FX_LIB_SUFFIX}
    RUNTIME_OUTPUT_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}/crashers)
  target_include_directories(crash_handles_libc PRIVATE ${PROJECT_SOURCE_DIR})
  target_compile_definitions(crash_handles_libc PRIVATE FX_CRASHER_WAY=9 FX_CRASHER_LIBC)
  fx_tool_script(fxhost_check_inherits_nothing inherited_handles
                 -DLIBRARY=$<TARGET_FILE:crash_handles_libc>
                 -DWORKDIR=${CMAKE_CURRENT_BINARY_DIR}/inherited_handles)
  set_tests_properties(fxhost_check_inherits_nothing PROPERTIES TIMEOUT 60)
endif()
# Under AddressSanitizer the crash is the signal's, not a report of its own
# (whose calls, a terminal's settings and the process's maps among them, the
# child's system-call filter forbids).
set_tests_properties(fxhost_check_crash fxhost_check_memory_cap PROPERTIES
  ENVIRONMENT "${wine_env};ASAN_OPTIONS=handle_segv=0:detect_leaks=0")

# Every number that is range-checked refuses NaN and the infinities; a size
# keeps its unit in the message, and 1G is within the limit (the unknown
# function is only looked for after the sizes were read).
fx_tool_test(speed_nan_seconds 2 "--seconds: not a finite number: nan" speed fxhsum --seconds nan)
fx_tool_test(speed_infinite_seconds 2 "--seconds: not a finite number: inf"
             speed fxhsum --seconds inf)
fx_tool_test(check_nan_timeout 2 "--timeout: not a finite number: nan" check fxhsum --timeout nan)
fx_tool_test(speed_size_unit 2 "bad size '2047M': more than 1G" speed fxhsum --sizes 2047M)
fx_tool_test(speed_size_1g 2 "no function 'NONE'" speed fxhsum NONE --sizes 1G)
set_tests_properties(fxhost_speed_nan_seconds fxhost_speed_infinite_seconds
  fxhost_check_nan_timeout PROPERTIES TIMEOUT 60)
if(NOT WIN32)
  # An argument file is read up to its limit, never to the end of memory.
  fx_tool_test(endless_file 2 "cannot read file '/dev/zero': longer than 256 MiB"
               call fxhsum MD5 @/dev/zero)
  set_tests_properties(fxhost_endless_file PROPERTIES TIMEOUT 60)
endif()

# check names the file it resolved, with its size and SHA-256, and compares it
# with the SHA256SUMS of the install it came from; a copy with one byte
# changed anywhere fails.
add_test(NAME fxhost_check_sums
         COMMAND ${CMAKE_COMMAND} -DTOOL=$<TARGET_FILE:fxhost>
                 "-DEMULATOR=${CMAKE_CROSSCOMPILING_EMULATOR}" -DWINDOWS=${WIN32}
                 -DLIBRARY=$<TARGET_FILE:fxhsum> -DCHANGE=$<TARGET_FILE:change_byte>
                 -DWORKDIR=${CMAKE_CURRENT_BINARY_DIR}/check_sums
                 -P ${FX_TEST_SCRIPTS}/check_sums.cmake)
set_tests_properties(fxhost_check_sums PROPERTIES ENVIRONMENT "${wine_env}" TIMEOUT 300)

# A short run of the byte-flip campaign: a few copies of each library, each
# one that check passes run under the library suite.
if(FX_BASH AND NOT FX_INSTRUMENTED)
  add_test(NAME mutate_check_short
           COMMAND ${FX_BASH} ${PROJECT_SOURCE_DIR}/scripts/mutate-check --flips 6 --immediates 3 --engine-flips 4 --jobs 4
                   ${CMAKE_BINARY_DIR})
  set_tests_properties(mutate_check_short PROPERTIES TIMEOUT 300)
endif()

# The timeout as the manual has it: a library's checks count only from a
# report that is whole, so one that ran out of time counts as one failure,
# whatever groups it finished first.
fx_tool_test(check_timeout_counts_nothing 1
  "did not finish within 0.01 s, stopped\r?\n0 passed, 1 failed\r?\n$"
  check --timeout 0.01 fxdigest)

# check --json against the text of the same run (tests/scripts/check_json.py):
# the built libraries, and a crash before a library that passes.
find_package(Python3 COMPONENTS Interpreter)
function(fx_check_json_test name)
  if(Python3_Interpreter_FOUND)
    add_test(NAME check_json_${name}
             COMMAND ${Python3_EXECUTABLE} ${FX_TEST_SCRIPTS}/check_json.py ${ARGN})
    set_tests_properties(check_json_${name} PROPERTIES ENVIRONMENT "${wine_env}" TIMEOUT 600
                         WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR})
  endif()
endfunction()
fx_check_json_test(libraries -- ${CMAKE_CROSSCOMPILING_EMULATOR} $<TARGET_FILE:fxhost>
                   check fxhsum fxdigest)
fx_check_json_test(crash --verdict failed -- ${CMAKE_CROSSCOMPILING_EMULATOR}
                   $<TARGET_FILE:fxhost> check ${crash_lib} fxhsum)

if(NOT WIN32 AND NOT FX_INSTRUMENTED)
  # Where no seccomp filter can be installed (no_seccomp makes every request
  # for one fail, as an emulator or such a container does), check fails
  # closed and says what to do; with --without-lockdown it checks, and its
  # verdict says so, in the text and in the document.
  add_executable(no_seccomp no_seccomp.c)
  fx_warnings(no_seccomp)
  function(fx_no_seccomp_test name rc expect)
    add_test(NAME fxhost_${name}
             COMMAND ${CMAKE_COMMAND} -DTOOL=$<TARGET_FILE:no_seccomp>
                     "-DARGS=$<TARGET_FILE:fxhost>;${ARGN}" -DRC=${rc} "-DEXPECT=${expect}"
                     -DWORKDIR=${CMAKE_CURRENT_BINARY_DIR} -P ${FX_TEST_SCRIPTS}/run_tool.cmake)
  endfunction()
  fx_no_seccomp_test(check_no_seccomp 1
    "FAIL  library and its exports \\(1 of 1 failed\\): cannot forbid the library system calls: Invalid argument \\(seccomp filters are not allowed here[^\n]*--without-lockdown[^\n]*\n0 passed, 1 failed\n$"
    check fxhsum)
  fx_no_seccomp_test(check_without_lockdown 0 "\n[1-9][0-9]* passed, 0 failed, without lockdown\n$"
    check --without-lockdown fxhsum)
  fx_check_json_test(no_seccomp --verdict failed --lockdown yes --
                     $<TARGET_FILE:no_seccomp> $<TARGET_FILE:fxhost> check fxhsum)
  fx_check_json_test(without_lockdown --verdict "passed without lockdown" --lockdown no --
                     $<TARGET_FILE:no_seccomp> $<TARGET_FILE:fxhost> check --without-lockdown fxhsum)
endif()
