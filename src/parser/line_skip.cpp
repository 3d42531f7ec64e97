#include "parser/line_skip.h"

#include "parser/line_reader.h"

#include <bit>
#include <cstring>

#if MIMEX_HAVE_SSE2
#include <emmintrin.h>
#endif

namespace mimex {

size_t SkipNoLines(const unsigned char*, size_t, const LineStarts&) { return 0; }

size_t SkipPlainLinesPortable(const unsigned char* data, size_t size, const LineStarts& starts) {
    constexpr size_t kWindow = static_cast<size_t>(kLineMax) + 1;  // the line feed included
    size_t done = 0;
    while (done < size && !starts.Has(data[done])) {
        size_t window = size - done < kWindow ? size - done : kWindow;
        const void* feed = std::memchr(data + done, '\n', window);
        // No line feed: the line goes on past the buffer, or is too long.
        if (feed == nullptr) break;
        size_t end = static_cast<size_t>(static_cast<const unsigned char*>(feed) - data) + 1;
        if (std::memchr(data + done, '\0', end - done) != nullptr) break;
        done = end;
    }
    return done;
}

#if MIMEX_HAVE_SSE2

namespace {

unsigned MaskOf(__m128i block, __m128i byte) {
    return static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(block, byte)));
}

int HighestBit(unsigned mask) { return 31 - std::countl_zero(mask); }

}  // namespace

// The body scan spends nearly all its time in this loop, and the processor
// runs the same instructions up to 15 % faster or slower by where the loop
// falls against the 64-byte lines of code: the linker's placement alone
// moved the scan bench by that much from one build to the next.  The place
// is fixed here: the entry 48 bytes past a 64-byte line, where base64 and
// text bodies both ran fastest of the four offsets measured.  The padding
// stands before the entry and is never run.
#if defined(__GNUC__) && (defined(__x86_64__) || defined(__i386__))
#define MIMEX_PINNED_LINE_PASS __attribute__((aligned(64), patchable_function_entry(48, 48)))
#else
#define MIMEX_PINNED_LINE_PASS
#endif

MIMEX_PINNED_LINE_PASS

size_t SkipPlainLinesSse2(const unsigned char* data, size_t size, const LineStarts& starts) {
    constexpr size_t kMax = static_cast<size_t>(kLineMax);
    __m128i startBytes[LineStarts::kMax];
    for (int i = 0; i < starts.count(); ++i)
        startBytes[i] = _mm_set1_epi8(static_cast<char>(starts.byte(i)));
    const __m128i feedByte = _mm_set1_epi8('\n');
    const __m128i nulByte = _mm_setzero_si128();

    size_t lineStart = 0;  // start of the line not yet ended
    unsigned carry = 1;    // the block's first byte begins a line
    size_t at = 0;
    for (; size - at >= 16; at += 16) {
        __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + at));
        unsigned feeds = MaskOf(block, feedByte);
        unsigned lineStarts = ((feeds << 1) | carry) & 0xFFFFu;
        unsigned stops = MaskOf(block, nulByte);
        if (lineStarts != 0) {
            unsigned marked = 0;
            for (int i = 0; i < starts.count(); ++i) marked |= MaskOf(block, startBytes[i]);
            stops |= lineStarts & marked;
        }
        // The line that began before the block ends at its first line feed.
        size_t firstEnd = feeds != 0 ? at + static_cast<size_t>(std::countr_zero(feeds)) : at + 16;
        bool firstTooLong = firstEnd - lineStart > kMax;
        if (stops != 0) {
            // Stop at the start of the line that holds the first stop byte;
            // the lines before it end inside the block, and only the first
            // of them can be too long.
            int first = std::countr_zero(stops);
            unsigned before = lineStarts & ((2u << first) - 1);
            size_t stop = before != 0 ? at + static_cast<size_t>(HighestBit(before)) : lineStart;
            return stop > lineStart && firstTooLong ? lineStart : stop;
        }
        if (firstTooLong) return lineStart;
        if (feeds != 0) lineStart = at + static_cast<size_t>(HighestBit(feeds)) + 1;
        carry = feeds >> 15;
    }
    // The last few bytes a line at a time.
    return lineStart + SkipPlainLinesPortable(data + lineStart, size - lineStart, starts);
}

#endif

namespace {

using platform::AlwaysRuns;

constexpr LineSkipKernelEntry kLineSkipKernels[] = {
    {"portable", AlwaysRuns, SkipPlainLinesPortable},
#if MIMEX_HAVE_SSE2
    {"SSE2", AlwaysRuns, SkipPlainLinesSse2},
#endif
#if MIMEX_HAVE_AVX2_KERNEL
    {"AVX2", platform::ProcessorHasAvx2, SkipPlainLinesAvx2},
#endif
};

}  // namespace

std::span<const LineSkipKernelEntry> LineSkipKernels() { return kLineSkipKernels; }

LineSkipKernel FastestLineSkipKernel() {
    const platform::ErrnoKept kept;
    static const LineSkipKernel fastest = platform::FastestKernel(LineSkipKernels()).skip;
    return fastest;
}

}  // namespace mimex
