// <windows.h> for the Windows sources of this folder, without the macros
// that collide with our names: min and max, and the user library's
// OemToAnsi and AnsiToOem (aliases of OemToCharA and CharToOemA).
#pragma once

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#undef OemToAnsi
#undef AnsiToOem
