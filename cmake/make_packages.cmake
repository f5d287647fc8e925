# Installs the Linux and the Windows build into folders of their own under
# STAGE, writes SHA256SUMS (sha256sum -c format) of every file in each, and
# packs them into OUT: a tar.gz for Linux, a zip for Windows; each with a
# second archive of the same kind, <name>-symbols, that holds the symbols of
# its stripped files and a SHA256SUMS of its own. Members come in
# sorted order, with the time EPOCH, owner and group 0 and permissions rw-r--r--
# (rwxr-xr-x for programs and folders), so the same inputs give the same bytes.
# Beside them the Debian packages fxlibs and fxlibs-dbgsym and the Windows
# installer fxlibs-<version>-x64.msi; OUT/SHA256SUMS lists all seven, and
# with a signing key OUT/SHA256SUMS.p7s is its detached signature.
# With FX_SIGN_PKCS12 and FX_SIGN_PASSWORD_FILE in the environment, the
# Windows programs are signed before they are summed (cmake/sign.cmake); a
# signing that is refused or fails leaves no package behind.
#   LINUX_BUILD, WINDOWS_BUILD, STAGE, OUT, VERSION, EPOCH
include(${CMAKE_CURRENT_LIST_DIR}/run_checked.cmake)

include(${CMAKE_CURRENT_LIST_DIR}/sign.cmake)
include(${CMAKE_CURRENT_LIST_DIR}/make_deb.cmake)
include(${CMAKE_CURRENT_LIST_DIR}/make_msi.cmake)
set(deb ${OUT}/fxlibs_${VERSION}_amd64.deb)
set(dbgsym ${OUT}/fxlibs-dbgsym_${VERSION}_amd64.deb)
set(msi ${OUT}/fxlibs-${VERSION}-x64.msi)
set(archives ${OUT}/fxlibs-${VERSION}-linux-x86_64.tar.gz
             ${OUT}/fxlibs-${VERSION}-linux-x86_64-symbols.tar.gz
             ${OUT}/fxlibs-${VERSION}-windows-x86_64.zip
             ${OUT}/fxlibs-${VERSION}-windows-x86_64-symbols.zip
             ${deb} ${dbgsym} ${msi})
set(release_sums ${OUT}/SHA256SUMS ${OUT}/SHA256SUMS.p7s)
# An earlier build's archives must not stand in for this one's, whatever
# happens next (a refused signing, a failed install).
file(REMOVE ${archives} ${release_sums})
# A release that fails part way leaves none of its files behind.
function(fx_abandon_release error)
  file(REMOVE ${archives} ${release_sums})
  message(FATAL_ERROR "${error}")
endfunction()
fx_signing_requested(sign)
if(sign)
  fx_check_signing_key(${STAGE})
endif()

# fx_pack(<root> <archive kind>): SHA256SUMS of every file below
# STAGE/<root>, then the archive OUT/<root>.tar.gz or .zip of that folder.
function(fx_pack root kind)
  set(dir ${STAGE}/${root})
  file(GLOB_RECURSE files RELATIVE ${dir} ${dir}/*)
  list(SORT files)
  set(sums "")
  foreach(f ${files})
    file(SHA256 ${dir}/${f} hash)
    string(APPEND sums "${hash}  ${f}\n")
  endforeach()
  file(WRITE ${dir}/SHA256SUMS "${sums}")

  # Whatever the umask and the clock were, the tree now reads the same.
  fx_run(ignored chmod -R u=rwX,go=rX ${dir})
  fx_run(ignored find ${dir} -exec touch -h -d @${EPOCH} {} +)

  if(kind STREQUAL "tar.gz")
    set(archive ${OUT}/${root}.tar.gz)
    execute_process(
      COMMAND tar --sort=name --format=gnu --mtime=@${EPOCH} --owner=0 --group=0 --numeric-owner
              -C ${STAGE} -cf - ${root}
      COMMAND gzip -9n
      OUTPUT_FILE ${archive} RESULT_VARIABLE rc)
  else()
    set(archive ${OUT}/${root}.zip)
    set(members ${root}/SHA256SUMS)
    foreach(f ${files})
      list(APPEND members ${root}/${f})
    endforeach()
    list(SORT members)
    file(REMOVE ${archive})
    # zip keeps local time: UTC makes it the same everywhere; -X leaves out
    # owners and the extra time stamps, -D the folder entries.
    execute_process(COMMAND ${CMAKE_COMMAND} -E env TZ=UTC zip -X -D -q -9 ${archive} ${members}
                    WORKING_DIRECTORY ${STAGE} RESULT_VARIABLE rc)
  endif()
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "cannot write ${archive}")
  endif()
  message(STATUS "wrote ${archive}")
endfunction()

file(MAKE_DIRECTORY ${OUT})
foreach(platform linux windows)
  string(TOUPPER ${platform} upper)
  set(root fxlibs-${VERSION}-${platform}-x86_64)
  if(platform STREQUAL linux)
    set(kind tar.gz)
  else()
    set(kind zip)
  endif()
  foreach(part ${root} ${root}-symbols)
    file(REMOVE_RECURSE ${STAGE}/${part})
  endforeach()
  fx_run(ignored ${CMAKE_COMMAND} --install ${${upper}_BUILD} --prefix ${STAGE}/${root})
  if(sign AND platform STREQUAL windows)
    foreach(program bin/fxhsum.dll bin/fxdigest.dll bin/fxhost.exe)
      fx_sign_file(${STAGE}/${root}/${program} ${EPOCH} error)
      if(error)
        # The Linux archives are written by now: no package at all.
        fx_abandon_release("${error}")
      endif()
    endforeach()
  endif()
  fx_pack(${root} ${kind})
  # The symbols, apart: what a debugger needs to read a crash of the files
  # above, which they match by build id (Linux) or PDB GUID and age (Windows).
  fx_run(ignored ${CMAKE_COMMAND} --install ${${upper}_BUILD} --component symbols
      --prefix ${STAGE}/${root}-symbols)
  fx_pack(${root}-symbols ${kind})
endforeach()

# The packages a server's own tools install: Debian's from the Linux
# install and its symbols (cmake/make_deb.cmake), and the Windows installer
# from the Windows one, whose programs are signed by now; the installer
# itself is signed too (cmake/make_msi.cmake).
set(linux_root ${STAGE}/fxlibs-${VERSION}-linux-x86_64)
fx_make_debs(${linux_root} ${linux_root}-symbols ${STAGE}/deb ${OUT} ${VERSION} ${EPOCH})
fx_make_msi(${STAGE}/fxlibs-${VERSION}-windows-x86_64 ${STAGE}/msi ${msi} ${VERSION} ${EPOCH})
if(sign)
  fx_sign_file(${msi} ${EPOCH} error)
  if(error)
    fx_abandon_release("${error}")
  endif()
endif()

# The release's own list: the SHA-256 of each archive, beside them, which
# says where a download came from once it is signed. With the signing key,
# a detached CMS signature of it by the same certificate (cmake/sign.cmake).
set(sums "")
foreach(archive ${archives})
  file(SHA256 ${archive} hash)
  get_filename_component(name ${archive} NAME)
  string(APPEND sums "${hash}  ${name}\n")
endforeach()
file(WRITE ${OUT}/SHA256SUMS "${sums}")
message(STATUS "wrote ${OUT}/SHA256SUMS")
if(sign)
  fx_sign_detached(${OUT}/SHA256SUMS ${STAGE} error)
  if(error)
    fx_abandon_release("${error}")
  endif()
endif()
