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

# install(PROGRAMS) rather than install(TARGETS): the DLLs' import libraries
# are of no use to a host that loads by ordinal, and stay behind.
install(PROGRAMS $<TARGET_FILE:fxhsum> $<TARGET_FILE:fxdigest> DESTINATION ${FX_INSTALL_LIBDIR})
install(PROGRAMS $<TARGET_FILE:fxhost> DESTINATION bin)
install(FILES ${PROJECT_SOURCE_DIR}/README.md ${PROJECT_SOURCE_DIR}/docs/integration.md
              ${PROJECT_SOURCE_DIR}/docs/interface.md DESTINATION share/doc/fxlibs)
install(FILES ${PROJECT_SOURCE_DIR}/docs/examples/minimal_host.c
        DESTINATION share/doc/fxlibs/examples)
