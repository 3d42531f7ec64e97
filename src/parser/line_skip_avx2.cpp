// The line pass for processors with AVX2: 64 bytes a step.  In a long
// encoded body most steps hold no NUL and none of the start bytes at all,
// which one test of both halves tells; only those steps need the line
// feeds, to follow where the last line begins and how long the first is.
// A step that holds such a byte anywhere is looked at as the SSE2 pass
// looks at its 16: which of them begin a line.  Compiled for AVX2 alone and
// chosen only where the processor has it (FastestLineSkipKernel).

#include "parser/line_skip.h"

#if MIMEX_HAVE_AVX2_KERNEL

#include "parser/line_reader.h"

#include <bit>
#include <cstdint>

#include <immintrin.h>

namespace mimex {

namespace {

struct Block {
    __m256i low;
    __m256i high;
};

__attribute__((target("avx2"))) inline uint64_t MaskOf(__m256i low, __m256i high) {
    return static_cast<uint32_t>(_mm256_movemask_epi8(low)) |
           static_cast<uint64_t>(static_cast<uint32_t>(_mm256_movemask_epi8(high))) << 32;
}

__attribute__((target("avx2"))) inline Block Equal(const Block& block, __m256i byte) {
    return {_mm256_cmpeq_epi8(block.low, byte), _mm256_cmpeq_epi8(block.high, byte)};
}

int HighestBit(uint64_t mask) { return 63 - std::countl_zero(mask); }

}  // namespace

__attribute__((target("avx2"))) size_t SkipPlainLinesAvx2(const unsigned char* data, size_t size,
                                                          const LineStarts& starts) {
    constexpr size_t kMax = static_cast<size_t>(kLineMax);
    __m256i startBytes[LineStarts::kMax];
    const int startCount = starts.count();
    for (int i = 0; i < startCount; ++i)
        startBytes[i] = _mm256_set1_epi8(static_cast<char>(starts.byte(i)));
    const __m256i feedByte = _mm256_set1_epi8('\n');
    const __m256i nulByte = _mm256_setzero_si256();

    size_t lineStart = 0;  // start of the line not yet ended
    uint64_t carry = 1;    // the block's first byte begins a line
    size_t at = 0;
    for (; size - at >= 64; at += 64) {
        Block block{_mm256_loadu_si256(reinterpret_cast<const __m256i*>(data + at)),
                    _mm256_loadu_si256(reinterpret_cast<const __m256i*>(data + at + 32))};
        // Every byte that could stop the pass, wherever it stands.
        Block special = Equal(block, nulByte);
        for (int i = 0; i < startCount; ++i) {
            Block marked = Equal(block, startBytes[i]);
            special.low = _mm256_or_si256(special.low, marked.low);
            special.high = _mm256_or_si256(special.high, marked.high);
        }
        Block feedLanes = Equal(block, feedByte);
        uint64_t feeds = MaskOf(feedLanes.low, feedLanes.high);
        // The line that began before the block ends at its first line feed.
        size_t firstEnd = feeds != 0 ? at + static_cast<size_t>(std::countr_zero(feeds)) : at + 64;
        bool firstTooLong = firstEnd - lineStart > kMax;
        const __m256i anySpecial = _mm256_or_si256(special.low, special.high);
        if (!_mm256_testz_si256(anySpecial, anySpecial)) {
            uint64_t lineStarts = (feeds << 1) | carry;
            Block nuls = Equal(block, nulByte);
            uint64_t stops = MaskOf(nuls.low, nuls.high);
            stops |= lineStarts & MaskOf(special.low, special.high);
            if (stops != 0) {
                // Stop at the start of the line that holds the first stop
                // byte; the lines before it end inside the block, and only
                // the first of them can be too long.
                uint64_t before = lineStarts & (stops ^ (stops - 1));
                size_t stop =
                    before != 0 ? at + static_cast<size_t>(HighestBit(before)) : lineStart;
                return stop > lineStart && firstTooLong ? lineStart : stop;
            }
        }
        if (firstTooLong) return lineStart;
        if (feeds != 0) lineStart = at + static_cast<size_t>(HighestBit(feeds)) + 1;
        carry = feeds >> 63;
    }
    // The last few bytes a line at a time.
    return lineStart + SkipPlainLinesPortable(data + lineStart, size - lineStart, starts);
}

}  // namespace mimex

#endif
