# Runs the README's recipes for reading a crash ("Symbols and crash dumps")
# as it prints them, on unpacked archives, and wants function names and
# file:line of the library from its symbols alone:
#   - gdb attached to a live fxhost while it digests with MD5;
#   - gdb on a core that gcore wrote of it;
#   - gdb starting the minimal C host (built from the archive's example, as
#     its comment says) and stopping it in MD5, then on a core of it;
#   - llvm-symbolizer on an address of fxhsum.so, counted from the load
#     address fxhost describe prints;
#   - with WINE: llvm-symbolizer on an address of fxhsum.dll loaded away from
#     its preferred base, given as the README's arithmetic says, and the
#     address as it was, which names nothing.
# Only what varies from run to run is put in: the process id (12345 in the
# README), the install folder (/opt/fxlibs), the version and the address.
#   README     the README
#   WORKDIR    where the archives are unpacked: fxlibs-VERSION-linux-x86_64
#              and its -symbols folder (and the Windows pair, for WINE)
#   VERSION    the version in the folder names
#   CC         a C compiler for the minimal host
#   WINE       (optional) wine, for the Windows recipe
#   BUILD      (optional) a native build to install into WORKDIR first, with
#              its symbols, as the archives would unpack
include(${CMAKE_CURRENT_LIST_DIR}/../../cmake/run_checked.cmake)

set(linux ${WORKDIR}/fxlibs-${VERSION}-linux-x86_64)
set(windows ${WORKDIR}/fxlibs-${VERSION}-windows-x86_64)
set(failures "")
if(BUILD)
  file(REMOVE_RECURSE ${WORKDIR})
  fx_run(installed ${CMAKE_COMMAND} --install ${BUILD} --prefix ${linux})
  fx_run(installed ${CMAKE_COMMAND} --install ${BUILD} --prefix ${linux}-symbols --component symbols)
endif()

# The recipes: the indented lines of the first block after the paragraph's
# heading, a line ending in a backslash joined to the next, comments left out.
# (file(STRINGS) would keep a trailing backslash, which escapes the list's
# separator; brackets are kept out of the list too, since a list does not
# split inside them.)
file(READ ${README} readme)
string(REGEX REPLACE "\\\\\n[ ]*" "" readme "${readme}")
string(REPLACE "[" "<open>" readme "${readme}")
string(REPLACE "]" "<close>" readme "${readme}")
string(REPLACE ";" "\\;" readme "${readme}")
string(REPLACE "\n" ";" lines "${readme}")
set(state before)
set(recipes "")
foreach(line IN LISTS lines)
  if(state STREQUAL before)
    if(line MATCHES "^\\*\\*Symbols and crash dumps\\.\\*\\*")
      set(state heading)
    endif()
    continue()
  endif()
  if(line MATCHES "^    (.*)$")
    set(state block)
    string(STRIP "${CMAKE_MATCH_1}" text)
    if(NOT text MATCHES "^#")
      string(REPLACE "<open>" "[" text "${text}")
      string(REPLACE "<close>" "]" text "${text}")
      string(REPLACE ";" "\\;" text "${text}")
      list(APPEND recipes "${text}")
    endif()
  elseif(state STREQUAL block AND NOT line STREQUAL "")
    break()
  endif()
endforeach()

function(recipe out pattern)
  foreach(r IN LISTS recipes)
    if(r MATCHES "${pattern}")
      set(${out} "${r}" PARENT_SCOPE)
      return()
    endif()
  endforeach()
  message(FATAL_ERROR "the README shows no recipe that matches '${pattern}'")
endfunction()

# Runs a recipe with the run's own values put in, and wants each of the
# patterns in what it prints.
function(run_recipe what text)
  cmake_parse_arguments(PARSE_ARGV 2 arg "" "PID;ADDRESS;HOST;ENV" "EXPECT;REJECT")
  string(REGEX REPLACE "fxlibs-[0-9]+[.][0-9]+[.][0-9]+" "fxlibs-${VERSION}" text "${text}")
  string(REPLACE "/opt/fxlibs" "${linux}" text "${text}")
  if(arg_PID)
    string(REPLACE "12345" "${arg_PID}" text "${text}")
  endif()
  if(arg_ADDRESS)
    string(REGEX REPLACE " 0x[0-9a-fA-F]+$" " ${arg_ADDRESS}" text "${text}")
  endif()
  if(arg_HOST)
    string(REPLACE "${linux}/bin/fxhost " "${arg_HOST} " text "${text}")
  endif()
  separate_arguments(command UNIX_COMMAND "${text}")
  execute_process(COMMAND ${CMAKE_COMMAND} -E env ${arg_ENV} ${command}
                  WORKING_DIRECTORY ${WORKDIR} TIMEOUT 60
                  OUTPUT_VARIABLE out ERROR_VARIABLE err RESULT_VARIABLE rc)
  set(all "${out}${err}")
  set(problem "")
  if(NOT rc EQUAL 0)
    set(problem "exit status ${rc}")
  endif()
  foreach(p IN LISTS arg_EXPECT)
    if(NOT all MATCHES "${p}")
      string(APPEND problem " no match for '${p}'")
    endif()
  endforeach()
  foreach(p IN LISTS arg_REJECT)
    if(all MATCHES "${p}")
      string(APPEND problem " a match for '${p}'")
    endif()
  endforeach()
  if(problem)
    set(failures "${failures}${what}: ${text}\n  ${problem}\n${all}\n" PARENT_SCOPE)
  else()
    message(STATUS "${what}: as the README says")
  endif()
endfunction()

# What a backtrace inside MD5 must show: the function, and the engine below
# it, each with its file and line in md5/.
set(in_md5_function "in fx::md5_function \\([^\n]*\\) at (\\./)?md5/md5_function\\.cpp:[0-9]+")
set(in_md5_engine "in fx::[a-z0-9_:]*md5[a-z0-9_]* \\([^\n]*\\) at (\\./)?md5/md5[a-z0-9_]*\\.(cpp|hpp):[0-9]+")

recipe(live "gdb .*-p 12345")
recipe(core "gdb .* core\\.12345$")
recipe(started "gdb .*--args ")
recipe(linux_address "llvm-symbolizer.*\\.so 0x")

# A live fxhost inside MD5: speed spends nearly all its time there, and a
# sample that caught it between two calls is taken again.
execute_process(COMMAND sh -c "'${linux}/bin/fxhost' speed fxhsum MD5 --sizes 16M --seconds 30 >/dev/null 2>&1 & echo $!"
                WORKING_DIRECTORY ${WORKDIR} OUTPUT_VARIABLE pid OUTPUT_STRIP_TRAILING_WHITESPACE)
execute_process(COMMAND sleep 1)
foreach(attempt RANGE 1 3)
  set(failures "")
  run_recipe("gdb on a live fxhost" "${live}" PID ${pid} EXPECT "${in_md5_function}" "${in_md5_engine}"
             REJECT "Could not load shared library symbols")
  if(failures STREQUAL "")
    break()
  endif()
endforeach()
set(live_failures "${failures}")
foreach(attempt RANGE 1 3)
  set(failures "")
  file(REMOVE ${WORKDIR}/core.${pid})
  execute_process(COMMAND gcore -o core ${pid} WORKING_DIRECTORY ${WORKDIR}
                  OUTPUT_QUIET ERROR_QUIET RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    set(failures "gcore -o core ${pid}: exit status ${rc}\n")
    continue()
  endif()
  run_recipe("gdb on a core of fxhost" "${core}" PID ${pid}
             EXPECT "${in_md5_function}" "${in_md5_engine}")
  if(failures STREQUAL "")
    break()
  endif()
endforeach()
execute_process(COMMAND kill ${pid})
file(REMOVE ${WORKDIR}/core.${pid})
set(failures "${live_failures}${failures}")

# The minimal host, built as its comment says, started under gdb; then a core
# of it, stopped at the same place, read as any other.
fx_run(built ${CC} -o ${WORKDIR}/minimal_host ${linux}/share/doc/fxlibs/examples/minimal_host.c -ldl)
run_recipe("gdb starting the minimal host" "${started}" EXPECT "fx::md5_function \\([^\n]*\\) at (\\./)?md5/md5_function\\.cpp:[0-9]+")
fx_run(made gdb -batch -iex "set debug-file-directory ${linux}-symbols/lib/debug"
       -iex "set breakpoint pending on" -ex "break fx::md5_run" -ex "break fx::md5_run_avx512" -ex run
       -ex "gcore ${WORKDIR}/core.1" --args ${WORKDIR}/minimal_host ${linux}/lib/fxlibs/fxhsum.so)
if(NOT EXISTS ${WORKDIR}/core.1)
  message(FATAL_ERROR "no core of the minimal host:\n${made}")
endif()
run_recipe("gdb on a core of the minimal host" "${core}" PID 1 HOST ${WORKDIR}/minimal_host
           EXPECT "${in_md5_function}" "${in_md5_engine}")
file(REMOVE ${WORKDIR}/core.1)

include(${CMAKE_CURRENT_LIST_DIR}/fx_run_tool.cmake)
# One address, counted from where fxhost describe says the library lies.
function(dispatch_address out base_out)
  fx_run_tool(problem FATAL IN stdout
              EXPECT "\nloaded at (0x[0-9A-F]+)\n.*\n  0x18 dispatch +(0x[0-9A-F]+)\n" WORKDIR ${WORKDIR}
              LABEL "describe fxhsum: no load address or dispatcher"
              COMMAND ${ARGN} describe fxhsum)
  set(${base_out} ${CMAKE_MATCH_1} PARENT_SCOPE)
  set(${out} ${CMAKE_MATCH_2} PARENT_SCOPE)
endfunction()
# (The PDB names its sources by the Windows path they were built from.)
set(in_dispatch "fx::module_dispatch\\(int\\)\n([^\n]*[/\\])?md5[/\\]fxhsum\\.cpp:[0-9]+")
dispatch_address(at base ${linux}/bin/fxhost)
math(EXPR offset "${at} - ${base}" OUTPUT_FORMAT HEXADECIMAL)
run_recipe("llvm-symbolizer on fxhsum.so" "${linux_address}" ADDRESS ${offset} EXPECT "${in_dispatch}")

if(WINE)
  recipe(windows_address "llvm-symbolizer.*--obj=fxhsum\\.dll 0x")
  file(COPY ${windows}/bin/fxhsum.dll DESTINATION ${WORKDIR})
  file(GLOB pdb ${windows}-symbols/fxhsum.pdb/*/fxhsum.pdb)
  file(COPY ${pdb} DESTINATION ${WORKDIR})
  set(ENV{FXHOST_MOVE_LIBRARIES} 1)
  dispatch_address(at base ${WINE} ${windows}/bin/fxhost.exe)
  unset(ENV{FXHOST_MOVE_LIBRARIES})
  if(base STREQUAL "0x180000000")
    message(FATAL_ERROR "fxhsum.dll was not moved: loaded at ${base}")
  endif()
  math(EXPR preferred "0x180000000 + ${at} - ${base}" OUTPUT_FORMAT HEXADECIMAL)
  run_recipe("llvm-symbolizer on a moved fxhsum.dll" "${windows_address}" ADDRESS ${preferred}
             EXPECT "${in_dispatch}")
  # The address as the crash gave it lies outside the image as the DLL
  # describes it: that is why the README adds the preferred base.
  run_recipe("llvm-symbolizer on the unconverted address" "${windows_address}" ADDRESS ${at}
             EXPECT "\\?\\?:0:0" REJECT "module_dispatch")
endif()

if(NOT failures STREQUAL "")
  message(FATAL_ERROR "${failures}")
endif()
