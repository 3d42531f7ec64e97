// The raw copy of 7bit and 8bit bodies: the range's bytes unchanged, less
// the line ends at its end (those belong to the line that follows it).

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "decode/decode_steps.h"
#include "decode/decoders.h"
#include "decode/range_driver.h"

namespace mimex {

namespace {

bool IsLineEnd(unsigned char c) { return c == '\r' || c == '\n'; }

// Reads on from the stream's position, up to end, to the first byte that is
// no line end: its position, or none when the range ends first.  False when
// the data ends before end or cannot be read.
bool FindContentAfterRun(FileStream& container, uint64_t end, std::optional<uint64_t>& found) {
    uint64_t position = static_cast<uint64_t>(container.Tell());
    while (position < end) {
        if (container.Available() == 0 && !container.Fill()) return false;
        size_t count =
            static_cast<size_t>(std::min<uint64_t>(container.Available(), end - position));
        const unsigned char* data = container.Data();
        const unsigned char* content = std::find_if_not(data, data + count, IsLineEnd);
        if (content != data + count) {
            found = position + static_cast<uint64_t>(content - data);
            return true;
        }
        container.Consume(count);
        position += count;
    }
    found.reset();
    return true;
}

}  // namespace

size_t LengthWithoutLineEnds(const unsigned char* bytes, size_t size) {
    while (size > 0 && IsLineEnd(bytes[size - 1])) --size;
    return size;
}

StepResult RawCopyStep::Ended() {
    // Nothing but line ends: there is no body to copy.
    if (!content_) return failure_.Fail(MimeError::IoError);
    return {StepState::Done};
}

template <typename Emit>
StepResult RawCopyStep::Take(const unsigned char* in, size_t count, size_t room, Emit&& emit) {
    if (failure_.HasFailed()) return failure_.Again();
    if (longRunStart_) return {StepState::Done};
    if (remaining_ == 0) return Ended();
    if (count > remaining_) count = static_cast<size_t>(remaining_);
    size_t i = 0;
    size_t o = 0;
    while (i < count && o < room) {
        if (releasing_) {
            size_t n = std::min(held_ - released_, room - o);
            if (!emit(heldRun_ + released_, n)) return failure_.Fail(MimeError::WriteFailed);
            o += n;
            released_ += n;
            if (released_ < held_) break;
            releasing_ = false;
            held_ = released_ = 0;
            continue;
        }
        // Up to the last byte of the input that is no line end, which ends
        // the held run; the line ends after it are held in their turn.
        size_t content = LengthWithoutLineEnds(in + i, count - i);
        if (content == 0) {
            size_t run = count - i;
            if (held_ + run > kHeldRun) {
                longRunStart_ = length_ - remaining_ + i - held_;
                held_ = 0;
                remaining_ -= i;
                return {StepState::Done, MimeError::None, i, o};
            }
            std::memcpy(heldRun_ + held_, in + i, run);
            held_ += run;
            i = count;
            break;
        }
        if (held_ > 0) {
            releasing_ = true;
            continue;
        }
        size_t n = std::min(content, room - o);
        if (!emit(in + i, n)) return failure_.Fail(MimeError::WriteFailed);
        i += n;
        o += n;
        content_ = true;
    }
    remaining_ -= i;
    if (remaining_ == 0 && !releasing_) {
        StepResult ended = Ended();
        ended.consumed = i;
        ended.produced = o;
        return ended;
    }
    return {StepState::More, MimeError::None, i, o};
}

StepResult RawCopyStep::Feed(const unsigned char* in, size_t count, unsigned char* out,
                             size_t room) {
    unsigned char* at = out;
    return Take(in, count, room, [&](const unsigned char* bytes, size_t n) {
        std::memcpy(at, bytes, n);
        at += n;
        return true;
    });
}

StepResult RawCopyStep::FeedInto(const unsigned char* in, size_t count, OutputFile& output) {
    return Take(in, count, SIZE_MAX,
                [&](const unsigned char* bytes, size_t n) { return output.WriteAll(bytes, n); });
}

StepResult RawCopyStep::Finish(unsigned char*, size_t) {
    if (failure_.HasFailed()) return failure_.Again();
    // The container ended inside the range.
    if (remaining_ > 0) return failure_.Fail(MimeError::IoError);
    return Ended();
}

Outcome CopyRawRange(FileStream& container, uint64_t start, uint64_t end,
                     const DecodeTarget& target) {
    return RunIntoNewFile(target, [&](OutputFile& output) -> Outcome {
        if (end < start) end = start;
        // A run of line ends too long for the step to hold is looked past:
        // when more content follows, the run is copied from the container
        // again and the step goes on after it.
        uint64_t from = start;
        bool written = false;
        for (;;) {
            if (!SeekTo(container, from)) return MimeError::IoError;
            RawCopyStep step(end - from);
            if (Outcome copied = RunStep(container, output, step); !copied) return copied;
            written = written || step.HasWrittenContent();
            std::optional<uint64_t> runStart = step.LongRunStart();
            if (!runStart) return Outcome::Ok();
            std::optional<uint64_t> content;
            if (!FindContentAfterRun(container, end, content)) return MimeError::IoError;
            if (!content) return written ? Outcome::Ok() : Outcome(MimeError::IoError);
            if (!SeekTo(container, from + *runStart)) return MimeError::IoError;
            if (Outcome copied = CopyAsTheyAre(container, *content - (from + *runStart), output);
                !copied)
                return copied;
            from = *content;
        }
    });
}

}  // namespace mimex
