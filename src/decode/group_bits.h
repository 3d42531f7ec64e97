// Groups of four 6-bit symbol values, shared by the base64 and uuencode
// decoders' fast paths: tables that give each value already shifted to its
// place in the group's 24 bits, and the store of the group's three bytes.
#pragma once

#include <array>
#include <bit>
#include <cstdint>
#include <cstring>

namespace mimex {

// Set in a shifted value for every byte that the fast path leaves to the
// byte-at-a-time path (a refused byte, a pad, a line end).
inline constexpr uint32_t kNotPlain = 0x01000000;

struct ShiftedTables {
    uint32_t at[4][256];
};

// values[c] is the 6-bit value of byte c, or anything from 64 up for a byte
// that is no plain symbol.
constexpr ShiftedTables MakeShiftedTables(const std::array<uint8_t, 256>& values) {
    ShiftedTables tables{};
    for (int position = 0; position < 4; ++position) {
        for (int c = 0; c < 256; ++c) {
            uint8_t value = values[static_cast<size_t>(c)];
            tables.at[position][c] =
                value < 64 ? static_cast<uint32_t>(value) << (18 - 6 * position) : kNotPlain;
        }
    }
    return tables;
}

// The 24 bits of the four symbols at in, with kNotPlain if any is no plain one.
inline uint32_t GroupBits(const ShiftedTables& tables, const unsigned char* in) {
    return tables.at[0][in[0]] | tables.at[1][in[1]] | tables.at[2][in[2]] | tables.at[3][in[3]];
}

// The three bytes of a group in one store of four: the fourth byte is
// overwritten by whatever comes next, so out needs one byte of room more.
inline void Store3(unsigned char* out, uint32_t bits) {
    uint32_t bytes;
    if constexpr (std::endian::native == std::endian::little)
        bytes = ((bits >> 16) & 0xFF) | (bits & 0xFF00) | ((bits & 0xFF) << 16);
    else
        bytes = bits << 8;
    std::memcpy(out, &bytes, 4);
}

}  // namespace mimex
