# What `cmake --install` puts under the prefix: the deliverables and their
# documents, nothing of the tests, benchmarks or fuzzers.
#   Windows: bin/fxhsum.dll, bin/fxdigest.dll, bin/fxhost.exe
#   Linux:   lib/fxlibs/fxhsum.so, lib/fxlibs/fxdigest.so, bin/fxhost
#   both:    share/doc/fxlibs/README.md, integration.md, interface.md,
#            examples/minimal_host.c
# On Linux the libraries get a plug-in folder of their own, where fxhost
# looks for them (../lib/fxlibs from its own folder); on Windows they sit
# beside it, where the loader looks first.
if(WIN32)
  set(FX_INSTALL_LIBDIR bin)
else()
  set(FX_INSTALL_LIBDIR lib/fxlibs)
endif()

# The stripped copies (cmake/symbols.cmake), installed as files: the DLLs'
# import libraries are of no use to a host that loads by ordinal, and stay
# behind. Their symbols are the component "symbols", which a plain install
# leaves out: cmake --install <build> --component symbols.
set(fx_shipped fxhsum${FX_LIB_SUFFIX} fxdigest${FX_LIB_SUFFIX} fxhost${CMAKE_EXECUTABLE_SUFFIX})
foreach(file ${fx_shipped})
  string(REGEX REPLACE "\\..*$" "" target ${file})
  fx_ship(${file} ${target})
  install(DIRECTORY ${FX_SYMBOLS_DIR}/${file}/ DESTINATION . COMPONENT symbols EXCLUDE_FROM_ALL)
endforeach()
fx_shipped_target()
install(PROGRAMS ${FX_SHIPPED_DIR}/fxhsum${FX_LIB_SUFFIX} ${FX_SHIPPED_DIR}/fxdigest${FX_LIB_SUFFIX}
        DESTINATION ${FX_INSTALL_LIBDIR})
install(PROGRAMS ${FX_SHIPPED_DIR}/fxhost${CMAKE_EXECUTABLE_SUFFIX} DESTINATION bin)
install(FILES ${PROJECT_SOURCE_DIR}/README.md ${PROJECT_SOURCE_DIR}/docs/integration.md
              ${PROJECT_SOURCE_DIR}/docs/interface.md DESTINATION share/doc/fxlibs)
install(FILES ${PROJECT_SOURCE_DIR}/docs/examples/minimal_host.c
        DESTINATION share/doc/fxlibs/examples)
