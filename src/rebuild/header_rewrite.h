// Rewrite of the media type and the name parameter of one stored header
// field, for replaced entries that carry a new name or content type.
#pragma once

#include "parser/outcome.h"
#include "platform/file_stream.h"

#include <cstddef>
#include <optional>

namespace mimex {

// Largest block the rewrite takes.
inline constexpr size_t kMaxRewriteBlock = 65259;

// Whether a new name or type counts as given: not null, and not empty once
// the line ends and NULs, which are never written, are gone.
[[nodiscard]] bool IsGiven(const char* text);

// Writes block (length bytes, terminated after them) to output, with the
// type/subtype of a Content-Type field replaced by newType and the value of
// its "name" parameter (or the "filename" parameter of a Content-Disposition
// field) replaced by newName as a quoted string, each only when IsGiven.
// Anything that is not such a field, or cannot be taken apart, is written
// unchanged; a type that does not stand where its extent begins (more
// blanks, or a line end, after the colon) stays as stored.
//
// lastByte receives the last byte written (unchanged on failure or when
// nothing was written), so that a caller can tell whether the text written
// ends with a line feed.  rangeContinues says that the block is only the
// first part of a longer range, whose rest the caller copies after it: a
// value that runs to the block's end is then cut off, and the block is
// written unchanged rather than ended with a line end of its own.
//
// Fails with BadState (null block or output, empty block), TooLarge (a
// block over kMaxRewriteBlock), NoMemory or WriteFailed (a short write).
Outcome RewriteHeaderParameters(const char* block, size_t length, const char* newName,
                                const char* newType, OutputFile* output,
                                std::optional<unsigned char>& lastByte, bool rangeContinues);

}  // namespace mimex
