// Packing 6-bit symbol values into bytes with AVX2, shared by the base64
// and uuencode kernels (both put four values a b c d into the three bytes of
// a << 18 | b << 12 | c << 6 | d).  Only for files compiled with the AVX2
// kernels (kernels.h).
#pragma once

#include <immintrin.h>

namespace mimex {

// Eight groups of four values (one a byte, below 64) into their 24 bytes at
// out, with 8 bytes of garbage after them.
__attribute__((target("avx2"))) inline void StoreGroups(__m256i values, unsigned char* out) {
    // a << 6 | b and c << 6 | d in 16 bits each, then a << 18 | b << 12 |
    // c << 6 | d in 32 bits, whose three low bytes are the group's bytes,
    // last first.
    __m256i pairs = _mm256_maddubs_epi16(values, _mm256_set1_epi32(0x01400140));
    __m256i groups = _mm256_madd_epi16(pairs, _mm256_set1_epi32(0x00011000));
    // In each half: the groups' bytes in order, 12 of them, then the
    // halves' 12 bytes side by side.
    const __m256i order = _mm256_setr_epi8(2, 1, 0, 6, 5, 4, 10, 9, 8, 14, 13, 12, -1, -1, -1, -1,
                                           2, 1, 0, 6, 5, 4, 10, 9, 8, 14, 13, 12, -1, -1, -1, -1);
    __m256i bytes = _mm256_shuffle_epi8(groups, order);
    bytes = _mm256_permutevar8x32_epi32(bytes, _mm256_setr_epi32(0, 1, 2, 4, 5, 6, 3, 7));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out), bytes);
}

}  // namespace mimex
