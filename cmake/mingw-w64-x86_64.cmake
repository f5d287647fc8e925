# Cross-build for Windows x64 with mingw-w64; tests run under Wine. The
# function libraries are not built by it: see cmake/clang_libraries.cmake.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

# The -posix variants carry std::thread and std::mutex, which the tests and
# GoogleTest need.
set(CMAKE_C_COMPILER x86_64-w64-mingw32-gcc-posix)
set(CMAKE_CXX_COMPILER x86_64-w64-mingw32-g++-posix)
set(CMAKE_ASM_COMPILER x86_64-w64-mingw32-gcc-posix)
set(CMAKE_RC_COMPILER x86_64-w64-mingw32-windres)

set(CMAKE_FIND_ROOT_PATH /usr/x86_64-w64-mingw32)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Programs that want a PDB are linked by lld instead of GNU ld.
include(${CMAKE_CURRENT_LIST_DIR}/mingw-w64-lld.cmake)

# Only the tests need Wine (tests/CMakeLists.txt insists on it).
find_program(FX_WINE NAMES wine wine64)
if(FX_WINE)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${FX_WINE})
endif()
