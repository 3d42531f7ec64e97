// Shell-style patterns for part names: '*', '?', '[...]' (with ranges and
// '!' or '^' for negation) and '\' to quote.  ASCII letters match without
// regard to case; '*' also matches '/', since a part name is not a path.
#pragma once

#include <string>
#include <vector>

namespace mimex::tool {

bool GlobMatch(const std::string& pattern, const std::string& text);
bool GlobMatchAny(const std::vector<std::string>& patterns, const std::string& text);

}  // namespace mimex::tool
