#!/bin/sh
# Runs clang for the function libraries of the Windows build, in place of the
# mingw-w64 GCC that builds everything else there: GCC cannot instrument for
# Control Flow Guard. CMake starts it as those targets' compiler and linker
# launcher, so it is called as: dll_compiler.sh <clang> <the GCC> <arguments>.
set -eu
clang=$1
shift 2
exec "$clang" --target=x86_64-w64-mingw32 "$@"
