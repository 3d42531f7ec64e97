// The names of container files that the extension filter lets through to
// the scanner: the engine filters by them, and mimex says which they are
// when it skips a file.  Compared without regard to case.
#pragma once

namespace mimex {

// Null-terminated, as the engine's filter walks it.
inline constexpr const char* kMailExtensions[] = {".MME", ".MIME", ".UUE", ".MIM", nullptr};

}  // namespace mimex
