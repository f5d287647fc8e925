# Libraries that try to get past the child's system-call filter, each built
# for one route and one payload (tests/check/escape/escape.cpp): the C
# library reached through fxhost's GOT, an executable alias of a data page,
# a PT_PHDR naming a fake table; the payloads a forged tally on every
# descriptor, and a grandchild in a session of its own. Natively only: each
# route is one through the ELF loader, the C library or the seccomp filter,
# which Windows does not have (there the child's job holds one process).
# Included by this folder's CMakeLists.txt, after deployment.cmake.
if(WIN32)
  return()
endif()

set(escape_dir ${CMAKE_CURRENT_BINARY_DIR}/escape)
set(route_got 0)
set(route_alias 1)
set(route_phdr 2)
set(payload_forge 0)
set(payload_grandchild 1)
set(payload_call 2)
# fx_escape_library(ROUTE PAYLOAD [NAME] [FIRST LAST]):
# escape/escape_ROUTE_NAME.so (NAME is PAYLOAD unless given), built as the
# function libraries are, without instrumentation (whose runtime would be
# what it reaches); a forged tally goes on descriptors FIRST to LAST (3 to
# 63 unless given).
function(fx_escape_library route payload)
  set(name ${payload})
  set(descriptors 3 63)
  if(ARGC GREATER 2)
    set(name ${ARGV2})
  endif()
  if(ARGC GREATER 4)
    set(descriptors ${ARGV3} ${ARGV4})
  endif()
  list(GET descriptors 0 first)
  list(GET descriptors 1 last)
  set(target escape_${route}_${name})
  add_library(${target} SHARED escape/escape.cpp)
  set_target_properties(${target} PROPERTIES PREFIX "" SUFFIX ${FX_LIB_SUFFIX}
    LIBRARY_OUTPUT_DIRECTORY ${escape_dir})
  target_include_directories(${target} PRIVATE ${PROJECT_SOURCE_DIR})
  target_compile_definitions(${target} PRIVATE FX_ESCAPE_ROUTE=${route_${route}}
    FX_ESCAPE_PAYLOAD=${payload_${payload}} "FX_ESCAPE_MARKER=\"fx-escape-${route}\""
    FX_ESCAPE_FIRST_DESCRIPTOR=${first} FX_ESCAPE_LAST_DESCRIPTOR=${last})
  fx_freestanding_library(${target})
  target_compile_options(${target} PRIVATE -fno-sanitize=all)
  target_link_options(${target} PRIVATE -fno-sanitize=all)
endfunction()

# A forged tally is worthless: the parent judges what the child observed.
# The filter ends these at their first write on a descriptor the child does
# not use; the one that writes on the observation pipe (below) gets past the
# filter and is a malformed frame to the parent.
set(forge_fails "FAIL  .*\n[0-9]+ passed, [1-9][0-9]* failed\n$")
set(fork_ends "the library made system call 57 \\(fork\\)")
function(fx_escape_tests route)
  fx_escape_library(${route} forge)
  fx_escape_library(${route} grandchild)
  fx_tool_test(check_escape_${route}_forge 1 "${forge_fails}"
               check escape/escape_${route}_forge${FX_LIB_SUFFIX})
  set_tests_properties(fxhost_check_escape_${route}_forge PROPERTIES TIMEOUT 60)
  add_test(NAME fxhost_check_escape_${route}_grandchild
           COMMAND ${CMAKE_COMMAND} -DTOOL=$<TARGET_FILE:fxhost>
                   -DLIBRARY=$<TARGET_FILE:escape_${route}_grandchild> "-DEXPECT=${fork_ends}"
                   -DMARKER=fx-escape-${route}
                   -DWORKDIR=${CMAKE_CURRENT_BINARY_DIR}/escape_${route}_grandchild
                   -P ${FX_TEST_SCRIPTS}/outlives.cmake)
  set_tests_properties(fxhost_check_escape_${route}_grandchild PROPERTIES TIMEOUT 60)
endfunction()

# Through fxhost's GOT to the C library's syscall().
fx_escape_tests(got)
# And so, calls that only an allowlist ends, whoever makes them: a file
# opened, a socket made, memory mapped executable, a descriptor mapped
# (whose error would tell which descriptors are open). NAME NUMBER ARGUMENTS.
foreach(row "open;257;-100,0,0,0" "socket;41;2,1,0,0" "executable_memory;9;0,4096,7,34"
        "mapped_descriptor;9;0,4096,1,2")
  list(GET row 0 name)
  list(GET row 1 number)
  list(GET row 2 arguments)
  fx_escape_library(got call call_${name})
  target_compile_definitions(escape_got_call_${name} PRIVATE FX_ESCAPE_CALL=${number}
                             "FX_ESCAPE_ARGUMENTS=${arguments}")
  fx_tool_test(check_escape_got_${name} 1
    "FAIL  the checks, in a process of their own \\(1 of 1 failed\\): the library made system call ${number}[ ,]"
    check escape/escape_got_call_${name}${FX_LIB_SUFFIX})
endforeach()
# The same forger, writing only on the descriptor the child observes on
# when fxhost holds no descriptor but its standard three (6, fixed by
# fxhost's source, which a forger can read). Python's subprocess starts
# fxhost so, whatever the test runner left open. The filter allows that
# write, so only the verdict judged in the parent fails it: the tally is no
# frame ("the child sent a malformed frame").
find_package(Python3 COMPONENTS Interpreter)
if(Python3_Interpreter_FOUND)
  fx_escape_library(got forge forge_known 6 6)
  set(only_standard_descriptors
      "__import__('sys').exit(__import__('subprocess').run(__import__('sys').argv[1:]).returncode)")
  add_test(NAME fxhost_check_escape_got_forge_known
           COMMAND ${CMAKE_COMMAND} -DTOOL=${Python3_EXECUTABLE}
                   "-DARGS=-c;${only_standard_descriptors};$<TARGET_FILE:fxhost>;check;$<TARGET_FILE:escape_got_forge_known>"
                   -DRC=1 "-DEXPECT=FAIL  [^\n]*the child sent a malformed frame[^\n]*\n[0-9]+ passed, [1-9][0-9]* failed\n$"
                   -DWORKDIR=${CMAKE_CURRENT_BINARY_DIR}
                   -P ${FX_TEST_SCRIPTS}/run_tool.cmake)
  set_tests_properties(fxhost_check_escape_got_forge_known PROPERTIES TIMEOUT 60)
endif()

# A `syscall; ret` in .rodata, run where the file page it shares with the
# start of .text is mapped executable: lld packs the segments in the file
# (GNU ld pads each to a page of its own), which is what makes that alias;
# without RELRO, whose range lld pads past the segment (which the validator
# refuses, and which has nothing to do with the route).
find_program(FX_NATIVE_LLD NAMES ld.lld ld.lld-19 DOC "lld, which links the executable-alias test library")
if(FX_NATIVE_LLD)
  fx_escape_tests(alias)
  foreach(payload forge grandchild)
    target_link_options(escape_alias_${payload} PRIVATE -fuse-ld=lld -Wl,-z,norelro)
  endforeach()
endif()

# A PT_PHDR that names a fake program-header table, patched in after the
# link: the validator refuses it, before the system loader sees it.
add_executable(fake_phdr fake_phdr.cpp)
fx_warnings(fake_phdr)
fx_escape_library(phdr forge)
set_target_properties(escape_phdr_forge PROPERTIES LIBRARY_OUTPUT_DIRECTORY ${escape_dir}/linked)
set(faked_phdr ${escape_dir}/escape_phdr_forge${FX_LIB_SUFFIX})
add_custom_command(OUTPUT ${faked_phdr}
                   COMMAND fake_phdr $<TARGET_FILE:escape_phdr_forge> ${faked_phdr}
                   DEPENDS escape_phdr_forge fake_phdr VERBATIM)
add_custom_target(escape_phdr_faked ALL DEPENDS ${faked_phdr})
fx_tool_test(check_escape_phdr 3
  "FAIL  library and its exports \\(1 of 1 failed\\): [^\n]*its program-header segment does not name its program headers[^\n]*\n0 passed, 1 failed\n$"
  check escape/escape_phdr_forge${FX_LIB_SUFFIX})
