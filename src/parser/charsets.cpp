#include "parser/charsets.h"

#include "platform/ascii.h"

namespace mimex {

int FindCharset(const char* name) {
    if (name == nullptr) return -1;
    for (int i = 0; i < kCharsetCount; ++i)
        if (EqualsIgnoringAsciiCase(name, CharsetNameTable[i])) return i;
    return -1;
}

}  // namespace mimex
