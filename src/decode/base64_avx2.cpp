// The base64 step's AVX2 kernel: eight groups (32 symbols) at a time,
// classified and translated with nibble lookups and packed into 24 bytes.
// Compiled for AVX2 alone (the rest of the library keeps the target's
// baseline) and used only where the processor has it (kernels.h).

#include "decode/kernels.h"

#if MIMEX_HAVE_AVX2_KERNEL

#include <immintrin.h>

#include "decode/group_pack_avx2.h"

namespace mimex {

namespace {

// A byte b is a plain symbol exactly when kLowClass[b & 15] and
// kHighClass[b >> 4] share no bit.  Each high nibble owns one bit (0x10
// for the nibbles where no symbol lies, the control bytes and 0x80 up),
// and each low nibble's entry sets the bits of the high nibbles under
// which it is no symbol: "+" (0x2B) and "/" (0x2F) are the only symbols
// under 2, "0"-"9" under 3, "A"-"O" and "a"-"o" under 4 and 6, "P"-"Z"
// and "p"-"z" under 5 and 7.
constexpr char kLowClass[16] = {0x15, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11,
                                0x11, 0x11, 0x13, 0x1A, 0x1B, 0x1B, 0x1B, 0x1A};
constexpr char kHighClass[16] = {0x10, 0x10, 0x01, 0x02, 0x04, 0x08, 0x04, 0x08,
                                 0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0x10};
// What to add to a symbol for its value, by its high nibble; "/" looks up
// one place lower (16) than "+" (19).
constexpr char kOffset[16] = {0, 16, 19, 4, -65, -65, -71, -71, 0, 0, 0, 0, 0, 0, 0, 0};

__attribute__((target("avx2"))) inline __m256i Both(const char table[16]) {
    return _mm256_broadcastsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(table)));
}

// One block: 32 symbols at in, 24 bytes at out (and 8 bytes of garbage
// after them).  Returns the lanes that are no plain symbol, nonzero bits.
__attribute__((target("avx2"))) inline __m256i DecodeBlock(const unsigned char* in,
                                                           unsigned char* out, __m256i lowClass,
                                                           __m256i highClass, __m256i offsets) {
    const __m256i nibble = _mm256_set1_epi8(0x0F);
    __m256i symbols = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in));
    __m256i high = _mm256_and_si256(_mm256_srli_epi16(symbols, 4), nibble);
    __m256i low = _mm256_and_si256(symbols, nibble);
    __m256i refused =
        _mm256_and_si256(_mm256_shuffle_epi8(lowClass, low), _mm256_shuffle_epi8(highClass, high));
    // "/" is all ones where the symbol is "/", which moves its lookup one
    // place down.
    __m256i slash = _mm256_cmpeq_epi8(symbols, _mm256_set1_epi8('/'));
    __m256i values =
        _mm256_add_epi8(symbols, _mm256_shuffle_epi8(offsets, _mm256_add_epi8(high, slash)));
    StoreGroups(values, out);
    return refused;
}

// The groups' bytes and the lanes of refused symbols, as DecodePlainGroupsAvx2.
__attribute__((target("avx2"))) inline __m256i DecodeGroups(const unsigned char* in, size_t groups,
                                                            unsigned char* out) {
    const __m256i lowClass = Both(kLowClass);
    const __m256i highClass = Both(kHighClass);
    const __m256i offsets = Both(kOffset);
    __m256i refused = _mm256_setzero_si256();
    size_t k = 0;
    for (; k + 8 <= groups; k += 8)
        refused = _mm256_or_si256(
            refused, DecodeBlock(in + 4 * k, out + 3 * k, lowClass, highClass, offsets));
    // The last groups as the block that ends with them: it decodes some
    // groups again, to the same bytes.
    if (k < groups) {
        size_t last = groups - 8;
        refused = _mm256_or_si256(
            refused, DecodeBlock(in + 4 * last, out + 3 * last, lowClass, highClass, offsets));
    }
    return refused;
}

}  // namespace

__attribute__((target("avx2"))) bool DecodePlainGroupsAvx2(const unsigned char* in, size_t groups,
                                                           unsigned char* out) {
    __m256i refused = DecodeGroups(in, groups, out);
    return _mm256_testz_si256(refused, refused) != 0;
}

__attribute__((target("avx2"))) size_t DecodePlainLinesAvx2(const unsigned char* in, size_t count,
                                                            size_t symbols, unsigned char* out,
                                                            size_t& produced) {
    size_t groups = symbols / 4;
    size_t i = 0;
    size_t o = 0;
    while (i + symbols + 1 < count) {
        const unsigned char* end = in + i + symbols;
        size_t taken;
        if (end[0] == '\n')
            taken = symbols + 1;
        else if (end[0] == '\r' && end[1] == '\n')
            taken = symbols + 2;
        else
            break;
        __m256i refused = DecodeGroups(in + i, groups, out + o);
        if (!_mm256_testz_si256(refused, refused)) break;
        i += taken;
        o += 3 * groups;
    }
    produced = o;
    return i;
}

}  // namespace mimex

#endif  // MIMEX_HAVE_AVX2_KERNEL
