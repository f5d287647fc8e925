# The mitigations every function library carries (fx_harden_library), and
# what they need:
#   both:    stack protector (-fstack-protector-strong); the failure routine
#            is the library's own trap (frame/stack_guard.cpp)
#   Linux:   IBT and shadow-stack marking (-fcf-protection=full, the GNU
#            property note in every object, assembly included); an object
#            without the note fails the link
#   Windows: Control Flow Guard (GUARD_CF, the load configuration in
#            frame/load_config.cpp, the default guard routines in
#            frame/guard_routines.S, the guard function table) and CET
#            shadow-stack compatibility; the guard variable is the library's
#            own, set by the first mcn_main
# GCC for mingw cannot instrument for Control Flow Guard, nor GNU ld write
# its marks: on Windows the function libraries are built by clang and lld
# (cmake/clang-mingw-w64-x86_64.cmake), in a build of their own that the
# Windows build starts (cmake/clang_libraries.cmake). Their assembly and
# version resource go the same way, and lld links windres's object as it is.
# -Wstack-protector names any function whose buffer the protector could not
# guard (GCC; clang takes the option and has no such case); with FX_WERROR it
# stops the build, so that every function with a buffer on its stack is
# guarded.
set(FX_HARDENING_FLAGS -fstack-protector-strong -Wstack-protector)
if(NOT WIN32)
  list(APPEND FX_HARDENING_FLAGS -fcf-protection=full)
endif()

# fx_harden_compile(<target>): the compiler's side, for every target whose
# code goes into a function library.
function(fx_harden_compile target)
  target_compile_options(${target} PRIVATE ${FX_HARDENING_FLAGS})
  if(WIN32)
    if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
      message(FATAL_ERROR "the Windows function libraries are built by clang "
                          "(cmake/clang-mingw-w64-x86_64.cmake), not ${CMAKE_CXX_COMPILER_ID}")
    endif()
    # Freestanding, clang writes no unwind information unless asked, and
    # without it Windows cannot unwind through the library's frames (an
    # exception that a host routine raises and the host catches). The
    # libraries import no data, so every variable they name is their own:
    # without -fno-auto-import clang reads each one (the module state, the
    # provider service) through a pointer of its own in case the linker has
    # to import it, a load more on every short call.
    target_compile_options(${target} PRIVATE
      $<$<COMPILE_LANGUAGE:CXX>:-mguard=cf -fasynchronous-unwind-tables -fno-auto-import>)
  endif()
endfunction()

# fx_harden_library(<name>): the stack guard's routines and the linker's
# side, for a function library (or a library built like one). The routines
# are the frame's (frame/CMakeLists.txt names them on fx_frame).
function(fx_harden_library name)
  get_target_property(guard_sources fx_frame FX_GUARD_SOURCES)
  target_sources(${name} PRIVATE ${guard_sources})
  if(WIN32)
    target_link_options(${name} PRIVATE -Wl,--guard-cf -Wl,--no-guard-longjmp -Wl,--Xlink=-cetcompat
                        -fno-auto-import)
  elseif(NOT FX_INSTRUMENTED)
    # (Instrumented builds link parts of the sanitizer runtimes into the
    # libraries, which carry no note; they are not deliverables.)
    target_link_options(${name} PRIVATE -Wl,-z,cet-report=error)
  endif()
endfunction()
