// The fast path of the body scan: whole lines that cannot change what the
// scanner records are passed over in the stream's buffer without being
// copied.  Only a line's first byte can make it a delimiter or a uuencode
// begin or end line, so a line is plain when it begins with none of a few
// bytes, holds no NUL and is no longer than the line limit; anything else
// is left for the line reader, which reports it exactly.
#pragma once

#include <cstddef>
#include <span>

#include "platform/cpu_features.h"

namespace mimex {

// The first bytes that make a line one for the line reader.
class LineStarts {
public:
    static constexpr int kMax = 6;

    void Add(unsigned char byte) {
        if (!Has(byte) && count_ < kMax) bytes_[count_++] = byte;
    }
    bool Has(unsigned char byte) const {
        for (int i = 0; i < count_; ++i)
            if (bytes_[i] == byte) return true;
        return false;
    }
    int count() const { return count_; }
    unsigned char byte(int i) const { return bytes_[i]; }

private:
    unsigned char bytes_[kMax] = {};
    int count_ = 0;
};

// How many bytes at the front of data (which begins a line) are plain
// lines, each ended by its line feed: at most kLineMax bytes before it, no
// NUL, and a first byte not in starts.  Every kernel gives the same answer.
using LineSkipKernel = size_t (*)(const unsigned char* data, size_t size, const LineStarts& starts);

// Skips nothing: every line goes to the line reader.
[[nodiscard]] size_t SkipNoLines(const unsigned char* data, size_t size, const LineStarts& starts);
// A line at a time with memchr; for every processor.
[[nodiscard]] size_t SkipPlainLinesPortable(const unsigned char* data, size_t size,
                                            const LineStarts& starts);
#if MIMEX_HAVE_SSE2
// Sixteen bytes at a time.
[[nodiscard]] size_t SkipPlainLinesSse2(const unsigned char* data, size_t size,
                                        const LineStarts& starts);
#endif
#if MIMEX_HAVE_AVX2_KERNEL
// Sixty-four bytes at a time, for a processor that has AVX2.
[[nodiscard]] size_t SkipPlainLinesAvx2(const unsigned char* data, size_t size,
                                        const LineStarts& starts);
#endif

struct LineSkipKernelEntry {
    const char* name;
    bool (*CanRun)();
    LineSkipKernel skip;
};

// Every kernel that this build has, the portable one first and the fastest
// last; some may not run on this processor.
[[nodiscard]] std::span<const LineSkipKernelEntry> LineSkipKernels();

// The fastest kernel that can run here, found once; errno is left as it was.
[[nodiscard]] LineSkipKernel FastestLineSkipKernel();

}  // namespace mimex
