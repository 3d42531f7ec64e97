// The decoders' cores over memory: each step turns input bytes into output
// bytes and keeps in its own state whatever it needs of earlier input (an
// open group, a line not yet complete, the rest of the range), so that the
// input may arrive in pieces of any size and give the same result.  No
// files and no streams: range_driver.h runs the steps over a container, the
// tests and fuzz harnesses over memory.
//
// A step is called with the input that has arrived (count may be 0) and an
// output area of room bytes, at least its kMinRoom.  It may write anywhere
// in that area (some kernels store a few bytes more than they keep), and
// reports how many input bytes it consumed and how many output bytes it
// made.  More: it has used up the input or needs more room (it always
// makes progress with kMinRoom).  Done: the content ended; the rest of the
// input is not its own.  Failed: malformed content, with the reason.
// Finish is called instead of Decode at the end of the input.
#pragma once

#include <cstddef>
#include <cstdint>

#include "decode/line_gatherer.h"
#include "parser/structure.h"

namespace mimex {

enum class StepState : uint8_t { More, Done, Failed };

struct StepResult {
    StepState state = StepState::More;
    MimeError reason = MimeError::None;  // when Failed
    size_t consumed = 0;
    size_t produced = 0;
};

// The kernels for lines of plain base64 or uuencode symbols: portable, or
// AVX2 on a processor that has it.  Both give the same bytes; everything
// that is not plain goes the exact byte-at-a-time way with either.
enum class DecodeKernel : uint8_t { Portable, Avx2 };

// Whether this build and this processor can run the kernel.
bool CanRunDecodeKernel(DecodeKernel kernel);
// The fastest kernel that can run here; what the engine uses.
DecodeKernel BestDecodeKernel();

// Base64 over the next rangeLength bytes of input: symbols in groups of
// four, blanks and line ends skipped, anything else refused; the end of the
// input before the range's end is BadData.
class Base64Step {
public:
    // Small, so that the output file's buffer goes out nearly full.
    static constexpr size_t kMinRoom = 64;

    // kernel must be one that CanRunDecodeKernel.
    explicit Base64Step(uint64_t rangeLength, DecodeKernel kernel = BestDecodeKernel())
        : remaining_(rangeLength), kernel_(kernel) {}
    StepResult Decode(const unsigned char* in, size_t count, unsigned char* out, size_t room);
    StepResult Finish(unsigned char* out, size_t room);

private:
    bool DecodeRun(const unsigned char* in, size_t groups, unsigned char* out) const;

    uint64_t remaining_;
    DecodeKernel kernel_;
    size_t lineLength_ = 0;  // of the last line found by a search, its CR included
    unsigned char group_[4] = {};
    int groupSize_ = 0;
};

// The scans for the common quoted-printable line: SSE2 where the target has
// it, eight bytes at a time in a machine word everywhere, and AVX2 (lines
// classified and their runs copied 32 bytes at a time) on a processor that
// has it.  All give the same bytes; every other line goes the exact way.
enum class QpScan : uint8_t { Words, Sse2, Avx2 };

// SSE2 is part of every x86-64 processor and of the 32-bit targets we build
// for.
#if defined(__SSE2__) || defined(_M_X64) || (defined(_M_IX86_FP) && _M_IX86_FP >= 2)
#define MIMEX_HAVE_SSE2 1
#else
#define MIMEX_HAVE_SSE2 0
#endif
// The best scan that every processor of the target has; the engine uses
// AVX2 instead where CanRunQpScan says so.
inline constexpr QpScan kQpScan = MIMEX_HAVE_SSE2 ? QpScan::Sse2 : QpScan::Words;

// Whether this build and this processor can run the scan (QuotedPrintableSteps
// with Avx2 exists only in builds for x86).
bool CanRunQpScan(QpScan scan);

// Quoted-printable, line by line, as the line reader would give the lines
// (at most 1000 characters before the line feed, no NUL).  A new line is
// begun only while fewer than rangeLength bytes have been consumed; a line
// begun runs to its line feed or the end of the input.
template <QpScan Scan>
class QuotedPrintableSteps {
public:
    // A decoded line with the scratch of the common-line kernel.
    static constexpr size_t kMinRoom = 192;

    explicit QuotedPrintableSteps(uint64_t rangeLength) : untilEnd_(rangeLength) {}
    StepResult Decode(const unsigned char* in, size_t count, unsigned char* out, size_t room);
    StepResult Finish(unsigned char* out, size_t room);

private:
    bool DecodeGathered(unsigned char* out, size_t& produced);
    void Advance(size_t consumed) { untilEnd_ = untilEnd_ > consumed ? untilEnd_ - consumed : 0; }

    uint64_t untilEnd_;
    LineGatherer line_;
};

using QuotedPrintableStep = QuotedPrintableSteps<kQpScan>;

// A uuencoded block from its begin line: data lines up to the "end" line or
// the end of the input.  The group of four symbols carries over into the
// next line, the count does not.
class UuencodeStep {
public:
    // A line's bytes with the scratch of the group stores.
    static constexpr size_t kMinRoom = 64;

    // kernel must be one that CanRunDecodeKernel.
    explicit UuencodeStep(DecodeKernel kernel = BestDecodeKernel()) : kernel_(kernel) {}
    StepResult Decode(const unsigned char* in, size_t count, unsigned char* out, size_t room);
    StepResult Finish(unsigned char* out, size_t room);

private:
    // Common lines at in, as many as lie whole in the input and fit the
    // room; consumed and produced tell how much.
    void DecodeCommonLines(const unsigned char* in, size_t count, unsigned char* out, size_t room,
                           size_t& consumed, size_t& produced) const;
    // One whole line, line end removed.  False with reason on failure.
    bool TakeLine(const unsigned char* line, size_t length, unsigned char* out, size_t& produced,
                  bool& end, MimeError& reason);
    bool DecodeLine(const unsigned char* line, size_t length, unsigned char* out, size_t& produced,
                    MimeError& reason);

    DecodeKernel kernel_;
    bool begun_ = false;  // the begin line has been read
    uint32_t group_[4] = {};
    int groupSize_ = 0;
    LineGatherer line_;
};

// The raw copy's rule: the length of bytes without the CR and LF bytes at
// its end.
size_t LengthWithoutLineEnds(const unsigned char* bytes, size_t size);

}  // namespace mimex
