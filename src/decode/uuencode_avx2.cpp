// The uuencode step's AVX2 kernel for common lines: a line of 22 to 45
// bytes (8 to 15 groups) is checked and decoded as the two blocks of eight
// groups that begin and end it, which overlap and give the same bytes where
// they do.  Compiled for AVX2 alone and used only where the processor has
// it (kernels.h).

#include "decode/kernels.h"

#if MIMEX_HAVE_AVX2_KERNEL

#include <immintrin.h>

#include "decode/group_pack_avx2.h"

namespace mimex {

namespace {

// The 32 symbols at in, eight groups, decoded into 24 bytes at out (and 8
// bytes of garbage after them); nonzero lanes where a byte is no symbol
// (0x20 to 0x60, the grave accent standing for 0).
__attribute__((target("avx2"))) inline __m256i DecodeBlock(const unsigned char* in,
                                                           unsigned char* out) {
    __m256i symbols = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in));
    // As signed bytes, 0x80 and up lie below the blank too.
    __m256i refused = _mm256_or_si256(_mm256_cmpgt_epi8(_mm256_set1_epi8(0x20), symbols),
                                      _mm256_cmpgt_epi8(symbols, _mm256_set1_epi8(0x60)));
    StoreGroups(
        _mm256_and_si256(_mm256_sub_epi8(symbols, _mm256_set1_epi8(0x20)), _mm256_set1_epi8(0x3F)),
        out);
    return refused;
}

}  // namespace

__attribute__((target("avx2"))) void DecodeCommonUuLinesAvx2(const unsigned char* in,
                                                             size_t inputLimit, unsigned char* out,
                                                             size_t outputLimit, size_t& consumed,
                                                             size_t& produced) {
    size_t i = 0;
    size_t o = 0;
    while (i <= inputLimit && o <= outputLimit) {
        const unsigned char* line = in + i;
        // The line of 45 bytes with a line feed, which nearly every block
        // is made of, first: its length is known before its bytes are read,
        // so the next line's reads need not wait for this one's count.
        if (line[0] == 'M' && line[61] == '\n') {
            // The first block's garbage falls where the second then writes.
            __m256i refused = DecodeBlock(line + 1, out + o);
            refused = _mm256_or_si256(refused, DecodeBlock(line + 29, out + o + 21));
            if (!_mm256_testz_si256(refused, refused)) break;
            i += 62;
            o += 45;
            continue;
        }
        unsigned count = static_cast<unsigned>(line[0]) - 0x20;
        // The count byte: 22 ("6") to 45 ("M") bytes, 8 to 15 groups.
        if (count < 22 || count > 45) break;
        size_t groups = (count + 2) / 3;
        size_t end = 1 + 4 * groups;  // where the line end must stand
        size_t taken;
        if (line[end] == '\n')
            taken = end + 1;
        else if (line[end] == '\r' && line[end + 1] == '\n')
            taken = end + 2;
        else
            break;
        __m256i refused = DecodeBlock(line + 1, out + o);
        refused = _mm256_or_si256(
            refused, DecodeBlock(line + 1 + 4 * (groups - 8), out + o + 3 * (groups - 8)));
        if (!_mm256_testz_si256(refused, refused)) break;
        i += taken;
        o += count;
    }
    consumed = i;
    produced = o;
}

}  // namespace mimex

#endif  // MIMEX_HAVE_AVX2_KERNEL
