# The Windows function libraries, built by clang and lld: this (mingw-w64
# GCC) build starts a build of its own in libraries/ below it, of this same
# source with the toolchain cmake/clang-mingw-w64-x86_64.cmake and
# FX_LIBRARIES_ONLY, and imports what it makes under the targets' own names,
# so that the tests, tools, install rules and packages take them as if built
# here. The DLLs land in this build's bin/. With the tests, that build also
# makes the stack guard's probe (tests/audit), which the audit's tests load
# and nothing else uses.
include(ExternalProject)

set(fx_imported fxhsum fxdigest)
if(BUILD_TESTING)
  list(APPEND fx_imported guard_probe)
endif()
# That build writes them into its own bin/ (a PDB records the link's paths,
# which must lie inside the build that links), and they are copied here.
set(fx_inner_bin ${CMAKE_BINARY_DIR}/libraries/bin)
set(fx_imported_files)
set(fx_copies)
foreach(name ${fx_imported})
  list(APPEND fx_imported_files ${CMAKE_RUNTIME_OUTPUT_DIRECTORY}/${name}${FX_LIB_SUFFIX})
  list(APPEND fx_copies ${fx_inner_bin}/${name}${FX_LIB_SUFFIX})
endforeach()
foreach(name fxhsum fxdigest)
  list(APPEND fx_imported_files ${CMAKE_RUNTIME_OUTPUT_DIRECTORY}/${name}.pdb)
  list(APPEND fx_copies ${fx_inner_bin}/${name}.pdb)
endforeach()

# What the user gave this build and that build needs too: the build time, so
# that both stamp the same one, and any compiler launcher (ccache).
set(fx_forwarded
  -DCMAKE_TOOLCHAIN_FILE:FILEPATH=${PROJECT_SOURCE_DIR}/cmake/clang-mingw-w64-x86_64.cmake
  -DCMAKE_BUILD_TYPE:STRING=${CMAKE_BUILD_TYPE}
  -DFX_LIBRARIES_ONLY:BOOL=ON
  -DBUILD_TESTING:BOOL=${BUILD_TESTING}
  -DFX_WERROR:BOOL=${FX_WERROR}
  -DFX_BUILD_EPOCH:STRING=${FX_BUILD_TIME})
foreach(variable CMAKE_EXPORT_COMPILE_COMMANDS CMAKE_C_COMPILER_LAUNCHER
                 CMAKE_CXX_COMPILER_LAUNCHER CMAKE_ASM_COMPILER_LAUNCHER)
  if(DEFINED ${variable})
    list(APPEND fx_forwarded "-D${variable}:STRING=${${variable}}")
  endif()
endforeach()

ExternalProject_Add(fx_clang_libraries
  SOURCE_DIR ${PROJECT_SOURCE_DIR}
  BINARY_DIR ${CMAKE_BINARY_DIR}/libraries
  CMAKE_CACHE_ARGS ${fx_forwarded}
  # Its own build decides what is out of date. The copies are part of the
  # build step, whose byproducts they are: made in a later step, they would
  # be newer than what ninja saw after this one, and what is made from them
  # (the shipped split) would stay as it was until the next build.
  BUILD_ALWAYS ON
  BUILD_COMMAND ${CMAKE_COMMAND} --build <BINARY_DIR>
        COMMAND ${CMAKE_COMMAND} -E copy_if_different ${fx_copies} ${CMAKE_RUNTIME_OUTPUT_DIRECTORY}
  INSTALL_COMMAND ""
  BUILD_BYPRODUCTS ${fx_imported_files})

foreach(name ${fx_imported})
  add_library(${name} SHARED IMPORTED GLOBAL)
  # Hosts load the libraries by ordinal and link no import library.
  set_target_properties(${name} PROPERTIES
    IMPORTED_LOCATION ${CMAKE_RUNTIME_OUTPUT_DIRECTORY}/${name}${FX_LIB_SUFFIX})
  add_dependencies(${name} fx_clang_libraries)
endforeach()
set(FX_LIBRARIES_IMPORTED ON)
