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
# GCC for mingw cannot instrument for Control Flow Guard, so on Windows the
# libraries' C++ is compiled and linked by clang and lld (FX_DLL_CLANG);
# their assembly stays with the GNU assembler and their version resource
# with windres, whose objects lld links as they are.
if(WIN32)
  find_program(FX_DLL_CLANG NAMES clang++-19 clang++ REQUIRED
               DOC "clang for the Windows function libraries (Debian: clang-19, lld-19)")
  find_program(FX_DLL_LLD NAMES ld.lld-19 ld.lld REQUIRED DOC "lld for the Windows function libraries")
  set(FX_DLL_LAUNCHER ${PROJECT_SOURCE_DIR}/cmake/dll_compiler.sh ${FX_DLL_CLANG})
endif()

set(FX_HARDENING_FLAGS -fstack-protector-strong)
if(NOT WIN32)
  list(APPEND FX_HARDENING_FLAGS -fcf-protection=full)
endif()

# fx_harden_compile(<target>): the compiler's side, for every target whose
# code goes into a function library.
function(fx_harden_compile target)
  target_compile_options(${target} PRIVATE ${FX_HARDENING_FLAGS})
  if(WIN32)
    set_target_properties(${target} PROPERTIES CXX_COMPILER_LAUNCHER "${FX_DLL_LAUNCHER}")
    # clang's -Wconversion takes in sign changes; the project's set leaves
    # them out. (CMake takes the compiler for the GCC it launches instead, so
    # options that depend on the compiler's id must leave these targets out.)
    # Freestanding, clang writes no
    # unwind information unless asked, and without it Windows cannot unwind
    # through the library's frames (an exception that a host routine raises
    # and the host catches).
    target_compile_options(${target} PRIVATE
      $<$<COMPILE_LANGUAGE:CXX>:-mguard=cf -fasynchronous-unwind-tables -Wno-sign-conversion>)
  endif()
endfunction()

# fx_harden_library(<name>): the stack guard's routines and the linker's
# side, for a function library (or a library built like one).
function(fx_harden_library name)
  target_sources(${name} PRIVATE ${PROJECT_SOURCE_DIR}/frame/stack_guard.cpp)
  if(WIN32)
    target_sources(${name} PRIVATE ${PROJECT_SOURCE_DIR}/frame/load_config.cpp
                                   ${PROJECT_SOURCE_DIR}/frame/guard_routines.S)
    # (CMake 3.25 has no linker launcher property; RULE_LAUNCH_LINK is what
    # its Ninja and Makefile generators prefix to the link command.)
    list(JOIN FX_DLL_LAUNCHER " " launch_link)
    set_target_properties(${name} PROPERTIES RULE_LAUNCH_LINK "${launch_link}")
    target_link_options(${name} PRIVATE -fuse-ld=${FX_DLL_LLD} -Wl,--guard-cf -Wl,--no-guard-longjmp
                        -Wl,--Xlink=-cetcompat)
  elseif(NOT FX_INSTRUMENTED)
    # (Instrumented builds link parts of the sanitizer runtimes into the
    # libraries, which carry no note; they are not deliverables.)
    target_link_options(${name} PRIVATE -Wl,-z,cet-report=error)
  endif()
endfunction()
