# The Windows installer, for make_packages.cmake: fxlibs-<version>-x64.msi,
# built by wixl (Debian: wixl) from the staged Windows install (its files
# already signed when the package is), that installs the DLLs and fxhost.exe
# in Program Files\fxlibs\bin, the README beside bin and the other
# documents in Program Files\fxlibs\doc. Every
# code in it is derived from the version and the file names, so the same
# files give the same bytes; a newer version has another product code and the
# same upgrade code.
include(${CMAKE_CURRENT_LIST_DIR}/run_checked.cmake)

# (A function sees the caller's CMAKE_CURRENT_LIST_DIR.)
set(FX_MSI_SOURCES ${CMAKE_CURRENT_LIST_DIR})
# The namespace of every code the installer carries.
set(FX_MSI_NAMESPACE 6f1d3c52-9a47-4e0b-b5a2-3c8e71d40f96)

function(fx_msi_guid out name)
  string(UUID guid NAMESPACE ${FX_MSI_NAMESPACE} NAME ${name} TYPE SHA1 UPPER)
  set(${out} ${guid} PARENT_SCOPE)
endfunction()

# wixl (0.101) gives every database a random revision code and the time of
# the build, whatever the sources and SOURCE_DATE_EPOCH say: both sit in the
# summary information, right after the template ("x64;1033"), the revision
# code as 38 characters and the times as two FILETIMEs. They are written
# over in place with <revision> and <epoch>; a layout other than this one is
# an error, not a file left as it came.
function(fx_msi_fix_summary msi revision epoch)
  file(READ ${msi} hex HEX)
  # The template, its pad, the code's type (text) and length (38 and a NUL),
  # the code, its NUL and pad, then each time's type (FILETIME) and value.
  string(FIND "${hex}" "7836343b31303333000000001e000000270000007b" template)
  set(layout FALSE)
  if(template GREATER -1)
    string(SUBSTRING "${hex}" ${template} 200 summary)
    string(SUBSTRING "${summary}" 40 76 code)
    string(SUBSTRING "${summary}" 116 12 after_code)
    string(SUBSTRING "${summary}" 144 8 second_type)
    if(code MATCHES "^7b.*7d$" AND after_code STREQUAL "000040000000" AND
       second_type STREQUAL "40000000")
      set(layout TRUE)
    endif()
  endif()
  if(NOT layout)
    message(FATAL_ERROR "packages: ${msi}: no revision code and times where wixl writes them")
  endif()
  math(EXPR uuid_at "(${template} + 40) / 2")
  math(EXPR created_at "(${template} + 128) / 2")
  math(EXPR saved_at "(${template} + 152) / 2")
  # 100 ns units since 1601, little-endian.
  math(EXPR ticks "(${epoch} + 11644473600) * 10000000")
  set(filetime "")
  foreach(i RANGE 7)
    math(EXPR byte "(${ticks} >> (8 * ${i})) & 255")
    math(EXPR octal_high "${byte} / 64")
    math(EXPR octal_mid "(${byte} / 8) % 8")
    math(EXPR octal_low "${byte} % 8")
    string(APPEND filetime "\\${octal_high}${octal_mid}${octal_low}")
  endforeach()
  foreach(put "${uuid_at};{${revision}}" "${created_at};${filetime}" "${saved_at};${filetime}")
    list(GET put 0 at)
    list(GET put 1 bytes)
    execute_process(COMMAND sh -c "printf '${bytes}' | dd of='${msi}' bs=1 seek=${at} conv=notrunc status=none"
                    RESULT_VARIABLE rc)
    if(NOT rc EQUAL 0)
      message(FATAL_ERROR "packages: cannot write the summary of ${msi}")
    endif()
  endforeach()
endfunction()

# fx_make_msi(<staged install> <scratch> <msi> <version> <epoch>)
function(fx_make_msi install scratch msi version epoch)
  find_program(wixl wixl NO_CACHE)
  if(NOT wixl)
    message(FATAL_ERROR "packages: wixl not found (Debian: wixl)")
  endif()
  file(REMOVE_RECURSE ${scratch})
  file(MAKE_DIRECTORY ${scratch})
  set(FX_MSI_VERSION ${version})
  fx_msi_guid(FX_MSI_PRODUCT "product ${version}")
  fx_msi_guid(FX_MSI_PACKAGE "package ${version}")
  fx_msi_guid(FX_MSI_UPGRADE "upgrade")
  set(FX_MSI_REFS "")
  foreach(part "TOP;share/doc/fxlibs;README.md" "BIN;bin;fxhsum.dll;fxdigest.dll;fxhost.exe"
               "DOC;share/doc/fxlibs;integration.md;interface.md"
               "EXAMPLES;share/doc/fxlibs/examples;minimal_host.c")
    list(POP_FRONT part folder_var folder)
    set(text "")
    foreach(name ${part})
      string(MAKE_C_IDENTIFIER "f_${name}" id)
      fx_msi_guid(guid "component ${folder}/${name}")
      # The install folder goes with the README, the one file in it (wixl
      # removes a folder of the component's own), so that an uninstall
      # leaves nothing behind.
      set(removes "")
      if(name STREQUAL "README.md")
        foreach(dir INSTALLDIR)
          string(APPEND removes "<RemoveFolder Id=\"remove_${dir}\" Directory=\"${dir}\" "
                 "On=\"uninstall\"/>")
        endforeach()
      endif()
      string(APPEND text "            <Component Id=\"${id}\" Guid=\"${guid}\" Win64=\"yes\">"
             "<File Id=\"${id}\" Name=\"${name}\" Source=\"${folder}/${name}\" "
             "KeyPath=\"yes\"/>${removes}</Component>\n")
      string(APPEND FX_MSI_REFS "      <ComponentRef Id=\"${id}\"/>\n")
    endforeach()
    set(FX_MSI_${folder_var} "${text}")
  endforeach()
  configure_file(${FX_MSI_SOURCES}/windows/fxlibs.wxs.in ${scratch}/fxlibs.wxs @ONLY)
  file(REMOVE ${msi})
  # wixl takes a file's source relative to the folder it runs in.
  execute_process(COMMAND ${CMAKE_COMMAND} -E env SOURCE_DATE_EPOCH=${epoch}
                          ${wixl} --arch x64 -o ${msi} ${scratch}/fxlibs.wxs
                  WORKING_DIRECTORY ${install} RESULT_VARIABLE rc ERROR_VARIABLE err OUTPUT_QUIET)
  if(NOT rc EQUAL 0 OR NOT EXISTS ${msi})
    file(REMOVE ${msi})
    message(FATAL_ERROR "packages: wixl could not build ${msi}: ${err}")
  endif()
  fx_msi_fix_summary(${msi} ${FX_MSI_PACKAGE} ${epoch})
  message(STATUS "wrote ${msi}")
endfunction()
