// Comparison of names without regard to the case of ASCII letters.  Bytes of
// 0x80 and above compare exactly, whatever locale the host process has set.
#pragma once

namespace mimex {

constexpr char AsciiLower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

constexpr bool EqualsIgnoringAsciiCase(const char* a, const char* b) {
    for (;; ++a, ++b) {
        if (AsciiLower(*a) != AsciiLower(*b)) return false;
        if (*a == '\0') return true;
    }
}

}  // namespace mimex
