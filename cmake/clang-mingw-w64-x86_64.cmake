# Cross-build for Windows x64 with clang and lld on the mingw-w64 target: the
# toolchain of the function libraries, which the Windows build
# (cmake/mingw-w64-x86_64.cmake) starts as a build of their own
# (cmake/clang_libraries.cmake). mingw-w64 GCC cannot instrument for Control
# Flow Guard, and GNU ld cannot write the guard's marks; clang and lld can.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(CMAKE_C_COMPILER clang-19)
set(CMAKE_CXX_COMPILER clang++-19)
set(CMAKE_C_COMPILER_TARGET x86_64-w64-mingw32)
set(CMAKE_CXX_COMPILER_TARGET x86_64-w64-mingw32)
# The assembly stays with the GNU assembler, whose objects lld links as they
# are: clang's own assembler ends each section where its code ends, and the
# GNU one pads it to the section's alignment, so the libraries' layout (and
# so their bytes) would change with it.
set(CMAKE_ASM_COMPILER x86_64-w64-mingw32-gcc-posix)
set(CMAKE_RC_COMPILER x86_64-w64-mingw32-windres)

# lld, found beside the clang that runs it (clang-19 takes lld-19).
foreach(kind EXE SHARED MODULE)
  set(CMAKE_${kind}_LINKER_FLAGS_INIT -fuse-ld=lld)
endforeach()

# Windows-GNU links every program and DLL with ten of the system's import
# libraries unless told otherwise. A target that needs one names it.
set(CMAKE_C_STANDARD_LIBRARIES "" CACHE STRING "Libraries linked by default with all C programs")
set(CMAKE_CXX_STANDARD_LIBRARIES "" CACHE STRING "Libraries linked by default with all C++ programs")

set(CMAKE_FIND_ROOT_PATH /usr/x86_64-w64-mingw32)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
