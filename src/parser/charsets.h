// The engine's table of charset names: the public table that hosts read the
// indices of children's names with, and the lookup of a name in it.
#pragma once

#include "mimeengine_charsets.h"

#include <optional>

namespace mimex {

inline constexpr int kCharsetCount = KOV_CHARSET_COUNT;
// The charset of a name in which no encoded word named a known charset.
inline constexpr int kCharsetUsAscii = KOV_CHARSET_US_ASCII;
// The one charset whose characters a name is cut between.
inline constexpr int kCharsetUtf8 = 10;

inline constexpr const auto& CharsetNameTable = KOV_CHARSET_NAMES;

// The index of the table entry equal to name without regard to letter case
// (whole name), if there is one.
[[nodiscard]] std::optional<int> FindCharset(const char* name);

}  // namespace mimex
