# fx_add_function_library(<name> SOURCES <files...> [OBJECTS <object libraries...>])
#
# Builds one function library from its own sources, the object libraries
# given (code the library shares with its tests) and the frame (the object
# library fx_frame): <name>.dll (Windows) or <name>.so (Linux), with no C
# runtime, no start-up code, no imports and exactly two exports, mcn_main and
# zqvercn1.
# The library's folder holds services.S (its service stubs), and on Windows
# <name>.def (exports and ordinals); the version resource comes from
# frame/version.rc.in with the library's own names.

set(FX_FREESTANDING_FLAGS
  -ffreestanding -fno-exceptions -fno-rtti -fno-threadsafe-statics
  -fno-stack-check -fvisibility=hidden
  -fvisibility-inlines-hidden -fno-plt -ffunction-sections -fdata-sections)

# fx_freestanding(<target>): compiles the target's sources as code that runs
# inside a function library, the frame's and each library's own alike.
function(fx_freestanding target)
  target_include_directories(${target} PRIVATE ${PROJECT_SOURCE_DIR} ${FX_GENERATED_DIR})
  target_compile_options(${target} PRIVATE ${FX_FREESTANDING_FLAGS})
  fx_warnings(${target})
  fx_debug_info(${target})
  if(NOT WIN32)
    target_compile_options(${target} PRIVATE -fPIC)
    if(FX_FUZZ)
      # Coverage for the fuzzers, which load the libraries.
      target_compile_options(${target} PRIVATE -fsanitize=fuzzer-no-link)
    endif()
  endif()
endfunction()

# fx_freestanding_library(<target>): a shared library compiled and linked as
# the function libraries are: no C runtime, no start-up code, nothing
# imported, nothing run at load time (on Windows entered at the target's own
# dll_entry). Test files that must get past the host's loader are built so
# too.
# fx_content_timestamp(<target>): on Windows a TimeDateStamp that lld derives
# from the image's content (/Brepro; in the debug entries too), so that two
# builds of the same sources give the same bytes while each version has a
# key of its own, by which a debugger fetches the image for a crash dump.
# GNU ld, which links the test DLLs, has no such rule: they get none.
function(fx_content_timestamp target)
  if(CMAKE_CXX_COMPILER_ID STREQUAL "Clang" OR ARGN STREQUAL "LLD")
    target_link_options(${target} PRIVATE -Wl,-Xlink=-Brepro -Wl,-Xlink=-release)
  else()
    target_link_options(${target} PRIVATE -Wl,--no-insert-timestamp)
  endif()
endfunction()

function(fx_freestanding_library target)
  fx_freestanding(${target})
  # Code no function reaches is left out, so that every byte of code a
  # library carries is code that its known answers exercise. Both linkers
  # (GNU ld, and lld for the DLLs) drop it; code that only tests call is
  # still not compiled into the libraries at all.
  target_link_options(${target} PRIVATE -nostdlib -Wl,--gc-sections)
  if(WIN32)
    # The entry point is the load-time entry.
    target_link_options(${target} PRIVATE -Wl,--entry=dll_entry -Wl,--exclude-all-symbols)
    fx_content_timestamp(${target})
  else()
    target_link_options(${target} PRIVATE
      -Wl,-z,noexecstack -Wl,-z,relro -Wl,-z,now -Wl,--hash-style=gnu)
  endif()
endfunction()

function(fx_add_function_library name)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "" "SOURCES;OBJECTS")
  set(dir ${CMAKE_CURRENT_SOURCE_DIR})

  # The library's code (its sources, then the objects given), the frame,
  # then the service stubs: the order of the objects on the link line is the
  # order of the code in the library.
  add_library(${name}_code OBJECT ${arg_SOURCES})
  fx_freestanding(${name}_code)
  fx_harden_compile(${name}_code)
  add_library(${name}_stubs OBJECT ${dir}/services.S)
  fx_freestanding(${name}_stubs)
  fx_harden_compile(${name}_stubs)
  add_library(${name} SHARED)
  target_link_libraries(${name} PRIVATE ${name}_code ${arg_OBJECTS} fx_frame ${name}_stubs)
  set_target_properties(${name} PROPERTIES PREFIX "" SUFFIX ${FX_LIB_SUFFIX} LINKER_LANGUAGE CXX)
  fx_freestanding_library(${name})
  fx_harden_compile(${name})
  fx_harden_library(${name})

  if(WIN32)
    set(FX_LIB_NAME ${name})
    configure_file(${PROJECT_SOURCE_DIR}/frame/version.rc.in
                   ${CMAKE_CURRENT_BINARY_DIR}/${name}_version.rc @ONLY)
    # The .def from this build's folder, so that the link line names it by a
    # relative path (see fx_program_database).
    configure_file(${dir}/${name}.def ${CMAKE_CURRENT_BINARY_DIR}/${name}.def COPYONLY)
    target_sources(${name} PRIVATE ${CMAKE_CURRENT_BINARY_DIR}/${name}.def
                                   ${CMAKE_CURRENT_BINARY_DIR}/${name}_version.rc)
    fx_program_database(${name} SYMBOL_TABLE)
  else()
    target_link_options(${name} PRIVATE -Wl,--version-script=${PROJECT_SOURCE_DIR}/frame/exports.map)
    if(NOT FX_INSTRUMENTED)
      # Instrumented builds leave their runtime to the executable.
      target_link_options(${name} PRIVATE -Wl,-z,defs)
    endif()
    set_property(TARGET ${name} APPEND PROPERTY LINK_DEPENDS ${PROJECT_SOURCE_DIR}/frame/exports.map)
  endif()
endfunction()
