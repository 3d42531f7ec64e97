// What every decoder runs in: the frame that creates the output file and
// removes it again when anything failed, so that a failed step leaves no
// file behind, and the driver that runs a decoding step (decode_steps.h)
// from the container's buffer straight into the output file's buffer.
#pragma once

#include <cstdint>
#include <limits>

#include "decode/decode_steps.h"
#include "decode/decoders.h"
#include "parser/structure.h"
#include "platform/file_stream.h"
#include "platform/platform.h"

namespace mimex {

// body(OutputFile&, MimeError&) returns 0 or 1 like the decoders.
template <typename Body>
int RunIntoNewFile(const DecodeTarget& target, MimeError& reason, Body&& body) {
    OutputFile created;
    OutputFile& output = target.file != nullptr ? *target.file : created;
    // Create never follows a symbolic link at the path.
    if (target.file == nullptr && !created.Create(target.path)) {
        reason = MimeError::CreateFailed;
        return 1;
    }
    if (!output.IsOpen()) {
        reason = MimeError::CreateFailed;
        return 1;
    }
    int result = body(output, reason);
    // The output is buffered: a write that failed may only show when the
    // last block goes out.  It is closed before it may be removed, as
    // Windows requires.
    if (!output.Close() && result == 0) {
        reason = MimeError::WriteFailed;
        result = 1;
    }
    if (result != 0) platform::RemoveFile(target.path);
    return result;
}

// Positions that the stream cannot take (beyond int64_t) fail like any
// other failed move.
inline bool SeekTo(FileStream& stream, uint64_t position) {
    if (position > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) return false;
    return stream.Seek(static_cast<int64_t>(position));
}

// Runs step over the container from its position until the step is done
// or fails.  The step sees whatever the stream's buffer holds (it may stop
// before its end), and the end of the data when the container has no more;
// a read that fails is IoError whatever the step made of the bytes so far.
template <typename Step>
int RunDecodeStep(FileStream& container, OutputFile& output, Step& step, MimeError& reason) {
    bool endOfData = false;
    for (;;) {
        unsigned char* out = output.Reserve(Step::kMinRoom);
        if (out == nullptr) {
            reason = MimeError::WriteFailed;
            return 1;
        }
        StepResult result;
        if (endOfData) {
            result = step.Finish(out, output.Room());
        } else {
            result = step.Decode(container.Data(), container.Available(), out, output.Room());
            container.Consume(result.consumed);
        }
        output.Commit(result.produced);
        if (result.state == StepState::Failed) {
            reason = result.reason;
            return 1;
        }
        if (result.state == StepState::Done || endOfData) return 0;
        // The step has used up the buffered bytes or the room.
        if (container.Available() == 0 && !container.Fill()) {
            if (container.Error()) {
                reason = MimeError::IoError;
                return 1;
            }
            endOfData = true;
        }
    }
}

// A new file at target holding what step decodes from the container,
// starting at position start.
template <typename Step>
int DecodeStepFrom(FileStream& container, uint64_t start, Step step, const DecodeTarget& target,
                   MimeError& reason) {
    return RunIntoNewFile(target, reason, [&](OutputFile& file, MimeError& why) {
        if (!SeekTo(container, start)) {
            why = MimeError::IoError;
            return 1;
        }
        return RunDecodeStep(container, file, step, why);
    });
}

}  // namespace mimex
