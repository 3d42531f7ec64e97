// The body decoders: base64, quoted-printable, uuencode and a raw copy for
// 7bit and 8bit bodies.  Each creates its output file, streams the decoded
// bytes into it and removes it again when it fails, so that a failed
// extraction leaves nothing behind.  Results are 0 for success and 1 for
// failure, with the reason in the caller's cell.
#pragma once

#include <cstdint>

#include "parser/structure.h"
#include "platform/file_stream.h"

namespace mimex {

// Where a decoder writes.  Given a path alone, the decoder creates the file
// there itself (never through a symbolic link); given an open file too, the
// caller has created it, empty and exclusively, at that path, and the
// decoder writes through it.  Either way the decoder closes the file, and
// removes the path when it fails.
struct DecodeTarget {
    DecodeTarget(const char* newFile) : path(newFile) {}
    DecodeTarget(OutputFile& created, const char* createdAt) : path(createdAt), file(&created) {}

    const char* path;
    OutputFile* file = nullptr;
};

// The bytes from start up to, not including, end.  An end of kOpenEnd (or any
// end beyond the container) means "to the end of the container": base64 then
// fails with BadData, the raw copy with IoError, and quoted-printable stops
// at the end of the container with success.
int DecodeBase64Range(FileStream& container, uint64_t start, uint64_t end, const DecodeTarget& output,
                      MimeError& reason);
int DecodeQuotedPrintableRange(FileStream& container, uint64_t start, uint64_t end,
                               const DecodeTarget& output, MimeError& reason);
// Copies the range unchanged, less every CR and LF at its end.  A range that
// holds nothing else fails with IoError.  Dropping the last line's end is
// deliberate, though it is part of the body (pinned by
// RawCopy.DropsTheLineEndsAtTheEndOnly).
int CopyRawRange(FileStream& container, uint64_t start, uint64_t end, const DecodeTarget& output,
                 MimeError& reason);
// Decodes the block whose begin line starts at beginOffset, up to its "end"
// line or the end of the container.
int DecodeUuencodeBlock(FileStream& container, uint64_t beginOffset, const DecodeTarget& output,
                        MimeError& reason);

// Four base64 symbols (pads "=" count as 0 wherever they stand) give three
// bytes, of which the first count are the group's output: 3 less one for
// every pad.  False, with count 0, for three or four pads.  A pad before a
// symbol is deliberately taken, not refused (pinned by
// Base64Group.CountsPadsWhereverTheyStand and the "pad inside a group" row).
bool DecodeBase64Group(const unsigned char symbols[4], unsigned char bytes[3], int& count);
// True for "A"-"Z", "a"-"z", "0"-"9", "+", "/" and the pad "=".
bool IsBase64Symbol(int c);

}  // namespace mimex
