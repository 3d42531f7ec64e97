# Cross build for 32-bit Windows with mingw-w64 (the -posix flavour of GCC,
# which has std::thread and std::mutex); programs run under Wine.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86)

set(CMAKE_C_COMPILER i686-w64-mingw32-gcc-posix)
set(CMAKE_CXX_COMPILER i686-w64-mingw32-g++-posix)
set(CMAKE_RC_COMPILER i686-w64-mingw32-windres)

set(CMAKE_FIND_ROOT_PATH /usr/i686-w64-mingw32)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# SSE2 (every Windows since 8 requires it), so the vector paths run here too.
set(CMAKE_C_FLAGS_INIT "-msse2 -mfpmath=sse")
set(CMAKE_CXX_FLAGS_INIT "-msse2 -mfpmath=sse")
# The C++ and pthread run-times are linked into every program, which
# then need no DLL beside them but the system's.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")

find_program(MIMEX_WINE wine REQUIRED)
set(CMAKE_CROSSCOMPILING_EMULATOR ${MIMEX_WINE})
