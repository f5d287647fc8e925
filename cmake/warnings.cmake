# One warning set for every target of the project: libraries, host, tool,
# tests, benchmarks and fuzzers. FX_WERROR makes them errors; the presets
# that the test command uses turn it on, so a warning fails CI, while a build
# with a newer compiler elsewhere still goes through.
option(FX_WERROR "Treat warnings as errors" OFF)

set(FX_WARNINGS -Wall -Wextra -Wpedantic -Wshadow -Wconversion)
# clang's -Wconversion takes in sign changes, GCC's (for C++) does not: the
# same set under both compilers (the fuzzers and the Windows libraries are
# built with clang).
if(CMAKE_CXX_COMPILER_ID MATCHES "Clang")
  list(APPEND FX_WARNINGS -Wno-sign-conversion)
endif()
if(FX_WERROR)
  list(APPEND FX_WARNINGS -Werror)
endif()

# fx_warnings(<target>...): the project's warnings on C and C++ sources.
function(fx_warnings)
  foreach(t ${ARGN})
    target_compile_options(${t} PRIVATE $<$<COMPILE_LANGUAGE:C,CXX>:${FX_WARNINGS}>)
  endforeach()
endfunction()
