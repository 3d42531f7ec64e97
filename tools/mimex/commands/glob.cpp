/*
 * Matches text against shell patterns through fnmatch(3) with case folded, either one pattern or a
 * list in which one match is enough.
 */
#include "commands/glob.h"

#include <fnmatch.h>

namespace mimex::tool {

bool GlobMatch(const std::string& pattern, const std::string& text) {
    return ::fnmatch(pattern.c_str(), text.c_str(), FNM_CASEFOLD) == 0;
}

bool GlobMatchAny(const std::vector<std::string>& patterns, const std::string& text) {
    for (const std::string& pattern : patterns)
        if (GlobMatch(pattern, text)) return true;
    // An empty list matches nothing.
    return false;
}

}  // namespace mimex::tool
