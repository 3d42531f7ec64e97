// Which entries of a structure list hold a file, with which decoder, and
// the decoding of an accepted entry into a new file.
#pragma once

#include <cstddef>

#include "decode/decoders.h"
#include "parser/structure.h"
#include "platform/file_stream.h"

namespace mimex {

// Looks at one entry: true when its span (EntryContentEnd) holds content to
// extract.  nextCursor is where the search goes on: the node that ends the
// span; null for a null node, a node that is no entry, and the
// end-of-container node.  A plain body counts as named when its raw name is
// not empty, whatever its length.
[[nodiscard]] bool ClassifyEntry(PartNode* node, PartNode*& nextCursor);

// Runs the entry's decoder over its content into the file of output.  A
// list without a body or begin node for the entry fails with BadState,
// creating no file and leaving the file of output open as it is.  A uuencode
// begin entry without an encoding gets TransferEncoding::UUEncode stored,
// which the rebuild relies on.
[[nodiscard]] Outcome DecodeEntry(FileStream& container, PartNode* entry,
                                  const DecodeTarget& output);

}  // namespace mimex
