// What every range decoder runs in: the frame that takes the output file
// and removes it again when anything failed, so that a failed decoding
// leaves no file behind, and the start of a step at a place in the
// container.
#pragma once

#include <cstdint>
#include <limits>

#include "decode/decoders.h"
#include "parser/step_driver.h"
#include "parser/structure.h"
#include "platform/file_stream.h"
#include "platform/platform.h"

namespace mimex {

// body(OutputFile&) writes the file and returns an Outcome.  The file is
// closed whatever it returns, and a close that fails is WriteFailed: the
// output is buffered, so a write that failed may only show when the last
// block goes out.  The file is closed before it may be removed, as Windows
// requires.
template <typename Body>
[[nodiscard]] Outcome RunIntoNewFile(const DecodeTarget& target, Body&& body) {
    if (!target.file.IsOpen()) return MimeError::CreateFailed;
    Outcome written = body(target.file);
    const bool closed = target.file.Close();
    Outcome result = !written ? written : closed ? Outcome::Ok() : Outcome(MimeError::WriteFailed);
    if (!result && target.path != nullptr) platform::RemoveFile(target.path);
    return result;
}

// Positions that the stream cannot take (beyond int64_t) fail like any
// other failed move.
[[nodiscard]] inline bool SeekTo(FileStream& stream, uint64_t position) {
    if (position > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) return false;
    return stream.Seek(static_cast<int64_t>(position));
}

// The file of target holding what step decodes from the container,
// starting at position start.
template <typename Step>
[[nodiscard]] Outcome DecodeStepFrom(FileStream& container, uint64_t start, Step step,
                                     const DecodeTarget& target) {
    return RunIntoNewFile(target, [&](OutputFile& file) -> Outcome {
        if (!SeekTo(container, start)) return MimeError::IoError;
        return RunStep(container, file, step);
    });
}

}  // namespace mimex
