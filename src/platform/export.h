// Marks the library's exported functions.  On ELF systems a visibility
// attribute (with the version script as the final word); on Windows the
// module-definition file names the exports, so the mark is empty.
#pragma once

#ifdef _WIN32
#define MIMEX_EXPORT
#else
#define MIMEX_EXPORT __attribute__((visibility("default")))
#endif
