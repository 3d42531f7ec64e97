// The decoders' cores over memory: each a step (parser/step_driver.h) that
// turns encoded input bytes into decoded output bytes, whatever the size of
// the pieces in which the input arrives.  No files and no streams: the range
// decoders run the steps over a container, the tests and fuzz harnesses
// over memory.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

#include "decode/kernels.h"
#include "decode/line_gatherer.h"
#include "parser/step_driver.h"
#include "parser/structure.h"

namespace mimex {

// Base64 over the next rangeLength bytes of input: symbols in groups of
// four, blanks and line ends skipped, anything else refused; the end of the
// input before the range's end is BadData.
class Base64Step {
public:
    // Small, so that the output file's buffer goes out nearly full.
    static constexpr size_t kMinRoom = 64;

    // kernel must be one that CanRun here.
    explicit Base64Step(uint64_t rangeLength, const Base64Kernel& kernel = FastestBase64Kernel())
        : remaining_(rangeLength), kernel_(kernel) {}
    [[nodiscard]] StepResult Feed(const unsigned char* in, size_t count, unsigned char* out,
                                  size_t room);
    [[nodiscard]] StepResult Finish(unsigned char* out, size_t room);

private:
    uint64_t remaining_;
    const Base64Kernel& kernel_;
    size_t lineLength_ = 0;  // of the last line found by a search, its CR included
    unsigned char group_[4] = {};
    int groupSize_ = 0;
    StepFailure failure_;
};

// Quoted-printable, line by line, as the line reader would give the lines
// (at most 1000 characters before the line feed, no NUL).  A new line is
// begun only while fewer than rangeLength bytes have been consumed; a line
// begun runs to its line feed or the end of the input.
class QuotedPrintableStep {
public:
    // A decoded line with the scratch of the common-line kernels.
    static constexpr size_t kMinRoom = 192;

    // kernel must be one that CanRun here.
    explicit QuotedPrintableStep(
        uint64_t rangeLength, const QuotedPrintableKernel& kernel = FastestQuotedPrintableKernel())
        : untilEnd_(rangeLength), kernel_(kernel) {}
    [[nodiscard]] StepResult Feed(const unsigned char* in, size_t count, unsigned char* out,
                                  size_t room);
    [[nodiscard]] StepResult Finish(unsigned char* out, size_t room);

private:
    [[nodiscard]] bool DecodeGathered(unsigned char* out, size_t& produced);
    void Advance(size_t consumed) { untilEnd_ = untilEnd_ > consumed ? untilEnd_ - consumed : 0; }

    uint64_t untilEnd_;
    const QuotedPrintableKernel& kernel_;
    LineGatherer line_;
    StepFailure failure_;
};

// A uuencoded block from its begin line: data lines up to the "end" line or
// the end of the input.  The group of four symbols carries over into the
// next line, the count does not.
class UuencodeStep {
public:
    // A line's bytes with the scratch of the group stores.
    static constexpr size_t kMinRoom = 64;

    // kernel must be one that CanRun here.
    explicit UuencodeStep(const UuencodeKernel& kernel = FastestUuencodeKernel())
        : kernel_(kernel) {}
    [[nodiscard]] StepResult Feed(const unsigned char* in, size_t count, unsigned char* out,
                                  size_t room);
    [[nodiscard]] StepResult Finish(unsigned char* out, size_t room);

private:
    // Common lines at in, as many as lie whole in the input and fit the
    // room; consumed and produced tell how much.
    void DecodeCommonLines(const unsigned char* in, size_t count, unsigned char* out, size_t room,
                           size_t& consumed, size_t& produced) const;
    // One whole line, line end removed; end is set by the "end" line.
    [[nodiscard]] Outcome TakeLine(const unsigned char* line, size_t length, unsigned char* out,
                                   size_t& produced, bool& end);
    [[nodiscard]] Outcome DecodeLine(const unsigned char* line, size_t length, unsigned char* out,
                                     size_t& produced);

    const UuencodeKernel& kernel_;
    bool begun_ = false;  // the begin line has been read
    uint32_t group_[4] = {};
    int groupSize_ = 0;
    LineGatherer line_;
    StepFailure failure_;
};

// The raw copy of the next rangeLength bytes of input: the bytes unchanged,
// less the CR and LF bytes at the range's end.  A run of line ends is held
// back until a byte that is none follows it, so that the range is read once.
// A range that holds nothing else, or that the input ends inside, fails
// with IoError.
//
// The step holds runs of up to kHeldRun bytes, which is what mail has.  It
// does not keep a longer one: it is then Done before the run, and
// LongRunStart tells where the run began, for the caller to look ahead and
// copy the run again from the input when more content follows it (see
// CopyRawRange).
class RawCopyStep {
public:
    static constexpr size_t kMinRoom = 64;
    static constexpr size_t kHeldRun = 4096;

    explicit RawCopyStep(uint64_t rangeLength) : length_(rangeLength), remaining_(rangeLength) {}
    [[nodiscard]] StepResult Feed(const unsigned char* in, size_t count, unsigned char* out,
                                  size_t room);
    // As Feed, writing into output itself (parser/step_driver.h); the
    // range decoder runs it so.
    [[nodiscard]] StepResult FeedInto(const unsigned char* in, size_t count, OutputFile& output);
    // Writes nothing: out may be null.
    [[nodiscard]] StepResult Finish(unsigned char* out, size_t room);

    // After Done: where in the range (from its start) a run of line ends
    // too long to hold begins, of which nothing was written; none when the
    // step ran to the range's end.
    [[nodiscard]] std::optional<uint64_t> LongRunStart() const { return longRunStart_; }
    // Whether a byte that is no line end has been written.
    [[nodiscard]] bool HasWrittenContent() const { return content_; }

private:
    // Feed and FeedInto: emit(bytes, n) puts out the next n bytes, at most
    // room in all; false when they cannot be written.
    template <typename Emit>
    [[nodiscard]] StepResult Take(const unsigned char* in, size_t count, size_t room, Emit&& emit);
    [[nodiscard]] StepResult Ended();

    uint64_t length_;
    uint64_t remaining_;  // of the range, not consumed yet
    bool content_ = false;
    bool releasing_ = false;  // content follows the held run, which goes out first
    size_t held_ = 0;         // the run of line ends held back, at heldRun_
    size_t released_ = 0;     // of which this many have gone out
    unsigned char heldRun_[kHeldRun] = {};
    std::optional<uint64_t> longRunStart_;
    StepFailure failure_;
};

// The raw copy's rule: the length of bytes without the CR and LF bytes at
// its end.
[[nodiscard]] size_t LengthWithoutLineEnds(const unsigned char* bytes, size_t size);

}  // namespace mimex
