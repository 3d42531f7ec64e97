#include "parser/extended_parameters.h"

#include "parser/tokenizer.h"
#include "platform/ascii.h"

#include <cstring>

namespace mimex {

namespace {

int HexDigit(unsigned char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

// The value under construction: bytes beyond capacity - 1 are dropped, and
// so are NULs.
struct Output {
    char* at;
    int room;
    int length = 0;

    void Put(unsigned char c) {
        if (c == '\0' || length + 1 >= room) return;
        at[length++] = static_cast<char>(c);
    }
};

// One segment's text into out: percent-decoded when encoded.  The first
// encoded segment gives up its charset and language first (only when both
// of their apostrophes are there; a value without them is all value).
void PutSegment(const char* text, int length, bool encoded, bool first, Output& out,
                char (&charset)[kExtendedCharsetMax + 1]) {
    int at = 0;
    if (encoded && first) {
        const char* tick = static_cast<const char*>(std::memchr(text, '\'', length));
        const char* second =
            tick != nullptr ? static_cast<const char*>(
                                  std::memchr(tick + 1, '\'', length - (tick + 1 - text)))
                            : nullptr;
        if (second != nullptr) {
            int charsetLength = static_cast<int>(tick - text);
            if (charsetLength <= kExtendedCharsetMax) {
                std::memcpy(charset, text, static_cast<size_t>(charsetLength));
                charset[charsetLength] = '\0';
            }
            at = static_cast<int>(second + 1 - text);
        }
    }
    while (at < length) {
        unsigned char c = static_cast<unsigned char>(text[at]);
        if (encoded && c == '%' && length - at >= 3) {
            int high = HexDigit(static_cast<unsigned char>(text[at + 1]));
            int low = HexDigit(static_cast<unsigned char>(text[at + 2]));
            if (high >= 0 && low >= 0) {
                out.Put(static_cast<unsigned char>(high * 16 + low));
                at += 3;
                continue;
            }
        }
        out.Put(c);  // a "%" that begins no escape stands for itself
        ++at;
    }
}

}  // namespace

int ExtendedForm(const char* name, const char* base, bool& encoded) {
    encoded = false;
    size_t baseLength = std::strlen(base);
    for (size_t i = 0; i < baseLength; ++i)
        if (name[i] == '\0' || AsciiLower(name[i]) != AsciiLower(base[i])) return kNotExtended;
    const char* rest = name + baseLength;
    if (*rest++ != '*') return kNotExtended;
    if (*rest == '\0') {
        encoded = true;
        return 0;
    }
    int number = 0;
    const char* digits = rest;
    while (*rest >= '0' && *rest <= '9') {
        number = number * 10 + (*rest - '0');
        if (number > kMaxContinuation) return kNotExtended;
        ++rest;
    }
    if (rest == digits) return kNotExtended;
    if (*rest == '*') {
        encoded = true;
        ++rest;
    }
    return *rest == '\0' ? number + 1 : kNotExtended;
}

bool FindExtendedParameter(const char* field, const char* name, char* bytes, int capacity,
                           char (&charset)[kExtendedCharsetMax + 1], bool keepLineEnds) {
    charset[0] = '\0';
    if (capacity <= 0) return false;
    bytes[0] = '\0';
    Output out{bytes, capacity};

    // Where each continuation's value token begins (its equals sign), and
    // whether it is encoded, found in one walk; a field holds at most a few
    // hundred parameters, so the numbers stay small.
    constexpr int kSlots = kTokenMax / 4;
    int valueAt[kSlots];
    bool encodedAt[kSlots];
    int highest = -1;
    bool continuations = false;
    {
        ParameterWalker walker(field, keepLineEnds);
        while (walker.Next()) {
            bool encoded = false;
            int form = ExtendedForm(walker.Name(), name, encoded);
            if (form == kNotExtended) continue;
            if (form == 0) {
                if (continuations) continue;  // the continuations came first
                PutSegment(walker.Value(), walker.ValueLength(), true, true, out, charset);
                bytes[out.length] = '\0';
                if (out.length > 0) return true;
                charset[0] = '\0';
                return false;
            }
            int number = form - 1;
            if (number >= kSlots) continue;
            if (!continuations) {
                continuations = true;
                for (int& at : valueAt) at = -1;
            }
            if (valueAt[number] >= 0) continue;  // the first of a number counts
            valueAt[number] = walker.ValuePosition();
            encodedAt[number] = encoded;
            if (number > highest) highest = number;
        }
    }
    if (!continuations) return false;

    char token[kTokenMax + 4];
    for (int number = 0; number <= highest && valueAt[number] >= 0; ++number) {
        int position = valueAt[number];
        int length = 0;
        bool isSpecial = false;
        // The walk read a value here: there is a token to read again.
        static_cast<void>(
            NextSignificantToken(field, position, length, token, isSpecial, keepLineEnds));
        PutSegment(token, length, encodedAt[number], number == 0, out, charset);
    }
    bytes[out.length] = '\0';
    if (out.length > 0) return true;
    charset[0] = '\0';
    return false;
}

}  // namespace mimex
