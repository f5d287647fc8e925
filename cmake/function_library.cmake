# fx_add_function_library(<name> SOURCES <files...>)
#
# Builds one function library from its sources (the library's own and the
# frame's, FX_FRAME_SOURCES):
# <name>.dll (Windows) or <name>.so (Linux), with no C runtime, no start-up
# code, no imports and exactly two exports, mcn_main and zqvercn1.
# The library's folder holds services.S (its service stubs), and on Windows
# <name>.def (exports and ordinals); the version resource comes from
# frame/version.rc.in with the library's own names.

set(FX_FREESTANDING_FLAGS
  -ffreestanding -fno-exceptions -fno-rtti -fno-threadsafe-statics
  -fno-stack-check -fvisibility=hidden
  -fvisibility-inlines-hidden -fno-plt -ffunction-sections -fdata-sections)

function(fx_add_function_library name)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "" "SOURCES")
  set(dir ${CMAKE_CURRENT_SOURCE_DIR})

  add_library(${name} SHARED ${arg_SOURCES} ${dir}/services.S)
  set_target_properties(${name} PROPERTIES PREFIX "" SUFFIX ${FX_LIB_SUFFIX} LINKER_LANGUAGE CXX)
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR} ${FX_GENERATED_DIR})
  target_compile_options(${name} PRIVATE ${FX_FREESTANDING_FLAGS})
  fx_warnings(${name})
  fx_harden_library(${name})
  # Code no function reaches (the engines' routines that only tests call)
  # is left out, so that every byte of code a library carries is code that
  # its known answers exercise.
  target_link_options(${name} PRIVATE -nostdlib -Wl,--gc-sections)

  if(WIN32)
    set(FX_LIB_NAME ${name})
    configure_file(${PROJECT_SOURCE_DIR}/frame/version.rc.in
                   ${CMAKE_CURRENT_BINARY_DIR}/${name}_version.rc @ONLY)
    target_sources(${name} PRIVATE ${dir}/${name}.def ${CMAKE_CURRENT_BINARY_DIR}/${name}_version.rc)
    # The entry point is the load-time entry.
    target_link_options(${name} PRIVATE -Wl,--entry=dll_entry -Wl,--exclude-all-symbols
                        -Wl,--no-insert-timestamp)
  else()
    target_compile_options(${name} PRIVATE -fPIC)
    target_link_options(${name} PRIVATE
      -Wl,--version-script=${PROJECT_SOURCE_DIR}/frame/exports.map
      -Wl,-z,noexecstack -Wl,-z,relro -Wl,-z,now -Wl,--hash-style=gnu)
    if(FX_FUZZ)
      # Coverage for the fuzzers, which load the libraries.
      target_compile_options(${name} PRIVATE -fsanitize=fuzzer-no-link)
    endif()
    if(NOT FX_SANITIZE AND NOT FX_TSAN AND NOT FX_FUZZ)
      # Instrumented builds leave their runtime to the executable.
      target_link_options(${name} PRIVATE -Wl,-z,defs)
    endif()
    set_property(TARGET ${name} APPEND PROPERTY LINK_DEPENDS ${PROJECT_SOURCE_DIR}/frame/exports.map)
  endif()
endfunction()

# The frame's memcpy and friends must not be recognised as themselves.
set_source_files_properties(${PROJECT_SOURCE_DIR}/frame/memory.cpp PROPERTIES
  COMPILE_OPTIONS "$<$<CXX_COMPILER_ID:GNU>:-fno-tree-loop-distribute-patterns>;-fno-builtin")
