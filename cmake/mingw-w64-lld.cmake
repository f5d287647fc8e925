# fx_link_with_lld(<target>): links a target of the mingw-w64 GCC build with
# lld instead of GNU ld, for a PDB. A specs file names lld as GCC's linker:
# Debian's mingw-w64 GCC is built with GNU ld's path, and runs that even when
# told -fuse-ld=lld. The stack stays 2 MiB, as GNU ld gives it (lld's own
# default is 1 MiB).
function(fx_link_with_lld target)
  find_program(FX_LLD NAMES ld.lld-19 ld.lld REQUIRED DOC "lld, which links fxhost (Debian: lld-19)")
  set(specs ${CMAKE_CURRENT_BINARY_DIR}/${target}_lld.specs)
  file(CONFIGURE OUTPUT ${specs} CONTENT "*linker:\n${FX_LLD}\n")
  target_link_options(${target} PRIVATE -specs=${specs} -Wl,--stack,2097152)
  set_property(TARGET ${target} APPEND PROPERTY LINK_DEPENDS ${specs})
endfunction()
