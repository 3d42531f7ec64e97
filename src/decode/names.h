// Display names of entries: the raw name with its RFC 2047 encoded words
// decoded (or a made-up name for an entry without one), and the charset
// that those words declared, as an index into CharsetNameTable.
#pragma once

#include <cstddef>
#include <cstdint>

#include "mimeengine.h"
#include "parser/outcome.h"
#include "parser/structure.h"

namespace mimex {

// Writes the entry's display name into buffer (at most capacity - 1 bytes
// and a terminator) and stores the charset index in the entry.  An entry without a name is given
// "Unknown<offset in hex>.data" first, kept in the structure that holds the
// entry.  The raw name's encoded words are decoded (a literal name, see
// EntryRecord::nameIsLiteral, is taken as it stands, with its charset), and
// decoded text too long for the buffer is shortened by FitName.  E_FAIL
// (buffer empty) for a null entry or when memory runs out.
[[nodiscard]] KovStatus GetDisplayName(MimeStructure& structure, PartNode* entry, char* buffer,
                                       uint16_t capacity);

// The length bytes of text into out, terminated, in at most capacity - 1
// bytes: a text too long loses bytes from its middle, so that its start and
// its end, the extension that globs match and programs open it by, stay.
// With utf8, only whole UTF-8 characters are kept.  The count written.
size_t FitName(const char* text, size_t length, char* out, size_t capacity, bool utf8);

// Decodes the encoded words of rawName into buffer.  charset becomes the
// index of the last complete word's charset that the table knows (else 0).
// A word whose letter is missing ("=?cs??text?=") is read by the letter of
// the last word whose letter was read ("Q" before any).  NoMemory when the
// working storage cannot be had.
[[nodiscard]] Outcome DecodeEncodedWords(char* buffer, unsigned capacity, const char* rawName,
                                         int32_t& charset);

// The text of a Q or B word into out, terminated, at most capacity - 1
// bytes.  The count of bytes written; 0 for malformed text.  A Q text is cut
// to fit; a B text that does not fit gives 0.
[[nodiscard]] int DecodeQText(const char* text, int length, char* out, int capacity);
[[nodiscard]] int DecodeBText(const char* text, int length, char* out, int capacity);

}  // namespace mimex
