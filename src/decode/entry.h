// Which entries of a structure list hold a file, with which decoder, and
// the decoding of an accepted entry into a new file.
#pragma once

#include <cstddef>

#include "decode/decoders.h"
#include "parser/structure.h"
#include "platform/file_stream.h"

namespace mimex {

// Looks at one entry.  found is 1 when its span (the entry node and the
// nodes after it, up to the next entry or the end of the container) holds
// content to extract; decoder is then the TransferEncoding value of the
// decoder (written only when found).  nextCursor is where the search goes on:
// the entry's nextEntry when the span held a body or a uuencode begin line,
// else the node that ended the span; null for a null node, a node that is no
// entry, and the end-of-container node.  name receives the entry's raw name
// when it fits capacity, else the empty string; a plain body counts as named
// when its raw name is not empty, whatever its length.  Always returns 0.
int ClassifyEntry(PartNode* node, char* name, size_t capacity, int& found, int& decoder,
                  PartNode*& nextCursor);

// Runs the entry's decoder over its content into the new file of output.  0 for
// success, 1 for failure (reason written when a decoder failed; a list
// without a body or begin node for the entry fails without a reason,
// creating no file and leaving an open one of output as it is).  A uuencode begin entry without an encoding gets
// TransferEncoding::UUEncode stored, which the rebuild relies on.
[[nodiscard]] int DecodeEntry(FileStream& container, PartNode* entry, const DecodeTarget& output,
                              MimeError& reason);

}  // namespace mimex
