// A mail that a filter could not handle, passed on unchanged (--on-failure
// keep), with a header field that says so when asked (--mark).
#pragma once

#include <string>

namespace mimex::tool {

// Why the mail was not processed, as a header field can carry it: printable
// ASCII only (anything else becomes '?'), no line breaks, at most
// kMaxHeaderReason characters.
inline constexpr size_t kMaxHeaderReason = 200;
[[nodiscard]] std::string HeaderReason(const std::string& message);

// Writes a copy of the mail at original into a new file in directory, with
// "X-Mimex: not processed; REASON" as the first field of its header (after
// an envelope "From " line, and with the line end the mail's first line
// has), and names it in copy.  False with errno set when it failed.
[[nodiscard]] bool WriteMarkedCopy(const std::string& original, const std::string& reason,
                     const std::string& directory, std::string& copy);

}  // namespace mimex::tool
