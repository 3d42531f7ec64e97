// Base64 and uuencode encoders for replacement content going back into a
// rebuilt container.  Both read the whole input stream from its start and
// write CR LF ended text lines to the output.
#pragma once

#include "parser/structure.h"
#include "platform/file_stream.h"

namespace mimex {

// Splits three bytes into four six-bit values and writes them as base64
// characters (RFC 2045 alphabet).
void EncodeBase64Group(const unsigned char bytes[3], char out[4]);

// Writes the input as base64 lines of 72 characters (54 input bytes each);
// the last line is shorter and padded with '=' to a multiple of 4.  An empty
// input writes nothing.  Returns 0, or 1 with IoError (seek or read failure)
// or WriteFailed.  The input is left open, at its end after success.
int EncodeBase64Stream(FileStream& input, OutputFile& output, MimeError& reason);

// The same split written with the uuencode alphabet: value + 32, with the
// backquote for 0.
void UuencodeGroup(const unsigned char bytes[3], char out[4]);

// Writes "begin 644 <fileName>", one line per 45 input bytes (length
// character, then the groups), a shorter last line, and the closing pair of
// a backquote line and "end".  Results as EncodeBase64Stream.
int UuencodeStream(FileStream& input, OutputFile& output, const char* fileName, MimeError& reason);

}  // namespace mimex
