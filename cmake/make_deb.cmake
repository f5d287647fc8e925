# The Debian packages, for make_packages.cmake, from the staged Linux install
# and its symbols:
#   fxlibs_<version>_amd64.deb         /usr/lib/fxlibs/fxhsum.so, fxdigest.so,
#                                      /usr/bin/fxhost, its man page, the
#                                      documents, copyright and changelog
#   fxlibs-dbgsym_<version>_amd64.deb  /usr/lib/debug/.build-id/xx/yyyy.debug,
#                                      one per ELF file of fxlibs
# built by dpkg-deb with owner root and every time EPOCH, so that the same
# files give the same bytes. fxhost finds the libraries as in any install:
# /usr/bin/../lib/fxlibs.
include(${CMAKE_CURRENT_LIST_DIR}/run_checked.cmake)

# (A function sees the caller's CMAKE_CURRENT_LIST_DIR.)
set(FX_DEB_SOURCES ${CMAKE_CURRENT_LIST_DIR})
set(FX_DEB_MAINTAINER "fxlibs maintainers <maintainers@fxlibs.example>")

# Files and folders as a package holds them: root's, rw-r--r-- (rwxr-xr-x for
# programs and folders), every time EPOCH.
function(fx_deb_normalise dir epoch)
  fx_run(ignored chmod -R u=rwX,go=rX ${dir})
  # A shared object is read, not run, as Debian has it.
  fx_run(ignored find ${dir} -name *.so -type f -exec chmod a-x {} +)
  fx_run(ignored find ${dir} -exec touch -h -d @${epoch} {} +)
endfunction()

function(fx_deb_gzip file epoch)
  fx_run(ignored gzip -9n ${file})
  fx_run(ignored touch -d @${epoch} ${file}.gz)
endfunction()

# DEBIAN/md5sums and the installed size, then the package.
function(fx_deb_build root control out epoch)
  file(GLOB_RECURSE files LIST_DIRECTORIES false RELATIVE ${root} ${root}/*)
  list(FILTER files EXCLUDE REGEX "^DEBIAN/")
  list(SORT files)
  set(sums "")
  set(bytes 0)
  foreach(f ${files})
    if(NOT IS_SYMLINK ${root}/${f})
      file(MD5 ${root}/${f} hash)
      string(APPEND sums "${hash}  ${f}\n")
      file(SIZE ${root}/${f} size)
      math(EXPR bytes "${bytes} + ${size}")
    endif()
  endforeach()
  math(EXPR kib "(${bytes} + 1023) / 1024")
  string(REPLACE "@INSTALLED_SIZE@" "${kib}" control "${control}")
  file(MAKE_DIRECTORY ${root}/DEBIAN)
  file(WRITE ${root}/DEBIAN/control "${control}")
  file(WRITE ${root}/DEBIAN/md5sums "${sums}")
  fx_deb_normalise(${root} ${epoch})
  fx_run(ignored ${CMAKE_COMMAND} -E env SOURCE_DATE_EPOCH=${epoch}
         dpkg-deb --root-owner-group -Zxz -z9 --build ${root} ${out})
  message(STATUS "wrote ${out}")
endfunction()

# fx_make_debs(<staged install> <staged symbols> <scratch> <out> <version> <epoch>)
function(fx_make_debs install symbols scratch out version epoch)
  find_program(dpkg_deb dpkg-deb NO_CACHE)
  find_program(shlibdeps dpkg-shlibdeps NO_CACHE)
  if(NOT dpkg_deb OR NOT shlibdeps)
    message(FATAL_ERROR "packages: dpkg-deb and dpkg-shlibdeps not found (Debian: dpkg-dev)")
  endif()
  file(REMOVE_RECURSE ${scratch})
  set(pkg ${scratch}/debian/fxlibs)
  set(dbg ${scratch}/debian/fxlibs-dbgsym)
  set(doc ${pkg}/usr/share/doc/fxlibs)
  file(MAKE_DIRECTORY ${pkg}/usr/bin ${pkg}/usr/lib/fxlibs ${doc}/examples
       ${pkg}/usr/share/man/man1 ${pkg}/usr/share/lintian/overrides ${dbg}/usr/share/doc)
  file(COPY ${install}/bin/fxhost DESTINATION ${pkg}/usr/bin)
  file(COPY ${install}/lib/fxlibs/fxhsum.so ${install}/lib/fxlibs/fxdigest.so
       DESTINATION ${pkg}/usr/lib/fxlibs)
  file(COPY ${install}/share/doc/fxlibs/README.md ${install}/share/doc/fxlibs/integration.md
       ${install}/share/doc/fxlibs/interface.md DESTINATION ${doc})
  file(COPY ${install}/share/doc/fxlibs/examples/minimal_host.c DESTINATION ${doc}/examples)
  set(debian ${FX_DEB_SOURCES}/debian)
  file(COPY ${debian}/copyright DESTINATION ${doc})
  configure_file(${debian}/lintian-overrides ${pkg}/usr/share/lintian/overrides/fxlibs COPYONLY)
  configure_file(${FX_DEB_SOURCES}/../docs/fxhost.1 ${pkg}/usr/share/man/man1/fxhost.1
                 COPYONLY)
  fx_deb_gzip(${pkg}/usr/share/man/man1/fxhost.1 ${epoch})
  # A native package's changelog, dated at the build time.
  fx_run(date env LC_ALL=C date -u -R -d @${epoch})
  string(STRIP "${date}" date)
  file(WRITE ${doc}/changelog
       "fxlibs (${version}) unstable; urgency=medium\n\n"
       "  * Release ${version}: fxhsum and fxdigest, fxhost; see README.md.\n\n"
       " -- ${FX_DEB_MAINTAINER}  ${date}\n")
  fx_deb_gzip(${doc}/changelog ${epoch})

  # What fxhost needs of the system, as Debian's own tool reads it (the
  # libraries need nothing).
  file(WRITE ${scratch}/debian/control "Source: fxlibs\n\nPackage: fxlibs\nArchitecture: amd64\n")
  execute_process(COMMAND ${shlibdeps} -O debian/fxlibs/usr/bin/fxhost WORKING_DIRECTORY ${scratch}
                  OUTPUT_VARIABLE depends RESULT_VARIABLE rc ERROR_VARIABLE err)
  if(NOT rc EQUAL 0 OR NOT depends MATCHES "shlibs:Depends=([^\n]+)")
    message(FATAL_ERROR "packages: dpkg-shlibdeps failed on fxhost: ${err}")
  endif()
  set(depends ${CMAKE_MATCH_1})
  file(REMOVE ${scratch}/debian/control)

  set(description "Description: digest function libraries for the QEL host
 Two loadable function libraries that the QEL data-processing host binds
 and calls: fxhsum offers MD5, fxdigest SHA256, SHA256HEX and SHA256HMACHEX.
 Both are freestanding shared objects that import nothing. fxhost loads
 them as their host does, describes and calls them, times them and checks
 a deployment where it runs (fxhost check fxhsum fxdigest).
")
  fx_deb_build(${pkg} "Package: fxlibs
Version: ${version}
Architecture: amd64
Maintainer: ${FX_DEB_MAINTAINER}
Installed-Size: @INSTALLED_SIZE@
Depends: ${depends}
Section: libs
Priority: optional
${description}" ${out}/fxlibs_${version}_amd64.deb ${epoch})

  # The symbols, by build id, as Debian's debug packages hold them.
  file(COPY ${symbols}/lib/debug DESTINATION ${dbg}/usr/lib)
  file(GLOB_RECURSE debug_files RELATIVE ${dbg}/usr/lib/debug/.build-id
       ${dbg}/usr/lib/debug/.build-id/*.debug)
  list(SORT debug_files)
  set(ids "")
  foreach(f ${debug_files})
    string(REGEX REPLACE "^(..)/([0-9a-f]+)\\.debug$" "\\1\\2" id ${f})
    list(APPEND ids ${id})
  endforeach()
  list(SORT ids)
  list(JOIN ids " " ids)
  file(CREATE_LINK fxlibs ${dbg}/usr/share/doc/fxlibs-dbgsym SYMBOLIC)
  fx_deb_build(${dbg} "Package: fxlibs-dbgsym
Source: fxlibs
Version: ${version}
Auto-Built-Package: debug-symbols
Architecture: amd64
Maintainer: ${FX_DEB_MAINTAINER}
Installed-Size: @INSTALLED_SIZE@
Depends: fxlibs (= ${version})
Section: debug
Priority: optional
Description: debug symbols for fxlibs
Build-Ids: ${ids}
" ${out}/fxlibs-dbgsym_${version}_amd64.deb ${epoch})
endfunction()
