// The shape that every decoding and encoding step has, and the one driver
// that runs a step from a stream's buffer straight into an output file's
// buffer.  It lies below the decoders and the encoders, which both use it.
//
// A step turns input bytes into output bytes over memory and keeps in its
// own state whatever it needs of earlier input (an open group, a line not
// yet complete, a run of line ends held back), so that the input may arrive
// in pieces of any size and give the same result:
//
//     static constexpr size_t kMinRoom;   // the least output room it takes
//     StepResult Feed(const unsigned char* in, size_t count, unsigned char* out, size_t room);
//     StepResult Finish(unsigned char* out, size_t room);
//
// Feed is called with the input that has arrived (count may be 0) and an
// output area of room bytes, at least kMinRoom.  It may write anywhere in
// that area (some kernels store a few bytes more than they keep), and tells
// how many input bytes it consumed and how many output bytes it made.
// More: it has used up the input or needs more room (it always makes
// progress with kMinRoom).  Done: the content ended; the rest of the input
// is not its own.  Failed: malformed content, with the reason.  Finish is
// called once instead of Feed at the end of the input.  A step that failed
// stays failed: every later call gives the same failure and no output.
//
// A step whose output is its input's bytes unchanged may also have
//
//     StepResult FeedInto(const unsigned char* in, size_t count, OutputFile& output);
//
// which writes them to output itself (OutputFile::WriteAll passes whole
// blocks past its buffer, so they are not copied once more); produced then
// counts what it wrote, and a write that fails is WriteFailed.
#pragma once

#include <algorithm>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <optional>

#include "parser/outcome.h"
#include "platform/file_stream.h"

namespace mimex {

enum class StepState : uint8_t { More, Done, Failed };

struct StepResult {
    StepState state = StepState::More;
    MimeError reason = MimeError::None;  // when Failed
    size_t consumed = 0;
    size_t produced = 0;
};

// What a step keeps of its failure, so that it stays failed.
class StepFailure {
public:
    [[nodiscard]] bool HasFailed() const { return reason_ != MimeError::None; }
    // The failure again, with nothing consumed or made.
    [[nodiscard]] StepResult Again() const { return {StepState::Failed, reason_}; }
    // Records the failure (None counts as BadState) and gives it.
    [[nodiscard]] StepResult Fail(MimeError reason) {
        reason_ = reason == MimeError::None ? MimeError::BadState : reason;
        return Again();
    }

private:
    MimeError reason_ = MimeError::None;
};

template <typename Step>
concept WritesThrough = requires(Step& step, const unsigned char* in, size_t count,
                                 OutputFile& output) {
    { step.FeedInto(in, count, output) } -> std::same_as<StepResult>;
};

// Runs step over input from its position until the step is done, fails or
// has been told the end of the data.  The step sees whatever the stream's
// buffer holds (it may stop before its end).  A read that fails is IoError
// whatever the step made of the bytes so far; output that cannot be written
// out is WriteFailed.  What is still buffered in output is the caller's to
// flush or close, and its failure the caller's to report.
template <typename Step>
[[nodiscard]] Outcome RunStep(FileStream& input, OutputFile& output, Step& step) {
    bool endOfData = false;
    for (;;) {
        StepResult result;
        if constexpr (WritesThrough<Step>) {
            if (endOfData) {
                result = step.Finish(nullptr, 0);
            } else {
                result = step.FeedInto(input.Data(), input.Available(), output);
                input.Consume(result.consumed);
            }
        } else {
            unsigned char* out = output.Reserve(Step::kMinRoom);
            if (out == nullptr) return MimeError::WriteFailed;
            if (endOfData) {
                result = step.Finish(out, output.Room());
            } else {
                result = step.Feed(input.Data(), input.Available(), out, output.Room());
                input.Consume(result.consumed);
            }
            output.Commit(result.produced);
        }
        if (result.state == StepState::Failed) return result.reason;
        if (result.state == StepState::Done || endOfData) return Outcome::Ok();
        // The step has used up the buffered bytes or the room.
        if (input.Available() == 0 && !input.Fill()) {
            if (input.Error()) return MimeError::IoError;
            endOfData = true;
        }
    }
}

// Copies the next count bytes of input to output as they are, straight from
// the stream's buffer.  IoError when the data ends first or cannot be read,
// WriteFailed when output cannot take them.  last, when given, gets the last
// byte copied (and keeps its value when count is 0).
[[nodiscard]] inline Outcome CopyAsTheyAre(FileStream& input, uint64_t count, OutputFile& output,
                                           std::optional<unsigned char>* last = nullptr) {
    while (count > 0) {
        if (input.Available() == 0 && !input.Fill()) return MimeError::IoError;
        const size_t n = static_cast<size_t>(std::min<uint64_t>(count, input.Available()));
        if (!output.WriteAll(input.Data(), n)) return MimeError::WriteFailed;
        if (last) *last = input.Data()[n - 1];
        input.Consume(n);
        count -= n;
    }
    return Outcome::Ok();
}

}  // namespace mimex
