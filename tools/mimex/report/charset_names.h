// Names of the charset indices that the engine gives with child names, from
// the engine's public table.
#pragma once

#include "mimeengine_charsets.h"

#include <cstdint>

namespace mimex::tool {

inline constexpr int32_t kCharsetNameCount = KOV_CHARSET_COUNT;

// The name at index, or "?" for an index outside the table.
const char* CharsetName(int32_t index);

}  // namespace mimex::tool
