// Base64 and uuencode encoders for replacement content going back into a
// rebuilt container.  Both read the whole input stream from its start and
// write CR LF ended text lines to the output, whose flushing and closing
// stay the caller's.
#pragma once

#include "parser/outcome.h"
#include "platform/file_stream.h"

namespace mimex {

// Writes the input as base64 lines of 72 characters (54 input bytes each);
// the last line is shorter and padded with '=' to a multiple of 4.  An empty
// input writes nothing.  Fails with IoError (seek or read failure) or
// WriteFailed.  The input is left open, at its end after success.
[[nodiscard]] Outcome EncodeBase64Stream(FileStream& input, OutputFile& output);

// Writes "begin 644 <fileName>", one line per 45 input bytes (length
// character, then the groups, the uuencode alphabet: value + 32, with the
// backquote for 0), a shorter last line, and the closing pair of a backquote
// line and "end".  Results as EncodeBase64Stream.
[[nodiscard]] Outcome UuencodeStream(FileStream& input, OutputFile& output, const char* fileName);

}  // namespace mimex
