# The integrator's documents against the code: the interface reference and the
# example host written from it.
#
# interface_doc: docs/interface.md is what fxinterface prints from the code
# (line ends aside: the Windows tool writes CRLF).
add_test(NAME interface_doc
         COMMAND ${CMAKE_COMMAND} "-DEMULATOR=${CMAKE_CROSSCOMPILING_EMULATOR}"
                 -DTOOL=$<TARGET_FILE:fxinterface> -DEXPECTED=${PROJECT_SOURCE_DIR}/docs/interface.md
                 -DWORKDIR=$<TARGET_FILE_DIR:fxhsum>
                 -P ${FX_TEST_SCRIPTS}/same_output.cmake)
set_tests_properties(interface_doc PROPERTIES ENVIRONMENT "${wine_env}" TIMEOUT 120)
# interface_doc_claims: the numbers and the version the README and
# integration.md state are the code's, from the same tool; so is the limit a
# comment in sha256_functions.cpp states, whose every byte the Windows
# library's symbols hash, so that it keeps its number rather than a name.
add_test(NAME interface_doc_claims
         COMMAND ${CMAKE_CROSSCOMPILING_EMULATOR} $<TARGET_FILE:fxinterface> --check
                 ${PROJECT_SOURCE_DIR}/README.md ${PROJECT_SOURCE_DIR}/docs/integration.md
                 ${PROJECT_SOURCE_DIR}/digest/sha256_functions.cpp)
set_tests_properties(interface_doc_claims PROPERTIES ENVIRONMENT "${wine_env}" TIMEOUT 60)
add_dependencies(fxinterface fxhsum fxdigest)

# minimal_host: the example host in plain C, written from the two documents
# alone, loads fxhsum, calls MD5 on "abc" and checks RFC 1321's answer.
if(NOT CMAKE_CROSSCOMPILING)
  add_executable(minimal_host ${PROJECT_SOURCE_DIR}/docs/examples/minimal_host.c)
  set_target_properties(minimal_host PROPERTIES C_STANDARD 99 C_STANDARD_REQUIRED ON C_EXTENSIONS OFF)
  # dlfcn.h wants POSIX; the example builds as its comment says.
  target_compile_definitions(minimal_host PRIVATE _POSIX_C_SOURCE=200809L)
  target_link_libraries(minimal_host PRIVATE ${CMAKE_DL_LIBS})
  fx_warnings(minimal_host)
  add_dependencies(minimal_host fxhsum)
  # It checks the digest itself: its exit status is the verdict.
  add_test(NAME minimal_host COMMAND minimal_host $<TARGET_FILE:fxhsum>)
endif()

# readme_examples: the README's examples are what fxhost call prints.
fx_tool_script(readme_examples readme_examples -DREADME=${PROJECT_SOURCE_DIR}/README.md
               -DWORKDIR=$<TARGET_FILE_DIR:fxhsum>)
set_tests_properties(readme_examples PROPERTIES TIMEOUT 120)

# crash_recipes: the README's recipes for reading a crash (gdb live, on a
# core and starting a host; llvm-symbolizer on an address), as printed, on an
# install of this build and its symbols. scripts/test-packages runs them on
# the unpacked archives too, the Windows one with it.
find_program(FX_GDB gdb)
find_program(FX_GCORE gcore)
if(NOT CMAKE_CROSSCOMPILING AND NOT FX_INSTRUMENTED AND FX_GDB AND FX_GCORE)
  add_test(NAME crash_recipes
           COMMAND ${CMAKE_COMMAND} -DREADME=${PROJECT_SOURCE_DIR}/README.md
                   -DWORKDIR=${CMAKE_CURRENT_BINARY_DIR}/crash_recipes -DVERSION=${PROJECT_VERSION}
                   -DCC=${CMAKE_C_COMPILER} -DBUILD=${CMAKE_BINARY_DIR}
                   -P ${FX_TEST_SCRIPTS}/crash_recipes.cmake)
  set_tests_properties(crash_recipes PROPERTIES TIMEOUT 600)
endif()
