# fxhost check against SHA256SUMS. Lays out an install in WORKDIR as the
# packages do (Linux: bin/fxhost, lib/fxlibs/fxhsum.so; Windows: bin/ for
# both) with its SHA256SUMS at the top, then:
#   - check by bare name names the file, its size and SHA-256, and passes the
#     install's SHA256SUMS;
#   - a copy with one byte changed, at the start, in the middle or at the end
#     of the file, fails it (and exits 1, or 3 when the change makes the file
#     unloadable);
#   - --sums FILE compares a copy elsewhere, named by its path; without it,
#     a path says that nothing was compared;
#   - a --sums file that cannot be read is a usage error (2).
#   TOOL, EMULATOR, WINDOWS, LIBRARY, CHANGE (the change_byte helper), WORKDIR
file(REMOVE_RECURSE ${WORKDIR})
get_filename_component(name ${LIBRARY} NAME)
get_filename_component(stem ${LIBRARY} NAME_WE)
get_filename_component(tool_name ${TOOL} NAME)
if(WINDOWS)
  set(libdir bin)
else()
  set(libdir lib/fxlibs)
endif()
file(MAKE_DIRECTORY ${WORKDIR}/bin ${WORKDIR}/${libdir} ${WORKDIR}/elsewhere)
file(COPY_FILE ${TOOL} ${WORKDIR}/bin/${tool_name})
set(lib ${WORKDIR}/${libdir}/${name})
file(COPY_FILE ${LIBRARY} ${lib})
file(SHA256 ${lib} sum)
file(WRITE ${WORKDIR}/SHA256SUMS "${sum}  ${libdir}/${name}\n")
set(ENV{FX_LIBRARY_PATH} "")
# Paths as the tool reads them (under Wine, on drive Z:).
if(EMULATOR)
  set(root "Z:${WORKDIR}")
else()
  set(root "${WORKDIR}")
endif()

set(problems "")
include(${CMAKE_CURRENT_LIST_DIR}/fx_run_tool.cmake)
function(run_check rc expect)
  fx_run_tool(problem RC "${rc}" EXPECT "${expect}" WORKDIR ${WORKDIR}/elsewhere
              LABEL "check ${ARGN}" COMMAND ${EMULATOR} ${WORKDIR}/bin/${tool_name} check ${ARGN})
  if(NOT problem STREQUAL "")
    set(problems "${problems}${problem}\n" PARENT_SCOPE)
  endif()
endfunction()

file(SIZE ${lib} size)
run_check(0 "file    [^\n]*${name}\n  size    ${size} bytes\n  sha256  ${sum}\n  ok    SHA-256 against [^\n]*SHA256SUMS \\(2 checks\\)"
          ${stem})
file(COPY_FILE ${lib} ${WORKDIR}/elsewhere/${name})
run_check(0 "ok    SHA-256 against" --sums ${root}/SHA256SUMS ${root}/elsewhere/${name})
run_check(2 "--sums: cannot read" --sums ${root}/no-such-file ${stem})
# No comparison is never silent: a path without --sums says why there is none.
run_check(0 "sha256  ${sum}\n  sums    not compared: a path names no install" ${root}/elsewhere/${name})

math(EXPR middle "${size} / 2")
math(EXPR last "${size} - 1")
foreach(at 0 ${middle} ${last})
  file(COPY_FILE ${LIBRARY} ${lib})
  file(READ ${lib} byte OFFSET ${at} LIMIT 1 HEX)
  math(EXPR to "${at} + 1")
  execute_process(COMMAND ${EMULATOR} ${CHANGE} ${lib} ${at} ${to} ${byte}
                  RESULT_VARIABLE rc OUTPUT_QUIET ERROR_VARIABLE err)
  if(NOT rc EQUAL 0)
    string(APPEND problems "cannot change the byte at ${at}: ${err}\n")
    continue()
  endif()
  run_check("1|3" "FAIL  SHA-256 against [^\n]*: the file's SHA-256 is not the ${sum}" ${stem})
endforeach()

file(REMOVE_RECURSE ${WORKDIR})
if(problems)
  message(FATAL_ERROR "${problems}")
endif()
