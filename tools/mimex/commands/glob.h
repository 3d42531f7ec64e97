// Shell-style patterns for part names, as fnmatch(3) reads them: '*', '?',
// '[...]' (ranges, '!' or '^' for negation) and '\' to quote.  Letters match
// without regard to case; '*' also matches '/', since a part name is not a
// path.
#pragma once

#include <string>
#include <vector>

namespace mimex::tool {

[[nodiscard]] bool GlobMatch(const std::string& pattern, const std::string& text);
[[nodiscard]] bool GlobMatchAny(const std::vector<std::string>& patterns, const std::string& text);

}  // namespace mimex::tool
