// Random bodies for the decoders' comparisons with their rules: mostly
// well-formed lines with, now and then, something unusual in them.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>

#include "parser/structure.h"

namespace mimex::test {

using Random = std::mt19937;

inline size_t Uniform(Random& random, size_t low, size_t high) {
    return std::uniform_int_distribution<size_t>(low, high)(random);
}
inline bool Chance(Random& random, size_t oneIn) { return Uniform(random, 1, oneIn) == 1; }

inline const char kBase64Alphabet[] =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Base64 lines; `oddOneIn` sets how often a line holds something unusual
// (pads, blanks, a group across its end, a refused byte).
inline std::string RandomBase64(Random& random, size_t size, size_t oddOneIn) {
    static const std::string kOdd[] = {
        "=", "==", "===", " ", "\t", "\r", "-", ".", "\xe9", std::string(1, '\0'), "*", "\n"};
    std::string text;
    size_t lineLength = Chance(random, 4) ? Uniform(random, 1, 90) : 76;
    while (text.size() < size) {
        size_t length = Chance(random, 8) ? Uniform(random, 0, 90) : lineLength;
        for (size_t i = 0; i < length; ++i) {
            if (Chance(random, oddOneIn * 40))
                text += kOdd[Uniform(random, 0, std::size(kOdd) - 1)];
            else
                text += kBase64Alphabet[Uniform(random, 0, 63)];
        }
        text += Chance(random, 3) ? "\n" : "\r\n";
    }
    return text;
}

inline std::string RandomQuotedPrintableLine(Random& random, size_t oddOneIn) {
    static const std::string kGood[] = {"=3D", "=E9", "=c3=a9", " ", ">", "<", "A", "f", "0", "9"};
    static const std::string kOdd[] = {"=",  "==",   "3D",   "G",    "\t",
                                       "\r", "\x7f", "\x80", "\x01", "=\r",
                                       "=4", "=e9",  "=0A",  "  ",   std::string(1, '\0')};
    std::string line;
    size_t target = Chance(random, 10) ? Uniform(random, 70, 95) : Uniform(random, 0, 76);
    while (line.size() < target) {
        if (Chance(random, oddOneIn))
            line += kOdd[Uniform(random, 0, std::size(kOdd) - 1)];
        else if (Chance(random, 5))
            line += kGood[Uniform(random, 0, std::size(kGood) - 1)];
        else
            line += static_cast<char>('a' + Uniform(random, 0, 25));
    }
    if (Chance(random, 5)) line += "=";
    if (Chance(random, 8))
        line += std::string(Uniform(random, 1, 3), Chance(random, 2) ? ' ' : '\t');
    if (Chance(random, oddOneIn * 20)) line += std::string(Uniform(random, 900, 1100), 'x');
    return line + (Chance(random, 3) ? "\n" : "\r\n");
}

inline std::string RandomQuotedPrintable(Random& random, size_t size, size_t oddOneIn) {
    std::string text;
    while (text.size() < size) text += RandomQuotedPrintableLine(random, oddOneIn);
    return text;
}

inline char UuSymbol(Random& random) {
    size_t value = Uniform(random, 0, 64);
    return static_cast<char>(0x20 + value);  // 0x60, the grave accent, included
}

inline std::string RandomUuLine(Random& random, size_t oddOneIn) {
    std::string line;
    if (Chance(random, oddOneIn)) {
        static const std::string kOdd[] = {"",
                                           "`",
                                           " junk \x01",
                                           "END",
                                           "end ",
                                           "Nxxxx",
                                           "a",
                                           "\x01",
                                           "#86",
                                           "!C",
                                           std::string(1, '\0'),
                                           std::string(1001, 'M')};
        line = kOdd[Uniform(random, 0, std::size(kOdd) - 1)];
    } else {
        size_t count = Chance(random, 5) ? Uniform(random, 1, 45) : 45;
        line += static_cast<char>(0x20 + count);
        size_t symbols = (count + 2) / 3 * 4;
        if (Chance(random, oddOneIn)) symbols = Uniform(random, 0, 70);
        for (size_t i = 0; i < symbols; ++i) {
            if (Chance(random, oddOneIn * 80))
                line += static_cast<char>(Chance(random, 2) ? 0x61 : 0xE9);
            else
                line += UuSymbol(random);
        }
    }
    return line + (Chance(random, 3) ? "\r\n" : "\n");
}

inline std::string RandomUuBlock(Random& random, size_t lines, size_t oddOneIn) {
    std::string text = Chance(random, 2) ? "begin 644 a.bin\n" : "begin 644 a.bin\r\n";
    for (size_t i = 0; i < lines; ++i) text += RandomUuLine(random, oddOneIn);
    size_t ending = Uniform(random, 0, 3);
    if (ending == 0) text += "end\n";
    if (ending == 1) text += "end\r\nM trailing text that is not read\n";
    if (ending == 2 && !text.empty() && text.back() == '\n') text.pop_back();  // no last line end
    return text;
}

// Short quoted-printable lines thick with escapes, pads of "=" and odd
// bytes, soft line breaks and every line end; the last line may have none.
inline std::string RandomEscapeLine(Random& random, bool last) {
    static const std::string kPieces[] = {
        "=",  "=",  "=",    "3D",   "A",    "f",   "0",  "9",  "G",   "x",   "hello", " ", "  ",
        "\t", "\r", "\x7f", "\x80", "\x01", "=\r", "==", "=4", "=E9", "=e9", "=0A",   ">", "<",
    };
    static const std::string kGood[] = {"=3D", "=E9", "=c3=a9", " ", ">", "<", "A", "f", "0", "9"};
    std::string line;
    size_t target = Uniform(random, 0, 95);
    // Mostly plain text and good escapes, so that lines without trouble are
    // common too.
    while (line.size() < target) {
        size_t kind = Uniform(random, 0, 29);
        if (kind == 0)
            line += kPieces[Uniform(random, 0, std::size(kPieces) - 1)];
        else if (kind < 8)
            line += kGood[Uniform(random, 0, std::size(kGood) - 1)];
        else
            line += static_cast<char>('a' + Uniform(random, 0, 25));
    }
    if (Uniform(random, 0, 29) < 6) line += "=";  // a soft line break
    size_t ending = Uniform(random, 0, last ? 2 : 1);
    return line + (ending == 0 ? "\r\n" : ending == 1 ? "\n" : "");
}

inline std::string Describe(const std::string& container, uint64_t start, uint64_t end) {
    std::string shown = container.size() <= 400 ? testing::PrintToString(container)
                                                : std::to_string(container.size()) + " bytes";
    return shown + " [" + std::to_string(start) + ", " + std::to_string(end) + ")";
}

// A range over the body, now and then ending inside it, past the container
// or at the open end.
inline void PickRange(Random& random, size_t prefix, size_t bodySize, uint64_t& start,
                      uint64_t& end) {
    start = prefix;
    end = prefix + bodySize;
    size_t pick = Uniform(random, 0, 9);
    if (pick == 0) end = prefix + Uniform(random, 0, bodySize);
    if (pick == 1) end = kOpenEnd;
    if (pick == 2) end = prefix + bodySize + Uniform(random, 1, 3);
    if (pick == 3 && bodySize > 0) start = prefix + Uniform(random, 0, bodySize - 1);
}

// A few bytes before the body shift its buffer alignment; a delimiter after
// it would be refused if it were read.
inline std::string Prefix(Random& random) { return std::string(Uniform(random, 0, 7), 'p'); }
inline const char kAfter[] = "--boundary--\r\n";

}  // namespace mimex::test
