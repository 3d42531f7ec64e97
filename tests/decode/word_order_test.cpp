// The kernels' words are little-endian in memory on every machine; on a
// big-endian one they pass through the byte swaps, which are checked here
// as well since no machine of ours runs them.

#include <gtest/gtest.h>

#include <bit>
#include <cstring>

#include "decode/word_order.h"

namespace mimex {
namespace {

TEST(WordOrder, WordsAreLittleEndianInMemory) {
    unsigned char bytes[8] = {0xAA, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA};
    StoreLittle32(bytes + 1, 0x04030201u);
    const unsigned char stored[8] = {0xAA, 1, 2, 3, 4, 0xAA, 0xAA, 0xAA};
    EXPECT_EQ(0, std::memcmp(bytes, stored, 8));
    const unsigned char word[8] = {1, 2, 3, 4, 5, 6, 7, 0x88};
    EXPECT_EQ(LoadLittle64(word), 0x8807060504030201ull);
}

TEST(WordOrder, ByteSwapsReverseTheBytes) {
    static_assert(ByteSwap32(0x01020304u) == 0x04030201u);
    static_assert(ByteSwap32(0xFF000080u) == 0x800000FFu);
    static_assert(ByteSwap64(0x0102030405060708ull) == 0x0807060504030201ull);
    static_assert(ByteSwap64(ByteSwap64(0x8000000000000001ull)) == 0x8000000000000001ull);
    // And what a big-endian machine would load and store.
    uint32_t bigEndianWord;
    const unsigned char bytes[4] = {1, 2, 3, 4};
    std::memcpy(&bigEndianWord, bytes, 4);
    if constexpr (std::endian::native == std::endian::little) {
        EXPECT_EQ(ByteSwap32(bigEndianWord), 0x01020304u);
    }
}

}  // namespace
}  // namespace mimex
