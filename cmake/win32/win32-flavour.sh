#!/bin/sh
# Compiler and linker launcher for the DLL: runs the -win32 flavour of the
# mingw-w64 compiler that CMake calls with its -posix name.
compiler=$1
shift
exec "${compiler%-posix}-win32" "$@"
