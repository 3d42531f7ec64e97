// The engine's table of charset names.  A name's index is what hosts receive
// as the charset of a child's name, so the order never changes.
#pragma once

namespace mimex {

inline constexpr int kCharsetCount = 273;

// Indices with a role of their own.
inline constexpr int kCharsetUsAscii = 0;     // no encoded word named a known charset
inline constexpr int kCharsetUtf8 = 10;
inline constexpr int kCharsetLatin1 = 34;
inline constexpr int kCharsetCp1252 = 130;    // a new child's charset
inline constexpr int kCharsetCp850 = 150;     // the OEM code page

extern const char* const CharsetNameTable[kCharsetCount];

// The index of the table entry equal to name without regard to letter case
// (whole name), or -1.
int FindCharset(const char* name);

}  // namespace mimex
