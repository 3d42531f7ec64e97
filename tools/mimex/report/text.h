// Text helpers: statuses in words, JSON strings, names made displayable.
#pragma once

#include "mimeengine.h"

#include <cstdint>
#include <string>

namespace mimex::tool {

// The status our sink answers when the user interrupted the run.
inline constexpr KovStatus kStatusInterrupted = static_cast<KovStatus>(0x80004004u);

// "0x8004021E"
[[nodiscard]] std::string HexStatus(KovStatus status);
// What the status means, in words, followed by its hexadecimal value; with
// the cause in words when it is known ("...: the disk is full (status ...)").
[[nodiscard]] std::string DescribeStatus(KovStatus status, const std::string& cause = "");

// The text as a JSON string literal, quotes included.  The text must be
// UTF-8; invalid bytes are replaced by U+FFFD.
[[nodiscard]] std::string JsonString(const std::string& text);

// A child's name as UTF-8: converted from the charset its encoded words
// named when the system knows it; otherwise kept when it is valid UTF-8 and
// read as Latin-1 when it is not.
[[nodiscard]] std::string NameToUtf8(const std::string& raw, int32_t charsetIndex);

// Text safe to print on a terminal: control characters (C0, DEL and, in
// UTF-8, C1 and the bidirectional controls) appear as '?'.
[[nodiscard]] std::string Printable(const std::string& text);

[[nodiscard]] bool IsValidUtf8(const std::string& text);

// A part's name in messages: printable, between single quotes.
[[nodiscard]] std::string Quoted(const std::string& name);

}  // namespace mimex::tool
