#include "parser/charsets.h"

#include "platform/ascii.h"

namespace mimex {

std::optional<int> FindCharset(const char* name) {
    if (name == nullptr) return std::nullopt;
    for (int i = 0; i < kCharsetCount; ++i)
        if (EqualsIgnoringAsciiCase(name, CharsetNameTable[i])) return i;
    return std::nullopt;
}

}  // namespace mimex
