# The packages, built by the package preset: this (native) build and a
# Windows build it starts in windows/ below it, each installed into a folder
# of its own, given a SHA256SUMS file and archived by make_packages.cmake:
#   FX_PACKAGE_DIR/fxlibs-<version>-linux-x86_64.tar.gz
#   FX_PACKAGE_DIR/fxlibs-<version>-windows-x86_64.zip
# and beside each its symbols, fxlibs-<version>-<system>-x86_64-symbols.*
# Both builds take the same build time (FX_BUILD_EPOCH), so the archives are
# reproducible as a pair.
if(CMAKE_CROSSCOMPILING OR BUILD_TESTING)
  message(FATAL_ERROR "FX_PACKAGE wants a native build with BUILD_TESTING=OFF (the package preset)")
endif()
set(FX_PACKAGE_DIR ${PROJECT_SOURCE_DIR}/build/packages CACHE PATH "Where the packages are written")

include(ExternalProject)
# The two builds run side by side; four jobs each keeps the machine at eight.
ExternalProject_Add(fxlibs_windows
  SOURCE_DIR ${PROJECT_SOURCE_DIR}
  BINARY_DIR ${CMAKE_BINARY_DIR}/windows
  CMAKE_ARGS -DCMAKE_TOOLCHAIN_FILE=${PROJECT_SOURCE_DIR}/cmake/mingw-w64-x86_64.cmake
             -DCMAKE_BUILD_TYPE=${CMAKE_BUILD_TYPE} -DBUILD_TESTING=OFF -DFX_WERROR=${FX_WERROR}
             -DFX_BUILD_EPOCH=${FX_BUILD_TIME}
  BUILD_COMMAND ${CMAKE_COMMAND} --build <BINARY_DIR> -j4
  BUILD_ALWAYS ON
  INSTALL_COMMAND ""
  USES_TERMINAL_BUILD ON)

add_custom_target(fx_packages ALL
  COMMAND ${CMAKE_COMMAND} -DLINUX_BUILD=${CMAKE_BINARY_DIR}
          -DWINDOWS_BUILD=${CMAKE_BINARY_DIR}/windows -DSTAGE=${CMAKE_BINARY_DIR}/stage
          -DOUT=${FX_PACKAGE_DIR} -DVERSION=${PROJECT_VERSION} -DEPOCH=${FX_BUILD_TIME}
          -P ${PROJECT_SOURCE_DIR}/cmake/make_packages.cmake
  VERBATIM)
add_dependencies(fx_packages fx_shipped fxlibs_windows)
