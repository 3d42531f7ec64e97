// The body decoders: base64, quoted-printable, uuencode and a raw copy for
// 7bit and 8bit bodies.  Each streams the decoded bytes into the file it is
// given and removes that file again when it fails, so that a failed
// extraction leaves nothing behind.
#pragma once

#include <cstdint>

#include "parser/outcome.h"
#include "parser/structure.h"
#include "platform/file_stream.h"

namespace mimex {

// Where a decoder writes: a file that the caller has created, empty and
// exclusively, at path (platform::CreateExclusiveFile), and holds open.  The
// decoder writes through it and never opens the path again; it closes the
// file, and removes the path when it fails (a null path: the file is
// another program's, which removes it).  A file that is not open fails
// with CreateFailed and leaves the path alone.
struct DecodeTarget {
    DecodeTarget(OutputFile& created, const char* createdAt) : file(created), path(createdAt) {}

    OutputFile& file;
    const char* path;
};

// The bytes from start up to, not including, end.  An end of kOpenEnd (or any
// end beyond the container) means "to the end of the container": base64 then
// fails with BadData, the raw copy with IoError, and quoted-printable stops
// at the end of the container with success.
[[nodiscard]] Outcome DecodeBase64Range(FileStream& container, uint64_t start, uint64_t end,
                                        const DecodeTarget& output);
[[nodiscard]] Outcome DecodeQuotedPrintableRange(FileStream& container, uint64_t start,
                                                 uint64_t end, const DecodeTarget& output);
// Copies the range unchanged, less every CR and LF at its end.  A range that
// holds nothing else fails with IoError.  Dropping the last line's end is
// deliberate, though it is part of the body (pinned by
// RawCopy.DropsTheLineEndsAtTheEndOnly).
[[nodiscard]] Outcome CopyRawRange(FileStream& container, uint64_t start, uint64_t end,
                                   const DecodeTarget& output);
// Decodes the block whose begin line starts at beginOffset, up to its "end"
// line or the end of the container.
[[nodiscard]] Outcome DecodeUuencodeBlock(FileStream& container, uint64_t beginOffset,
                                          const DecodeTarget& output);

// Four base64 symbols (pads "=" count as 0 wherever they stand) give three
// bytes, of which the first count are the group's output: 3 less one for
// every pad.  False, with count 0, for three or four pads.  A pad before a
// symbol is deliberately taken, not refused (pinned by
// Base64Group.CountsPadsWhereverTheyStand and the "pad inside a group" row).
[[nodiscard]] bool DecodeBase64Group(const unsigned char symbols[4], unsigned char bytes[3],
                                     int& count);
// True for "A"-"Z", "a"-"z", "0"-"9", "+", "/" and the pad "=".
[[nodiscard]] bool IsBase64Symbol(int c);

}  // namespace mimex
