// The frame that every decoder runs in: create the output file, run the
// decoder's body into it, close it, and remove it again when anything
// failed, so that a failed step leaves no file behind.
#pragma once

#include <cstdint>
#include <limits>

#include "parser/structure.h"
#include "platform/file_stream.h"
#include "platform/platform.h"

namespace mimex {

// body(OutputFile&, MimeError&) returns 0 or 1 like the decoders.
template <typename Body>
int RunIntoNewFile(const char* outputPath, MimeError& reason, Body&& body) {
    OutputFile output;
    // Create never follows a symbolic link at the path.
    if (!output.Create(outputPath)) {
        reason = MimeError::CreateFailed;
        return 1;
    }
    int result = body(output, reason);
    // The output is buffered: a write that failed may only show when the
    // last block goes out.
    if (!output.Close() && result == 0) {
        reason = MimeError::WriteFailed;
        result = 1;
    }
    if (result != 0) platform::RemoveFile(outputPath);
    return result;
}

// Positions that the stream cannot take (beyond int64_t) fail like any
// other failed move.
inline bool SeekTo(FileStream& stream, uint64_t position) {
    if (position > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) return false;
    return stream.Seek(static_cast<int64_t>(position));
}

// Writes count bytes; false when the output took fewer.
inline bool WriteAll(OutputFile& output, const unsigned char* data, size_t count) {
    return count == 0 || output.Write(data, count) == count;
}

}  // namespace mimex
