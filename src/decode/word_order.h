// Words whose bytes lie in memory in little-endian order on every machine.
// The kernels keep their tables in that order and load and store through
// these, so the same kernel code runs, and is tested, on both byte orders:
// on little-endian machines a plain load or store, on big-endian ones with
// a byte swap.
#pragma once

#include <bit>
#include <cstdint>
#include <cstring>

namespace mimex {

constexpr uint32_t ByteSwap32(uint32_t word) {
    return word << 24 | (word & 0xFF00) << 8 | (word >> 8 & 0xFF00) | word >> 24;
}

constexpr uint64_t ByteSwap64(uint64_t word) {
    return uint64_t{ByteSwap32(static_cast<uint32_t>(word))} << 32 |
           ByteSwap32(static_cast<uint32_t>(word >> 32));
}

inline void StoreLittle32(unsigned char* out, uint32_t word) {
    if constexpr (std::endian::native == std::endian::big) word = ByteSwap32(word);
    std::memcpy(out, &word, 4);
}

inline uint64_t LoadLittle64(const unsigned char* in) {
    uint64_t word;
    std::memcpy(&word, in, 8);
    if constexpr (std::endian::native == std::endian::big) word = ByteSwap64(word);
    return word;
}

}  // namespace mimex
