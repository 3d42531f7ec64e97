// The engine's charset table: child names come with an index into it.
#pragma once

#include <cstdint>

namespace mimex::tool {

inline constexpr int32_t kCharsetNameCount = 273;
extern const char* const kCharsetNames[kCharsetNameCount];

// The name at index, or "?" for an index outside the table.
const char* CharsetName(int32_t index);

}  // namespace mimex::tool
