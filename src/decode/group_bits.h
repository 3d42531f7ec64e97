// Groups of four 6-bit symbol values, shared by the base64 and uuencode
// steps' fast paths:
// tables that give each value's bits already at their place in the group's
// three output bytes, as a little-endian word (word_order.h), so that the
// four table entries ORed together are stored as they are.
#pragma once

#include <array>
#include <cstdint>

#include "decode/word_order.h"

namespace mimex {

// Set in a table entry for every byte that the fast path leaves to the
// byte-at-a-time path (a refused byte, a pad, a line end).  It lies in the
// fourth byte of the stored word, which the next group overwrites.
inline constexpr uint32_t kNotPlain = 0x80000000u;

struct ShiftedTables {
    uint32_t at[4][256];
};

// The three bytes of a 24-bit group value (first byte in the high bits) as a
// word whose first three bytes in memory are those bytes.
constexpr uint32_t InMemoryOrder(uint32_t bits) {
    return ((bits >> 16) & 0xFF) | (bits & 0xFF00) | ((bits & 0xFF) << 16);
}

// values[c] is the 6-bit value of byte c, or anything from 64 up for a byte
// that is no plain symbol.
constexpr ShiftedTables MakeShiftedTables(const std::array<uint8_t, 256>& values) {
    ShiftedTables tables{};
    for (int position = 0; position < 4; ++position) {
        for (int c = 0; c < 256; ++c) {
            uint8_t value = values[static_cast<size_t>(c)];
            tables.at[position][c] =
                value < 64 ? InMemoryOrder(static_cast<uint32_t>(value) << (18 - 6 * position))
                           : kNotPlain;
        }
    }
    return tables;
}

// The group of the four symbols at in, ready for Store3, with kNotPlain set
// if any of them is no plain symbol.
inline uint32_t GroupBits(const ShiftedTables& tables, const unsigned char* in) {
    return tables.at[0][in[0]] | tables.at[1][in[1]] | tables.at[2][in[2]] | tables.at[3][in[3]];
}

// The three bytes of a group in one store of four: the fourth byte is
// overwritten by whatever comes next, so out needs one byte of room more.
inline void Store3(unsigned char* out, uint32_t bits) { StoreLittle32(out, bits); }

}  // namespace mimex
