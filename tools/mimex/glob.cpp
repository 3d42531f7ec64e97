/*
 * Matches a text against a shell-style pattern in one forward scan that keeps a position in each.
 * GlobMatch moves both on while they agree and, on a mismatch, goes back only as far as the last
 * '*' it passed, so it needs no recursion. MatchBracket judges one character against one bracket
 * expression and tells the scan where the pattern goes on. All comparisons are made on bytes, so
 * '?' takes one byte of a multi-byte character.
 */
#include "glob.h"

#include <cstddef>

namespace mimex::tool {

namespace {

char Fold(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// Matches the bracket expression at pattern[p] (just after '[') against c.
// Sets next to the position after ']'; returns false for an unclosed
// bracket, which then stands for a literal '['.
bool MatchBracket(const std::string& pattern, size_t p, char c, size_t& next, bool& matched) {
    bool negate = false;
    if (p < pattern.size() && (pattern[p] == '!' || pattern[p] == '^')) {
        negate = true;
        ++p;
    }
    matched = false;
    bool first = true;
    // A ']' in first place, also after '!' or '^', is a member and does not close: "[]a]" matches
    // ']' or 'a'.
    while (p < pattern.size() && (first || pattern[p] != ']')) {
        first = false;
        char low = pattern[p];
        if (low == '\\' && p + 1 < pattern.size()) low = pattern[++p];
        ++p;
        char high = low;
        // A '-' just before ']' makes no range: "[a-]" matches 'a' or '-'.
        if (p + 1 < pattern.size() && pattern[p] == '-' && pattern[p + 1] != ']') {
            high = pattern[p + 1];
            if (high == '\\' && p + 2 < pattern.size()) high = pattern[++p + 1];
            p += 2;
        }
        unsigned char fc = static_cast<unsigned char>(Fold(c));
        unsigned char uc = static_cast<unsigned char>(c);
        unsigned char lo = static_cast<unsigned char>(low), hi = static_cast<unsigned char>(high);
        unsigned char flo = static_cast<unsigned char>(Fold(low)),
                      fhi = static_cast<unsigned char>(Fold(high));
        // Both tests are needed: 'b' is in "[A-C]" only when folded, and '_' is in "[A-z]" only
        // unfolded, as it lies between 'Z' and 'a'.
        if ((uc >= lo && uc <= hi) || (fc >= flo && fc <= fhi)) matched = true;
    }
    if (p >= pattern.size()) return false;
    next = p + 1;
    if (negate) matched = !matched;
    return true;
}

}  // namespace

bool GlobMatch(const std::string& pattern, const std::string& text) {
    size_t p = 0, t = 0;
    size_t starP = std::string::npos, starT = 0;
    while (t < text.size()) {
        if (p < pattern.size()) {
            char pc = pattern[p];
            if (pc == '*') {
                starP = ++p;
                starT = t;
                continue;
            }
            if (pc == '?') {
                ++p;
                ++t;
                continue;
            }
            if (pc == '[') {
                size_t next;
                bool matched;
                if (MatchBracket(pattern, p + 1, text[t], next, matched)) {
                    if (matched) {
                        p = next;
                        ++t;
                        continue;
                    }
                } else if (text[t] == '[') {
                    ++p;
                    ++t;
                    continue;
                }
            } else {
                // A '\' that ends the pattern has nothing to quote and stands for itself.
                if (pc == '\\' && p + 1 < pattern.size()) pc = pattern[++p];
                if (Fold(pc) == Fold(text[t])) {
                    ++p;
                    ++t;
                    continue;
                }
            }
        }
        // Mismatch: let the last '*' take one more character.
        if (starP == std::string::npos) return false;
        // With "a*bc" and "abbc" the '*' first takes nothing; 'c' then fails against the second
        // 'b', so starT goes from 1 to 2 and "bc" is tried from there.
        p = starP;
        t = ++starT;
    }
    while (p < pattern.size() && pattern[p] == '*') ++p;
    return p == pattern.size();
}

bool GlobMatchAny(const std::vector<std::string>& patterns, const std::string& text) {
    for (const std::string& pattern : patterns)
        if (GlobMatch(pattern, text)) return true;
    return false;
}

}  // namespace mimex::tool
